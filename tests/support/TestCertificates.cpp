/*
 * Builds two certificate authorities and four server certificates by running the openssl program
 * in one temporary folder. make() writes the configuration and an empty database first, then the
 * authorities, then the certificates they sign, since later steps read the files of earlier ones.
 * Name stems alone tie the files together, so the path getters tell where a file will be, whether
 * or not make() has run. The steps share m_error, and the first failure ends the run.
 */
#include "TestCertificates.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

namespace {

// The stem shared by a certificate's .pem, .key and .csr files. It must differ from "ca" and
// "stranger-ca", which the authorities use in the same folder.
QString fileName(TestCertificates::Kind kind)
{
    switch (kind) {
    case TestCertificates::Kind::Valid: return QStringLiteral("valid");
    case TestCertificates::Kind::Expired: return QStringLiteral("expired");
    case TestCertificates::Kind::OtherName: return QStringLiteral("other-name");
    case TestCertificates::Kind::Untrusted: return QStringLiteral("untrusted");
    }
    return {};
}

// The time format of openssl ca: YYMMDDHHMMSSZ, UTC.
QString daysFromNow(int days)
{
    // Negative days lie in the past, as makeServer() needs for an expired certificate.
    return QDateTime::currentDateTimeUtc().addDays(days).toString(QStringLiteral("yyMMddHHmmss'Z'"));
}

// openssl's configuration, read in place of the system's: a CA that signs
// whatever it is given, and the extensions of each kind of certificate.
QByteArray configuration(const QString& folder)
{
    const QByteArray names = "IP:127.0.0.1, DNS:" + TestCertificates::serverNames().mid(1).join(QStringLiteral(", DNS:")).toUtf8();
    return "[ req ]\n"
           "distinguished_name = subject\n"
           "prompt = no\n"
           "[ subject ]\n"
           "CN = unused\n"
           "[ ca ]\n"
           "default_ca = test_ca\n"
           "[ test_ca ]\n"
           "database = " + QDir(folder).filePath(QStringLiteral("index.txt")).toUtf8() + "\n"
           // Serial numbers are random (-rand_serial); openssl still wants the name.
           "serial = " + QDir(folder).filePath(QStringLiteral("serial")).toUtf8() + "\n"
           "new_certs_dir = " + QDir(folder).filePath(QStringLiteral("issued")).toUtf8() + "\n"
           "default_md = sha256\n"
           "policy = any_name\n"
           "unique_subject = no\n"
           "[ any_name ]\n"
           "commonName = supplied\n"
           "[ authority ]\n"
           "basicConstraints = critical, CA:TRUE\n"
           "keyUsage = critical, keyCertSign, cRLSign\n"
           "subjectKeyIdentifier = hash\n"
           "[ server ]\n"
           "basicConstraints = critical, CA:FALSE\n"
           "keyUsage = critical, digitalSignature\n"
           "extendedKeyUsage = serverAuth\n"
           "subjectKeyIdentifier = hash\n"
           "authorityKeyIdentifier = keyid\n"
           "subjectAltName = " + names + "\n"
           "[ other_name ]\n"
           "basicConstraints = critical, CA:FALSE\n"
           "keyUsage = critical, digitalSignature\n"
           "extendedKeyUsage = serverAuth\n"
           "subjectKeyIdentifier = hash\n"
           "authorityKeyIdentifier = keyid\n"
           "subjectAltName = DNS:other.example\n";
}

// -noenc writes the private key without a passphrase; openssl could not ask for one, with its
// standard input on the null device.
const QStringList newKey = {QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                            QStringLiteral("ec_paramgen_curve:P-256"), QStringLiteral("-noenc")};

} // namespace

QStringList TestCertificates::serverNames()
{
    // The address has to stay first: configuration() takes the rest as DNS names, and makeServer()
    // uses the first as the common name.
    return {QStringLiteral("127.0.0.1"), QStringLiteral("localhost"), QStringLiteral("campaign.test")};
}

TestCertificates::TestCertificates()
    : m_installed(!QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty())
{
    if (!m_installed)
        m_error = QStringLiteral("openssl is not installed (Debian package openssl)");
}

QString TestCertificates::certificateFile(Kind kind) const
{
    return m_folder.filePath(fileName(kind) + QStringLiteral(".pem"));
}

QString TestCertificates::keyFile(Kind kind) const
{
    return m_folder.filePath(fileName(kind) + QStringLiteral(".key"));
}

