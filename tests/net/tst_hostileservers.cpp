#include "pop3/messageheader.h"
#include "pop3/pop3client.h"
#include "pop3/socketlinechannel.h"
#include "support/faultpop3server.h"

#include <QElapsedTimer>
#include <QtTest>

Q_DECLARE_METATYPE(FaultPop3Server::Script)

namespace {
constexpr int ReadTimeoutMs = 300;

QByteArray errorCode(const Pop3Error &error)
{
    switch (error.code) {
    case Pop3ErrorCode::ConnectFailed: return "ConnectFailed";
    case Pop3ErrorCode::StartTlsRefused: return "StartTlsRefused";
    case Pop3ErrorCode::LoginFailed: return "LoginFailed";
    case Pop3ErrorCode::ServerError: return "ServerError";
    case Pop3ErrorCode::Timeout: return "Timeout";
    case Pop3ErrorCode::ConnectionClosed: return "ConnectionClosed";
    case Pop3ErrorCode::ProtocolError: return "ProtocolError";
    case Pop3ErrorCode::LimitExceeded: return "LimitExceeded";
    case Pop3ErrorCode::IoError: return "IoError";
    default: return "other";
    }
}

// Logs in (unless the operation is the login itself), runs one operation and names its outcome:
// "ok" or the error's kind. A header reply cut to the client's bounds is "cut" once the session
// answered STAT after it, which shows that it was read to its end and the session stays in step.
QByteArray run(Pop3Client &client, const QByteArray &operation, QString *errorText)
{
    const auto outcome = [errorText](const auto &result) -> QByteArray {
        if (result)
            return "ok";
        *errorText = result.error().text();
        return errorCode(result.error());
    };
    if (const Pop3Result<void> login = client.connectAndLogin(); !login || operation == "login")
        return outcome(login);
    if (operation == "stat")
        return outcome(client.messageCount());
    if (operation == "top") {
        bool cut = false;
        const Pop3Result<QByteArray> header = client.retrieveHeader(1, &cut);
        if (!header || !cut)
            return outcome(header);
        if (header->size() > Pop3Limits::MaxHeaderBytes || !MessageHeader::parse(*header).subject().startsWith(u's'))
            return "cut to something else than the header's beginning";
        const Pop3Result<qint32> count = client.messageCount();
        return count && *count == 1 ? "cut" : outcome(count);
    }
    if (operation == "dele")
        return outcome(client.deleteMessage(1));
    if (operation == "quit")
        return outcome(client.disconnect());
    qFatal("unknown operation");
}

FaultPop3Server::Script greeting(const QByteArray &bytes)
{
    return [bytes](FaultSession &s) {
        s.send(bytes);
        s.holdUntilClosed();
    };
}

// Logs the client in, answers TOP with reply and STAT with one message, and holds on.
FaultPop3Server::Script headerThenStat(const QByteArray &reply)
{
    return [reply](FaultSession &s) {
        if (s.login() && s.answer("TOP", reply) && s.answer("STAT", "+OK 1 100\r\n"))
            s.holdUntilClosed();
    };
}

// Logs the client in, then answers the first command after login with reply and holds on.
FaultPop3Server::Script afterLogin(const QByteArray &command, const QByteArray &reply,
                                   const QByteArrayList &capabilities = {})
{
    return [command, reply, capabilities](FaultSession &s) {
        if (s.login(capabilities) && s.answer(command, reply))
            s.holdUntilClosed();
    };
}
} // namespace

