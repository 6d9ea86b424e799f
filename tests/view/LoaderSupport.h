#pragma once

#include "WebBrowserLoader.h"

#include <QSignalSpy>
#include <QTest>

// Runs one load on a loader and waits for its result; a picture is kept as
// the view keeps one it has shown.
inline PageResult loadOnce(WebBrowserLoader& loader, const PageRequest& request, int timeoutMs = 30000)
{
    QSignalSpy finished(&loader, &WebBrowserLoader::finished);
    loader.load(request);
    if (!finished.wait(timeoutMs))
        return {};
    PageResult result = finished.constFirst().constFirst().value<PageResult>();
    if (result.kind == PageResult::Kind::Picture)
        result.document.picture = true;
    loader.store(result);
    return result;
}
