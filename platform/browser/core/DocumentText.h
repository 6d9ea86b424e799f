#pragma once

#include <QByteArray>
#include <QString>

// What the view makes of a document's bytes before anything is shown: a
// picture, a text for the user to read, or something it does not show. Runs
// on the loader's thread, so no text costs the GUI thread more than showing
// the few thousand characters that come out.
namespace DocumentText {

enum class Kind { Picture, Text, Other };

Kind kindOf(const QByteArray& contentType, const QByteArray& body);
// The readable text of a text or HTML document, within ReadableText's limits.
QString readable(const QByteArray& contentType, const QByteArray& body);

} // namespace DocumentText
