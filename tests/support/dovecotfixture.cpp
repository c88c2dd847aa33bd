/*
 * Runs a private Dovecot POP3 server for tests, as root, in a temporary folder under /tmp. start()
 * writes test certificates, a maildir of messages (or points Dovecot at a given maildir), a
 * password file and a configuration, then launches Dovecot in the foreground and polls both ports
 * until they accept connections. Tests build client settings with settings(), add mail with
 * deliver(), and inspect the server through mailboxCount(), the log Dovecot writes, and
 * serverSubjects(), which logs in with the program's own Pop3Client. stop() ends the master
 * process; start() and the destructor both call it, so a fixture can be started again.
 */
#include "support/dovecotfixture.h"

#include "pop3/messageheader.h"
#include "pop3/socketlinechannel.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <csignal>

#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Only dovecotBinary is checked by unavailableReason(); doveadm is run only when a test asks for a
// hashed password.
const char *const dovecotBinary = "/usr/sbin/dovecot";
const char *const doveadmBinary = "/usr/bin/doveadm";
// The unprivileged owner of the mail; Dovecot refuses to serve mail as root.
const uid_t mailUid = 65534;
const gid_t mailGid = 65534;

// error must point to a string; it is written only on failure, which covers both a failed open and
// a short write.
bool writeFile(const QString &path, const QByteArray &bytes, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

// mkpath also creates missing parents, but chown and chmod apply only to the last folder, which
// becomes the mail user's with mode 0700. Every failing step gives the same message.
bool makeMailDir(const QString &path, QString *error)
{
    if (!QDir().mkpath(path) || ::chown(QFile::encodeName(path).constData(), mailUid, mailGid) != 0
        || ::chmod(QFile::encodeName(path).constData(), 0700) != 0) {
        *error = QStringLiteral("cannot create %1").arg(path);
        return false;
    }
    return true;
}

// Two ports nobody listens on now. Held together while chosen, so they differ.
bool freePorts(quint16 *first, quint16 *second)
{
    // Port 0 lets the system pick. Both servers close when the function returns, so the ports are
    // free again but unreserved.
    QTcpServer a;
    QTcpServer b;
    if (!a.listen(QHostAddress::LocalHost, 0) || !b.listen(QHostAddress::LocalHost, 0))
        return false;
    *first = a.serverPort();
    *second = b.serverPort();
    return true;
}
} // namespace

DovecotFixture::~DovecotFixture()
{
    stop();
}

// An empty string means the fixture can run; the checks run in order and the first one that fails
// gives the reason.
QString DovecotFixture::unavailableReason()
{
    if (!QFileInfo(QString::fromLatin1(dovecotBinary)).isExecutable())
        return QStringLiteral("Dovecot is not installed (%1)").arg(QString::fromLatin1(dovecotBinary));
    if (::geteuid() != 0)
        return QStringLiteral("the Dovecot fixture runs Dovecot as root with its own users; run the tests as root");
    if (QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty())
        return QStringLiteral("the openssl command is not installed");
    return {};
}

