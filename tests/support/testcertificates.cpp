/*
 * Creates a throwaway certificate authority and one server certificate it signs, by running the
 * openssl command line. It first writes an extension file that marks the server certificate for
 * server use with the given subject alternative names. Then three openssl runs follow in order: a
 * self-signed authority, a server key with a signing request, and that request signed by the
 * authority's key, each certificate valid for two days. The first failing step stops the rest and
 * leaves openssl's output in *error.
 */
#include "support/testcertificates.h"

#include <QDir>
#include <QFile>
#include <QProcess>

namespace {
bool runOpenssl(const QStringList &arguments, QString *error)
{
    QProcess openssl;
    // Merged channels let readAll() return what openssl printed on both stdout and stderr for the
    // error text.
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("openssl"), arguments);
    // A process that doesn't finish within 30 seconds, crashes or exits non-zero counts as a
    // failure.
    if (!openssl.waitForFinished(30000) || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0) {
        *error = QStringLiteral("openssl %1 failed: %2")
                     .arg(arguments.join(QLatin1Char(' ')), QString::fromLocal8Bit(openssl.readAll()));
        return false;
    }
    return true;
}
} // namespace

bool makeTestCertificates(const QString &folder, const QStringList &subjectAltNames, TestCertificates *out,
                          QString *error)
{
    const QDir dir(folder);
    const QString caKey = dir.filePath(QStringLiteral("ca.key"));
    out->caFile = dir.filePath(QStringLiteral("ca.pem"));
    out->keyFile = dir.filePath(QStringLiteral("server.key"));
    out->certFile = dir.filePath(QStringLiteral("server.pem"));
    const QString request = dir.filePath(QStringLiteral("server.csr"));
    const QString extensions = dir.filePath(QStringLiteral("server.ext"));

    QFile ext(extensions);
    if (!ext.open(QIODevice::WriteOnly)) {
        *error = ext.errorString();
        return false;
    }
    ext.write("basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n"
              "extendedKeyUsage=serverAuth\nsubjectAltName=" + subjectAltNames.join(QLatin1Char(',')).toLatin1() + '\n');
    ext.close();

    // A new prime256v1 key, kept unencrypted by -nodes so the server can load it without a
    // passphrase.
    const QStringList ecKey{QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                            QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
    // Each step reads files the one before it wrote, so && stops at the first failure and *error
    // keeps only that failure's message.
    return runOpenssl(QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ecKey
                          + QStringList{QStringLiteral("-keyout"), caKey, QStringLiteral("-out"), out->caFile,
                                        QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                                        QStringLiteral("/CN=Korvex Test CA")},
                      error)
        && runOpenssl(QStringList{QStringLiteral("req")} + ecKey
                          + QStringList{QStringLiteral("-keyout"), out->keyFile, QStringLiteral("-out"), request,
                                        QStringLiteral("-subj"), QStringLiteral("/CN=Korvex Test Server")},
                      error)
        && runOpenssl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), request,
                       QStringLiteral("-CA"), out->caFile, QStringLiteral("-CAkey"), caKey,
                       QStringLiteral("-CAcreateserial"), QStringLiteral("-days"), QStringLiteral("2"),
                       QStringLiteral("-extfile"), extensions, QStringLiteral("-out"), out->certFile},
                      error);
}
