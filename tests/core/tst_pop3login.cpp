#include "pop3/pop3client.h"
#include "pop3/pop3login.h"
#include "support/scriptedchannel.h"

#include <QRegularExpression>
#include <QtTest>

namespace {
// What the client wrote, with the random nonce of a SCRAM initial response decoded and masked:
// "AUTH SCRAM-SHA-256 {n,,n=ann,r=NONCE}".
QByteArray readableWritten(QByteArray written)
{
    static const QRegularExpression scram(QStringLiteral("AUTH (SCRAM-SHA-[0-9]+) ([A-Za-z0-9+/=]+)"));
    const QRegularExpressionMatch match = scram.match(QString::fromLatin1(written));
    if (!match.hasMatch())
        return written;
    QByteArray clientFirst = QByteArray::fromBase64(match.captured(2).toLatin1());
    clientFirst.replace(QRegularExpression(QStringLiteral("r=[^,]+")).match(QString::fromLatin1(clientFirst))
                            .captured().toLatin1(),
                        "r=NONCE");
    return written.replace(match.capturedStart(), match.capturedLength(),
                           "AUTH " + match.captured(1).toLatin1() + " {" + clientFirst + '}');
}
} // namespace

class TestPop3Login : public QObject
{
    Q_OBJECT

private slots:
    // The method chosen after CAPA and the exact bytes of its exchange. The digests are the known
    // answers of RFC 1939 (APOP) and RFC 2195 (CRAM-MD5).
    void exchange_data()
    {
        QTest::addColumn<QByteArray>("greeting");
        QTest::addColumn<QByteArray>("capaReply");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QByteArray>("replies"); // after CAPA
        QTest::addColumn<QByteArray>("written"); // after CAPA
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("result");

        const QByteArray noCapa = "-ERR unknown command\r\n";
        const QByteArray allMechanisms = "+OK\r\nUSER\r\nSASL PLAIN CRAM-MD5 SCRAM-SHA-1 SCRAM-SHA-256\r\n.\r\n";
        const QByteArray timestampGreeting = "+OK POP3 server ready <1896.697170952@dbc.mtview.ca.us>";
        const QString ann = QStringLiteral("ann");
        const QString sesame = QStringLiteral("open sesame");

        QTest::newRow("SCRAM-SHA-256 before the others; its refusal is final")
            << timestampGreeting << allMechanisms << ann << sesame
            << QByteArray("-ERR [AUTH] Authentication failed.\r\n")
            << QByteArray("AUTH SCRAM-SHA-256 {n,,n=ann,r=NONCE}\r\n") << QByteArray("SCRAM-SHA-256")
            << QByteArray("error: Login failed: [AUTH] Authentication failed.");
        QTest::newRow("SCRAM-SHA-1 when SHA-256 is not offered")
            << QByteArray("+OK ready") << QByteArray("+OK\r\nSASL CRAM-MD5 SCRAM-SHA-1\r\n.\r\n") << ann << sesame
            << QByteArray("-ERR no\r\n") << QByteArray("AUTH SCRAM-SHA-1 {n,,n=ann,r=NONCE}\r\n")
            << QByteArray("SCRAM-SHA-1") << QByteArray("error: Login failed: no");
        QTest::newRow("CRAM-MD5 before APOP and PLAIN")
            << timestampGreeting << QByteArray("+OK\r\nSASL PLAIN CRAM-MD5\r\n.\r\n") << QStringLiteral("tim")
            << QStringLiteral("tanstaaftanstaaf")
            << QByteArray("+ PDE4OTYuNjk3MTcwOTUyQHBvc3RvZmZpY2UucmVzdG9uLm1jaS5uZXQ+\r\n+OK maildrop locked\r\n")
            << QByteArray("AUTH CRAM-MD5\r\ndGltIGI5MTNhNjAyYzdlZGE3YTQ5NWI0ZTZlNzMzNGQzODkw\r\n")
            << QByteArray("CRAM-MD5") << QByteArray("ok");
        QTest::newRow("APOP with a time stamp, server without CAPA")
            << timestampGreeting << noCapa << QStringLiteral("mrose") << QStringLiteral("tanstaaf")
            << QByteArray("+OK mrose's maildrop has 2 messages\r\n")
            << QByteArray("APOP mrose c4c9334bac560ecc979e58001b3e22fb\r\n") << QByteArray("APOP") << QByteArray("ok");
        QTest::newRow("APOP refused: no USER and PASS after it")
            << timestampGreeting << noCapa << QStringLiteral("mrose") << QStringLiteral("wrong")
            << QByteArray("-ERR [AUTH] permission denied\r\n")
            << QByteArray("APOP mrose ") + apopDigest("<1896.697170952@dbc.mtview.ca.us>", QStringLiteral("wrong")) + "\r\n"
            << QByteArray("APOP") << QByteArray("error: Login failed: [AUTH] permission denied");
        QTest::newRow("brackets without @ are no time stamp")
            << QByteArray("+OK ready <1896.697170952>") << noCapa << ann << sesame << QByteArray("+OK\r\n+OK\r\n")
            << QByteArray("USER ann\r\nPASS open sesame\r\n") << QByteArray("USER") << QByteArray("ok");
        QTest::newRow("PLAIN with an initial response")
            << QByteArray("+OK ready") << QByteArray("+OK\r\nSASL LOGIN PLAIN\r\nUSER\r\n.\r\n") << ann << sesame
            << QByteArray("+OK\r\n") << QByteArray("AUTH PLAIN AGFubgBvcGVuIHNlc2FtZQ==\r\n") << QByteArray("PLAIN")
            << QByteArray("ok");
        QTest::newRow("PLAIN too long for the command line waits for the empty challenge")
            << QByteArray("+OK ready") << QByteArray("+OK\r\nSASL PLAIN\r\n.\r\n") << QString(200, u'u') << sesame
            << QByteArray("+ \r\n+OK\r\n")
            << "AUTH PLAIN\r\n" + ('\0' + QByteArray(200, 'u') + '\0' + "open sesame").toBase64() + "\r\n"
            << QByteArray("PLAIN") << QByteArray("ok");
        QTest::newRow("no mechanism the client knows: USER and PASS")
            << QByteArray("+OK ready") << QByteArray("+OK\r\nUSER\r\nSASL GSSAPI LOGIN\r\n.\r\n") << ann << sesame
            << QByteArray("+OK\r\n-ERR [AUTH] wrong password\r\n") << QByteArray("USER ann\r\nPASS open sesame\r\n")
            << QByteArray("USER") << QByteArray("error: Login failed: [AUTH] wrong password");
        QTest::newRow("challenge that is not base64 closes")
            << QByteArray("+OK ready") << QByteArray("+OK\r\nSASL CRAM-MD5\r\n.\r\n") << ann << sesame
            << QByteArray("+ <1896.697170952@example>\r\n") << QByteArray("AUTH CRAM-MD5\r\n") << QByteArray("CRAM-MD5")
            << QByteArray("error: Unexpected reply from the server: the server sent an authentication challenge that "
                          "is not valid base64.");
        QTest::newRow("challenge without its padding closes")
            << QByteArray("+OK ready") << QByteArray("+OK\r\nSASL CRAM-MD5\r\n.\r\n") << ann << sesame
            << QByteArray("+ PDE4OTYuNjk3MTcwOTUyQGV4YW1wbGU\r\n") << QByteArray("AUTH CRAM-MD5\r\n")
            << QByteArray("CRAM-MD5")
            << QByteArray("error: Unexpected reply from the server: the server sent an authentication challenge that "
                          "is not valid base64.");
        QTest::newRow("continuation without a blank closes")
            << QByteArray("+OK ready") << QByteArray("+OK\r\nSASL CRAM-MD5\r\n.\r\n") << ann << sesame
            << QByteArray("+PDE4OTYuNjk3MTcwOTUyQGV4YW1wbGU+\r\n") << QByteArray("AUTH CRAM-MD5\r\n")
            << QByteArray("CRAM-MD5")
            << QByteArray("error: Unexpected reply from the server: +PDE4OTYuNjk3MTcwOTUyQGV4YW1wbGU+");
        QTest::newRow("acceptance before the exchange is complete is refused")
            << QByteArray("+OK ready") << QByteArray("+OK\r\nSASL CRAM-MD5\r\n.\r\n") << ann << sesame
            << QByteArray("+OK welcome\r\n") << QByteArray("AUTH CRAM-MD5\r\n") << QByteArray("CRAM-MD5")
            << QByteArray("error: Login failed: the server accepted the login before the authentication was complete.");
        QTest::newRow("PLAIN given more challenges is cancelled")
            << QByteArray("+OK ready") << QByteArray("+OK\r\nSASL PLAIN\r\n.\r\n") << ann << sesame
            << QByteArray("+ \r\n-ERR cancelled\r\n") << QByteArray("AUTH PLAIN AGFubgBvcGVuIHNlc2FtZQ==\r\n*\r\n")
            << QByteArray("PLAIN")
            << QByteArray("error: Login failed: the authentication was stopped: the server sent more data after the "
                          "login was complete.");
    }