bool DovecotFixture::start(const Options &options, QString *error)
{
    // Replacing m_folder destroys the previous QTemporaryDir, which by default removes its folder
    // and everything written there.
    stop();
    // Dovecot's unix sockets live below this folder and their paths must stay under 108 bytes.
    m_folder = std::make_unique<QTemporaryDir>(QStringLiteral("/tmp/dvXXXXXX"));
    if (!m_folder->isValid()) {
        *error = QStringLiteral("cannot create a temporary folder: %1").arg(m_folder->errorString());
        return false;
    }
    ::chmod(QFile::encodeName(m_folder->path()).constData(), 0755); // the mail user walks through it

    const QString sslFolder = m_folder->filePath(QStringLiteral("ssl"));
    const QStringList names = options.wrongHostCertificate
                                ? QStringList{QStringLiteral("DNS:wrong.example")}
                                : QStringList{QStringLiteral("DNS:localhost"), QStringLiteral("IP:127.0.0.1")};
    if (!QDir().mkpath(sslFolder) || !makeTestCertificates(sslFolder, names, &m_certificates, error))
        return false;

    // Without a maildir option, the given messages (or messages generated from messageCount and
    // variant) fill the fixture's own maildir. With one, only an empty home is made, m_messages
    // stays empty, and the configuration points mail_location at that folder.
    if (options.maildir.isEmpty()) {
        m_messages = options.messages.isEmpty() ? generateMessages(options.messageCount, options.variant) : options.messages;
        if (!writeMailbox(error))
            return false;
    } else {
        m_messages.clear();
        if (!makeMailDir(m_folder->filePath(QStringLiteral("home")), error))
            return false;
    }

    // A port found free may be taken before Dovecot binds it; try again with new ports.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (!freePorts(&m_plainPort, &m_tlsPort)) {
            *error = QStringLiteral("no free port");
            return false;
        }
        // The configuration is written again on each attempt because it holds the ports just
        // chosen.
        if (!writeConfiguration(options, error))
            return false;
        // Merged so that the readAll() in waitUntilListening() returns both of Dovecot's output
        // streams.
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        // Should the test program die, Dovecot ends too instead of serving on as an orphan.
        m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        // -F keeps the master process in the foreground, so QProcess owns it and stop() can signal
        // it.
        m_process.start(QString::fromLatin1(dovecotBinary),
                        {QStringLiteral("-F"), QStringLiteral("-c"), m_folder->filePath(QStringLiteral("dovecot.conf"))});
        if (!m_process.waitForStarted(10000)) {
            *error = QStringLiteral("cannot start Dovecot: %1").arg(m_process.errorString());
            return false;
        }
        // On failure, error holds waitUntilListening()'s reason and stop() ends this Dovecot
        // before new ports are tried. After three attempts the last reason is returned.
        if (waitUntilListening(error))
            return true;
        stop();
    }
    return false;
}

bool DovecotFixture::writeMailbox(QString *error)
{
    const QString home = m_folder->filePath(QStringLiteral("home"));
    const QString mail = m_folder->filePath(QStringLiteral("mail"));
    if (!makeMailDir(home, error) || !makeMailDir(mail, error))
        return false;
    for (const char *sub : {"cur", "new", "tmp"}) {
        if (!makeMailDir(mail + QLatin1Char('/') + QLatin1String(sub), error))
            return false;
    }
    // Dovecot numbers new maildir files in the order of their names: a growing time stamp.
    for (int i = 0; i < m_messages.size(); ++i) {
        // For i = 0 this gives "1000000000.M00000001P1.korvex:2," in cur. Every stamp has ten
        // digits, so sorting the names as text follows i.
        const QString path = QStringLiteral("%1/cur/%2.M%3P1.korvex:2,")
                                 .arg(mail)
                                 .arg(1000000000 + i)
                                 .arg(i + 1, 8, 10, QLatin1Char('0'));
        if (!writeFile(path, m_messages[i].bytes, error)
            || ::chown(QFile::encodeName(path).constData(), mailUid, mailGid) != 0) {
            *error = QStringLiteral("cannot write %1").arg(path);
            return false;
        }
    }
    return true;
}

