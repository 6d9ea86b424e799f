#pragma once

#include "Application.h"
#include "Form.h"
#include "PictureUrl.h"
#include "PrivateXdgHome.h"
#include "ProgramIdentity.h"
#include "Unit1.h"

#include <QDir>
#include <QImage>
#include <QTest>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>
#include <optional>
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

// What a window test works on: an empty working folder of its own and the
// main form built in it. A test class holds one, sets it up in init() and
// ends it in cleanup(), so every test finds and leaves its own settings file.
class FormFixture {
public:
    // A new, empty working folder; the form is built only by createForm(),
    // so a test can first put a settings file there.
    [[nodiscard]] bool enterNewFolder()
    {
        end();
        m_folder = std::make_unique<TemporaryWorkingDirectory>();
        return m_folder->isValid();
    }

    // The main form, built in the working folder as the program builds it.
    TForm1& createForm()
    {
        m_form = std::make_unique<TForm1>();
        return *m_form;
    }

    // The form started as the program starts it, and made the active window.
    [[nodiscard]] bool showForm()
    {
        startAsMainForm(*m_form);
        return QTest::qWaitForWindowActive(m_form.get());
    }

    // The form goes before its folder, so it still saves into it.
    void end()
    {
        m_form.reset();
        m_folder.reset();
    }

    TForm1* form() const { return m_form.get(); }

    // A control of the form by its name; a missing one ends the test program,
    // as every check after it would be meaningless.
    template <class T = QWidget>
    T* control(const char* name) const
    {
        auto* widget = m_form ? m_form->findChild<T*>(QString::fromLatin1(name)) : nullptr;
        if (!widget)
            qFatal("no control %s of the expected kind", name);
        return widget;
    }

private:
    std::unique_ptr<TemporaryWorkingDirectory> m_folder;
    std::unique_ptr<TForm1> m_form;
};

// The leftmost and rightmost columns, in the widget's own pixels, of what it
// draws in dark ink (text); none when it draws none.
struct InkColumns {
    int left;
    int right;
};
inline std::optional<InkColumns> inkColumns(QWidget* widget)
{
    // Dark enough for text on the view's light ground, not its grey frame.
    constexpr int DarkestGround = 110;
    const QImage shot = widget->grab().toImage();
    std::optional<InkColumns> ink;
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            if (qGray(shot.pixel(x, y)) >= DarkestGround)
                continue;
            ink = ink ? InkColumns{qMin(ink->left, x), qMax(ink->right, x)} : InkColumns{x, x};
        }
    }
    if (ink) {
        const qreal ratio = shot.devicePixelRatio();
        ink = InkColumns{int(ink->left / ratio), int(ink->right / ratio)};
    }
    return ink;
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
