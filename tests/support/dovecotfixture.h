#pragma once

#include "pop3/pop3client.h"
#include "support/mailgenerator.h"
#include "support/testcertificates.h"

#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>

// A private Dovecot POP3 server for integration tests, demos and benchmarks.
//
// It runs "dovecot -F -c <file>" with a configuration of its own in a short temporary folder:
// 127.0.0.1 on two free ports (plain with STLS, and pop3s with implicit TLS), one passwd-file
// user, a maildir filled with generateMessages(), and a certificate from a test CA made at start.
// Dovecot runs as root with its own internal users; the mail belongs to "nobody". The log gets
// per-session counts at logout ("top=<count>/<octets>, retr=..., del=<count>/<messages>, size=...").
//
// Usage in a test: if (!DovecotFixture::unavailableReason().isEmpty()) POP3_SKIP_WITHOUT_REAL_PART(...);
class DovecotFixture
{
public:
    struct Options
    {
        int messageCount = 30;
        quint32 variant = 1;
        int maxUserIpConnections = 40; // sessions of one user from one address; 1 refuses the second
        // pop3_lock_session: a second session of the mailbox is refused with "-ERR [IN-USE] ...".
        bool lockSession = false;
        bool wrongHostCertificate = false; // the certificate names only "wrong.example"
        QList<GeneratedMessage> messages;  // served instead of messageCount generated ones when not empty
        // An existing maildir (owned by "nobody") served as it is instead of a generated one, with the
        // index Dovecot keeps in it, so a large mailbox is written and indexed once for many runs.
        // messages() is empty then, and deliver() and mailboxCount() do not apply.
        QString maildir;
        // The address space of each POP3 process (vsz_limit). Dovecot's own 256 MB ends a login to a
        // million messages with "Out of memory".
        int pop3MemoryLimitMb = 256;
        // Dovecot's auth_mechanisms: the SASL mechanisms announced in CAPA. USER and PASS go through
        // plain, so they work only with plain among them.
        // The passwd-file holds the plain password, which serves each of "plain login cram-md5
        // scram-sha-1 scram-sha-256 apop" (apop puts a time stamp into the greeting). Each login is
        // logged with "method=" (USER and PASS as PLAIN).
        QString authMechanisms = QStringLiteral("plain");
        // The passwd-file keeps the password as SHA512-CRYPT (made by "doveadm pw"), as servers that
        // store passwords hashed do: PLAIN, LOGIN and USER and PASS work; APOP, CRAM-MD5 and SCRAM,
        // which need the password itself, are refused though apop still stamps the greeting.
        bool hashedPassword = false;
        // auth_debug: the log names the mechanism of every login attempt, refused ones too
        // ("client in: AUTH<tab>1<tab>APOP<tab>...").
        bool logLoginAttempts = false;
        // When set, the passdb is Dovecot's OAuth2 one instead of the passwd-file: it asks this
        // introspection endpoint (RFC 7662, POST) about every token, without caching the answer.
        // authMechanisms should then name oauthbearer and/or xoauth2.
        QUrl oauth2IntrospectionUrl;
    };

    DovecotFixture() = default;
    ~DovecotFixture(); // stop()
    DovecotFixture(const DovecotFixture &) = delete;
    DovecotFixture &operator=(const DovecotFixture &) = delete;

    // Empty when the fixture can run here; otherwise why not (no dovecot binary, not root, no openssl).
    static QString unavailableReason();

    // Writes the configuration, mailbox and certificates, starts Dovecot and returns once the plain
    // port accepts connections. False with *error (including the Dovecot log) on failure.
    bool start(const Options &options, QString *error);
    // Stops Dovecot by its process id and waits for it; safe to call twice.
    void stop();

    QString host() const { return QStringLiteral("127.0.0.1"); }
    quint16 plainPort() const { return m_plainPort; }
    quint16 tlsPort() const { return m_tlsPort; }
    QString user() const { return QStringLiteral("tester"); }
    QString password() const { return QStringLiteral("secret"); }
    QString caFile() const { return m_certificates.caFile; }

    // Settings for Pop3Client: the plain port for None and StartTls, the pop3s port for
    // ImplicitTls; the test CA trusted.
    Pop3ConnectionSettings settings(Pop3Security security = Pop3Security::None) const;

    // The generated messages in POP3 number order (message n is messages()[n - 1]).
    const QList<GeneratedMessage> &messages() const { return m_messages; }
    // Puts a message into the maildir as a delivery does; sessions that log in afterwards list it
    // after the messages they knew.
    bool deliver(const GeneratedMessage &message, QString *error);
    // Messages in the maildir now (files in cur and new), e.g. after deletions.
    int mailboxCount() const;
    // The subjects of the messages the server holds now, in number order, read in a session of their
    // own; "(login failed)" alone when that session could not log in.
    QStringList serverSubjects() const;
    QString log() const;
    // Headers the server sent: the sum of the "top=" counts logged by every session that ended.
    int headersSent() const;
    // Some session that ended deleted messages (a "del=" count above 0 in the log).
    bool anySessionDeleted() const;

private:
    bool writeMailbox(QString *error);
    bool writeConfiguration(const Options &options, QString *error);
    bool waitUntilListening(QString *error);

    std::unique_ptr<QTemporaryDir> m_folder;
    QProcess m_process;
    TestCertificates m_certificates;
    QList<GeneratedMessage> m_messages;
    quint16 m_plainPort = 0;
    quint16 m_tlsPort = 0;
    int m_delivered = 0;
};
