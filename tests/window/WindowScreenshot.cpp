// Saves a picture of the main window as the program draws it, with the
// counts filled in, to the file named on the command line.
#include "Application.h"
#include "Unit1.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

int main(int argc, char* argv[])
{
    Application application(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.png [PICTURE_URL]\n", argv[0]);
        return 2;
    }
    const QString output = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath();
    application.initialize();
    QTemporaryDir workDir;
    QDir::setCurrent(workDir.path());

    TForm1 form;
    form.runCreateHandler();
    form.focusFirstTabStop();
    form.show();
    if (!QTest::qWaitForWindowExposed(&form))
        return 1;
    auto* slider = form.findChild<QSlider*>(QStringLiteral("TrackBar1"));
    slider->setValue(4000);
    QTest::qWait(100);
    return form.grab().save(output) ? 0 : 1;
}
