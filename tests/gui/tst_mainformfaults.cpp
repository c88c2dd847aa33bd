/*
 * Runs the POP3 main window against a scripted fault server and checks what the user is left with.
 * Each test builds a Mailbox whose greeting and rule callbacks choose per session and per command
 * how the server misbehaves. It then starts a FaultPop3Server on it, points a TMainFormPop3 at
 * that server's port, and compares the listed subjects, status text, message boxes and the
 * commands the server received. The form often waits inside a call, so the helpers act from the
 * event loop that the wait runs: startRetrievalLater, whenTrue and the dialog answers.
 * EventLoopProbe measures how long that loop stalled.
 */
#include "desktop/fmwait.h"
#include "desktop/lvsort.h"
#include "windows/main.h"
#include "windows/sessioncontroller.h"
#include "mailcheck/pop3messagelist.h"
#include "pop3/pop3client.h"
#include "support/faultmailbox.h"
#include "support/mainformdriver.h"
#include "support/modaldialogs.h"

#include <QAction>
#include <QElapsedTimer>
#include <QLabel>
#include <QRegularExpression>
#include <QTimer>
#include <QtTest>

#include <atomic>

// The main window against servers that misbehave: nothing listed is lost, the window keeps answering,
// and the user can always end a wait.

namespace {
const QString host = QStringLiteral("127.0.0.1");

using Handled = FaultMailbox::Handled;
using FaultRule = FaultMailbox::Rule;

// The mailboxes of these tests: six messages, and unique ids only where a test asks for them.
struct Mailbox : FaultMailbox
{
    Mailbox()
    {
        // The session index is ignored here, so each session sees the same six messages; tests
        // that need the mailbox to change between sessions replace idsOf.
        idsOf = [](int) { return QList<int>{1, 2, 3, 4, 5, 6}; };
        uniqueIds = false;
    }
};

// Answers the first session's TOP n with half a header and resets the connection.
FaultRule resetInHeaderOf(int number)
{
    // The rule matches the exact command text, so for number 4 only "TOP 4 0" triggers it; "TOP 4
    // 10" or "TOP 40 0" pass through untouched.
    const QByteArray top = "TOP " + QByteArray::number(number) + " 0";
    // Only session 0 is cut, so the session opened again by Continue runs normally; returning No
    // leaves the command to the mailbox's usual answer.
    return [top](FaultSession &s, const QByteArray &command, int index) {
        if (index != 0 || command != top)
            return Handled::No;
        // The header line has no line end and no terminating dot, so the client holds a reply cut
        // short when the reset arrives.
        s.send("+OK\r\nFrom: sender@exa");
        s.reset();
        return Handled::EndSession;
    };
}

// Leaves commands that start with prefix unanswered; the session then waits for the client to go.
FaultRule neverAnswer(const QByteArray &prefix)
{
    // The prefix is matched with startsWith and the session index is ignored, so the rule applies
    // in every session and to any longer command with the same start.
    return [prefix](FaultSession &s, const QByteArray &command, int) {
        if (!command.startsWith(prefix))
            return Handled::No;
        s.holdUntilClosed();
        return Handled::EndSession;
    };
}

// Sends a fixed reply to commands with the given prefix after blocking the thread running the rule
// for delayMs. The session ends only when the command is exactly QUIT; any other reply keeps it
// going.
FaultRule answerWith(const QByteArray &prefix, const QByteArray &reply, int delayMs = 0)
{
    return [prefix, reply, delayMs](FaultSession &s, const QByteArray &command, int) {
        if (!command.startsWith(prefix))
            return Handled::No;
        if (delayMs > 0)
            QThread::msleep(delayMs);
        s.send(reply);
        return command == "QUIT" ? Handled::EndSession : Handled::Yes;
    };
}

// The longest time the GUI thread went without handling a timer while the probe existed.
class EventLoopProbe
{
public:
    // The timer fires every 20 ms through the GUI thread's event loop, and each firing records the
    // time since the previous one. Because the clock starts here and m_last starts at 0, the first
    // gap is measured from construction.
    EventLoopProbe()
    {
        m_clock.start();
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            m_longestGap = std::max(m_longestGap, m_clock.elapsed() - m_last);
            m_last = m_clock.elapsed();
        });
        m_timer.start(20);
    }
    // Also counts the gap from the last firing to now, so a stall that is still going on is
    // reported. Example: firings at 20 and 40 ms and a query at 1240 ms give 1200.
    qint64 longestGapMs() const { return std::max(m_longestGap, m_clock.elapsed() - m_last); }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longestGap = 0;
};