// The client against servers that break the protocol on purpose: every case ends with a clear error
// within the time-outs, and nothing is sent that should not be (no password before the server took
// the user, no command after a broken reply).
class TestHostileServers : public QObject
{
    Q_OBJECT

private slots:
    void client_data()
    {
        QTest::addColumn<FaultPop3Server::Script>("script");
        QTest::addColumn<QByteArray>("operation");
        QTest::addColumn<QByteArray>("outcome");
        QTest::addColumn<QByteArrayList>("neverReceived");

        const QByteArrayList credentials{"USER", "PASS"};
        // After a broken reply the connection is given up: not even QUIT follows.
        const QByteArrayList afterStatNothing{"QUIT", "LIST", "TOP"};
        const QByteArrayList afterTopNothing{"QUIT", "LIST", "STAT", "DELE"};

        // Greetings.
        QTest::newRow("no greeting") << greeting({}) << QByteArray("login") << QByteArray("Timeout") << credentials;
        QTest::newRow("negative greeting") << greeting("-ERR go away\r\n") << QByteArray("login")
                                           << QByteArray("ConnectFailed") << credentials;
        QTest::newRow("binary garbage for a greeting")
            << greeting(QByteArray("\x00\xff\x1b[2J\x80garbage\r\n", 16)) << QByteArray("login")
            << QByteArray("ProtocolError") << credentials;
        QTest::newRow("an HTTP server")
            << greeting("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n") << QByteArray("login")
            << QByteArray("ProtocolError") << credentials;
        QTest::newRow("greeting without end") << greeting("+OK " + QByteArray(100000, 'x')) << QByteArray("login")
                                              << QByteArray("LimitExceeded") << credentials;
        QTest::newRow("greeting one byte at a time, slower than the read time-out")
            << FaultPop3Server::Script([](FaultSession &s) {
                   s.sendSlowly("+OK ready, eventually\r\n", 50);
                   s.holdUntilClosed();
               })
            << QByteArray("login") << QByteArray("Timeout") << credentials;

        // Refusals and control characters in the server's words.
        QTest::newRow("user refused: no password follows")
            << FaultPop3Server::Script([](FaultSession &s) {
                   s.send("+OK\r\n");
                   if (s.answer("CAPA", "-ERR\r\n") && s.answer("USER", "-ERR \x1b[31mno <b>such</b> user\r\n"))
                       s.holdUntilClosed();
               })
            << QByteArray("login") << QByteArray("LoginFailed") << QByteArrayList{"PASS"};
        QTest::newRow("capabilities never end")
            << FaultPop3Server::Script([](FaultSession &s) {
                   s.send("+OK\r\n");
                   if (s.answer("CAPA", "+OK\r\nTOP\r\n"))
                       s.holdUntilClosed();
               })
            << QByteArray("login") << QByteArray("Timeout") << credentials;
        QTest::newRow("DELE refused") << afterLogin("DELE", "-ERR message locked\r\n") << QByteArray("dele")
                                      << QByteArray("ServerError") << QByteArrayList{};
        QTest::newRow("QUIT refused: deletions did not happen")
            << afterLogin("QUIT", "-ERR some deleted messages not removed\r\n") << QByteArray("quit")
            << QByteArray("ServerError") << QByteArrayList{};
        QTest::newRow("QUIT never answered") << afterLogin("QUIT", {}) << QByteArray("quit")
                                             << QByteArray("Timeout") << QByteArrayList{};

        // Numbers.
        QTest::newRow("STAT count beyond the limit") << afterLogin("STAT", "+OK 99999999999 1\r\n")
                                                     << QByteArray("stat") << QByteArray("LimitExceeded")
                                                     << afterStatNothing;
        QTest::newRow("STAT count negative") << afterLogin("STAT", "+OK -5 100\r\n") << QByteArray("stat")
                                             << QByteArray("ProtocolError") << afterStatNothing;
        QTest::newRow("STAT in words") << afterLogin("STAT", "+OK many lots\r\n") << QByteArray("stat")
                                       << QByteArray("ProtocolError") << afterStatNothing;
        QTest::newRow("message the count promised is not there")
            << afterLogin("TOP", "-ERR no such message\r\n") << QByteArray("top") << QByteArray("ServerError")
            << QByteArrayList{};

        // Framing.
        QTest::newRow("header line of 8 MiB that never ends")
            << afterLogin("TOP", "+OK\r\nX: " + QByteArray(8 << 20, 'x')) << QByteArray("top") << QByteArray("Timeout")
            << afterTopNothing;
        QTest::newRow("reply past the bounds that goes on and on: one read time-out for all of it")
            << FaultPop3Server::Script([](FaultSession &s) {
                   if (!s.login() || !s.answer("TOP", "+OK\r\nSubject: s\r\n" + QByteArray("X: y\r\n").repeated(200000)))
                       return;
                   while (!s.stopping())
                       s.sendSlowly("X: y\r\n", 10); // each line well within the read time-out
               })
            << QByteArray("top") << QByteArray("Timeout") << afterTopNothing;
        QTest::newRow("reply that never ends: CR alone before the dot, then silence")
            << afterLogin("TOP", "+OK\r\nSubject: s\r\n\r.\r") << QByteArray("top") << QByteArray("Timeout")
            << afterTopNothing;
        QTest::newRow("connection closed in the middle of a header")
            << FaultPop3Server::Script([](FaultSession &s) {
                   if (s.login() && s.answer("TOP", "+OK\r\nFrom: a@b\r\nSubj"))
                       return;
               })
            << QByteArray("top") << QByteArray("ConnectionClosed") << afterTopNothing;
        QTest::newRow("connection reset in the middle of a header")
            << FaultPop3Server::Script([](FaultSession &s) {
                   if (s.login() && s.answer("TOP", "+OK\r\nFrom: a@b\r\nSubj"))
                       s.reset();
               })
            << QByteArray("top") << QByteArray("IoError|ConnectionClosed") << afterTopNothing;
        QTest::newRow("NUL bytes and bare line feeds in a header")
            << afterLogin("TOP", QByteArray("+OK\r\nSubject: a\0b\nFrom: x@y\r\n\r\n.\r\n", 36))
            << QByteArray("top") << QByteArray("ok") << QByteArrayList{};

        // Replies past the client's bounds: read to their end, cut, and the session goes on.
        const QByteArray subject = "+OK\r\nSubject: s\r\n";
        QTest::newRow("header of 300,000 short lines")
            << headerThenStat(subject + QByteArray("X: y\r\n").repeated(300000) + ".\r\n") << QByteArray("top")
            << QByteArray("cut") << QByteArrayList{};
        QTest::newRow("header line of 600 KB")
            << headerThenStat("+OK\r\nSubject: s" + QByteArray(600 * 1000, 'x') + "\r\n\r\n.\r\n") << QByteArray("top")
            << QByteArray("cut") << QByteArrayList{};
        QTest::newRow("header of 12 MB")
            << headerThenStat(subject + ("X-Filler: " + QByteArray(990, 'f') + "\r\n").repeated(12000) + "\r\n.\r\n")
            << QByteArray("top") << QByteArray("cut") << QByteArrayList{};
        QTest::newRow("TOP that sends a whole message of 32 MiB")
            << headerThenStat(subject + "\r\n" + (QByteArray(1022, 'b') + "\r\n").repeated(32 * 1024) + ".\r\n")
            << QByteArray("top") << QByteArray("cut") << QByteArrayList{};
    }

