#include "mailcheck/msgthread.h"
#include "mailcheck/pop3messagelist.h"
#include "mailcheck/progresstext.h"
#include "pop3/pop3client.h"
#include "pop3/socketlinechannel.h"
#include "support/faultmailbox.h"

#include <QElapsedTimer>
#include <QSet>
#include <QtTest>

#include <algorithm>

// Runs of workers on sessions of their own against servers whose sessions fail or number the
// messages otherwise than the main session: every run ends, and what its end says adds up.

namespace {
using MultiHandled = FaultMailbox::Handled;

QList<int> idsFrom(int first, int last)
{
    QList<int> ids;
    for (int id = first; id <= last; ++id)
        ids << id;
    return ids;
}

// Answers CAPA with PIPELINING when pipelining, and leaves everything else to the mailbox.
MultiHandled capabilities(FaultSession &s, const QByteArray &command, bool pipelining)
{
    if (command != "CAPA")
        return MultiHandled::No;
    s.send(pipelining ? "+OK\r\nTOP\r\nUIDL\r\nPIPELINING\r\n.\r\n" : "+OK\r\nTOP\r\nUIDL\r\n.\r\n");
    return MultiHandled::Yes;
}

// Starts a multi-session retrieval of count messages and waits until its last worker ended.
bool runWorkers(TPOP3MessageList &list, const FaultPop3Server &server, int readTimeoutMs, qint32 count, Pop3Client &main,
                int waitMs)
{
    list.WorkerConnectionFactory = [&server, readTimeoutMs](const TPOP3HostInfo &) {
        auto connection = std::make_unique<Pop3Client>(socketChannelFactory());
        connection->setSettings(server.clientSettings(readTimeoutMs));
        return connection;
    };
    TPOP3HostInfo account;
    account.OneSession = false;
    list.SessionPlan = TPOP3MessageList::TSessionPlan::AllAtOnce; // the workers' own sessions are tested here
    if (!list.StartWorkers(TRunMode::rmRetrieve, count, &main, account, true))
        return false;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < waitMs) {
        {
            ReadLocker lock(list.ListLock);
            if (list.ThreadCount == 0)
                break;
        }
        QCoreApplication::processEvents(); // workers free themselves through the event loop
        QThread::msleep(10);
    }
    ReadLocker lock(list.ListLock);
    return list.ThreadCount == 0;
}

QString endStatus(TPOP3MessageList &list, qint32 total)
{
    QString lastError;
    {
        ReadLocker lock(list.ListLock);
        lastError = list.LastError;
    }
    return RetrievalEndStatusText(list.Count(), total, list.FailedCount(), list.PendingCount(), list.TotalSize(),
                                  lastError);
}
} // namespace

class TestMultiSessionRun : public QObject
{
    Q_OBJECT

private slots:
    // Every session of the server breaks on the first header it sends: each worker logs in again and
    // fails again. The run ends within four read time-outs (three failed sessions each), the messages that failed twice set
    // aside and the others pending, and its end tells so with the last error.
    void sessionsThatKeepFailingEndTheRun_data()
    {
        QTest::addColumn<bool>("pipelining");
        QTest::addColumn<QByteArray>("fault");
        for (const bool pipelining : {false, true}) {
            const char *mode = pipelining ? "pipelined" : "lock-step";
            QTest::addRow("%s: CR alone before the final dot, then silence", mode) << pipelining << QByteArray("cr");
            QTest::addRow("%s: header lines sent forever", mode) << pipelining << QByteArray("forever");
        }
    }

