/*
 * Runs the POP3 client against a real Dovecot server that a fixture starts, and checks what the
 * client reports against the messages the fixture generated and against Dovecot's own log. A
 * shared server with 60 messages is started once in initTestCase. Tests that need other server
 * options (a wrong-host certificate, a connection limit, deletions) start a fixture of their own,
 * so the shared mailbox keeps its generated messages. Each test builds a fresh client with
 * clientFor and logs in itself. The whole test is skipped when the fixture reports a reason
 * Dovecot cannot run.
 */
#include "pop3/messageheader.h"
#include "pop3/pop3client.h"
#include "pop3/socketlinechannel.h"
#include "support/dovecotfixture.h"
#include "support/realparts.h"

#include <QRegularExpression>
#include <QTcpServer>
#include <QtTest>

namespace {
// Builds a client on real sockets with the given settings; it is not yet connected, so every
// caller runs connectAndLogin itself.
std::unique_ptr<Pop3Client> clientFor(const Pop3ConnectionSettings &settings)
{
    auto client = std::make_unique<Pop3Client>(socketChannelFactory());
    client->setSettings(settings);
    return client;
}

// The counts Dovecot logged for the last session that ended: "top=<n>/..., del=<n>/...".
int loggedCount(const QString &log, const QString &name)
{
    // The name goes into the pattern unescaped, which works for the plain words used here ("top",
    // "del").
    const QRegularExpression pattern(name + QStringLiteral("=(\\d+)/"));
    QRegularExpressionMatchIterator it = pattern.globalMatch(log);
    // Keeps the last match, so after several finished sessions the latest session's count wins;
    // for example "top=3/… top=60/…" gives 60. It stays -1 until Dovecot has logged one, which
    // keeps a QTRY_COMPARE waiting.
    int last = -1;
    while (it.hasNext())
        last = it.next().captured(1).toInt();
    return last;
}
} // namespace

