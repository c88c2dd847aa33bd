/*
 * Runs the main window against a real POP3 server holding eight messages and a saved rule set. It
 * checks that Select Marked selects exactly the four messages the rules mark for deletion. It then
 * checks that Delete, confirmed through the program's message box, leaves only the other four on
 * the server. The rules file is written under a name derived from an overridden account file
 * before the window lists the mailbox. The override is cleared after each test.
 */
#include "accounts/accountfile.h"
#include "desktop/lvsort.h"
#include "mailcheck/pop3messagelist.h"
#include "rules/rulefile.h"
#include "windows/main.h"
#include "support/dovecotfixture.h"
#include "support/mainformdriver.h"
#include "support/modaldialogs.h"
#include "support/realparts.h"

#include <QAction>
#include <QDialog>
#include <QItemSelectionModel>
#include <QTemporaryDir>
#include <QtTest>

// The user's rules in the window against a real server: what they mark, "Select Marked" and Delete
// remove on the server, and nothing else.
class TestRulesInWindow : public QObject
{
    Q_OBJECT

private slots:
    void init() { startAsFreshProgram(); }
    // Clears the override so later tests do not look for the account file in a temporary folder
    // that is removed when the test ends.
    void cleanup() { setAccountFileNameOverride({}); }

    void selectMarkedAndDeleteRemoveExactlyTheMarkedMessages()
    {
        // Without a usable real server, the fixture's reason is handed to
        // POP3_SKIP_WITHOUT_REAL_PART instead of failing on the start.
        if (const QString why = DovecotFixture::unavailableReason(); !why.isEmpty())
            POP3_SKIP_WITHOUT_REAL_PART(qPrintable(why));
        DovecotFixture dovecot;
        QString error;
        // A friend (also once with a subject a Delete filter names), blocked senders, two newsletters
        // (one to look at, one to delete) and an ordinary message.
        QVERIFY2(dovecot.start({.messages = {
                                    simpleMessage("Ann <ann@friends.example>", "Lunch on Friday", 2),
                                    simpleMessage("spam@bad.example", "Buy now", 2),
                                    simpleMessage("Shop <news@shop.example>", "Weekly deals", 2,
                                                  {"List-Id: Shop deals <deals.shop.example>"}),
                                    simpleMessage("lucky@example.net", "You won a prize", 2),
                                    simpleMessage("bob@example.org", "Minutes", 2),
                                    simpleMessage("=?UTF-8?Q?Mega_Sal=C3=A9?= <promo@lists.example>", "Mega sale", 2,
                                                  {"List-Id: <promo.lists.example>"}),
                                    simpleMessage("ann@friends.example", "Your prize photos", 2),
                                    simpleMessage("Other <other@BAD.example>", "Re: invoice", 2),
                                }},
                               &error),
                 qPrintable(error));

        QTemporaryDir folder;
        const QString accountFile = folder.filePath(QStringLiteral("pop3.pop3"));
        setAccountFileNameOverride(accountFile);
        RuleSet rules;
        // Friends are named by full address; Ann's "Your prize photos" is expected to stay
        // unmarked although the Promotions filter's subject condition matches it.
        rules.friends = {QStringLiteral("ann@friends.example")};
        rules.blocked = {QStringLiteral("@bad.example")};
        // Only Delete matches count as marked: the Junk filter's "Weekly deals" is not selected.
        // "Mega sale" meets only the List-Id condition and "You won a prize" only the Subject
        // condition, yet both are expected marked.
        rules.filters = {
            {QStringLiteral("Shop newsletter"), true, true,
             {{RuleField::ListId, RuleOperator::Contains, QStringLiteral("shop.example")}}, RuleAction::Junk},
            {QStringLiteral("Promotions"), true, false,
             {{RuleField::ListId, RuleOperator::Contains, QStringLiteral("<promo.")},
              {RuleField::Subject, RuleOperator::Matches, QStringLiteral("\\bprize\\b")}},
             RuleAction::Delete}};
        // Saved under the name rulesFileNameFor derives from the account file, before the window
        // opens the account.
        QVERIFY2(saveRulesFile(rules, rulesFileNameFor(accountFile), &error), qPrintable(error));

        TMainFormPop3 form;
        // Sorted by column 3, so view rows are not in server order and each selected row is mapped
        // back through MessageIndexOfRow.
        QVERIFY(listMailbox(form, testAccount(dovecot.host(), dovecot.plainPort(), dovecot.user(), dovecot.password()),
                            3)); // by subject
        QCOMPARE(form.ListView->ItemCount(), 8);

        auto *selectMarked = form.findChild<QAction *>(QStringLiteral("ActSelMarked"));
        QVERIFY(selectMarked);
        QVERIFY(selectMarked->isEnabled());
        selectMarked->trigger();
        QStringList selected;
        {
            ReadLocker lock(form.Messages->ListLock);
            // Get takes a 1-based position, hence the + 1 on the index MessageIndexOfRow returns.
            for (const QModelIndex &index : form.ListView->selectionModel()->selectedRows())
                selected << form.Messages->Get(form.MessageIndexOfRow(index.row()) + 1)->Subject;
        }
        // Sorted so the comparison depends neither on the view's sort nor on the selection order.
        selected.sort();
        const QStringList marked{QStringLiteral("Buy now"), QStringLiteral("Mega sale"), QStringLiteral("Re: invoice"),
                                 QStringLiteral("You won a prize")};
        QCOMPARE(selected, marked);

        // Registered before Delete is triggered, because the confirmation box is modal and would
        // otherwise block inside the trigger call.
        whenModalShown([](QDialog *dialog) { clickButton(dialog, QStringLiteral("&OK")); },
                       QStringLiteral("MessageDialog"));
        form.ActDelete->trigger();
        QVERIFY(waitForRunEnd(form));
        // Eight listed minus the four deleted.
        QCOMPARE(form.ListView->ItemCount(), 4);
        // POP3 removes messages marked with DELE only when the session ends, so the server's count
        // is read after disconnecting and retried until it drops.
        form.ActDisconnect->trigger();
        QTRY_COMPARE(dovecot.mailboxCount(), 4);
        // The survivors come in the server's order, not the view's subject order.
        QCOMPARE(dovecot.serverSubjects(),
                 (QStringList{QStringLiteral("Lunch on Friday"), QStringLiteral("Weekly deals"), QStringLiteral("Minutes"),
                              QStringLiteral("Your prize photos")}));
    }
};

// QTEST_MAIN gives the test process an application that can show the window.
QTEST_MAIN(TestRulesInWindow)
#include "tst_rulesinwindow.moc"
