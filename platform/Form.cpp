/*
 * Runs a form's create and close handlers under the error box and decides whether a close goes
 * through.
 */
#include "Form.h"

#include "Application.h"

#include <QCloseEvent>

Form::Form(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                          | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                          | Qt::WindowCloseButtonHint)
{
}

void Form::runCreateHandler()
{
    if (onCreate)
        Application::invokeHandler([this] { onCreate(this); });
}

void Form::focusFirstTabStop()
{
    for (QWidget* w = nextInFocusChain(); w != this; w = w->nextInFocusChain()) {
        // Tests isHidden() rather than isVisible(), because before the form is shown none of its
        // controls is visible.
        if ((w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && !w->isHidden()) {
            w->setFocus(Qt::TabFocusReason);
            return;
        }
    }
}

void Form::closeEvent(QCloseEvent* event)
{
    CloseAction action = CloseAction::Free;
    const bool completed = !onClose || Application::invokeHandler([&] { onClose(this, action); });
    // A failed close handler keeps the form open, as does the action None.
    if (!completed || action == CloseAction::None) {
        event->ignore();
        return;
    }
    if (action == CloseAction::Minimize) {
        event->ignore();
        showMinimized();
        return;
    }
    // Hide and Free both end here: the window is hidden, and the object lives until its owner
    // destroys it.
    event->accept();
}
