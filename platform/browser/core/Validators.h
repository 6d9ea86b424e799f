#pragma once

#include <QByteArray>

// The validators a server gives a document, kept and sent back only when
// well-formed, so that one odd answer cannot make every later request one
// the server refuses.
namespace Validators {

constexpr qsizetype MaximumLength = 1024;

// An entity tag in its quoted form, weak or strong, of visible ASCII; else empty.
QByteArray entityTag(const QByteArray& value);
// A date in the form HTTP prescribes ("Sun, 06 Nov 1994 08:49:37 GMT") that
// names a real moment; else empty.
QByteArray httpDate(const QByteArray& value);

} // namespace Validators
