#pragma once

class Application;

// Gives the program the same name to the desktop whatever its file is called:
// one cache folder, one window class for its launcher, one Wayland app id.
// Qt's own texts (context menus, standard buttons) become German like the
// rest; where Qt's German translation is missing they stay English.
void applyProgramIdentity(Application& application);
