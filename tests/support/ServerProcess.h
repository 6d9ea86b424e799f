#pragma once

#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

// A server program of the system, run for a test: in a temporary folder of
// its own, on a free port of 127.0.0.1, waited for until it accepts
// connections, and stopped with its whole process group when done. Nothing
// of it lives outside its folder.
class ServerProcess {
public:
    virtual ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // Whether the program is there; when not, error() says which package
    // brings it, for a test to skip with.
    bool isInstalled() const { return !m_programPath.isEmpty(); }
    // Starts the server and waits until it accepts connections. False with
    // error() when the program is missing, does not start or does not listen.
    bool start();
    // Ends the server and everything it started, and reaps it.
    void stop();
    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }

    quint16 port() const { return m_port; }
    // <scheme>://<host>:<port><path>
    QUrl url(const QString& path, const QString& host = QStringLiteral("127.0.0.1")) const;
    QString error() const { return m_error; }
    // The server's own folder: its configuration, logs and pid file.
    QString folder() const { return m_folder.path(); }
    QString filePath(const QString& name) const { return m_folder.filePath(name); }
    // The last few KiB the program wrote to its standard output and error.
    QString output() const;

protected:
    // program: a whole path, or a file name searched in PATH, /usr/sbin and /sbin;
    // package: the Debian package that brings it, for error().
    ServerProcess(const QString& program, const QString& package);

    // Writes the configuration for this port into folder() and gives the
    // program's arguments. The port is 0 when the server announces its own.
    virtual bool prepare(quint16 port, QStringList& arguments) = 0;
    virtual QString scheme() const { return QStringLiteral("http"); }
    // For a server that picks a free port itself and prints it: the pattern's
    // first capture in its output is the port.
    void setPortAnnouncement(const QRegularExpression& pattern) { m_portAnnouncement = pattern; }
    bool writeFile(const QString& name, const QByteArray& contents);

private:
    enum class Outcome { Listening, PortTaken, Failed };
    Outcome launch(quint16 port);
    Outcome waitUntilListening();
    QByteArray outputHead() const;

    QString m_program;
    QString m_programPath;
    QTemporaryDir m_folder;
    QProcess m_process;
    QRegularExpression m_portAnnouncement;
    quint16 m_port = 0;
    QString m_error;
};
