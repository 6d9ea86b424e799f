#pragma once

#include "Exception.h"

#include <QWidget>

#include <functional>

// What becomes of a form the user closes; a close handler may change it.
enum class CloseAction { None, Hide, Free, Minimize };

// A top-level window with a system menu, minimize and close buttons but no
// maximize button, and with create and close handlers.
//
// A form's font is its own in every property and every control inherits it:
// what a font given to the form leaves open comes from the platform's form
// font, never from the desktop, so no platform theme or application font
// changes the form's texts. Tooltips and message boxes follow the desktop.
class Form : public QWidget {
    Q_OBJECT
public:
    explicit Form(QWidget* parent = nullptr);

    // Runs once after the form is built, before it is first shown.
    std::function<void(QObject* sender)> onCreate;
    // Runs when the user closes the form, while it is still visible.
    std::function<void(QObject* sender, CloseAction& action)> onClose;

    void runCreateHandler();
    // Gives the focus to the first control in tab order that is a tab stop.
    void focusFirstTabStop();

    // The platform's form font, every property stated: a sans serif of
    // 8 points, narrowed slightly so that captions laid out for the original
    // small dialog font fit their boxes.
    static QFont defaultFont();

protected:
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
};
