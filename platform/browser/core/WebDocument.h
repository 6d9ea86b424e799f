#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QUrl>

// One document as the view keeps it: what the server sent, when it was last
// known to be current, and what is needed to ask whether it changed.
struct WebDocument {
    QUrl url; // as asked for; the cache keeps the document under it
    QByteArray contentType;
    QByteArray body;
    QDateTime fetched;
    // Validators go back only to the address that gave them, which after a
    // redirect is not the one asked for.
    QUrl validatorsFrom;
    QByteArray etag;
    QByteArray lastModified;
    // Shown as a picture: only another picture takes its place in the cache.
    bool picture = false;
};