// Walks the list from number 1 until Get returns null, holding the read lock so the list cannot
// change during the walk. It sorts the result so that comparisons do not depend on listing order.
QStringList subjects(TMainFormPop3 &form)
{
    QStringList result;
    ReadLocker lock(form.Messages->ListLock);
    for (int i = 1; const TPOP3Message *m = form.Messages->Get(i); ++i)
        result << m->Subject;
    result.sort();
    return result;
}

// Builds the expected "Message N" subjects and sorts them the same way as subjects(), as strings,
// so "Message 10" sorts before "Message 2" on both sides and QCOMPARE still matches.
QStringList messageSubjects(const QList<int> &ids)
{
    QStringList result;
    for (int id : ids)
        result << QStringLiteral("Message %1").arg(id);
    result.sort();
    return result;
}

// Starts a retrieval from the event loop, as the Connect action does; *returned once it came back.
void startRetrievalLater(TMainFormPop3 &form, bool *returned)
{
    *returned = false;
    // A zero delay runs StartRetrieval once control reaches the event loop, so a QTRY macro
    // spinning the loop starts it. *returned stays false for as long as StartRetrieval waits in
    // its own event loop. The form must outlive the timer's firing.
    QTimer::singleShot(0, &form, [&form, returned] {
        form.StartRetrieval(true);
        *returned = true;
    });
}

// Runs action from the event loop once condition holds (polled every 10 ms), also inside a call
// that waits in an event loop of its own.
void whenTrue(std::function<bool()> condition, std::function<void()> action)
{
    // The poll is parented to the object pendingAnswers() returns, not to any form, and only the
    // poll's own deleteLater frees it.
    auto *poll = new QTimer(pendingAnswers());
    QObject::connect(poll, &QTimer::timeout, poll, [poll, condition, action] {
        if (!condition())
            return;
        // Stopping before action matters: if action enters a nested event loop, a still-running
        // poll would fire again and run action a second time.
        poll->stop();
        poll->deleteLater();
        action();
    });
    poll->start(10);
}

// Prefix matching lets "TOP " find any TOP command, whatever its arguments.
bool commandSeen(const FaultPop3Server &server, const QByteArray &prefix)
{
    for (const QByteArray &command : server.received()) {
        if (command.startsWith(prefix))
            return true;
    }
    return false;
}
} // namespace

// Lets Mailbox serve as a QTest data column, so rows can carry whole mailboxes that are fetched
// with QFETCH.
Q_DECLARE_METATYPE(Mailbox)

class TestMainFormFaults : public QObject
{
    Q_OBJECT

private slots:
    void init() { startAsFreshProgram(); }
    void cleanup() { cancelPendingAnswers(); }

    // A connection lost in the middle of a run keeps the rows and the queue; Continue logs in again
    // and lists the rest, matched by unique id where the server gives them.
    void lostConnectionKeepsTheListAndContinueGoesOn_data()
    {
        QTest::addColumn<bool>("uniqueIds");
        QTest::addColumn<QList<int>>("idsAfterLoss");
        QTest::addColumn<QString>("afreshText");
        // Without ids but with an unchanged count of six, the numbers left over from the lost
        // session are used as they are, and no message is shown.
        QTest::newRow("no ids, the same count") << false << QList<int>{1, 2, 3, 4, 5, 6} << QString();
        QTest::newRow("ids, a new message moved every number")
            << true << QList<int>{7, 1, 2, 3, 4, 5, 6} << QString();
        QTest::newRow("ids, messages gone") << true << QList<int>{2, 4, 5, 6} << QString();
        // Six messages before and seven after, with no ids to match them by, is the case where the
        // list is read again from scratch; the expected text quotes both counts.
        QTest::newRow("no ids, the count changed: read afresh")
            << false << QList<int>{7, 1, 2, 3, 4, 5, 6}
            << QStringLiteral("The mailbox changed while the connection was lost (6 messages before, 7 now), and this "
                              "server gives messages no unique ids to tell them apart: the list is read afresh.");
    }

