#pragma once

#include <QIcon>

// The program icon at every size the window offers the desktop, so task bars
// and switchers pick a sharp one instead of scaling.
QIcon programIcon();
