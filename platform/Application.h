#pragma once

#include "Form.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QString>

#include <exception>
#include <memory>
#include <utility>
#include <vector>

class QTranslator;

// The application object: it owns the forms, runs the event loop, shows the
// error box for an error that escapes a handler, and reports a failed start.
class Application : public QApplication {
    Q_OBJECT
public:
    Application(int& argc, char** argv);
    ~Application() override;

    static Application* instance() { return static_cast<Application*>(QCoreApplication::instance()); }

    // The program file's name without directory and without everything from
    // its first "."; the first character as it is, the rest in lower case.
    QString title() const { return m_title; }

    void initialize();

    // Loads Qt's own translation of the texts it draws itself (context menus,
    // standard buttons) for a language such as "de" from folder, in place of
    // one loaded before. Without that file Qt's texts stay as they were and
    // the result is false; nothing is reported.
    bool installQtTranslation(const QString& language,
                              const QString& folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath));

    // Builds a form, runs its create handler and keeps it until the end of
    // run(). The first form created is the main form.
    template <class F>
    void createForm(F*& reference)
    {
        auto form = std::make_unique<F>();
        reference = form.get();
        form->runCreateHandler();
        m_forms.push_back(std::move(form));
    }

    // Shows the main form and dispatches events until it is closed; then
    // destroys every form.
    void run();

    // Runs a handler; an error that escapes it is shown in the error box.
    // Returns whether the handler completed.
    template <class Handler>
    static bool invokeHandler(Handler&& handler) noexcept
    {
        try {
            std::forward<Handler>(handler)();
            return true;
        } catch (const Abort&) {
        } catch (const std::exception& error) {
            showException(error);
        } catch (...) {
            showException(std::runtime_error("Unbekannter Fehler"));
        }
        return false;
    }

    static void showException(const std::exception& error);
    // The box for a failure while the main form is built or first shown;
    // returns the process's exit code.
    static int showStartupError(const std::exception& error);

    static QString titleForProgramFile(const QString& path);
    static QString errorBoxText(const QString& message);
    static QString startupErrorText(const std::exception& error, const QString& moduleName);

private:
    QString m_title;
    QTranslator* m_qtTranslator = nullptr;
    std::vector<std::unique_ptr<Form>> m_forms;
};

// Connects a control's event to a handler of the form. The handler receives
// the control as its sender and runs under the application's error box, so no
// error ever travels through Qt's event dispatch.
template <class Control, class Signal, class Receiver>
QMetaObject::Connection connectHandler(Control* control, Signal signal, Receiver* receiver,
                                       void (Receiver::*handler)(QObject*))
{
    return QObject::connect(control, signal, receiver, [control, receiver, handler] {
        Application::invokeHandler([&] { (receiver->*handler)(control); });
    });
}
