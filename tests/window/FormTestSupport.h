#pragma once

#include "Form.h"

#include <QDir>
#include <QTemporaryDir>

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
