#pragma once

#include <QString>
#include <QStringList>

// Hostile answers from a server, one per row: the longest time the event
// loop stood still and the peak resident memory above idle while the view
// loaded the case. Each case runs in a child process of its own, so peaks do
// not hide each other and the server's copy of the body is not counted.

// The table; program is this benchmark's own executable, started per case.
// With a filter, only the cases whose name contains it.
int runHostileTable(const QString& program, const QString& demoPicture, const QString& filter);

// In the child: loads the warm-up picture, then the case, and prints one line.
int measureHostileCase(const QStringList& arguments);
