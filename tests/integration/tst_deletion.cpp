/*
 * Integration tests for deleting messages through the POP3 main form. They run against a Dovecot
 * fixture when one is available and otherwise against an in-process fake server with injected
 * faults. Each test lists a mailbox into the form, selects rows and registers an answer for the
 * confirmation dialog before triggering Delete. It then waits for the run to end and checks the
 * list, the status text and the controls. Server-side deletions are checked only after the session
 * ends, and the tests show the mailbox keeps every message until then.
 */
#include "desktop/fmwait.h"
#include "desktop/lvsort.h"
#include "base/texts.h"
#include "windows/main.h"
#include "mailcheck/pop3messagelist.h"
#include "pop3/messageheader.h"
#include "pop3/pop3client.h"
#include "pop3/socketlinechannel.h"
#include "support/dovecotfixture.h"
#include "support/fakepop3server.h"
#include "support/mainformdriver.h"
#include "support/modaldialogs.h"
#include "support/realparts.h"

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QSettings>
#include <QtTest>

#include <memory>

namespace {
// Text of the confirmation shown once its check box has been ticked; in that case the dialog has
// no check box.
const QString shortQuestion = QStringLiteral("Are you sure that you want to delete the selected e-mail message(s)?");

// What the delete confirmation showed, filled in by the dialog callback. The test keeps another
// shared_ptr copy and reads it right after triggering Delete.
struct Confirmation
{
    QString caption;
    QString text;
    QString checkCaption; // empty: no check box
    // Text of the button marked default, left empty when none is.
    QString defaultButton;
};

// Answers the next delete confirmation: ticks its check box when asked, presses the button and
// records what the dialog showed.
void answerConfirmation(std::shared_ptr<Confirmation> seen, bool tick, const QString &button)
{
    // Must be registered before ActDelete is triggered, so the answer is in place when the dialog
    // opens. The test reads the recorded fields as soon as trigger returns.
    whenModalShown(
        [seen, tick, button](QDialog *dialog) {
            seen->caption = dialog->windowTitle();
            seen->text = messageText(dialog);
            // Only the first check box found is recorded and set. With no check box, checkCaption
            // stays empty, which is what the short question is checked against.
            if (auto *box = dialog->findChild<QCheckBox *>()) {
                seen->checkCaption = box->text();
                box->setChecked(tick);
            }
            // If several buttons were default, the last one found would be recorded.
            for (auto *b : dialog->findChildren<QPushButton *>()) {
                if (b->isDefault())
                    seen->defaultButton = b->text();
            }
            clickButton(dialog, button);
        },
        QStringLiteral("MessageDialog"));
}

TPOP3HostInfo dovecotAccount(const DovecotFixture &dovecot)
{
    return testAccount(dovecot.host(), dovecot.plainPort(), dovecot.user(), dovecot.password());
}

// The subjects the server holds now, sorted.
QStringList serverSubjects(const DovecotFixture &dovecot)
{
    QStringList subjects = dovecot.serverSubjects();
    subjects.sort();
    return subjects;
}

// Expected subjects after deletion. leaveOut holds 1-based message numbers, so number n is
// messages[n - 1]. For example, 6 messages with leaveOut {3} give the sorted subjects of messages
// 1, 2, 4, 5 and 6. Both sides are sorted, so the server's order does not matter.
QStringList subjectsOf(const QList<GeneratedMessage> &messages, const QList<qint32> &leaveOut)
{
    QStringList subjects;
    for (int n = 1; n <= messages.size(); ++n) {
        if (!leaveOut.contains(n))
            subjects << messages[n - 1].subject;
    }
    subjects.sort();
    return subjects;
}
} // namespace

class TestDeletion : public QObject
{
    Q_OBJECT

private slots:
    void init() { startAsFreshProgram(); }

    // The two ways the session can end: the Disconnect action, or destroying the form.
    void deletesExactlyTheChosenRowsWhenTheSessionEnds_data()
    {
        QTest::addColumn<bool>("closeProgram");
        QTest::newRow("ended by Disconnect") << false;
        QTest::newRow("ended by closing the program") << true;
    }