    void lostConnectionKeepsTheListAndContinueGoesOn()
    {
        QFETCH(bool, uniqueIds);
        QFETCH(QList<int>, idsAfterLoss);
        QFETCH(QString, afreshText);
        Mailbox mailbox;
        mailbox.uniqueIds = uniqueIds;
        // Session 0 is the run that gets cut, and session 1 is the one Continue opens, which sees
        // the row's list.
        mailbox.idsOf = [idsAfterLoss](int session) {
            return session == 0 ? QList<int>{1, 2, 3, 4, 5, 6} : idsAfterLoss;
        };
        // Headers 1 to 3 arrive before the reset during TOP 4, which leaves 3 rows listed and
        // messages 4, 5 and 6 pending: the numbers checked below.
        mailbox.rule = resetInHeaderOf(4);
        FaultPop3Server server(serveMailbox(mailbox));
        QVERIFY(server.start());
        TMainFormPop3 form;
        ShownDialogs dialogs({QStringLiteral("MessageDialog")});
        form.CurrentAccount = testAccount(host, server.port(), QStringLiteral("u"), QStringLiteral("p"));
        form.StartRetrieval(true);
        QVERIFY(waitForRunEnd(form));

        QCOMPARE(subjects(form), messageSubjects({1, 2, 3}));
        QCOMPARE(form.ListView->ItemCount(), 3);
        QCOMPARE(form.Messages->PendingCount(), 3);
        QCOMPARE(form.StatusPanel1->text(), QStringLiteral("Connection to '127.0.0.1' lost: Continue logs in again "
                                                           "and lists the 3 message(s) left."));
        // Losing the connection is reported in the status bar only, with no message box.
        QVERIFY(dialogs.names.isEmpty());
        QVERIFY(!form.IdPOP3->isConnected());
        QVERIFY(form.ActContinue->isVisible());
        QVERIFY(form.ActContinue->isEnabled());

        // A message answer is set up only when the row expects one; otherwise shown stays empty
        // and matches the empty afreshText.
        QString shown;
        if (!afreshText.isEmpty())
            answerMessage(mrOk, nullptr, &shown);
        form.ActContinue->trigger();
        QVERIFY(waitForRunEnd(form));
        QCOMPARE(shown, afreshText);
        QCOMPARE(server.sessionCount(), 2);
        QVERIFY(form.IdPOP3->isConnected());
        QCOMPARE(form.Messages->PendingCount(), 0);
        // With ids, rows already listed are kept even when the server lost them. Example "ids,
        // messages gone": {2,4,5,6} plus {1,3} gives 1 to 6, six rows. For "a new message",
        // {7,1,…,6} plus {1,3} deduplicates to 1 to 7.
        QList<int> expected = idsAfterLoss;
        if (uniqueIds)
            expected << 1 << 3; // listed before; gone from the server since, they stay listed
        std::sort(expected.begin(), expected.end());
        expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
        QCOMPARE(subjects(form), messageSubjects(expected));
        QCOMPARE(form.ListView->ItemCount(), expected.size());
        if (uniqueIds) {
            // Each row carries the new session's number of its message, or 0 where it holds none.
            ReadLocker lock(form.Messages->ListLock);
            for (int i = 1; const TPOP3Message *m = form.Messages->Get(i); ++i) {
                // mid(8) strips the eight characters of "Message " and leaves the id.
                const int id = m->Subject.mid(8).toInt();
                // indexOf returns -1 for an id the new session lacks, so adding 1 gives 0.
                // Example: with {7,1,2,…}, message 1 sits at index 1 and carries number 2.
                QCOMPARE(form.Messages->mainSessionNumber(*m), int(idsAfterLoss.indexOf(id) + 1));
            }
        }
    }

    // A row's number is used to delete or preview only where it was checked against the main
    // session's ids, or the user agrees: rows kept over a lost session without an id (none given, or
    // the listing left the message out).
    void unverifiedNumbersAreUsedOnlyWhenTheUserAgrees_data()
    {
        QTest::addColumn<bool>("uniqueIds");
        QTest::addColumn<bool>("oneSession");
        QTest::addColumn<bool>("loseTheSession");
        QTest::addColumn<int>("subjectId"); // the row acted on
        QTest::addColumn<bool>("asks");
        QTest::newRow("no ids, one session, kept over a lost session") << false << true << true << 1 << true;
        QTest::newRow("no ids, one session") << false << true << false << 1 << false;
        QTest::newRow("ids, a row the listing left out, kept over a lost session") << true << true << true << 2 << true;
        QTest::newRow("ids, a row with an id, kept over a lost session") << true << true << true << 1 << false;
    }