bool DovecotFixture::writeConfiguration(const Options &options, QString *error)
{
    const QString root = m_folder->path();
    // passwd-file takes a scheme prefix; plain text is the default unless hashedPassword is set.
    QByteArray storedPassword = "{PLAIN}" + password().toUtf8();
    if (options.hashedPassword) {
        QProcess doveadm;
        doveadm.start(QString::fromLatin1(doveadmBinary),
                      {QStringLiteral("pw"), QStringLiteral("-s"), QStringLiteral("SHA512-CRYPT"), QStringLiteral("-p"),
                       password()});
        // If doveadm does not finish within 30 s the stored value is empty, so the prefix check
        // below fails and the error quotes doveadm's stderr.
        storedPassword = doveadm.waitForFinished(30000) ? doveadm.readAllStandardOutput().trimmed() : QByteArray();
        if (!storedPassword.startsWith("{SHA512-CRYPT}$6$")) {
            *error = QStringLiteral("doveadm pw gave no SHA512-CRYPT password: %1")
                         .arg(QString::fromLocal8Bit(storedPassword + doveadm.readAllStandardError()));
            return false;
        }
    }
    // One passwd-file line: "user:{PLAIN}password" followed by four empty fields.
    if (!writeFile(m_folder->filePath(QStringLiteral("passwd")), user().toUtf8() + ':' + storedPassword + "::::\n",
                   error))
        return false;
    ::chmod(QFile::encodeName(m_folder->filePath(QStringLiteral("passwd"))).constData(), 0644);

    // Each arg() call replaces the lowest-numbered placeholders still left, so the calls must
    // follow %1 to %14 in order. Every %1 is filled by the first call. The %t, %p and similar
    // codes in pop3_logout_format are not numbered, so arg() leaves them for Dovecot.
    QString config = QStringLiteral(
        "base_dir = %1/run\n"
        "state_dir = %1/state\n"
        "log_path = %1/dovecot.log\n"
        "protocols = pop3\n"
        "listen = 127.0.0.1\n"
        "default_internal_user = dovecot\n"
        "default_login_user = dovenull\n"
        "first_valid_uid = 1\n"
        "disable_plaintext_auth = no\n"
        "auth_mechanisms = %9\n"
        "auth_verbose = yes\n"
        "auth_debug = %10\n"
        "auth_failure_delay = 0\n"
        "ssl = yes\n"
        "ssl_cert = <%2\n"
        "ssl_key = <%3\n"
        "ssl_min_protocol = TLSv1.2\n"
        "%14"
        "userdb {\n  driver = static\n  args = uid=%4 gid=%5 home=%1/home\n}\n"
        "mail_location = maildir:%11\n"
        "service pop3-login {\n"
        "  inet_listener pop3 {\n    port = %6\n  }\n"
        "  inet_listener pop3s {\n    port = %7\n    ssl = yes\n  }\n"
        "}\n"
        "service pop3 {\n  vsz_limit = %12M\n}\n"
        "protocol pop3 {\n"
        "  mail_max_userip_connections = %8\n"
        "  pop3_lock_session = %13\n"
        "  pop3_logout_format = top=%t/%p, retr=%r/%b, del=%d/%m, size=%s\n"
        "}\n")
        .arg(root, m_certificates.certFile, m_certificates.keyFile)
        .arg(mailUid)
        .arg(mailGid)
        .arg(m_plainPort)
        .arg(m_tlsPort)
        .arg(options.maxUserIpConnections)
        .arg(options.authMechanisms, options.logLoginAttempts ? QStringLiteral("yes") : QStringLiteral("no"),
             options.maildir.isEmpty() ? m_folder->filePath(QStringLiteral("mail")) : options.maildir)
        .arg(options.pop3MemoryLimitMb)
        .arg(options.lockSession ? QStringLiteral("yes") : QStringLiteral("no"))
        .arg(options.oauth2IntrospectionUrl.isEmpty()
                 ? QStringLiteral("passdb {\n  driver = passwd-file\n  args = %1/passwd\n}\n").arg(root)
                 : QStringLiteral("passdb {\n  driver = oauth2\n"
                                  "  args = %1/oauth2.conf\n}\n").arg(root));
    // With oauth2 the passdb block above replaces passwd-file, so the passwd file is still written
    // but no longer read.
    if (!options.oauth2IntrospectionUrl.isEmpty()) {
        // Tests refuse tokens on purpose: no growing delay (Dovecot's authentication penalty) after
        // each refusal from 127.0.0.1.
        config += QStringLiteral("service anvil {\n  unix_listener anvil-auth-penalty {\n    mode = 0\n  }\n}\n");
        // Dovecot posts each token to this URL and accepts it only when the answer has active set
        // to true; the user name is read from username.
        const QByteArray oauth2 = "introspection_mode = post\n"
                                  "introspection_url = " + options.oauth2IntrospectionUrl.toEncoded() + "\n"
                                  "username_attribute = username\n"
                                  "active_attribute = active\n"
                                  "active_value = true\n";
        if (!writeFile(m_folder->filePath(QStringLiteral("oauth2.conf")), oauth2, error))
            return false;
        ::chmod(QFile::encodeName(m_folder->filePath(QStringLiteral("oauth2.conf"))).constData(), 0644);
    }
    // Written last, after every file it refers to exists.
    return writeFile(m_folder->filePath(QStringLiteral("dovecot.conf")), config.toUtf8(), error);
}