    void deletesExactlyTheChosenRowsWhenTheSessionEnds()
    {
        QFETCH(bool, closeProgram);
        // Without a usable Dovecot fixture the test is skipped rather than failed.
        if (const QString why = DovecotFixture::unavailableReason(); !why.isEmpty())
            POP3_SKIP_WITHOUT_REAL_PART(qPrintable(why));
        DovecotFixture dovecot;
        QString error;
        QVERIFY2(dovecot.start({.messageCount = 12}, &error), qPrintable(error));

        auto form = std::make_unique<TMainFormPop3>();
        // Because the list is sorted by subject in descending order, rows do not match message
        // numbers, so the chosen numbers are read from the listed order by row index.
        QVERIFY(listMailbox(*form, dovecotAccount(dovecot), 3, false)); // by subject, descending
        const QList<qint32> before = listedNumbers(*form);
        // Rows 2, 5 and 9 as the user counts them.
        const QList<qint32> chosen = {before[1], before[4], before[8]};
        // Rows are 0-based, so {1, 4, 8} are rows 2, 5 and 9.
        selectRows(*form, {1, 4, 8});
        // Refreshes the actions' enabled state from the new selection before Delete is checked.
        form->UpdateControls();
        QVERIFY(form->ActDelete->isEnabled());

        auto seen = std::make_shared<Confirmation>();
        answerConfirmation(seen, false, QStringLiteral("&OK"));
        form->ActDelete->trigger();
        QCOMPARE(seen->caption, QStringLiteral("Warning"));
        QCOMPARE(seen->text, fullDeleteQuestion);
        QCOMPARE(seen->checkCaption, QStringLiteral("Don't show this message again"));
        QCOMPARE(seen->defaultButton, QStringLiteral("&OK"));

        QVERIFY(waitForRunEnd(*form));
        // The expected list is the old listing with the chosen numbers removed, keeping the sorted
        // order of the rest.
        QList<qint32> expected = before;
        for (qint32 n : chosen)
            expected.removeOne(n);
        QCOMPARE(listedNumbers(*form), expected);
        // 12 listed minus 3 deleted leaves 9.
        QCOMPARE(form->ListView->ItemCount(), 9);
        QVERIFY2(form->StatusPanel1->text().startsWith(QStringLiteral("Completed, 9 messages, size: ")),
                 qPrintable(form->StatusPanel1->text()));
        QCOMPARE(form->ListView->CurrentRow(), 1); // the row now at the former current position
        QVERIFY(form->ListView->isEnabled());
        // Nothing is gone until the session ends.
        QCOMPARE(dovecot.mailboxCount(), 12);

        // Resetting the unique_ptr destroys the form, which stands for closing the program.
        if (closeProgram)
            form.reset();
        else
            form->ActDisconnect->trigger();
        // QTRY because the server removes the messages only after the session has ended, which
        // happens asynchronously.
        QTRY_COMPARE(dovecot.mailboxCount(), 9);
        QCOMPARE(serverSubjects(dovecot), subjectsOf(dovecot.messages(), chosen));
        // The server log must report 3 of 12 messages deleted.
        QVERIFY(dovecot.log().contains(QStringLiteral("del=3/12")));
    }

    // Ticking the box takes effect even when the answer is Cancel. Only OK deletes.
    void confirmationAnswers_data()
    {
        QTest::addColumn<bool>("tick");
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("deleted");
        QTest::newRow("OK deletes") << false << QStringLiteral("&OK") << true;
        QTest::newRow("Cancel deletes nothing") << false << QStringLiteral("&Cancel") << false;
        QTest::newRow("ticked and Cancel: nothing now, only the short question next")
            << true << QStringLiteral("&Cancel") << false;
        QTest::newRow("ticked and OK: deleted, only the short question next") << true << QStringLiteral("&OK") << true;
    }

    void confirmationAnswers()
    {
        QFETCH(bool, tick);
        QFETCH(QString, button);
        QFETCH(bool, deleted);
        if (const QString why = DovecotFixture::unavailableReason(); !why.isEmpty())
            POP3_SKIP_WITHOUT_REAL_PART(qPrintable(why));
        DovecotFixture dovecot;
        QString error;
        QVERIFY2(dovecot.start({.messageCount = 6}, &error), qPrintable(error));
        TMainFormPop3 form;
        QVERIFY(listMailbox(form, dovecotAccount(dovecot)));

        selectRows(form, {2});
        auto first = std::make_shared<Confirmation>();
        answerConfirmation(first, tick, button);
        form.ActDelete->trigger();
        QCOMPARE(first->text, fullDeleteQuestion);
        // DontAskDelete follows the check box whatever button was pressed.
        QCOMPARE(form.DontAskDelete, tick);
        QVERIFY(waitForRunEnd(form));
        // Six messages, less the one on row 2. Row 2 holds message 3 in the default listing.
        QCOMPARE(form.Messages->Count(), deleted ? 5 : 6);
        QCOMPARE(listedNumbers(form).contains(3), !deleted);

        // The next Delete asks the short question once the box was ticked, whatever was answered.
        selectRows(form, {0});
        auto second = std::make_shared<Confirmation>();
        answerConfirmation(second, false, QStringLiteral("&Cancel"));
        form.ActDelete->trigger();
        QCOMPARE(second->caption, QStringLiteral("Warning"));
        if (tick) {
            QCOMPARE(second->text, shortQuestion);
            QCOMPARE(second->checkCaption, QString());
        } else {
            QCOMPARE(second->text, fullDeleteQuestion);
            QCOMPARE(second->checkCaption, QStringLiteral("Don't show this message again"));
        }
        QVERIFY(!form.Busy);
        QCOMPARE(form.Messages->Count(), deleted ? 5 : 6);

        form.ActDisconnect->trigger();
        QTRY_COMPARE(dovecot.mailboxCount(), deleted ? 5 : 6);
        QCOMPARE(serverSubjects(dovecot), subjectsOf(dovecot.messages(), deleted ? QList<qint32>{3} : QList<qint32>{}));
    }