    void unverifiedNumbersAreUsedOnlyWhenTheUserAgrees()
    {
        QFETCH(bool, uniqueIds);
        QFETCH(bool, oneSession);
        QFETCH(bool, loseTheSession);
        QFETCH(int, subjectId);
        QFETCH(bool, asks);
        Mailbox mailbox;
        mailbox.uniqueIds = uniqueIds;
        const FaultRule lose = resetInHeaderOf(4);
        // The UIDL check comes first, so with ids message 2 is always left out of the listing,
        // whether or not the session is cut later.
        mailbox.rule = [lose, loseTheSession, uniqueIds](FaultSession &s, const QByteArray &command, int index) {
            if (command == "UIDL" && uniqueIds) { // message 2 is left out
                s.send("+OK\r\n1 id-1\r\n3 id-3\r\n4 id-4\r\n5 id-5\r\n6 id-6\r\n.\r\n");
                return Handled::Yes;
            }
            return loseTheSession ? lose(s, command, index) : Handled::No;
        };
        FaultPop3Server server(serveMailbox(mailbox));
        QVERIFY(server.start());
        TMainFormPop3 form;
        form.DontAskDelete = true;
        // The last testAccount argument chooses a single session for the whole run.
        QVERIFY(listMailbox(form, testAccount(host, server.port(), QStringLiteral("u"), QStringLiteral("p"), oneSession)));
        if (loseTheSession) {
            QVERIFY(!form.IdPOP3->isConnected());
            form.ActContinue->trigger();
            QVERIFY(waitForRunEnd(form));
            QVERIFY(form.IdPOP3->isConnected());
        }
        // After Continue, all six rows must be present; on failure the status text explains why.
        QVERIFY2(form.ListView->ItemCount() == 6, qPrintable(form.StatusPanel1->text()));
        // The position in the sorted subjects is used as the row to select.
        const int row = subjects(form).indexOf(QStringLiteral("Message %1").arg(subjectId));
        QVERIFY(row >= 0);
        // Counts every command received so far, not only TOPs; the later comparison shows that
        // answering No to either question sends nothing.
        const int topsBefore = int(server.received().count());

        const QString deletionQuestion = QStringLiteral(
            "This server gives messages no unique ids, and the list was read over several sessions. If another mail "
            "client removed messages meanwhile, a row's number may now name another message, and that message would "
            "be deleted instead.\n\nDelete the selected messages anyway?");
        const QString previewQuestion = QStringLiteral(
            "This message was listed in another session, and the server gives it no unique id. If another mail client "
            "removed messages meanwhile, its number may now name another message, and that message would be shown "
            "instead.\n\nShow the message anyway?");
        QString shown;
        selectRows(form, {row});
        answerMessage(mrNo, nullptr, &shown); // the question, or else the short confirmation
        form.ActDelete->trigger();
        // The rows reach the question only where a number went unchecked. Message 1 without ids
        // kept over a loss asks. Without a loss it gets the short confirmation. Message 2, which
        // UIDL left out, asks. Message 1, which has an id, does not.
        QCOMPARE(shown, asks ? deletionQuestion
                             : QStringLiteral("Are you sure that you want to delete the selected e-mail message(s)?"));
        if (asks) {
            shown.clear();
            answerMessage(mrNo, nullptr, &shown);
            form.ActViewMsg->trigger();
            QCOMPARE(shown, previewQuestion);
            // Nothing was sent for either.
            QCOMPARE(int(server.received().count()), topsBefore);

            // Once agreed, the session does not ask again.
            answerMessage(mrYes);
            // The viewer is rejected as soon as it opens, so the triggered preview returns to the
            // test.
            whenDialogShown(QStringLiteral("FmMessageView"), [](QDialog *viewer) { viewer->reject(); });
            form.ActViewMsg->trigger();
            // The agreed preview reached the server as a TOP, and the TOP is the last command
            // received.
            QVERIFY(commandSeen(server, "TOP "));
            QCOMPARE(server.received().last().left(4), QByteArray("TOP "));
        }
    }

