#pragma once

#include <QPushButton>

// A push button that Enter presses as well as Space, also outside a dialog.
class PushButton : public QPushButton {
    Q_OBJECT
public:
    using QPushButton::QPushButton;

protected:
    void keyPressEvent(QKeyEvent* event) override;
};