class TestDovecot : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        const QString reason = DovecotFixture::unavailableReason();
        if (!reason.isEmpty())
            POP3_SKIP_WITHOUT_REAL_PART(qPrintable(reason));
        DovecotFixture::Options options;
        // The preview rows below pick messages 3, 4 and 50, so the mailbox needs at least 50.
        options.messageCount = 60;
        QString error;
        QVERIFY2(m_dovecot.start(options, &error), qPrintable(error));
    }

    void everyHeaderAndSizeAsGenerated()
    {
        // Fetches the headers of all messages 1..N in one call; the callback receives them in
        // order, which lets index n-1 be compared with generated message n.
        auto client = clientFor(m_dovecot.settings());
        const Pop3Result<void> login = client->connectAndLogin();
        QVERIFY2(login.ok(), qPrintable(login.ok() ? QString() : login.error().text()));
        const QList<GeneratedMessage> &expected = m_dovecot.messages();
        QCOMPARE(client->messageCount().value(), expected.size());
        QList<qint32> numbers;
        for (int n = 1; n <= expected.size(); ++n)
            numbers << n;
        QList<Pop3HeaderAndSize> retrieved;
        QVERIFY(client->retrieveHeaders(numbers, [&](Pop3HeaderAndSize &&h) { retrieved << std::move(h); }).ok());
        QCOMPARE(retrieved.size(), expected.size());
        for (int n = 1; n <= expected.size(); ++n) {
            const GeneratedMessage &m = expected[n - 1];
            QCOMPARE(retrieved[n - 1].number, n);
            QVERIFY2(!retrieved[n - 1].headerCut, qPrintable(QString::number(n)));
            const MessageHeader header = MessageHeader::parse(retrieved[n - 1].header);
            QCOMPARE(header.subject(), m.subject);
            QCOMPARE(header.from(), m.from);
            QCOMPARE(header.headerValue("To"), m.to);
            QCOMPARE(header.contentType(), m.contentType);
            QCOMPARE(header.headerValue("envelope-to"), m.envelopeTo);
            // A generated message without a valid date is expected to parse as TDateTime(0).
            QCOMPARE(header.date(), m.date.isValid() ? toTDateTime(m.date) : TDateTime(0));
            // Header retrieval brings no body, so the parsed header must have no body lines.
            QVERIFY(header.bodyLines().isEmpty());
            QCOMPARE(retrieved[n - 1].size, m.size());
        }
        QVERIFY(client->disconnect().ok());
        // After QUIT, Dovecot logs one TOP per message; QTRY is needed because the log line is
        // written later.
        QTRY_COMPARE(loggedCount(m_dovecot.log(), QStringLiteral("top")), expected.size());
    }

    void previewReadsHeaderAndFirstBodyLines_data()
    {
        QTest::addColumn<int>("number");
        QTest::newRow("short message") << 3;
        QTest::newRow("message with thousands of lines") << 50;
        QTest::newRow("multipart message") << 4;
    }

    void previewReadsHeaderAndFirstBodyLines()
    {
        QFETCH(int, number);
        const GeneratedMessage &m = m_dovecot.messages()[number - 1];
        auto client = clientFor(m_dovecot.settings());
        QVERIFY(client->connectAndLogin().ok());
        // "TOP n 100" asks for the header plus at most 100 body lines, so message 50 with
        // thousands of lines yields exactly 100 and a short message yields all of its lines.
        const Pop3Result<Pop3MessageReply> reply = client->sendCommandReadMessage("TOP " + QByteArray::number(number) + " 100");
        QVERIFY(reply.ok());
        QVERIFY(reply->positive);
        const MessageHeader header = MessageHeader::fromLines(reply->lines);
        QCOMPARE(header.subject(), m.subject);
        const QStringList body = header.bodyLines();
        QCOMPARE(body.size(), std::min(m.bodyLines, 100));
        // Body lines come back unstuffed, exactly as generated.
        const QList<QByteArray> generated = m.bytes.split('\n');
        const qsizetype bodyStart = generated.indexOf(QByteArray()) + 1;
        for (qsizetype i = 0; i < body.size(); ++i)
            QCOMPARE(body[i], QString::fromLatin1(generated[bodyStart + i]));
    }

    void negativePreviewReplyLeavesSessionUsable()
    {
        auto client = clientFor(m_dovecot.settings());
        QVERIFY(client->connectAndLogin().ok());
        // 9999 is beyond the 60 messages, so Dovecot answers -ERR. ok() means the exchange itself
        // worked, and the negative reply carries no lines.
        const Pop3Result<Pop3MessageReply> reply = client->sendCommandReadMessage("TOP 9999 100");
        QVERIFY(reply.ok());
        QVERIFY(!reply->positive);
        QVERIFY(reply->lines.isEmpty());
        // A later command still gets the right answer, so the negative reply left no unread lines
        // behind.
        QCOMPARE(client->messageCount().value(), m_dovecot.messages().size());
    }

    void tls_data()
    {
        QTest::addColumn<int>("security");
        QTest::newRow("STARTTLS") << int(Pop3Security::StartTls);
        QTest::newRow("implicit TLS") << int(Pop3Security::ImplicitTls);
    }

    void tls()
    {
        QFETCH(int, security);
        auto client = clientFor(m_dovecot.settings(Pop3Security(security)));
        const Pop3Result<void> login = client->connectAndLogin();
        QVERIFY2(login.ok(), qPrintable(login.ok() ? QString() : login.error().text()));
        QCOMPARE(client->messageCount().value(), m_dovecot.messages().size());
        QString subject;
        QVERIFY(client->retrieveHeaders({1}, [&](Pop3HeaderAndSize &&h) { subject = MessageHeader::parse(h.header).subject(); }));
        QCOMPARE(subject, m_dovecot.messages()[0].subject);
        // Thousands of commands in flight: TLS records written in parts while replies are read.
        const qsizetype count = m_dovecot.messages().size();
        QList<qint32> numbers;
        // 100 rounds of 60 numbers gives 6000 TOP commands sent while replies are still coming in.
        for (int round = 0; round < 100; ++round) {
            for (int n = 1; n <= count; ++n)
                numbers << n;
        }
        // Advances only while each header has the expected number and subject in sequence; one
        // reply out of order stops it for good, so the final comparison fails.
        qsizetype inOrder = 0;
        QVERIFY(client
                    ->retrieveHeaders(numbers,
                                      [&](Pop3HeaderAndSize &&h) {
                                          if (h.number == numbers[inOrder]
                                              && MessageHeader::parse(h.header).subject()
                                                     == m_dovecot.messages()[h.number - 1].subject)
                                              ++inOrder;
                                      },
                                      {}, {.size = false})
                    .ok());
        QCOMPARE(inOrder, numbers.size());
        QVERIFY(client->disconnect().ok());
    }

    void plainLoginOnTlsPortFails()
    {
        // Speaks plain POP3 to the implicit TLS port, where no plain greeting arrives; the 2000 ms
        // read timeout keeps the failing attempt short.
        Pop3ConnectionSettings settings = m_dovecot.settings(Pop3Security::ImplicitTls);
        settings.security = Pop3Security::None;
        settings.readTimeoutMs = 2000;
        auto client = clientFor(settings);
        QVERIFY(!client->connectAndLogin().ok());
        // A failed login must leave no open connection.
        QVERIFY(!client->isConnected());
    }

    void refusedAndRejected_data()
    {
        QTest::addColumn<bool>("closedPort");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("text");
        QTest::newRow("connection refused") << true << QStringLiteral("secret")
                                            << QStringLiteral("Could not connect: Connection refused");
        QTest::newRow("wrong password") << false << QStringLiteral("wrong")
                                        << QStringLiteral("Login failed: [AUTH] Authentication failed.");
    }

    void refusedAndRejected()
    {
        QFETCH(bool, closedPort);
        QFETCH(QString, password);
        QFETCH(QString, text);
        Pop3ConnectionSettings settings = m_dovecot.settings();
        settings.password = password;
        if (closedPort) {
            // Listening on port 0 lets the system pick a free port; the probe closes it at the end
            // of this block, so the client's connect is refused.
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
            settings.port = probe.serverPort();
        }
        auto client = clientFor(settings);
        const Pop3Result<void> login = client->connectAndLogin();
        QVERIFY(!login.ok());
        QCOMPARE(login.error().text(), text);
        QVERIFY(!client->isConnected());
    }

    // The certificate names another host: the connection ends in the handshake, and Dovecot
    // logs a session without any login attempt.
    void certificateForAnotherHost_data()
    {
        QTest::addColumn<int>("security");
        QTest::newRow("STARTTLS") << int(Pop3Security::StartTls);
        QTest::newRow("implicit TLS") << int(Pop3Security::ImplicitTls);
    }

    void certificateForAnotherHost()
    {
        QFETCH(int, security);
        // A fixture of its own, because the wrong-host certificate is a server option; 2 messages
        // are enough.
        DovecotFixture dovecot;
        DovecotFixture::Options options;
        options.messageCount = 2;
        options.wrongHostCertificate = true;
        QString error;
        QVERIFY2(dovecot.start(options, &error), qPrintable(error));
        auto client = clientFor(dovecot.settings(Pop3Security(security)));
        const Pop3Result<void> login = client->connectAndLogin();
        QVERIFY(!login.ok());
        QCOMPARE(login.error().text(),
                 QStringLiteral("Secure connection failed: certificate verification failed: IP address mismatch"));
        // Dovecot writes its log line in its own time, later on a busy machine.
        QTRY_VERIFY_WITH_TIMEOUT(dovecot.log().contains(QStringLiteral("Disconnected")), 30000);
        // "no auth attempts" and the absent user name show the handshake failed before any
        // credentials were sent.
        QVERIFY2(dovecot.log().contains(QStringLiteral("no auth attempts")), qPrintable(dovecot.log()));
        QVERIFY2(!dovecot.log().contains(QStringLiteral("user=<tester>")), qPrintable(dovecot.log()));
    }

    void secondSessionBeyondConnectionLimit()
    {
        DovecotFixture dovecot;
        DovecotFixture::Options options;
        options.messageCount = 2;
        // A limit of 1 lets the first session hold the only slot, so the second login is refused
        // by the server, which the client reports as LoginFailed.
        options.maxUserIpConnections = 1;
        QString error;
        QVERIFY2(dovecot.start(options, &error), qPrintable(error));
        auto first = clientFor(dovecot.settings());
        auto second = clientFor(dovecot.settings());
        QVERIFY(first->connectAndLogin().ok());
        QCOMPARE(first->messageCount().value(), 2);
        const Pop3Result<void> refused = second->connectAndLogin();
        QVERIFY(!refused.ok());
        QCOMPARE(refused.error().code, Pop3ErrorCode::LoginFailed);
        QVERIFY2(refused.error().text().contains(QStringLiteral("Maximum number of connections")),
                 qPrintable(refused.error().text()));
        // The refused second session must not disturb the first, which still answers.
        QCOMPARE(first->messageCount().value(), 2);
    }

    // Deletions take effect when the session ends with QUIT, and are discarded when the
    // connection is only closed (as a worker's own connection is).
    void deletionsNeedQuit_data()
    {
        QTest::addColumn<bool>("quit");
        QTest::addColumn<int>("left");
        QTest::newRow("QUIT carries deletions out") << true << 3;
        QTest::newRow("closing without QUIT keeps the messages") << false << 5;
    }

    void deletionsNeedQuit()
    {
        QFETCH(bool, quit);
        QFETCH(int, left);
        DovecotFixture dovecot;
        DovecotFixture::Options options;
        options.messageCount = 5;
        QString error;
        QVERIFY2(dovecot.start(options, &error), qPrintable(error));
        // The fixture is per row because the deletions change the mailbox.
        auto client = clientFor(dovecot.settings());
        QVERIFY(client->connectAndLogin().ok());
        QList<qint32> deleted;
        // The callback runs once per message the server confirmed as deleted.
        QVERIFY(client->deleteMessages({2, 4}, [&](qint32 n) { deleted << n; }).ok());
        QCOMPARE(deleted, (QList<qint32>{2, 4}));
        // Message 4 is already marked deleted, so the server answers -ERR and the client reports
        // ServerError without calling the callback; deleted stays at two.
        const Pop3Result<void> again = client->deleteMessages({4}, [&](qint32 n) { deleted << n; });
        QVERIFY(!again.ok());
        QCOMPARE(again.error().code, Pop3ErrorCode::ServerError);
        QCOMPARE(deleted.size(), 2);
        // QUIT commits the marked deletions (5 - 2 = 3 left); closing the connection drops them (5
        // left).
        if (quit)
            QVERIFY(client->disconnect().ok());
        else
            client->close();
        // The "del=" log line means Dovecot has ended the session, so the mailbox count is final
        // before it is read.
        QTRY_VERIFY(dovecot.log().contains(QStringLiteral("del=")));
        QCOMPARE(dovecot.mailboxCount(), left);

        // A fresh session confirms the count through POP3 as well.
        auto check = clientFor(dovecot.settings());
        QVERIFY(check->connectAndLogin().ok());
        QCOMPARE(check->messageCount().value(), left);
    }

private:
    // Started once in initTestCase with 60 messages; no test deletes from it, so every test can
    // compare against messages().
    DovecotFixture m_dovecot;
};

QTEST_GUILESS_MAIN(TestDovecot)
#include "tst_dovecot.moc"