    // Deletions take effect only when the session ends with QUIT: at exit and at Disconnect the
    // window sends it, and tells the user when it could not.
    void sessionWithDeletionsEndsWithQuitOrTellsWhy_data()
    {
        QTest::addColumn<FaultRule>("rule");
        QTest::addColumn<bool>("closeDuringDeletion");
        QTest::addColumn<bool>("disconnect");
        QTest::addColumn<QString>("shown");
        // Each DELE is answered only after 700 ms, and the window is closed once DELE 2 was seen;
        // the run still ends without any message box.
        QTest::newRow("exit during a slow deletion run")
            << answerWith("DELE", "+OK deleted\r\n", 700) << true << false << QString();
        // DELE 1 is answered and DELE 2 never is, so one deletion is counted. The connection is
        // given up before QUIT can be sent.
        QTest::newRow("exit while a deletion is never answered")
            << neverAnswer("DELE 2") << true << false
            << QStringLiteral("The 1 deletion(s) of this session did not happen: the server did not confirm the end "
                              "of the session (Not connected to the server.). The messages are still in the mailbox.");
        // One refused deletion still lets the session end normally with QUIT and no message.
        QTest::newRow("exit after a refused deletion")
            << answerWith("DELE 2", "-ERR message locked\r\n") << false << false << QString();
        // All three DELEs succeed, but the refused QUIT means none of them took effect, and the
        // server's reason is quoted.
        QTest::newRow("exit, QUIT refused")
            << answerWith("QUIT", "-ERR cannot commit\r\n") << false << false
            << QStringLiteral("The 3 deletion(s) of this session did not happen: the server did not confirm the end "
                              "of the session (The server answered: cannot commit). The messages are still in the "
                              "mailbox.");
        QTest::newRow("exit, QUIT never answered")
            << neverAnswer("QUIT") << false << false
            << QStringLiteral("The 3 deletion(s) of this session did not happen: the server did not confirm the end "
                              "of the session (The server did not answer in time.). The messages are still in the mailbox.");
        QTest::newRow("Disconnect, QUIT refused")
            << answerWith("QUIT", "-ERR cannot commit\r\n") << false << true
            << QStringLiteral("The 3 deletion(s) of this session did not happen: the server did not confirm the end "
                              "of the session (The server answered: cannot commit). The messages are still in the "
                              "mailbox.");
    }

    void sessionWithDeletionsEndsWithQuitOrTellsWhy()
    {
        QFETCH(FaultRule, rule);
        QFETCH(bool, closeDuringDeletion);
        QFETCH(bool, disconnect);
        QFETCH(QString, shown);
        Mailbox mailbox;
        mailbox.rule = rule;
        FaultPop3Server server(serveMailbox(mailbox));
        QVERIFY(server.start());
        auto form = std::make_unique<TMainFormPop3>();
        // Shortened time-outs let the unanswered-DELE and unanswered-QUIT rows give up quickly
        // enough for the 8000 ms bound checked below.
        form->ReadTimeoutMs = 2000;
        form->Messages->StopGraceMs = 200;
        form->QuitTimeoutMs = 500;
        form->DontAskDelete = true;
        QVERIFY(listMailbox(*form, testAccount(host, server.port(), QStringLiteral("u"), QStringLiteral("p"))));
        selectRows(*form, {0, 1, 2});
        answerMessage(mrOk); // the short delete question
        form->ActDelete->trigger();
        // Closing during deletion waits until DELE 2 was seen, so the window is destroyed while
        // the run is still going; the other rows let the run finish first.
        if (closeDuringDeletion)
            QTRY_VERIFY(commandSeen(server, "DELE 2"));
        else
            QVERIFY(waitForRunEnd(*form));

        // "none" stays in place when no box is expected, so an unexpected box would change it and
        // fail the comparison.
        QString text = QStringLiteral("none");
        if (!shown.isEmpty())
            answerMessage(mrOk, nullptr, &text);
        QElapsedTimer timer;
        timer.start();
        if (disconnect)
            form->ActDisconnect->trigger();
        else
            form.reset();
        QVERIFY(timer.elapsed() < 8000);
        QTRY_COMPARE(text, shown.isEmpty() ? QStringLiteral("none") : shown);
        // QUIT follows the last deletion sent, unless the connection had to be given up before.
        const QList<QByteArray> received = server.received();
        // Only the row whose text says "Not connected" gave up the connection, and only there must
        // the last command differ from QUIT.
        const bool connectionGivenUp = shown.contains(QStringLiteral("Not connected"));
        QCOMPARE(received.last() == "QUIT", !connectionGivenUp);
    }

    // Closing the window while a slow server still answers a long pipelined deletion run: a window
    // counts the deletions down, and the session ends with QUIT once all are answered; or the user
    // quits without deleting, and no QUIT is sent.
    void exitFinishesASlowDeletionRun_data()
    {
        QTest::addColumn<bool>("quitWithoutDeleting");
        QTest::newRow("every deletion answered after 100 ms") << false;
        QTest::newRow("quit without deleting") << true;
    }

