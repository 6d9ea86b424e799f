#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A certificate authority made for the test and server certificates signed
// with it, made by the openssl program in a temporary folder: EC P-256 keys,
// SHA-256 signatures, names in the subjectAltName extension.
class TestCertificates {
public:
    enum class Kind {
        Valid,     // for serverNames(), signed by the CA, valid now
        Expired,   // the same, but its time ended a month ago
        OtherName, // valid and signed by the CA, but for other.example only
        Untrusted, // for serverNames(), signed by a second CA nobody trusts
    };

    TestCertificates();

    // Whether openssl is there; when not, error() says so, for a test to skip with.
    bool isInstalled() const { return m_installed; }
    // False with error() when openssl is missing or fails.
    bool make();
    QString error() const { return m_error; }

    // The CA to trust, PEM.
    QString caFile() const { return m_folder.filePath(QStringLiteral("ca.pem")); }
    // PEM files of the certificate and its key.
    QString certificateFile(Kind kind) const;
    QString keyFile(Kind kind) const;

    // What the certificates other than OtherName are issued for.
    static QStringList serverNames();

private:
    bool makeAuthority(const QString& name, const QString& commonName);
    bool makeServer(Kind kind, const QString& authority);
    bool openssl(const QStringList& arguments);

    QTemporaryDir m_folder;
    bool m_installed;
    QString m_error;
};
