#include "Form.h"

#include "Application.h"

#include <QCloseEvent>

Form::Form(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                          | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                          | Qt::WindowCloseButtonHint)
{
    setFont(defaultFont());
}

QFont Form::defaultFont()
{
    // Built from a family, not from QFont(), so no property comes from the
    // application's font.
    QFont font(QStringLiteral("Liberation Sans"), 8);
    font.setStretch(95);
    font.setResolveMask(QFont::AllPropertiesResolved);
    return font;
}

void Form::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // A font the layout gives the form states a few properties; the rest
    // would otherwise follow the desktop's font.
    if (event->type() == QEvent::FontChange && font().resolveMask() != QFont::AllPropertiesResolved) {
        QFont own = font().resolve(defaultFont());
        own.setResolveMask(QFont::AllPropertiesResolved);
        setFont(own);
    }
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