    void exitFinishesASlowDeletionRun()
    {
        QFETCH(bool, quitWithoutDeleting);
        // Three hundred messages with PIPELINING offered, and each DELE answer held for 100 ms.
        // Answering them all takes at least 300 × 100 ms = 30 s, so deletions are still
        // outstanding when the form is destroyed.
        constexpr int Messages = 300;
        Mailbox mailbox;
        mailbox.idsOf = [](int) {
            QList<int> ids;
            for (int id = 1; id <= Messages; ++id)
                ids << id;
            return ids;
        };
        mailbox.rule = [](FaultSession &s, const QByteArray &command, int) {
            if (command == "CAPA") {
                s.send("+OK\r\nPIPELINING\r\n.\r\n");
                return Handled::Yes;
            }
            if (command.startsWith("DELE"))
                QThread::msleep(100); // then answered as usual
            return Handled::No;
        };
        FaultPop3Server server(serveMailbox(mailbox));
        QVERIFY(server.start());
        auto form = std::make_unique<TMainFormPop3>();
        form->ReadTimeoutMs = 5000;
        form->DontAskDelete = true;
        QVERIFY(listMailbox(*form, testAccount(host, server.port(), QStringLiteral("u"), QStringLiteral("p"))));
        QCOMPARE(form->ListView->ItemCount(), Messages);
        form->ListView->selectAll();
        answerMessage(mrOk); // the short delete question
        form->ActDelete->trigger();
        // The one-second wait lets the deletion run get under way before the window is closed.
        QTest::qWait(1000);

        QStringList shown;
        // While the finishing window is open, its label is sampled every 50 ms and each distinct
        // text is collected. In the quit row, the button is clicked after 300 ms.
        whenDialogShown(SessionController::FinishingDeletionsName, [&shown, quitWithoutDeleting](QDialog *finishing) {
            auto *watch = new QTimer(finishing);
            QObject::connect(watch, &QTimer::timeout, finishing, [finishing, &shown] {
                if (auto *label = finishing->findChild<QLabel *>(); label && !shown.contains(label->text()))
                    shown << label->text();
            });
            watch->start(50);
            if (quitWithoutDeleting)
                QTimer::singleShot(300, finishing, [finishing] { clickButton(finishing, QStringLiteral("Quit without deleting")); });
        });
        // The finishing window appears while the form is being destroyed, so shown has its texts
        // by the time reset returns.
        form.reset();

        const QList<QByteArray> received = server.received();
        QVERIFY(!shown.isEmpty());
        const QRegularExpression counting(QStringLiteral("^Finishing (\\d+) deletion\\(s\\)\\.\\.\\.$"));
        QList<int> counts;
        for (const QString &text : std::as_const(shown)) {
            const QRegularExpressionMatch match = counting.match(text);
            QVERIFY2(match.hasMatch(), qPrintable(text));
            counts << match.captured(1).toInt();
        }
        // The first count shows that some deletions were answered before the exit and some were
        // not.
        QVERIFY(counts.first() > 0 && counts.first() < Messages);
        // Reading backwards must be ascending, so the shown counts only go down.
        QVERIFY(std::is_sorted(counts.rbegin(), counts.rend()));
        if (quitWithoutDeleting) {
            QVERIFY(!received.contains("QUIT"));
        } else {
            QVERIFY(counts.size() > 2); // it went down while the window was shown
            // Counting from DELE 1 to the end gives 300 DELEs plus QUIT, 301 commands, with
            // nothing else sent after the deletions began.
            QCOMPARE(received.count() - received.indexOf("DELE 1"), Messages + 1);
            QCOMPARE(received.last(), QByteArray("QUIT"));
        }
    }

    // Every step of opening a session can be ended by Stop or by closing the window, at once and
    // without an error box, and the window answers while it waits.
    void openingASessionCanBeEnded_data()
    {
        QTest::addColumn<Mailbox>("mailbox");
        QTest::addColumn<bool>("oneSession");
        QTest::addColumn<QByteArray>("reached"); // the command the server has seen when the test ends it
        QTest::addColumn<bool>("close");

        Mailbox silent;
        silent.greeting = [](FaultSession &s, int) { s.holdUntilClosed(); };
        Mailbox dripping;
        dripping.greeting = [](FaultSession &s, int) { s.sendSlowly("+OK a greeting that takes its time\r\n", 300); };
        Mailbox loginHangs;
        loginHangs.rule = neverAnswer("PASS");
        Mailbox statHangs;
        statHangs.rule = neverAnswer("STAT");
        Mailbox uidlHangs;
        uidlHangs.rule = neverAnswer("UIDL");
        Mailbox secondSessionSilent;
        // Session 0 greets normally and every later session stays silent; with oneSession false,
        // this stalls the second connection while the first has reached UIDL.
        secondSessionSilent.greeting = [](FaultSession &s, int session) {
            if (session == 0)
                s.send("+OK ready\r\n");
            else
                s.holdUntilClosed();
        };
        const struct
        {
            const char *name;
            Mailbox mailbox;
            bool oneSession;
            QByteArray reached;
        } steps[] = {
            {"no greeting", silent, true, {}},
            {"greeting one byte at a time", dripping, true, {}},
            {"login never answered", loginHangs, true, "PASS"},
            {"STAT never answered", statHangs, true, "STAT"},
            {"UIDL never answered", uidlHangs, true, "UIDL"},
            {"first worker never greeted", secondSessionSilent, false, "UIDL"},
        };
        // Each step yields two rows, one ended by Stop and one by closing the window: twelve rows
        // in all.
        for (const auto &step : steps) {
            for (bool close : {false, true}) {
                QTest::addRow("%s, %s", step.name, close ? "window closed" : "Stop")
                    << step.mailbox << step.oneSession << step.reached << close;
            }
        }
    }