    void sessionsThatKeepFailingEndTheRun()
    {
        QFETCH(bool, pipelining);
        QFETCH(QByteArray, fault);
        constexpr int ReadTimeoutMs = 400;
        constexpr qint32 Messages = 10;
        FaultMailbox mailbox;
        mailbox.idsOf = [](int) { return idsFrom(1, Messages); };
        mailbox.rule = [pipelining, fault](FaultSession &s, const QByteArray &command, int) {
            if (!command.startsWith("TOP"))
                return capabilities(s, command, pipelining);
            if (fault == "cr") {
                s.send("+OK\r\nSubject: s\r\n\r.\r");
                s.holdUntilClosed();
            } else {
                // Past the client's bounds at once, then on and on, each line well within the time-out.
                s.send("+OK\r\nSubject: s\r\n" + ("X-Filler: " + QByteArray(1000, 'f') + "\r\n").repeated(1100));
                while (!s.stopping())
                    s.sendSlowly("X: y\r\n", 10);
            }
            return MultiHandled::EndSession;
        };
        FaultPop3Server server(serveMailbox(mailbox));
        QVERIFY(server.start());
        TPOP3MessageList list;
        Pop3Client main(socketChannelFactory()); // the workers' sessions are their own

        QElapsedTimer timer;
        timer.start();
        QVERIFY(runWorkers(list, server, ReadTimeoutMs, Messages, main, 30000));
        const qint64 elapsed = timer.elapsed();
        QVERIFY2(elapsed < 4 * ReadTimeoutMs, qPrintable(QString::number(elapsed)));

        QCOMPARE(list.Count(), 0);
        const int failed = list.FailedCount();
        QVERIFY(failed >= 1);
        QCOMPARE(failed + list.PendingCount(), Messages);
        // A message set aside was asked for twice.
        const QList<QByteArray> received = server.received();
        int askedTwice = 0;
        for (int n = 1; n <= Messages; ++n)
            askedTwice += received.count("TOP " + QByteArray::number(n) + " 0") >= 2 ? 1 : 0;
        QCOMPARE(askedTwice, failed);
        const QString status = endStatus(list, Messages);
        QVERIFY2(status.startsWith(QStringLiteral("Completed, 0 of 10 messages, size: 0 B, %1 failed").arg(failed)),
                 qPrintable(status));
        QVERIFY2(status.contains(QLatin1String(": message ")), qPrintable(status));
    }

    // Each new session of the server holds one message fewer at the front, so the workers' sessions
    // number the messages otherwise than the main session. Every message the main session counted
    // is listed under its own number, set aside as failed, or pending, and the end adds up.
    void sessionsNumberingOtherwiseLoseNoMessage_data()
    {
        QTest::addColumn<bool>("pipelining");
        QTest::newRow("lock-step") << false;
        QTest::newRow("pipelined") << true;
    }

    void sessionsNumberingOtherwiseLoseNoMessage()
    {
        QFETCH(bool, pipelining);
        constexpr qint32 Messages = 30;
        FaultMailbox mailbox;
        mailbox.idsOf = [](int session) { return idsFrom(1 + session, Messages); };
        mailbox.rule = [pipelining](FaultSession &s, const QByteArray &command, int) {
            return capabilities(s, command, pipelining);
        };
        FaultPop3Server server(serveMailbox(mailbox));
        QVERIFY(server.start());
        TPOP3MessageList list;
        Pop3Client main(socketChannelFactory());
        main.setSettings(server.clientSettings(5000));
        QVERIFY(main.connectAndLogin().ok());
        const Pop3Result<qint32> count = main.messageCount();
        QVERIFY(count.ok());
        QCOMPARE(*count, Messages);
        const Pop3Result<QList<Pop3UniqueIdLine>> listing = main.uniqueIdListing(*count);
        QVERIFY(listing.ok());
        QList<std::pair<qint32, QString>> numbered;
        for (const Pop3UniqueIdLine &line : *listing)
            numbered.append({line.number, QString::fromLatin1(line.uid)});
        list.SetMainUniqueIds(numbered, false, false);

        QVERIFY(runWorkers(list, server, 5000, Messages, main, 30000));

        QSet<qint32> listed;
        {
            ReadLocker lock(list.ListLock);
            for (int position = 1; const TPOP3Message *message = list.Get(position); ++position) {
                // Under the main session's number of its own id.
                QCOMPARE(message->Subject, QStringLiteral("Message %1").arg(message->Number));
                QCOMPARE(message->UniqueId, QStringLiteral("id-%1").arg(message->Number));
                QVERIFY2(!listed.contains(message->Number), qPrintable(message->Subject));
                listed.insert(message->Number);
            }
        }
        // No session failed: nothing is left pending, and no message is both listed and set aside.
        QCOMPARE(list.PendingCount(), 0);
        const std::vector<qint32> failed = list.FailedNumbers();
        for (qint32 number : failed)
            QVERIFY2(!listed.contains(number), qPrintable(QString::number(number)));
        QCOMPARE(listed.size() + qsizetype(failed.size()), Messages);
        // The messages every worker's session still holds are listed; the first, which none holds, failed.
        for (int n = 6; n <= Messages; ++n)
            QVERIFY2(listed.contains(n), qPrintable(QString::number(n)));
        QVERIFY(std::find(failed.begin(), failed.end(), 1) != failed.end());
        const QString status = endStatus(list, Messages);
        QVERIFY2(status.startsWith(QStringLiteral("Completed, %1 of 30 messages, size: ").arg(listed.size())),
                 qPrintable(status));
        QVERIFY2(status.contains(QStringLiteral(" %1 failed: message ").arg(failed.size())), qPrintable(status));
        main.close();
    }
};

QTEST_GUILESS_MAIN(TestMultiSessionRun)
#include "tst_multisessionrun.moc"
