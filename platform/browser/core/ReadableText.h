#pragma once

#include <QString>
#include <QStringView>

// Turns a text or HTML document from a server into a short plain text for
// the user to read, whatever its size or shape. Each function looks at every
// character of its input at most a few times and never recurses, and what it
// returns stays within the limits below; whatever did not fit ends in "…".
namespace ReadableText {

// At most this many characters, in at most this many lines, no line longer
// than this many characters: a longer one is broken at its last blank within
// the limit, and only a word longer than a whole line is cut there.
constexpr qsizetype MaximumCharacters = 4096;
constexpr int MaximumLines = 100;
constexpr qsizetype MaximumLineLength = 120;

// The visible text of an HTML document: tags dropped, scripts and styles
// skipped, the common entities decoded, white space folded, block elements
// on lines of their own. Tables and nesting come out flat.
QString fromHtml(QStringView html);

// A plain text document as it is, within the limits.
QString fromPlainText(QStringView text);

} // namespace ReadableText
