#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QUrl>

#include <functional>
#include <optional>

// Which proxy a transfer goes through, before anything is asked on the
// network. A proxy is a URL as libcurl takes it; an empty one means directly.
namespace ProxyChoice {

using Environment = std::function<QByteArray(const char* name)>;

// The proxy the environment sets for url, read as libcurl reads it:
// <scheme>_proxy (also upper case but for http), all_proxy, ALL_PROXY, and
// no_proxy/NO_PROXY for the names and networks that go directly. Nothing when
// the environment names no proxy for this scheme: then the desktop decides.
std::optional<QByteArray> fromEnvironment(const QUrl& url, const Environment& environment);

// Whether no_proxy's list (names, domains, addresses, networks, "*") covers host.
bool isExempt(const QString& host, const QByteArray& noProxy);

// Whether host is an IPv4 or IPv6 address rather than a name.
bool isAddress(const QByteArray& host);

// The first of the desktop's answers (libproxy's URLs, best first) that
// libcurl can use; "direct://", and no usable answer at all, mean directly.
QByteArray firstUsable(const QByteArrayList& answers);

// The proxy as the user would write it: host, and port when given; no login.
QByteArray displayName(const QByteArray& proxy);

} // namespace ProxyChoice