    void deletingAllMessagesLeavesNoCurrentRow()
    {
        if (const QString why = DovecotFixture::unavailableReason(); !why.isEmpty())
            POP3_SKIP_WITHOUT_REAL_PART(qPrintable(why));
        DovecotFixture dovecot;
        QString error;
        QVERIFY2(dovecot.start({.messageCount = 8}, &error), qPrintable(error));
        TMainFormPop3 form;
        QVERIFY(listMailbox(form, dovecotAccount(dovecot)));
        selectRows(form, {3});
        // Select All widens the single selected row to all 8 messages.
        form.ActSelAll->trigger();
        answerConfirmation(std::make_shared<Confirmation>(), false, QStringLiteral("&OK"));
        form.ActDelete->trigger();
        QVERIFY(waitForRunEnd(form));
        QCOMPARE(form.StatusPanel1->text(), QStringLiteral("Completed, 0 messages, size: 0 B."));
        QCOMPARE(form.ListView->ItemCount(), 0);
        // With every row gone there is no current row, and Delete is disabled.
        QCOMPARE(form.ListView->CurrentRow(), -1);
        QVERIFY(!form.ActDelete->isEnabled());
        form.ActDisconnect->trigger();
        QTRY_COMPARE(dovecot.mailboxCount(), 0);
    }

    void deletesFromTheTopRowDownAndStopsAtARefusal_data()
    {
        QTest::addColumn<int>("refusedRow"); // -1: none
        QTest::addColumn<int>("deleteCommands");
        QTest::addColumn<int>("left");
        // Without a refusal, 3 DELE commands leave 7 of 10 messages. When row 4 (message 5) is
        // refused, only 2 commands are sent and 9 stay listed: 10 minus message 8.
        QTest::newRow("all accepted") << -1 << 3 << 7;
        QTest::newRow("second refused: it and the rest stay listed") << 4 << 2 << 9;
    }

    void deletesFromTheTopRowDownAndStopsAtARefusal()
    {
        QFETCH(int, refusedRow);
        QFETCH(int, deleteCommands);
        QFETCH(int, left);
        // Sorted by subject descending, "Message 10" sits between 1 and 2: rows are not numbers.
        const QList<qint32> rowNumbers = {9, 8, 7, 6, 5, 4, 3, 2, 10, 1};
        FakePop3Faults faults;
        if (refusedRow >= 0)
            faults.errOnDele = rowNumbers[refusedRow];
        FakePop3Server server(FakePop3Server::sampleMessages(10), faults);
        QVERIFY(server.start());
        TMainFormPop3 form;
        QVERIFY(listMailbox(form, fakeAccount(server), 3, false));
        QCOMPARE(listedNumbers(form), rowNumbers);

        // Rows 8, 1 and 4 hold messages 10, 8 and 5. The expected commands go from the top row
        // down: DELE 8, DELE 5, DELE 10.
        selectRows(form, {8, 1, 4}); // selected in another order than shown
        answerConfirmation(std::make_shared<Confirmation>(), false, QStringLiteral("&OK"));
        form.ActDelete->trigger();
        QVERIFY(waitForRunEnd(form));

        const QList<QByteArray> expectedCommands = {"DELE 8", "DELE 5", "DELE 10"};
        // first(n) takes the first 3 commands when all are accepted, or 2 when the second is
        // refused and nothing after it is sent.
        QCOMPARE(server.commandsStartingWith("DELE"), expectedCommands.first(deleteCommands));
        QCOMPARE(form.Messages->Count(), left);
        const QList<qint32> listed = listedNumbers(form);
        QVERIFY(!listed.contains(8));
        // After a refusal, both the refused message and the later one are still listed.
        QCOMPARE(listed.contains(5), refusedRow >= 0);
        QCOMPARE(listed.contains(10), refusedRow >= 0);
        QVERIFY(form.ActDisconnect->isEnabled()); // no message box, the session goes on
        // The numbers left in the queue are not offered for continuation.
        QVERIFY(!form.ActContinue->isVisible());
        form.ActDisconnect->trigger();
        // Accepted deletions come off the mailbox at disconnect, and the refused one does not. All
        // accepted gives 10 - 3 + 0 = 7; a refusal gives 10 - 2 + 1 = 9.
        QTRY_COMPARE(server.mailbox().size(), 10 - deleteCommands + (refusedRow >= 0 ? 1 : 0));
    }