    void openingASessionCanBeEnded()
    {
        QFETCH(Mailbox, mailbox);
        QFETCH(bool, oneSession);
        QFETCH(QByteArray, reached);
        QFETCH(bool, close);
        FaultPop3Server server(serveMailbox(mailbox));
        QVERIFY(server.start());
        auto form = std::make_unique<TMainFormPop3>();
        // A 30 s read time-out cannot end any wait within the 2000 ms bounds, so only Stop or
        // closing can.
        form->ReadTimeoutMs = 30000;
        form->CurrentAccount = testAccount(host, server.port(), QStringLiteral("u"), QStringLiteral("p"), oneSession);
        form->show();
        ShownDialogs dialogs({});
        EventLoopProbe probe;
        // The window waits inside the retrieval: the test acts from the event loop it runs.
        bool returnedEarly = true, stopOffered = false, connectOffered = true;
        QElapsedTimer timer;
        // The condition waits for the expected number of sessions (two when oneSession is false)
        // and for the step's command; an empty reached means the greeting stage.
        whenTrue([&] { return server.sessionCount() == (oneSession ? 1 : 2) && (reached.isEmpty() || commandSeen(server, reached)); },
                 [&] {
                     // After a further 300 ms, it records whether Stop was offered and Connect
                     // withheld during the wait, then starts the clock and ends the wait.
                     QTimer::singleShot(300, form.get(), [&] { // the window waits for the server meanwhile
                         returnedEarly = false;
                         stopOffered = form->ActStop->isEnabled() && form->ActStop->isVisible();
                         connectOffered = form->ActConnect->isEnabled();
                         timer.start();
                         if (close)
                             form->close();
                         else
                             form->ActStop->trigger();
                     });
                 });
        bool returned = false;
        startRetrievalLater(*form, &returned);
        QTRY_VERIFY_WITH_TIMEOUT(returned, 10000);
        // A valid timer proves the action ran before the retrieval returned.
        QVERIFY(timer.isValid());
        QVERIFY(!returnedEarly);
        QVERIFY(stopOffered);
        QVERIFY(!connectOffered);
        if (close) {
            QTRY_VERIFY_WITH_TIMEOUT(!form->isVisible(), 2000);
            form.reset();
            QVERIFY2(timer.elapsed() < 2000, qPrintable(QString::number(timer.elapsed())));
        } else {
            QVERIFY2(timer.elapsed() < 2000, qPrintable(QString::number(timer.elapsed())));
            // After Stop, the window is idle and disconnected, Connect is back, Stop is off, and
            // nothing was listed.
            QVERIFY(!form->Busy);
            QVERIFY(!form->IdPOP3->isConnected());
            QVERIFY(form->ActConnect->isEnabled());
            QVERIFY(!form->ActStop->isEnabled());
            QCOMPARE(form->ListView->ItemCount(), 0);
        }
        // Stalls under a second show that the event loop kept running throughout the wait.
        QVERIFY2(probe.longestGapMs() < 1000, qPrintable(QString::number(probe.longestGapMs())));
        QCOMPARE(dialogs.names, QStringList());
    }

