#include "mailcheck/msgthread.h"
#include "mailcheck/pop3messagelist.h"
#include "mailcheck/progresstext.h"
#include "pop3/messageheader.h"
#include "pop3/pop3client.h"
#include "pop3/socketlinechannel.h"
#include "support/faultpop3server.h"

#include <QElapsedTimer>
#include <QtTest>

#include <optional>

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
    case Pop3ErrorCode::UnusableReply: return "UnusableReply";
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
        std::optional<Pop3HeaderAndSize> retrieved;
        const Pop3Result<void> batch =
            client.retrieveHeaders({1}, [&](Pop3HeaderAndSize &&result) { retrieved = std::move(result); });
        if (!batch || !retrieved->headerCut)
            return outcome(batch);
        if (retrieved->header.size() > Pop3Limits::MaxHeaderBytes
            || !MessageHeader::parse(retrieved->header).subject().startsWith(u's'))
            return "cut to something else than the header's beginning";
        const Pop3Result<qint32> count = client.messageCount();
        return count && *count == 1 ? "cut" : outcome(count);
    }
    if (operation == "dele")
        return outcome(client.deleteMessages({1}, [](qint32) {}));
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

// Logs the client in, answers TOP with reply, LIST with a size and STAT with one message, and holds on.
FaultPop3Server::Script headerThenStat(const QByteArray &reply)
{
    return [reply](FaultSession &s) {
        if (s.login() && s.answer("TOP", reply) && s.answer("LIST", "+OK 1 100\r\n")
            && s.answer("STAT", "+OK 1 100\r\n"))
            s.holdUntilClosed();
    };
}

// A mailbox of seven messages of which only the first is ordinary. 2 to 5 go past the client's
// bounds (a 600 KB line, 12 MB of header lines, a TOP that sends a whole message of 32 MiB,
// 300,000 short lines), and LIST gives 2 to 4 sizes the program cannot hold; TOP refuses 6 although
// the server announced it; 7 is the row's reply, after which the session ends when seventhEndsSession.
FaultPop3Server::Script sevenMessages(const QByteArray &seventh, bool seventhEndsSession,
                                      const QByteArrayList &capabilities)
{
    const QByteArrayList sizes{"1000", "-5", "4294967296", "lots", "2000", "600", "700"};
    const QByteArrayList tops{
        "+OK\r\nSubject: m1\r\n\r\n.\r\n",
        "+OK\r\nSubject: m2 " + QByteArray(600 * 1000, 'x') + "\r\n\r\n.\r\n",
        "+OK\r\nSubject: m3\r\n" + ("X-Filler: " + QByteArray(990, 'f') + "\r\n").repeated(12000) + "\r\n.\r\n",
        "+OK\r\nSubject: m4\r\n\r\n" + (QByteArray(1022, 'b') + "\r\n").repeated(32 * 1024) + ".\r\n",
        "+OK\r\nSubject: m5\r\n" + QByteArray("X: y\r\n").repeated(300000) + ".\r\n",
        "-ERR no such message\r\n",
        seventh};
    return [=](FaultSession &s) {
        if (!s.login(capabilities))
            return;
        while (const std::optional<QByteArray> command = s.readCommand()) {
            const QByteArrayList words = command->split(' ');
            const int n = words.value(1).toInt();
            if (words[0] == "STAT") {
                s.send("+OK 7 100000\r\n");
            } else if (words[0] == "LIST" && n >= 1 && n <= 7) {
                s.send("+OK " + words[1] + ' ' + sizes[n - 1] + "\r\n");
            } else if (words[0] == "TOP" && n >= 1 && n <= 7) {
                s.send(tops[n - 1]);
                if (n == 7 && seventhEndsSession)
                    return;
            } else {
                s.send("-ERR\r\n");
            }
        }
    };
}

