/*
 * Picks a proxy from environment variables or from a list of proxy URLs, and decides which hosts
 * bypass it. fromEnvironment() reads the scheme's variables and passes the no_proxy list to
 * isExempt(), which tries each entry with covers(). Addresses of both families are brought into
 * one 16-byte form, so a single prefix comparison serves them all. The functions keep no state
 * between calls.
 */
#include "ProxyChoice.h"

#include <arpa/inet.h>

#include <array>
#include <optional>
#include <cstring>

namespace ProxyChoice {

namespace {

// An IPv4 or IPv6 address in its 16 bytes (IPv4 as mapped), or nothing.
std::optional<std::array<unsigned char, 16>> addressOf(QByteArray text)
{
    // Accepts the bracketed form used in URLs, such as [::1].
    if (text.startsWith('[') && text.endsWith(']'))
        text = text.mid(1, text.size() - 2);
    std::array<unsigned char, 16> bytes {};
    in_addr ipv4 {};
    if (::inet_pton(AF_INET, text.constData(), &ipv4) == 1) {
        bytes[10] = bytes[11] = 0xff;
        std::memcpy(bytes.data() + 12, &ipv4, 4);
        return bytes;
    }
    if (::inet_pton(AF_INET6, text.constData(), bytes.data()) == 1)
        return bytes;
    return std::nullopt;
}

bool sameNetwork(const std::array<unsigned char, 16>& a, const std::array<unsigned char, 16>& b, int bits)
{
    for (int i = 0; i < 16 && bits > 0; ++i, bits -= 8) {
        const unsigned char mask = bits >= 8 ? 0xff : static_cast<unsigned char>(0xff << (8 - bits));
        if ((a[size_t(i)] & mask) != (b[size_t(i)] & mask))
            return false;
    }
    return true;
}

QByteArray firstSet(const Environment& environment, std::initializer_list<const char*> names)
{
    for (const char* name : names) {
        // A variable that is empty or only spaces counts as unset, and the next name is tried.
        const QByteArray value = environment(name).trimmed();
        if (!value.isEmpty())
            return value;
    }
    return {};
}

// Expects host in lower case, as isExempt() passes it, because the comparisons below are
// case-sensitive.
bool covers(const QString& host, const QByteArray& entry)
{
    QString name = QString::fromLatin1(entry).toLower();
    if (name.startsWith(u'.'))
        name.remove(0, 1);
    if (name.isEmpty())
        return false;
    // An address is matched only against addresses and networks, never by name suffix.
    if (const auto address = addressOf(host.toLatin1())) {
        const qsizetype slash = name.indexOf(u'/');
        // Without a slash, left(-1) returns the whole entry, and 128 bits below then demand an
        // exact match.
        const auto network = addressOf(name.left(slash).toLatin1());
        if (!network)
            return false;
        bool valid = true;
        int bits = slash < 0 ? 128 : name.mid(slash + 1).toInt(&valid);
        // An IPv4 network's length counts from the mapped address's start.
        if (slash >= 0 && !name.contains(u':'))
            bits += 96;
        return valid && bits >= 0 && bits <= 128 && sameNetwork(*address, *network, bits);
    }
    return host == name || host.endsWith(u'.' + name);
}

} // namespace

bool isExempt(const QString& host, const QByteArray& noProxy)
{
    const QByteArray list = noProxy.trimmed();
    if (list == "*")
        return true;
    QString name = host.toLower();
    // A fully qualified "example.org." must match the entry "example.org".
    if (name.endsWith(u'.'))
        name.chop(1);
    for (QByteArray entry : list.split(',')) {
        // Entries may be separated by commas, spaces or both; empty words are turned down by
        // covers().
        for (const QByteArray& word : entry.simplified().split(' ')) {
            if (covers(name, word))
                return true;
        }
    }
    return false;
}

std::optional<QByteArray> fromEnvironment(const QUrl& url, const Environment& environment)
{
    const bool secure = url.scheme() == QLatin1String("https");
    // As libcurl: upper-case HTTP_PROXY is left out, since a CGI program
    // finds the request's own "Proxy:" header there.
    const QByteArray proxy = secure ? firstSet(environment, {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
                                    : firstSet(environment, {"http_proxy", "all_proxy", "ALL_PROXY"});
    if (proxy.isEmpty())
        return std::nullopt;
    // An exempt host gets a set but empty value, so the caller doesn't go on to look for another
    // proxy as it would after nullopt.
    if (isExempt(url.host(), firstSet(environment, {"no_proxy", "NO_PROXY"})))
        return QByteArray();
    return proxy;
}

bool isAddress(const QByteArray& host)
{
    return addressOf(host).has_value();
}

QByteArray firstUsable(const QByteArrayList& answers)
{
    for (const QByteArray& answer : answers) {
        const qsizetype colon = answer.indexOf("://");
        // Skips answers with no scheme (-1) or an empty one (0).
        if (colon <= 0)
            continue;
        const QByteArray scheme = answer.left(colon).toLower();
        if (scheme == "direct")
            return {};
        // libproxy's "socks" is what the desktop calls a SOCKS host: version 5.
        if (scheme == "socks")
            return "socks5" + answer.mid(colon);
        // Any other scheme is passed over and the next answer is tried.
        if (scheme == "http" || scheme == "https" || scheme == "socks4" || scheme == "socks4a" || scheme == "socks5"
            || scheme == "socks5h")
            return answer;
    }
    return {};
}

QByteArray displayName(const QByteArray& proxy)
{
    // libcurl takes a proxy without a scheme as an HTTP one.
    const QUrl url = QUrl::fromEncoded(proxy.contains("://") ? proxy : "http://" + proxy);
    QByteArray host = url.host(QUrl::FullyEncoded).toUtf8();
    // QUrl::host() gives an IPv6 address without brackets; they go back on so the port stays
    // distinguishable, as in [::1]:8080.
    if (host.contains(':'))
        host = '[' + host + ']';
    return url.port() == -1 ? host : host + ':' + QByteArray::number(url.port());
}

} // namespace ProxyChoice
