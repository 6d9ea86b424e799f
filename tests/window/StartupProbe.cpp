// Starts the application object with a form that either fails while it is
// built or closes itself, and prints what the start-up error box showed.
#include "Application.h"
#include "BoxWatcher.h"

#include <QMessageBox>
#include <QTimer>

#include <cstdio>
#include <cstring>

namespace {

class FailingForm : public Form {
public:
    FailingForm() { throw Exception(QStringLiteral("Steuerelement nicht verfügbar")); }
};

class ClosingForm : public Form {
public:
    ClosingForm()
    {
        QTimer::singleShot(0, this, [this] { close(); });
    }
};

// Reads the first modal box that comes up, prints it and presses OK.
void answerModalBox()
{
    new BoxWatcher(BoxWatcher::OneBox, [](QMessageBox* box) {
        std::printf("%s\n%s\n", qPrintable(box->windowTitle()), qPrintable(box->text()));
        std::fflush(stdout);
    }, qApp);
}

} // namespace

int main(int argc, char* argv[])
{
    Application application(argc, argv);
    const bool fail = argc > 1 && std::strcmp(argv[1], "fail") == 0;
    answerModalBox();
    try {
        application.initialize();
        if (fail) {
            FailingForm* form = nullptr;
            application.createForm(form);
        } else {
            ClosingForm* form = nullptr;
            application.createForm(form);
        }
        application.run();
    } catch (const std::exception& error) {
        return Application::showStartupError(error);
    }
    return 0;
}