bool DovecotFixture::waitUntilListening(QString *error)
{
    const QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
        if (m_process.state() != QProcess::Running) {
            *error = QStringLiteral("Dovecot ended: %1\n%2").arg(QString::fromLocal8Bit(m_process.readAll()), log());
            return false;
        }
        // Each round probes the plain port and then the TLS port, 200 ms each. A failure on the
        // plain port skips the TLS port, so success needs both ports to accept in the same round.
        for (quint16 port : {m_plainPort, m_tlsPort}) {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, port);
            if (!probe.waitForConnected(200))
                break;
            probe.abort();
            // Reaching the TLS port means the plain port already connected in this round.
            if (port == m_tlsPort)
                return true;
        }
        QThread::msleep(50);
    }
    *error = QStringLiteral("Dovecot did not listen within 20 s\n%1").arg(log());
    return false;
}

void DovecotFixture::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate(); // SIGTERM to the master, which stops its own processes
    // If Dovecot has not ended after 15 s it is killed, with 5 s more to wait.
    if (!m_process.waitForFinished(15000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

Pop3ConnectionSettings DovecotFixture::settings(Pop3Security security) const
{
    Pop3ConnectionSettings settings;
    settings.host = host();
    // ImplicitTls uses the pop3s listener; every other security value connects to the plain port.
    settings.port = security == Pop3Security::ImplicitTls ? m_tlsPort : m_plainPort;
    settings.user = user();
    settings.password = password();
    settings.security = security;
    settings.extraCaFile = caFile();
    return settings;
}

bool DovecotFixture::deliver(const GeneratedMessage &message, QString *error)
{
    // Written under tmp and moved, as a delivery agent does, so Dovecot never reads half a file.
    ++m_delivered;
    // For m_delivered = 1 this gives "2000000001.M1P2.korvex". The stamp is above those written by
    // writeMailbox(), so delivered mail sorts after it. The paths are always under the fixture's
    // own mail folder, even when a maildir option was given.
    const QString name = QStringLiteral("%1.M%2P2.korvex").arg(2000000000 + m_delivered).arg(m_delivered);
    const QString temporary = m_folder->filePath(QStringLiteral("mail/tmp/") + name);
    const QString delivered = m_folder->filePath(QStringLiteral("mail/new/") + name);
    if (!writeFile(temporary, message.bytes, error)
        || ::chown(QFile::encodeName(temporary).constData(), mailUid, mailGid) != 0
        || !QFile::rename(temporary, delivered)) {
        *error = QStringLiteral("cannot deliver %1").arg(delivered);
        return false;
    }
    return true;
}

int DovecotFixture::mailboxCount() const
{
    // There is no folder before the first start(). Files in cur and new are both counted, whether
    // or not Dovecot has seen them.
    if (!m_folder)
        return 0;
    int count = 0;
    for (const char *sub : {"mail/cur", "mail/new"})
        count += int(QDir(m_folder->filePath(QLatin1String(sub))).entryList(QDir::Files).size());
    return count;
}

QString DovecotFixture::log() const
{
    if (!m_folder)
        return {};
    QFile file(m_folder->filePath(QStringLiteral("dovecot.log")));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

int DovecotFixture::headersSent() const
{
    // Adds the top count of every logout line, so "top=3/..." and "top=2/..." give 5.
    static const QRegularExpression count(QStringLiteral("top=(\\d+)/"));
    int headers = 0;
    for (auto match = count.globalMatch(log()); match.hasNext();)
        headers += match.next().captured(1).toInt();
    return headers;
}

bool DovecotFixture::anySessionDeleted() const
{
    // Matches a nonzero first digit, so "del=0/..." does not count but "del=10/..." does.
    static const QRegularExpression deletions(QStringLiteral("del=[1-9]"));
    return log().contains(deletions);
}

QStringList DovecotFixture::serverSubjects() const
{
    // A real login with settings() default arguments. On failure it returns a marker string
    // instead of an empty list, so a test comparing subjects shows why.
    Pop3Client client(socketChannelFactory());
    client.setSettings(settings());
    if (!client.connectAndLogin())
        return {QStringLiteral("(login failed)")};
    QStringList subjects;
    const qint32 count = client.messageCount().value();
    QList<qint32> numbers;
    for (qint32 n = 1; n <= count; ++n)
        numbers << n;
    // Asks for the headers of messages 1 to count in one call; the subjects are appended in the
    // order the callback receives them.
    if (!client.retrieveHeaders(numbers, [&](Pop3HeaderAndSize &&h) { subjects << MessageHeader::parse(h.header).subject(); }))
        subjects << QStringLiteral("(retrieval failed)");
    (void)client.disconnect();
    return subjects;
}
