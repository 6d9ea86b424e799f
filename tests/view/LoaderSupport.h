#pragma once

#include "WebBrowserLoader.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>

// Runs one load on a loader and waits for its result, which the loader has
// already kept in the cache when the view would show it.
inline PageResult loadOnce(WebBrowserLoader& loader, const PageRequest& request, int timeoutMs = 30000)
{
    QSignalSpy finished(&loader, &WebBrowserLoader::finished);
    loader.load(request);
    if (!finished.wait(timeoutMs))
        return {};
    return finished.constFirst().constFirst().value<PageResult>();
}

// Whether the result is these bytes, decoded.
inline bool showsPicture(const PageResult& result, const QByteArray& bytes)
{
    const PictureDecoder::Picture expected = PictureDecoder::decode(bytes);
    return result.kind == PageResult::Kind::Picture && !result.failed() && !expected.frames.isEmpty()
        && result.picture.frames.size() == expected.frames.size()
        && result.picture.frames.constFirst().image == expected.frames.constFirst().image;
}

// The sample progress picture, which the view tests' servers serve
// (DEMO_PICTURE is set by each test's build rule).
inline QByteArray demoPicture()
{
    QFile file(QStringLiteral(DEMO_PICTURE));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The process's threads, as /proc/self/status counts them.
inline int threadCount()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("Threads:"))
            return line.mid(8).trimmed().toInt();
    }
    return -1;
}

// A load from a real server, with the view's time limits for a busy machine
// and, for a secure one, the test's own certificates.
inline PageRequest serverRequest(const QUrl& url, const QByteArray& trusted = {})
{
    PageRequest request;
    request.url = url;
    request.limits = {10000, 10000, 20000};
    request.trustedCertificates = trusted;
    return request;
}
