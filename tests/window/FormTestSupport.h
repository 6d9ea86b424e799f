#pragma once

#include "Application.h"
#include "Form.h"
#include "PictureUrl.h"
#include "PrivateXdgHome.h"
#include "ProgramIdentity.h"

#include <QDir>
#include <QTest>
#include <QTemporaryDir>
#include <QUrl>

#include <string>

// A fresh, empty working directory for one test; the previous one comes back
// when it goes, so every test finds and leaves its own settings file.
class TemporaryWorkingDirectory {
public:
    TemporaryWorkingDirectory()
        : m_previous(QDir::currentPath())
    {
        m_entered = m_directory.isValid() && QDir::setCurrent(m_directory.path());
    }
    ~TemporaryWorkingDirectory() { QDir::setCurrent(m_previous); }

    bool isValid() const { return m_entered; }

private:
    QString m_previous;
    QTemporaryDir m_directory;
    bool m_entered = false;
};

// What the application does with its main form at start: the create handler,
// the focus on the first tab stop, and the window shown and made active.
inline void startAsMainForm(Form& form)
{
    form.runCreateHandler();
    form.focusFirstTabStop();
    form.show();
    form.activateWindow();
}

// Points the window's picture address at a test's own server for as long as
// it lives, so that server can listen on any free port.
class PictureUrlOverride {
public:
    explicit PictureUrlOverride(const QUrl& url)
        : m_address(url.toString().toStdU16String())
        , m_previous(PictureUrl)
    {
        PictureUrl = m_address.c_str();
    }
    ~PictureUrlOverride() { PictureUrl = m_previous; }
    PictureUrlOverride(const PictureUrlOverride&) = delete;
    PictureUrlOverride& operator=(const PictureUrlOverride&) = delete;

private:
    std::u16string m_address;
    const char16_t* m_previous;
};

// The main() of a test program of the window: the application set up as the
// program sets it up, in a home folder of the test's own.
template <class Test>
int runFormTest(int argc, char* argv[])
{
    PrivateXdgHome home;
    Application application(argc, argv);
    applyProgramIdentity(application);
    application.initialize();
    Test test;
    return QTest::qExec(&test, argc, argv);
}
