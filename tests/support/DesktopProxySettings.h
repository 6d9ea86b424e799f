#pragma once

#include <QDir>
#include <QFile>
#include <QUrl>

// The desktop's proxy as GNOME keeps it: org.gnome.system.proxy in a
// key-file GSettings backend under XDG_CONFIG_HOME (set it to a temporary
// folder first, as PrivateXdgHome does), read by libproxy's GNOME plugin
// without a session bus. No proxy variable may be set, or it wins. Call
// before the process first asks for a proxy: the plugin reads the settings
// once.
namespace DesktopProxySettings {

inline bool write(const QByteArray& contents)
{
    qputenv("GSETTINGS_BACKEND", "keyfile");
    // What a GNOME session sets, and what libproxy takes as the sign of one.
    qputenv("DESKTOP_SESSION", "gnome");
    const QString folder = QDir(qEnvironmentVariable("XDG_CONFIG_HOME")).filePath(QStringLiteral("glib-2.0/settings"));
    QFile file(QDir(folder).filePath(QStringLiteral("keyfile")));
    return QDir().mkpath(folder) && file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size();
}

// Settings → Network → Proxy → Manual, for HTTP and HTTPS alike, with the
// HTTP proxy's login when a user is given (GVariant text: no quote or
// backslash in it).
inline bool setManual(const QString& host, quint16 port, const QString& user = {}, const QString& password = {})
{
    const QByteArray server = "host='" + host.toUtf8() + "'\nport=" + QByteArray::number(port) + '\n';
    QByteArray login;
    if (!user.isEmpty())
        login = "use-authentication=true\nauthentication-user='" + user.toUtf8() + "'\nauthentication-password='"
            + password.toUtf8() + "'\n";
    return write("[system/proxy]\nmode='manual'\n\n[system/proxy/http]\n" + server + login + "\n[system/proxy/https]\n" + server);
}

// Settings → Network → Proxy → Automatic, with a PAC script's address.
inline bool setAutomatic(const QUrl& script)
{
    return write("[system/proxy]\nmode='auto'\nautoconfig-url='" + script.toEncoded() + "'\n");
}

} // namespace DesktopProxySettings
