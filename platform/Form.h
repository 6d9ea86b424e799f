#pragma once

#include "Exception.h"

#include <QWidget>

#include <functional>

// What becomes of a form the user closes; a close handler may change it.
enum class CloseAction { None, Hide, Free, Minimize };

// A top-level window with a system menu, minimize and close buttons but no
// maximize button, and with create and close handlers.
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

protected:
    void closeEvent(QCloseEvent* event) override;
};