bool TestCertificates::make()
{
    // Returns before m_error is cleared, so the constructor's message about the missing program
    // survives.
    if (!m_installed)
        return false;
    m_error.clear();
    const QDir folder(m_folder.path());
    QFile index(folder.filePath(QStringLiteral("index.txt")));
    QFile config(folder.filePath(QStringLiteral("openssl.cnf")));
    // Opening index.txt creates the database that openssl ca expects to exist, and empties it on a
    // second call. The issued folder has to be there too, as new_certs_dir names it.
    if (!m_folder.isValid() || !folder.mkpath(QStringLiteral("issued")) || !index.open(QIODevice::WriteOnly)
        || !config.open(QIODevice::WriteOnly) || config.write(configuration(m_folder.path())) < 0) {
        m_error = QStringLiteral("no temporary folder for the certificates");
        return false;
    }
    // Flushes the configuration to the file before the first openssl run reads it.
    config.close();
    return makeAuthority(QStringLiteral("ca"), QStringLiteral("Tallovex test CA"))
        && makeAuthority(QStringLiteral("stranger-ca"), QStringLiteral("Unknown test CA"))
        && makeServer(Kind::Valid, QStringLiteral("ca")) && makeServer(Kind::Expired, QStringLiteral("ca"))
        && makeServer(Kind::OtherName, QStringLiteral("ca")) && makeServer(Kind::Untrusted, QStringLiteral("stranger-ca"));
}

// -x509 makes req sign the certificate with its own new key instead of writing a request. Key and
// certificate land in name.key and name.pem, where makeServer() looks for the signer.
bool TestCertificates::makeAuthority(const QString& name, const QString& commonName)
{
    return openssl(QStringList{QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-extensions"),
                               QStringLiteral("authority"), QStringLiteral("-days"), QStringLiteral("3650"),
                               QStringLiteral("-subj"), QStringLiteral("/CN=") + commonName, QStringLiteral("-keyout"),
                               m_folder.filePath(name + QStringLiteral(".key")), QStringLiteral("-out"),
                               m_folder.filePath(name + QStringLiteral(".pem"))}
                   + newKey);
}

// Takes two runs: req makes the key and a signing request, then ca signs that request with the
// named authority. The alternative names come from the chosen configuration section, not from the
// request. Untrusted differs from Valid in its authority alone. The validity runs from a day ago
// to 365 days ahead, so the certificate holds at once; for Expired it runs from 60 to 30 days ago.
bool TestCertificates::makeServer(Kind kind, const QString& authority)
{
    const QString request = m_folder.filePath(fileName(kind) + QStringLiteral(".csr"));
    const bool otherName = kind == Kind::OtherName;
    const bool expired = kind == Kind::Expired;
    const QString commonName = otherName ? QStringLiteral("other.example") : serverNames().first();
    return openssl(QStringList{QStringLiteral("req"), QStringLiteral("-new"), QStringLiteral("-subj"),
                               QStringLiteral("/CN=") + commonName, QStringLiteral("-keyout"), keyFile(kind),
                               QStringLiteral("-out"), request}
                   + newKey)
        && openssl({QStringLiteral("ca"), QStringLiteral("-batch"), QStringLiteral("-notext"),
                     QStringLiteral("-rand_serial"), QStringLiteral("-cert"),
                     m_folder.filePath(authority + QStringLiteral(".pem")), QStringLiteral("-keyfile"),
                     m_folder.filePath(authority + QStringLiteral(".key")), QStringLiteral("-extensions"),
                     otherName ? QStringLiteral("other_name") : QStringLiteral("server"), QStringLiteral("-startdate"),
                     daysFromNow(expired ? -60 : -1), QStringLiteral("-enddate"), daysFromNow(expired ? -30 : 365),
                     QStringLiteral("-in"), request, QStringLiteral("-out"), certificateFile(kind)});
}

// Expects the subcommand first in arguments, because -config goes in right behind it: "req -new"
// runs as "req -config", the file's path, "-new". A program that does not start, hangs, crashes or
// exits with another code than 0 counts as failed.
bool TestCertificates::openssl(const QStringList& arguments)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("OPENSSL_CONF"), m_folder.filePath(QStringLiteral("openssl.cnf")));
    environment.insert(QStringLiteral("HOME"), m_folder.path());
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    QStringList all = arguments;
    all.insert(1, QStringLiteral("-config"));
    all.insert(2, m_folder.filePath(QStringLiteral("openssl.cnf")));
    process.start(QStringLiteral("openssl"), all);
    // A guard against a hang only: openssl takes milliseconds.
    if (process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
        return true;
    // After a timeout the program still runs, so it is ended and waited for before its output goes
    // into the error.
    process.kill();
    process.waitForFinished();
    m_error = QStringLiteral("openssl %1 failed: %2")
                  .arg(arguments.first(), QString::fromLocal8Bit(process.readAll().left(4096)).trimmed());
    return false;
}