    void countsDownWithTheListLocked()
    {
        FakePop3Faults faults;
        // The server never answers the second deletion, so the run hangs there until the 3000 ms
        // read timeout.
        faults.stallOn = "DELE 2";
        FakePop3Server server(FakePop3Server::sampleMessages(5), faults);
        QVERIFY(server.start());
        TMainFormPop3 form;
        form.ReadTimeoutMs = 3000;
        QVERIFY(listMailbox(form, fakeAccount(server)));
        selectRows(form, {0, 1, 2});
        answerConfirmation(std::make_shared<Confirmation>(), false, QStringLiteral("&OK"));
        form.ActDelete->trigger();

        // The message being deleted counts as taken.
        QTRY_VERIFY2(form.StatusPanel1->text().startsWith(QStringLiteral("2 of 3 messages deleted (")),
                     qPrintable(form.StatusPanel1->text()));
        // The trailing dots mark a run still in progress while the list and the session actions
        // are locked and only Stop is offered.
        QVERIFY(form.StatusPanel1->text().endsWith(QStringLiteral("...")));
        QVERIFY(form.Busy);
        QVERIFY(form.ListLocked);
        QVERIFY(!form.ListView->isEnabled());
        QVERIFY(!form.ActDelete->isEnabled());
        QVERIFY(!form.ActConnect->isEnabled());
        QVERIFY(!form.ActDisconnect->isEnabled());
        QVERIFY(form.ActStop->isEnabled());
        QVERIFY(form.ActStop->isVisible());

        // The stalled deletion times out and ends the run, and the session with it.
        QString text;
        // Registers an OK answer for the message box that reports the lost connection, and
        // captures its text.
        answerMessage(mrOk, nullptr, &text);
        QVERIFY(waitForRunEnd(form));
        // The one deletion accepted before the stall (message 1) is reported as not having
        // happened, because the connection was lost.
        QTRY_COMPARE(text, QStringLiteral("The connection to '127.0.0.1' was lost, so the 1 deletion(s) of this "
                                          "session did not happen. The messages are still in the mailbox."));
        QVERIFY(!form.ListLocked);
        QVERIFY(form.ListView->isEnabled());
    }

    void noContinueAfterADeletion()
    {
        // A retrieval that sets message 10 aside as failed offers to continue.
        FakePop3Faults faults;
        // The fake server fails the header request for message 10, so the retrieval sets it aside
        // as failed.
        faults.errOnTop = 10;
        FakePop3Server server(FakePop3Server::sampleMessages(30), faults);
        QVERIFY(server.start());
        TMainFormPop3 form;
        QVERIFY(listMailbox(form, fakeAccount(server)));
        QVERIFY(form.ActContinue->isVisible());
        QCOMPARE(form.Messages->FailedCount(), 1);

        selectRows(form, {0});
        answerConfirmation(std::make_shared<Confirmation>(), false, QStringLiteral("&OK"));
        form.ActDelete->trigger();
        QVERIFY(waitForRunEnd(form));
        // The deletion run clears the pending queue. The Continue action is hidden and disabled,
        // while Stop stays visible.
        QCOMPARE(form.Messages->PendingCount(), 0);
        QVERIFY(!form.ActContinue->isVisible());
        QVERIFY(!form.ActContinue->isEnabled());
        QVERIFY(form.ActStop->isVisible());
    }
};

// QTEST_MAIN provides main(). The moc include is needed because the Q_OBJECT class is declared in
// this .cpp file.
QTEST_MAIN(TestDeletion)
#include "tst_deletion.moc"
