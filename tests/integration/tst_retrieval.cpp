/*
 * Integration tests that drive the POP3 main form through whole retrieval runs against a fake POP3
 * server and, where it can run, a Dovecot fixture. Each test builds a server with chosen messages
 * and faults, puts an account on a TMainFormPop3, calls StartRetrieval(true) and waits for the run
 * to end. It then checks the message list, the pending and failed counts, the status panel text,
 * the action states and the commands the server recorded. Stop, Continue, Disconnect and
 * destroying the form are exercised after or during a run to check that no message is lost or
 * listed twice. The helper listed() snapshots the message list under its read lock, keyed by
 * message number.
 */
#include "accounts/accountfile.h"
#include "desktop/lvsort.h"
#include "base/texts.h"
#include "base/userregistry.h"
#include "windows/main.h"
#include "mailcheck/pop3messagelist.h"
#include "pop3/pop3client.h"
#include "support/apptitle.h"
#include "support/dovecotfixture.h"
#include "support/fakepop3server.h"
#include "support/mainformdriver.h"
#include "support/modaldialogs.h"
#include "xmldoc/xmlstream.h"

#include <QAction>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QTemporaryDir>
#include <QTcpServer>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <numeric>

namespace {
// The fields of one listed message that the Dovecot test compares with what the fixture generated.
struct Listed
{
    qint32 size;
    QString from, subject, to, contentType;
    TDateTime date;
};

// Walks the list from index 1 until Get returns null and keys each entry by its POP3 number, so
// the list's own order (by date) does not matter to callers.
QMap<qint32, Listed> listed(TMainFormPop3 &form)
{
    QMap<qint32, Listed> result;
    // Held for the whole walk so the run's threads cannot change the list between two Get calls.
    ReadLocker lock(form.Messages->ListLock);
    for (int i = 1; TPOP3Message *m = form.Messages->Get(i); ++i)
        result.insert(m->Number, {m->Size, m->From, m->Subject, m->To, m->ContentType, m->Date});
    return result;
}
} // namespace

