#pragma once

#include <QString>
#include <stdexcept>

// The error type of the platform. It carries the text the user sees and the
// code address it was raised from, which the start-up failure box reports.
class Exception : public std::runtime_error {
public:
    [[gnu::noinline]] explicit Exception(const QString& message);

    QString message() const { return QString::fromUtf8(what()); }
    // Where the error was raised, as an offset into the module holding that code.
    quintptr raisedAtOffset() const { return m_raisedAtOffset; }

private:
    quintptr m_raisedAtOffset;
};

// An operation the user cancelled: it ends a handler quietly, with no error box.
class Abort : public Exception {
public:
    Abort();
};

// The class name of an error as the error boxes show it.
QString errorClassName(const std::exception& error);