    // The window against hostile servers, end to end: it keeps answering, a clear error is shown,
    // Disconnect and closing end within the time-outs, and nothing listed is lost.
    void hostileServersLeaveTheWindowUsable_data()
    {
        QTest::addColumn<Mailbox>("mailbox");
        QTest::addColumn<QString>("error");   // the start of the error box, empty for none
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<QString>("status");  // the start of the status text at the end of the run

        Mailbox silent;
        silent.greeting = [](FaultSession &s, int) { s.holdUntilClosed(); };
        Mailbox dripping;
        dripping.greeting = [](FaultSession &s, int) { s.sendSlowly("+OK a greeting that takes its time\r\n", 100); };
        Mailbox resetInHeader;
        resetInHeader.rule = resetInHeaderOf(2);
        Mailbox quitIgnored;
        quitIgnored.rule = neverAnswer("QUIT");
        Mailbox absurdStat;
        // This count is beyond the range of a 32-bit int, and the error box must name the server's
        // reply.
        absurdStat.rule = answerWith("STAT", "+OK 99999999999 0\r\n");
        Mailbox negativeStat;
        negativeStat.rule = answerWith("STAT", "+OK -5 0\r\n");
        const QStringList all = messageSubjects({1, 2, 3, 4, 5, 6});

        QTest::newRow("no greeting") << silent
                                     << QStringLiteral("Connection to '127.0.0.1' failed: The server did not answer "
                                                       "in time.")
                                     << QStringList() << QString();
        QTest::newRow("greeting one byte at a time") << dripping
                                                     << QStringLiteral("Connection to '127.0.0.1' failed: The server "
                                                                       "did not answer in time.")
                                                     << QStringList() << QString();
        // The reset during TOP 2 leaves only message 1 listed, with the lost-connection status
        // rather than an error box.
        QTest::newRow("connection reset in the middle of a header")
            << resetInHeader << QString() << messageSubjects({1})
            << QStringLiteral("Connection to '127.0.0.1' lost: Continue logs in again");
        // An unanswered QUIT still leaves all six listed and a completed status.
        QTest::newRow("QUIT never answered") << quitIgnored << QString() << all << QStringLiteral("Completed, 6");
        QTest::newRow("STAT count beyond any mailbox") << absurdStat << QStringLiteral("The server's reply")
                                                       << QStringList() << QString();
        QTest::newRow("STAT count negative") << negativeStat << QStringLiteral("Unexpected reply from the server")
                                             << QStringList() << QString();
    }

    void hostileServersLeaveTheWindowUsable()
    {
        QFETCH(Mailbox, mailbox);
        QFETCH(QString, error);
        QFETCH(QStringList, listed);
        QFETCH(QString, status);
        FaultPop3Server server(serveMailbox(mailbox));
        QVERIFY(server.start());
        auto form = std::make_unique<TMainFormPop3>();
        // A one-second read time-out turns the silent and dripping greetings into the "did not
        // answer in time" errors.
        form->ReadTimeoutMs = 1000;
        form->CurrentAccount = testAccount(host, server.port(), QStringLiteral("u"), QStringLiteral("p"));
        form->show();
        EventLoopProbe probe;
        QString shown = QStringLiteral("none");
        if (!error.isEmpty())
            answerMessage(mrOk, nullptr, &shown);
        bool returned = false;
        startRetrievalLater(*form, &returned);
        // The retrieval must return within 5 s and the whole run must end within 10 s.
        QTRY_VERIFY_WITH_TIMEOUT(returned, 5000);
        QVERIFY(waitForRunEnd(*form, 10000));
        QVERIFY2(shown.startsWith(error.isEmpty() ? QStringLiteral("none") : error), qPrintable(shown));
        QCOMPARE(subjects(*form), listed);
        if (!status.isEmpty())
            QVERIFY2(form->StatusPanel1->text().startsWith(status), qPrintable(form->StatusPanel1->text()));
        // Either Connect or Disconnect must be available, so the user is never left without a way
        // forward.
        QVERIFY(form->ActConnect->isEnabled() || form->ActDisconnect->isEnabled());

        QElapsedTimer timer;
        timer.start();
        if (form->ActDisconnect->isEnabled()) {
            form->ActDisconnect->trigger();
            // Disconnect may take at most one read time-out plus a second.
            QVERIFY(timer.elapsed() < form->ReadTimeoutMs + 1000);
            QVERIFY(form->ActConnect->isEnabled());
        }
        QVERIFY2(probe.longestGapMs() < 1000, qPrintable(QString::number(probe.longestGapMs())));
        form->close();
        form.reset();
        // The timer was not restarted, so this 3000 ms bound covers Disconnect, closing and
        // destruction together.
        QVERIFY(timer.elapsed() < 3000);
    }
};

// QTEST_MAIN supplies main and the application object; the moc include is needed because the
// Q_OBJECT class is defined in this .cpp.
QTEST_MAIN(TestMainFormFaults)
#include "tst_mainformfaults.moc"