class TestRetrieval : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls init before every test function, so each test starts from startAsFreshProgram.
    void init() { startAsFreshProgram(); }

    // Four rows cover both session modes and all three security modes, though not every
    // combination.
    void listsEveryMessageAsTheServerHoldsIt_data()
    {
        QTest::addColumn<bool>("oneSession");
        QTest::addColumn<int>("security");
        QTest::newRow("single session, plain") << true << int(Pop3Security::None);
        QTest::newRow("multi session, plain") << false << int(Pop3Security::None);
        QTest::newRow("multi session, STARTTLS") << false << int(Pop3Security::StartTls);
        QTest::newRow("single session, SSL/TLS") << true << int(Pop3Security::ImplicitTls);
    }

    void listsEveryMessageAsTheServerHoldsIt()
    {
        QFETCH(bool, oneSession);
        QFETCH(int, security);
        // The Dovecot fixture cannot run everywhere; the test is skipped with the fixture's reason
        // rather than failed.
        if (const QString why = DovecotFixture::unavailableReason(); !why.isEmpty())
            QSKIP(qPrintable(why));
        DovecotFixture dovecot;
        QString error;
        QVERIFY2(dovecot.start({.messageCount = 120}, &error), qPrintable(error));

        TMainFormPop3 form;
        const auto mode = Pop3Security(security);
        // Only implicit TLS uses the TLS port; STARTTLS upgrades a connection on the plain port,
        // like the unencrypted row.
        form.CurrentAccount = testAccount(dovecot.host(),
                                         mode == Pop3Security::ImplicitTls ? dovecot.tlsPort() : dovecot.plainPort(),
                                         dovecot.user(), dovecot.password(), oneSession);
        form.CurrentAccount.Security = mode;
        // The fixture's CA file is handed to the form for the two TLS rows.
        form.ExtraCaFile = dovecot.caFile();
        form.StartRetrieval(true);
        QVERIFY(waitForRunEnd(form));
        // A finished run keeps the main connection open, so Disconnect stays enabled.
        QVERIFY(form.ActDisconnect->isEnabled());
        QCOMPARE(form.MessageCount, 120);
        // Only the first 25 characters are compared, since the size part of the status text
        // follows them.
        QCOMPARE(form.StatusPanel1->text().left(25), QStringLiteral("Completed, 120 messages, "));

        const auto messages = listed(form);
        QCOMPARE(messages.size(), 120);
        // The list is keyed by number 1..120, and fixture message n sits at index n - 1.
        for (int n = 1; n <= 120; ++n) {
            const GeneratedMessage &expected = dovecot.messages()[n - 1];
            const Listed &got = messages[n];
            QCOMPARE(got.size, expected.size());
            QCOMPARE(got.from, expected.from);
            QCOMPARE(got.subject, expected.subject);
            QCOMPARE(got.to, expected.to);
            QCOMPARE(got.contentType, expected.contentType);
            // A message with no valid date is listed with a zero TDateTime; a valid one is
            // compared in local time.
            if (expected.date.isValid())
                QCOMPARE(fromTDateTime(got.date), expected.date.toLocalTime());
            else
                QCOMPARE(got.date, 0.0);
        }
        // The list view shows them sorted by date, newest first.
        QCOMPARE(form.ListView->ItemCount(), 120);
        // Disconnect swaps the actions at once, while the list view empties later, hence
        // QTRY_COMPARE.
        form.ActDisconnectExecute();
        QVERIFY(!form.ActDisconnect->isEnabled());
        QVERIFY(form.ActConnect->isEnabled());
        QTRY_COMPARE(form.ListView->ItemCount(), 0);
    }

    // A server may send a header of one huge field per message: each row keeps a bounded part.
    void hugeFieldsAreCutVisibly_data()
    {
        QTest::addColumn<bool>("oneSession");
        QTest::newRow("single session") << true;
        QTest::newRow("multi session") << false;
    }

    // Checks that each huge field is cut to exactly 4096 characters and ends with an ellipsis
    // (U+2026), while the short message stays whole.
    void hugeFieldsAreCutVisibly()
    {
        QFETCH(bool, oneSession);
        // 200,000 characters in folded lines, each within the client's line bound.
        const QByteArray huge = (QByteArray(50000, 'x') + "\r\n ").repeated(4) + "end";
        // Message 1 carries the huge From, To and Subject; message 2 is short, so a cut cannot
        // spill into the next message.
        FakePop3Server server({"From: " + huge + " <a@example.org>\r\nTo: " + huge + "\r\nSubject: " + huge
                                   + "\r\n\r\nbody\r\n",
                               "From: b@example.org\r\nSubject: short\r\n\r\nbody\r\n"});
        QVERIFY(server.start());
        TMainFormPop3 form;
        QVERIFY(listMailbox(form, testAccount(QStringLiteral("127.0.0.1"), server.port(), QStringLiteral("user"),
                                              QStringLiteral("secret"), oneSession)));
        QCOMPARE(form.Messages->Count(), 2);
        ReadLocker lock(form.Messages->ListLock);
        // The list is not ordered by number, so the message is picked by its Number; the lock
        // taken above stays held until the test ends.
        const TPOP3Message *cut = form.Messages->Get(1)->Number == 1 ? form.Messages->Get(1) : form.Messages->Get(2);
        for (const QString &field : {cut->From, cut->To, cut->Subject}) {
            QCOMPARE(field.size(), 4096);
            QVERIFY(field.endsWith(QChar(0x2026)));
        }
        const TPOP3Message *whole = form.Messages->Get(1)->Number == 2 ? form.Messages->Get(1) : form.Messages->Get(2);
        QCOMPARE(whole->Subject, QStringLiteral("short"));
    }

    // An empty mailbox in multi-session mode must still end the run and report zero messages and
    // zero bytes.
    void emptyMailboxInMultiSessionModeCompletesAtOnce()
    {
        FakePop3Server server({});
        QVERIFY(server.start());
        TMainFormPop3 form;
        form.CurrentAccount = testAccount(QStringLiteral("127.0.0.1"), server.port(), QStringLiteral("user"),
                                         QStringLiteral("secret"), false);
        form.StartRetrieval(true);
        QVERIFY(waitForRunEnd(form));
        QCOMPARE(form.StatusPanel1->text(), QStringLiteral("Completed, 0 messages, size: 0 B."));
        QCOMPARE(server.sessionCount(), 3); // the main session and two workers
    }

    // Stop right after the start, then Continue on the same connection: the run picks up at the
    // lowest number not yet listed. If 37 messages were listed, the first command after Continue
    // is "TOP 38 0".
    void stopThenContinueGoesOnWithTheLowestPendingNumber()
    {
        FakePop3Server server(FakePop3Server::sampleMessages(300));
        QVERIFY(server.start());
        TMainFormPop3 form;
        form.CurrentAccount = testAccount(QStringLiteral("127.0.0.1"), server.port(), QStringLiteral("user"),
                                         QStringLiteral("secret"), true);
        form.StartRetrieval(true);
        // Stopping at once ends the run before all 300 are listed.
        form.ActStopExecute();
        QVERIFY(waitForRunEnd(form));
        const int listedAfterStop = form.Messages->Count();
        QVERIFY(listedAfterStop < 300);
        // Every message is either listed or still pending after the stop, so nothing was dropped.
        QCOMPARE(listedAfterStop + form.Messages->PendingCount(), 300);
        QVERIFY(form.ActContinue->isVisible());
        QVERIFY(form.ActContinue->isEnabled());
        QVERIFY(!form.ActStop->isVisible());

        const int sessionsBefore = server.sessionCount();
        form.ActContinueExecute();
        QVERIFY(waitForRunEnd(form));
        QCOMPARE(form.Messages->Count(), 300);
        // An unchanged session count shows that Continue reused the open connection.
        QCOMPARE(server.sessionCount(), sessionsBefore); // the connection was not renewed
        const QList<QByteArray> commands = server.commands();
        // Messages are taken in ascending order, so after a stop the listed ones are
        // 1..listedAfterStop and the next is one higher.
        const QByteArray firstAfterContinue = QByteArray("TOP ") + QByteArray::number(listedAfterStop + 1) + " 0";
        QVERIFY(commands.contains(firstAfterContinue));
        QVERIFY(!form.ActContinue->isVisible());
    }

    // A refused message is tried once more, then set aside; the rest of the mailbox is listed, the
    // end of the run names the failure and Continue tries the message again.
    void failedMessageIsSetAsideAndTheRestListed()
    {
        // The fault makes the server refuse TOP for message 4; the status text below reports its
        // answer.
        FakePop3Faults faults;
        faults.errOnTop = 4;
        FakePop3Server server(FakePop3Server::sampleMessages(10), faults);
        QVERIFY(server.start());
        TMainFormPop3 form;
        form.CurrentAccount = testAccount(QStringLiteral("127.0.0.1"), server.port(), QStringLiteral("user"),
                                         QStringLiteral("secret"), true);
        form.StartRetrieval(true);
        QVERIFY(waitForRunEnd(form));
        QCOMPARE(form.Messages->Count(), 9);
        QCOMPARE(form.Messages->PendingCount(), 0);
        QCOMPARE(form.Messages->FailedCount(), 1);
        // Message 4 is asked for exactly FailuresToSetAside times before it is set aside.
        QCOMPARE(server.commands().count("TOP 4 0"), TPOP3MessageList::FailuresToSetAside);
        const QString status = form.StatusPanel1->text();
        QVERIFY2(status.startsWith(QLatin1String("Completed, 9 of 10 messages, size: ")), qPrintable(status));
        QVERIFY2(status.endsWith(QLatin1String(", 1 failed: message 4: The server answered: no such message")),
                 qPrintable(status));
        QVERIFY(form.ActContinue->isVisible());
        QVERIFY(form.ActContinue->isEnabled());

        form.ActContinueExecute();
        QVERIFY(waitForRunEnd(form));
        // Continue gives message 4 a second full round of tries, doubling the count, and it is set
        // aside again.
        QCOMPARE(server.commands().count("TOP 4 0"), 2 * TPOP3MessageList::FailuresToSetAside);
        QCOMPARE(form.Messages->Count(), 9);
        QCOMPARE(form.Messages->FailedCount(), 1);
    }

    void pipelinesOnlyWhatTheServerAnnounced_data()
    {
        QTest::addColumn<bool>("oneSession");
        QTest::addColumn<bool>("pipelining");
        QTest::newRow("single session, PIPELINING announced") << true << true;
        QTest::newRow("multi session, PIPELINING announced") << false << true;
        QTest::newRow("single session, old server") << true << false;
        QTest::newRow("multi session, old server") << false << false;
    }

    // Pipelining is checked through commandsPerRead: several commands in one server read means the
    // client sent them before the first reply.
    void pipelinesOnlyWhatTheServerAnnounced()
    {
        QFETCH(bool, oneSession);
        QFETCH(bool, pipelining);
        FakePop3Faults faults;
        faults.announcePipelining = pipelining;
        FakePop3Server server(FakePop3Server::sampleMessages(300), faults);
        QVERIFY(server.start());
        TMainFormPop3 form;
        form.CurrentAccount = testAccount(QStringLiteral("127.0.0.1"), server.port(), QStringLiteral("user"),
                                         QStringLiteral("secret"), oneSession);
        form.StartRetrieval(true);
        QVERIFY(waitForRunEnd(form));
        QList<qint32> numbers = listedNumbers(form);
        std::sort(numbers.begin(), numbers.end());
        QCOMPARE(numbers.size(), 300);
        QCOMPARE(numbers.first(), 1);
        QCOMPARE(numbers.last(), 300); // sorted, 300 of 1..300: each once

        // The largest number of commands found in any single read, over every session the server
        // saw.
        qsizetype mostPerRead = 0;
        for (int session = 0; session < server.sessionCount(); ++session) {
            for (const QList<QByteArray> &read : server.commandsPerRead(session))
                mostPerRead = std::max(mostPerRead, read.size());
        }
        if (pipelining)
            QVERIFY2(mostPerRead > 1, "several commands arrive before the first reply");
        else
            QCOMPARE(mostPerRead, 1);
    }

    // Message 4 fails in the first batch. Over the main connection (single session) a -ERR keeps
    // the session; a lost connection is shown with a worker's own one (the main connection's loss
    // empties the list), where 9 messages make one batch and the worker logs in again. Either way
    // the unanswered numbers go back, message 4 is set aside at its second failure, and every
    // other message is listed once.
    void failureMidWindowListsEveryOtherMessageOnce_data()
    {
        QTest::addColumn<bool>("pipelining");
        QTest::addColumn<bool>("dropConnection");
        QTest::newRow("pipelined, -ERR") << true << false;
        QTest::newRow("pipelined, connection lost") << true << true;
        QTest::newRow("lock-step, -ERR") << false << false;
    }

    void failureMidWindowListsEveryOtherMessageOnce()
    {
        QFETCH(bool, pipelining);
        QFETCH(bool, dropConnection);
        // Only 9 messages in the connection-lost row, so that they form one batch on the worker's
        // session.
        const int total = dropConnection ? 9 : 300;
        FakePop3Faults faults;
        faults.announcePipelining = pipelining;
        (dropConnection ? faults.dropMidTop : faults.errOnTop) = 4;
        FakePop3Server server(FakePop3Server::sampleMessages(total), faults);
        QVERIFY(server.start());
        TMainFormPop3 form;
        form.CurrentAccount = testAccount(QStringLiteral("127.0.0.1"), server.port(), QStringLiteral("user"),
                                         QStringLiteral("secret"), !dropConnection);
        form.Messages->SessionPlan = TPOP3MessageList::TSessionPlan::AllAtOnce; // a worker's own session is lost
        form.StartRetrieval(true);
        QVERIFY(waitForRunEnd(form));

        const QList<qint32> listed = listedNumbers(form);
        const QSet<qint32> listedSet(listed.begin(), listed.end());
        // A set as large as the list means no number was listed twice.
        QCOMPARE(listedSet.size(), listed.size());
        QCOMPARE(listed.size(), total - 1);
        QVERIFY(!listedSet.contains(4));
        // Zero means no message is left taken by a session without having been started when the
        // run ends.
        QCOMPARE(form.Messages->takenNotStarted, 0);
        QCOMPARE(form.Messages->PendingCount(), 0);
        QCOMPARE(form.Messages->FailedCount(), 1);
        QCOMPARE(server.commands().count("TOP 4 0"), TPOP3MessageList::FailuresToSetAside);
    }

    void stopMidWindowLosesAndDuplicatesNothing_data()
    {
        QTest::addColumn<bool>("oneSession");
        QTest::newRow("single session") << true;
        QTest::newRow("multi session") << false;
    }

    void stopMidWindowLosesAndDuplicatesNothing()
    {
        QFETCH(bool, oneSession);
        // More than a session keeps in flight, so that a Stop leaves some unsent.
        const int total = 2 * Pop3PipelineLimits::MaxCommandsInFlight;
        FakePop3Faults faults;
        faults.announcePipelining = true;
        FakePop3Server server(FakePop3Server::sampleMessages(total), faults);
        QVERIFY(server.start());
        TMainFormPop3 form;
        form.CurrentAccount = testAccount(QStringLiteral("127.0.0.1"), server.port(), QStringLiteral("user"),
                                         QStringLiteral("secret"), oneSession);
        form.StartRetrieval(true);
        // Stop as soon as the first reply arrived: the first batch is still on the wire.
        QElapsedTimer waited;
        waited.start();
        // Polls until more than one message has left both the pending queue and the
        // taken-not-started count, or 20 seconds pass. With RunTotal 200, 150 pending and 48 taken
        // but not started, 2 have started and the loop breaks. The braces release the lock before
        // yielding.
        for (;;) {
            {
                TPOP3MessageList &list = *form.Messages;
                ReadLocker lock(list.ListLock);
                if (list.RunTotal - list.PendingCount() - list.takenNotStarted > 1 || waited.elapsed() > 20000)
                    break;
            }
            QThread::yieldCurrentThread();
        }
        form.ActStopExecute();
        QVERIFY(waitForRunEnd(form));
        QCOMPARE(form.Messages->takenNotStarted, 0);
        const QList<qint32> listed = listedNumbers(form);
        QSet<qint32> seen(listed.begin(), listed.end());
        QCOMPARE(seen.size(), listed.size());
        // Fewer than the total shows the stop cut the run; listed plus pending equal to the total
        // shows nothing was lost.
        QVERIFY(listed.size() < total);
        QCOMPARE(listed.size() + form.Messages->PendingCount(), total);

        // After Continue the set and the list both hold every number, so each message was listed
        // exactly once.
        form.ActContinueExecute();
        QVERIFY(waitForRunEnd(form));
        const QList<qint32> all = listedNumbers(form);
        seen = QSet<qint32>(all.begin(), all.end());
        QCOMPARE(seen.size(), total);
        QCOMPARE(all.size(), total);
        QCOMPARE(form.Messages->PendingCount(), 0);
    }

    void connectionFailuresAreShown_data()
    {
        QTest::addColumn<bool>("refused");
        QTest::newRow("connection refused") << true;
        QTest::newRow("wrong password") << false;
    }

    // Both rows must show an error box, leave the form idle with Connect enabled and list nothing.
    void connectionFailuresAreShown()
    {
        QFETCH(bool, refused);
        FakePop3Server server(FakePop3Server::sampleMessages(3));
        QVERIFY(server.start());
        quint16 port = server.port();
        if (refused) {
            // The probe binds a free local port and is destroyed at the end of this block, leaving
            // a port nothing listens on.
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost));
            port = probe.serverPort(); // closed again when probe goes
        }
        TMainFormPop3 form;
        form.CurrentAccount = testAccount(QStringLiteral("127.0.0.1"), port, QStringLiteral("user"),
                                         QStringLiteral("wrong"), true);
        QString shown, caption;
        // The error box is handled here: its text and caption are recorded and OK is clicked so
        // the test can go on.
        whenModalShown([&](QDialog *d) {
            shown = messageText(d);
            caption = d->windowTitle();
            clickButton(d, QStringLiteral("&OK"));
        });
        // The checks follow StartRetrieval with no wait, so the box has been shown and closed by
        // the time it returns.
        form.StartRetrieval(true);
        QVERIFY2(shown.startsWith(QStringLiteral("Connection to '127.0.0.1' failed: ")), qPrintable(shown));
        QCOMPARE(caption, QStringLiteral("Error"));
        QVERIFY(!form.Busy);
        QVERIFY(form.ActConnect->isEnabled());
        QCOMPARE(form.Messages->Count(), 0);
    }

    // A server that takes one session at a time: the run lists over the main session, with no box.
    void refusedSecondSessionListsOverTheMainSession_data()
    {
        QTest::addColumn<int>("server");
        QTest::newRow("fake server refusing a second session") << 0;
        QTest::newRow("Dovecot limited to one connection") << 1;
        QTest::newRow("Dovecot with a locked mailbox") << 2;
    }

    // Row 0 uses the fake server's refusal; rows 1 and 2 make Dovecot refuse a second session by a
    // connection limit or by a mailbox lock.
    void refusedSecondSessionListsOverTheMainSession()
    {
        QFETCH(int, server);
        FakePop3Faults faults;
        faults.refuseSecondSession = true;
        // Both servers are built for every row, but only the one the row uses is started.
        FakePop3Server fake(FakePop3Server::sampleMessages(20), faults);
        DovecotFixture dovecot;
        TMainFormPop3 form;
        if (server > 0) {
            if (const QString why = DovecotFixture::unavailableReason(); !why.isEmpty())
                QSKIP(qPrintable(why));
            DovecotFixture::Options options{.messageCount = 20};
            if (server == 1)
                options.maxUserIpConnections = 1;
            else
                options.lockSession = true;
            QString error;
            QVERIFY2(dovecot.start(options, &error), qPrintable(error));
            form.CurrentAccount =
                testAccount(dovecot.host(), dovecot.plainPort(), dovecot.user(), dovecot.password(), false);
        } else {
            QVERIFY(fake.start());
            form.CurrentAccount = testAccount(QStringLiteral("127.0.0.1"), fake.port(), QStringLiteral("user"),
                                              QStringLiteral("secret"), false);
        }
        QString shown; // a box would hold the run up: noted and closed
        QTimer boxWatch;
        // Every 10 ms, any modal dialog is recorded and rejected; the test then fails if any text
        // was noted.
        QObject::connect(&boxWatch, &QTimer::timeout, [&shown] {
            if (auto *box = qobject_cast<QDialog *>(QApplication::activeModalWidget())) {
                shown = messageText(box);
                box->reject();
            }
        });
        boxWatch.start(10);
        // Asking for all sessions at once makes the refusal happen during the run.
        form.Messages->SessionPlan = TPOP3MessageList::TSessionPlan::AllAtOnce; // sessions asked for at once
        form.StartRetrieval(true);
        QVERIFY(waitForRunEnd(form));
        QVERIFY2(shown.isEmpty(), qPrintable(shown));
        QList<qint32> numbers = listedNumbers(form);
        std::sort(numbers.begin(), numbers.end());
        QList<qint32> all(20);
        std::iota(all.begin(), all.end(), 1);
        QCOMPARE(numbers, all);
        QCOMPARE(form.Messages->PendingCount(), 0);
        const QString status = form.StatusPanel1->text();
        QVERIFY2(status.startsWith(QStringLiteral("Completed, 20 messages, size: ")), qPrintable(status));
        QVERIFY2(status.endsWith(QStringLiteral(
                     ". The server allows one session at a time: listed over one session.")),
                 qPrintable(status));
        // Listing went over the main session, which is still connected after the run.
        QVERIFY(form.IdPOP3->isConnected());
        if (server == 0)
            QCOMPARE(fake.sessionCount(), 2); // the main session and one refused: no further one asked for
    }

    // Multi-session mode against a server that pipelines starts with the main session alone; a run
    // too short for another session to pay for its login never opens one.
    void shortMultiSessionRunStaysOnTheMainSession()
    {
        FakePop3Faults faults;
        faults.announcePipelining = true;
        // 300 pipelined messages make a run short enough that the main session handles it alone.
        FakePop3Server server(FakePop3Server::sampleMessages(300), faults);
        QVERIFY(server.start());
        TMainFormPop3 form;
        form.CurrentAccount = testAccount(QStringLiteral("127.0.0.1"), server.port(), QStringLiteral("user"),
                                         QStringLiteral("secret"), false);
        form.StartRetrieval(true);
        QVERIFY(waitForRunEnd(form));
        QCOMPARE(listedNumbers(form).size(), 300);
        QCOMPARE(server.sessionCount(), 1);
        const QString status = form.StatusPanel1->text();
        // The status must not mention sessions, since no session fallback took place.
        QVERIFY2(status.startsWith(QStringLiteral("Completed, 300 messages, size: ")) && !status.contains(QStringLiteral("session")),
                 qPrintable(status));
    }

    void connectActionPicksAccountAndAsksForAMissingPassword_data()
    {
        QTest::addColumn<bool>("storedPassword");
        QTest::addColumn<bool>("cancelPrompt");
        QTest::newRow("stored password") << true << false;
        QTest::newRow("password asked for") << false << false;
        QTest::newRow("password prompt cancelled") << false << true;
    }

    // Connect with an account read from a temporary account file: the setup dialog is confirmed,
    // and a missing password is asked for or the prompt is cancelled.
    void connectActionPicksAccountAndAsksForAMissingPassword()
    {
        QFETCH(bool, storedPassword);
        QFETCH(bool, cancelPrompt);
        FakePop3Server server(FakePop3Server::sampleMessages(7));
        QVERIFY(server.start());
        QTemporaryDir folder;
        const QString accountFile = folder.filePath(QStringLiteral("pop3.pop3"));
        // The override points account loading at the temporary file; it is reset right after the
        // Connect trigger.
        setAccountFileNameOverride(accountFile);
        TPOP3HostInfo account = testAccount(QStringLiteral("127.0.0.1"), server.port(), QStringLiteral("user"),
                                           QString(), true);
        account.Name = QStringLiteral("Office");
        // SessionPassword is cleared, so the password can come only from the stored Password or
        // the prompt.
        account.SessionPassword.clear();
        if (storedPassword)
            account.Password = QStringLiteral("secret");
        {
            TXMLFileDocProp document;
            QVERIFY(SaveAccounts({account}, document, accountFile, CurrentAccountFileHeader()));
        }
        TMainFormPop3 form;
        // The first modal dialog must be the host setup dialog, which is accepted with its OK
        // button.
        whenModalShown([](QDialog *setup) {
            QCOMPARE(setup->objectName(), QStringLiteral("fmHostSetup"));
            setup->findChild<QPushButton *>(QStringLiteral("BtnOK"))->click();
        });
        if (!storedPassword) {
            // The password handler is installed from a zero-delay timer, so it is set up only once
            // the event loop runs; its second argument names the dialog class to wait for.
            QTimer::singleShot(0, [cancelPrompt] {
                whenModalShown([cancelPrompt](QDialog *prompt) {
                    QCOMPARE(prompt->windowTitle(), QStringLiteral("Password required"));
                    if (cancelPrompt) {
                        prompt->reject();
                        return;
                    }
                    auto *edit = prompt->findChild<QLineEdit *>(QStringLiteral("ValueEdit"));
                    edit->setText(QStringLiteral("secret"));
                    QTest::keyClick(edit, Qt::Key_Return);
                }, QStringLiteral("GenericInputForm")); // the setup dialog may still be closing
            });
        }
        form.ActConnect->trigger();
        setAccountFileNameOverride(QString());
        // The account picked in setup is named in the first status panel.
        QCOMPARE(form.StatusPanel0->text(), QStringLiteral("Office"));
        // A cancelled prompt opens no session and stores no LastAccount, so the default "none"
        // comes back.
        if (cancelPrompt) {
            QVERIFY(!form.IdPOP3->isConnected());
            QCOMPARE(server.sessionCount(), 0);
            QCOMPARE(ReadUserSettingDef(appTitle, QStringLiteral("LastAccount"), QStringLiteral("none")),
                     QStringLiteral("none"));
            return;
        }
        QVERIFY(waitForRunEnd(form));
        QCOMPARE(form.Messages->Count(), 7);
        QCOMPARE(ReadUserSettingDef(appTitle, QStringLiteral("LastAccount"), QString()), QStringLiteral("Office"));
        QVERIFY(form.CurrentAccount.Password.isEmpty() == !storedPassword); // an asked password is not kept
    }

    // A server that never answers QUIT must not keep the form's destruction past 15 seconds.
    void closingDoesNotHangOnAServerThatIgnoresQuit()
    {
        FakePop3Faults faults;
        faults.stallOn = "QUIT";
        FakePop3Server server(FakePop3Server::sampleMessages(3), faults);
        QVERIFY(server.start());
        // Held in a unique_ptr so its destruction can be timed with reset.
        auto form = std::make_unique<TMainFormPop3>();
        form->CurrentAccount = testAccount(QStringLiteral("127.0.0.1"), server.port(), QStringLiteral("user"),
                                           QStringLiteral("secret"), true);
        form->StartRetrieval(true);
        QVERIFY(waitForRunEnd(*form));
        QElapsedTimer timer;
        timer.start();
        form.reset();
        QVERIFY(timer.elapsed() < 15000);
        // QUIT was still sent, so the close did not skip the goodbye.
        QVERIFY(server.commands().contains("QUIT"));
    }

    void disconnectDoesNotHangOnADeadServer_data()
    {
        QTest::addColumn<bool>("pipelining");
        QTest::newRow("lock-step") << false;
        QTest::newRow("pipelined: the stalled reply and all behind it go back") << true;
    }

    void disconnectDoesNotHangOnADeadServer()
    {
        QFETCH(bool, pipelining);
        FakePop3Faults faults;
        faults.announcePipelining = pipelining;
        // The server never answers TOP for message 2, so that reply stays outstanding.
        faults.stallOn = "TOP 2 ";
        FakePop3Server server(FakePop3Server::sampleMessages(5), faults);
        QVERIFY(server.start());
        TMainFormPop3 form;
        // A short StopGraceMs; the time StopAndWait takes is checked below against a 10-second
        // bound.
        form.Messages->StopGraceMs = 300;
        form.CurrentAccount = testAccount(QStringLiteral("127.0.0.1"), server.port(), QStringLiteral("user"),
                                         QStringLiteral("secret"), true);
        form.StartRetrieval(true);
        // Message 1 is done and 2 is taken (a batch lists its messages when it ends).
        const auto taken = [&list = *form.Messages] {
            ReadLocker lock(list.ListLock);
            return list.RunTotal - list.PendingCount() - list.takenNotStarted;
        };
        // Waits until two messages have started: 1 is done and 2 is stalled.
        QTRY_COMPARE(taken(), 2);
        QElapsedTimer timer;
        timer.start();
        form.Messages->StopAndWait(); // as Disconnect and closing the window do first
        QVERIFY(timer.elapsed() < 10000);
        // After the stop no thread is left, only message 1 is listed and messages 2 to 5 are
        // pending again.
        QCOMPARE(form.Messages->ThreadCount, 0);
        QCOMPARE(form.Messages->Count(), 1);
        QCOMPARE(form.Messages->PendingCount(), 4);
        QCOMPARE(form.Messages->PopPendingBatch(1), QList<qint32>{2}); // the interrupted message went back to the queue first
        form.ActDisconnectExecute();
        QVERIFY(form.ActConnect->isEnabled());
    }
};

QTEST_MAIN(TestRetrieval)
#include "tst_retrieval.moc"
