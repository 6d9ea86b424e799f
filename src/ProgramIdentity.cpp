#include "ProgramIdentity.h"

#include "Application.h"
#include "ProgramIcon.h"

void applyProgramIdentity(Application& application)
{
    // The cache lives under ~/.cache/Tallovex/Tallovex. The application name
    // is also the class of the X11 window, which the desktop entry's
    // StartupWMClass names; the desktop file's name is the Wayland app id.
    QCoreApplication::setOrganizationName(QStringLiteral("Tallovex"));
    QCoreApplication::setApplicationName(QStringLiteral("Tallovex"));
    QGuiApplication::setDesktopFileName(QStringLiteral("org.tallovex.Tallovex"));
    // Every window of the program, message boxes included, offers the desktop
    // the icon at several sizes.
    QGuiApplication::setWindowIcon(programIcon());
    application.installQtTranslation(QStringLiteral("de"));
}