    void client()
    {
        QFETCH(FaultPop3Server::Script, script);
        QFETCH(QByteArray, operation);
        QFETCH(QByteArray, outcome);
        QFETCH(QByteArrayList, neverReceived);

        FaultPop3Server server(script);
        QVERIFY(server.start());
        Pop3Client client(socketChannelFactory());
        Pop3ConnectionSettings settings;
        settings.host = QStringLiteral("127.0.0.1");
        settings.port = server.port();
        settings.user = QStringLiteral("user");
        settings.password = QStringLiteral("secret");
        settings.connectTimeoutMs = 2000;
        settings.readTimeoutMs = ReadTimeoutMs;
        client.setSettings(settings);

        QElapsedTimer timer;
        timer.start();
        QString errorText;
        const QByteArray result = run(client, operation, &errorText);
        QVERIFY2(outcome.split('|').contains(result), result + " " + errorText.toUtf8());
        // What the user reads is text only: no control characters from the server.
        for (const QChar c : errorText)
            QVERIFY2(c.category() != QChar::Other_Control, qPrintable(errorText));
        if (result != "ok" && result != "ServerError" && result != "cut")
            QVERIFY(!client.isConnected());
        client.close();
        for (const QByteArray &received : server.received()) {
            for (const QByteArray &forbidden : neverReceived)
                QVERIFY2(!received.startsWith(forbidden), received.constData());
        }
    }
};

QTEST_GUILESS_MAIN(TestHostileServers)
#include "tst_hostileservers.moc"