// The list's workers open sessions of their own to server.
void workersConnectTo(TPOP3MessageList &list, const FaultPop3Server &server)
{
    list.WorkerConnectionFactory = [&server](const TPOP3HostInfo &) {
        auto connection = std::make_unique<Pop3Client>(socketChannelFactory());
        connection->setSettings(server.clientSettings(ReadTimeoutMs));
        return connection;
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
            << FaultPop3Server::Script([](FaultSession &s) {
                   if (s.login() && s.answer("TOP", "+OK\r\nSubject: a" + QByteArray(1, '\0') + "b\nFrom: x@y\r\n\r\n.\r\n")
                       && s.answer("LIST", "+OK 1 100\r\n"))
                       s.holdUntilClosed();
               })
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
        client.setSettings(server.clientSettings(ReadTimeoutMs));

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

    // A whole run of the workers against the mailbox of sevenMessages: messages past the bounds are
    // listed, marked, with unknown sizes left out of the total; those that fail are set aside after
    // their second failure (or left pending when the main session broke) and the end of the run
    // says so. Continue tries them again.
    void workerRun_data()
    {
        QTest::addColumn<bool>("oneSession");
        QTest::addColumn<bool>("pipelining");
        QTest::addColumn<QByteArray>("seventh");
        QTest::addColumn<bool>("seventhEndsSession");

        const QList<std::tuple<const char *, QByteArray, bool>> sevenths{
            {"connection closed in the middle of the header", "+OK\r\nFrom: a@b\r\nSubj", true},
            {"reply not dot-stuffed", "+OK\r\nSubject: m7\r\n\r\n.\r\nthe rest\r\n.\r\n", false},
            {"reply that never ends properly", "+OK\r\nSubject: m7\r\n\r.\r", false},
        };
        for (const bool oneSession : {true, false}) {
            for (const bool pipelining : {false, true}) {
                for (const auto &[name, seventh, endsSession] : sevenths) {
                    QTest::addRow("%s, %s: %s", oneSession ? "one session" : "sessions of their own",
                                  pipelining ? "pipelined" : "lock-step", name)
                        << oneSession << pipelining << seventh << endsSession;
                }
            }
        }
    }

    // Replies that name another message than the one asked for, in every mode: a size reply for
    // another message (the size is unknown and the row says so), and a header with a bare dot inside
    // followed by a line that reads as a size reply. No row takes its size from another reply.
    void replyForAnotherMessage_data()
    {
        QTest::addColumn<bool>("oneSession");
        QTest::addColumn<bool>("pipelining");
        QTest::addColumn<bool>("strayDot");
        for (const bool oneSession : {true, false}) {
            for (const bool pipelining : {false, true}) {
                for (const bool strayDot : {false, true}) {
                    QTest::addRow("%s, %s: %s", oneSession ? "one session" : "sessions of their own",
                                  pipelining ? "pipelined" : "lock-step",
                                  strayDot ? "bare dot inside message 1's header" : "size reply naming message 999")
                        << oneSession << pipelining << strayDot;
                }
            }
        }
    }

    void replyForAnotherMessage()
    {
        QFETCH(bool, oneSession);
        QFETCH(bool, pipelining);
        QFETCH(bool, strayDot);
        const QByteArrayList capabilities = pipelining ? QByteArrayList{"TOP", "PIPELINING"} : QByteArrayList{"TOP"};
        FaultPop3Server server([=](FaultSession &s) {
            if (!s.login(capabilities))
                return;
            while (const std::optional<QByteArray> command = s.readCommand()) {
                const QByteArrayList words = command->split(' ');
                const QByteArray n = words.value(1);
                if (words[0] == "STAT")
                    s.send("+OK 5 21350\r\n");
                else if (words[0] == "LIST")
                    s.send(!strayDot && n == "4" ? "+OK 999 120\r\n" : "+OK " + n + " 4270\r\n");
                else if (words[0] == "TOP" && strayDot && n == "1")
                    s.send("+OK\r\nSubject: m1\r\n.\r\n+OK 2 200\r\nX-Rest: of the header\r\n\r\n.\r\n");
                else if (words[0] == "TOP")
                    s.send("+OK\r\nSubject: m" + n + "\r\n\r\n.\r\n");
                else
                    s.send("+OK\r\n");
            }
        });
        QVERIFY(server.start());
        TPOP3HostInfo account;
        account.OneSession = oneSession;
        TPOP3MessageList list;
        list.SessionPlan = TPOP3MessageList::TSessionPlan::AllAtOnce; // workers on sessions of their own
        workersConnectTo(list, server);
        Pop3Client main(socketChannelFactory());
        main.setSettings(server.clientSettings(ReadTimeoutMs));
        QVERIFY(main.connectAndLogin().ok());
        QVERIFY(list.StartWorkers(TRunMode::rmRetrieve, 5, &main, account, true));
        QTRY_VERIFY_WITH_TIMEOUT([&list] {
            ReadLocker lock(list.ListLock);
            return list.ThreadCount == 0;
        }(), 30000);

        ReadLocker lock(list.ListLock);
        for (int position = 1; const TPOP3Message *message = list.Get(position); ++position) {
            const QString subject = QStringLiteral("m%1").arg(message->Number);
            if (message->Size == 4270) {
                QCOMPARE(message->Subject, subject);
            } else {
                QCOMPARE(message->Size, -1);
                QVERIFY2(message->Subject.startsWith(TPOP3Message::SizeUnknownMark), qPrintable(message->Subject));
            }
            if (!strayDot && message->Number == 4)
                QCOMPARE(message->Size, -1);
        }
        if (!strayDot)
            QCOMPARE(list.Count(), 5);
        QCOMPARE(list.Count() + list.FailedCount() + list.PendingCount(), 5);
    }

    void workerRun()
    {
        QFETCH(bool, oneSession);
        QFETCH(bool, pipelining);
        QFETCH(QByteArray, seventh);
        QFETCH(bool, seventhEndsSession);

        const QByteArrayList capabilities = pipelining ? QByteArrayList{"TOP", "PIPELINING"} : QByteArrayList{"TOP"};
        FaultPop3Server server(sevenMessages(seventh, seventhEndsSession, capabilities));
        QVERIFY(server.start());
        TPOP3HostInfo account;
        account.OneSession = oneSession;
        TPOP3MessageList list;
        list.SessionPlan = TPOP3MessageList::TSessionPlan::AllAtOnce; // workers on sessions of their own
        workersConnectTo(list, server);
        Pop3Client main(socketChannelFactory());
        main.setSettings(server.clientSettings(ReadTimeoutMs));

        const auto topsOf = [&server](const QByteArray &command) { return server.received().count(command); };
        for (const bool fresh : {true, false}) {
            // Continue: the window logs in again when the main session broke.
            if (!main.isConnected())
                QVERIFY(main.connectAndLogin().ok());
            if (!fresh)
                list.RequeueFailed();
            const qsizetype sixthTried = topsOf("TOP 6 0");
            QVERIFY(list.StartWorkers(TRunMode::rmRetrieve, 7, &main, account, fresh));
            // Workers free themselves through the event loop, which QTRY runs.
            QTRY_VERIFY_WITH_TIMEOUT([&list] {
                ReadLocker lock(list.ListLock);
                return list.ThreadCount == 0;
            }(), 30000);
            QVERIFY(topsOf("TOP 6 0") > sixthTried);

            QList<qint32> numbers;
            {
                ReadLocker lock(list.ListLock);
                for (int position = 1; const TPOP3Message *message = list.Get(position); ++position) {
                    numbers << message->Number;
                    const QString subject = QStringLiteral("m%1").arg(message->Number);
                    const bool sizeUnknown = message->Number >= 2 && message->Number <= 4;
                    const QString marks = sizeUnknown ? TPOP3Message::SizeUnknownMark : QString();
                    if (message->Number == 1)
                        QCOMPARE(message->Subject, subject);
                    else
                        QVERIFY2(message->Subject.startsWith(marks + TPOP3Message::HeaderCutMark + subject),
                                 qPrintable(message->Subject.left(30)));
                    QCOMPARE(MessageSizeText(message->Size) == QLatin1String("?"), sizeUnknown);
                }
            }
            std::sort(numbers.begin(), numbers.end());
            QCOMPARE(numbers, (QList<qint32>{1, 2, 3, 4, 5}));
            QCOMPARE(list.TotalSize(), 3000);
            const int failed = list.FailedCount();
            const int pending = list.PendingCount();
            QCOMPARE(failed + pending, 2);
            // Sessions of their own log in again after a broken one: both messages fail twice.
            if (!oneSession)
                QCOMPARE(failed, 2);
            const QString status =
                RetrievalEndStatusText(list.Count(), 7, failed, pending, list.TotalSize(), list.LastError);
            QVERIFY2(status.startsWith(QLatin1String("Completed, 5 of 7 messages, size: ")), qPrintable(status));
            QVERIFY2(status.contains(QLatin1String(": message ")), qPrintable(status));
        }
    }
};

QTEST_GUILESS_MAIN(TestHostileServers)
#include "tst_hostileservers.moc"