    void exchange()
    {
        QFETCH(QByteArray, greeting);
        QFETCH(QByteArray, capaReply);
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QByteArray, replies);
        QFETCH(QByteArray, written);
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, result);

        auto script = std::make_shared<ServerScript>();
        script->replies = greeting + "\r\n" + capaReply + replies;
        script->closeAfterReplies = true;
        Pop3Client client(scriptedChannelFactory(script));
        Pop3ConnectionSettings settings;
        settings.host = QStringLiteral("mail.example");
        settings.user = user;
        settings.password = password;
        client.setSettings(settings);

        const Pop3Result<void> login = client.connectAndLogin();
        QCOMPARE(login ? QByteArray("ok") : "error: " + login.error().text().toUtf8(), result);
        QCOMPARE(readableWritten(script->written), "CAPA\r\n" + written);
        QCOMPARE(client.loginMethod(), method);
        QCOMPARE(client.isConnected(), login.ok());
        if (!login)
            QCOMPARE(script->events.last(), QStringLiteral("close"));
    }

    void apopTimestamp_data()
    {
        QTest::addColumn<QByteArray>("greeting");
        QTest::addColumn<QByteArray>("timestamp");
        QTest::newRow("in the text") << QByteArray("POP3 ready <1.2@host> now") << QByteArray("<1.2@host>");
        QTest::newRow("none") << QByteArray("POP3 ready") << QByteArray();
        QTest::newRow("no @") << QByteArray("<1.2.host>") << QByteArray();
        QTest::newRow("blank inside") << QByteArray("<1 2@host>") << QByteArray();
        QTest::newRow("not closed") << QByteArray("<1.2@host") << QByteArray();
        QTest::newRow("control character") << QByteArray("<1.2@ho\x01st>") << QByteArray();
        QTest::newRow("beyond its bound") << "<" + QByteArray(300, 'a') + "@host>" << QByteArray();
    }

    void apopTimestamp()
    {
        QFETCH(QByteArray, greeting);
        QFETCH(QByteArray, timestamp);
        QCOMPARE(::apopTimestamp(greeting).value_or(QByteArray()), timestamp);
    }
};

QTEST_GUILESS_MAIN(TestPop3Login)
#include "tst_pop3login.moc"
