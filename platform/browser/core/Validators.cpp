#include "Validators.h"

#include <QDateTime>
#include <QLocale>

namespace Validators {

QByteArray entityTag(const QByteArray& value)
{
    if (value.size() > MaximumLength)
        return {};
    const qsizetype open = value.startsWith("W/") ? 2 : 0;
    if (value.size() < open + 2 || value.at(open) != '"' || !value.endsWith('"'))
        return {};
    // Inside the quotes: visible ASCII but the quote itself (the characters
    // HTTP allows there, less the obsolete non-ASCII ones).
    for (qsizetype i = open + 1; i < value.size() - 1; ++i) {
        const auto c = static_cast<unsigned char>(value.at(i));
        if (c < 0x21 || c > 0x7e || c == '"')
            return {};
    }
    return value;
}

QByteArray httpDate(const QByteArray& value)
{
    if (value.size() != 29)
        return {};
    const QDateTime time = QLocale::c().toDateTime(QString::fromLatin1(value), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
    return time.isValid() ? value : QByteArray();
}

} // namespace Validators
