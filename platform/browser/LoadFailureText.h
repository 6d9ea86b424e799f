#pragma once

#include "PageLoad.h"

#include <QString>

// What the view tells the user about a load that failed: what failed (the
// server, its name, its certificate, the proxy on the way) and how.
QString loadFailureText(const PageResult& result);
