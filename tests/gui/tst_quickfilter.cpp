/*
 * Checks the quick filter on a six-message mailbox built in memory and, for Delete and the
 * preview, on a list read from a fake POP3 server. The helpers read back what the view shows: the
 * numbers in column 0 of each visible row, the numbers of the selected rows in ascending order,
 * and the filter count label, which reads as empty while it is hidden. Effects on the server are
 * checked through the commands it recorded. That shows which messages a delete or a preview
 * actually reached.
 */
#include "desktop/lvsort.h"
#include "mailcheck/pop3messagelist.h"
#include "windows/fmMsgView.h"
#include "windows/main.h"
#include "support/fakepop3server.h"
#include "support/mainformdriver.h"
#include "support/modaldialogs.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QtTest>

// The quick filter above the main window's list: which rows it shows, the count in the status bar,
// and that whatever acts on rows (Select All, Delete, the preview's steps) reaches the messages shown.

namespace {
void addFilterMessage(TMainFormPop3 &form, qint32 number, const QString &from, const QString &subject, const QString &to)
{
    auto m = std::make_unique<TPOP3Message>();
    m->Number = number;
    m->From = from;
    m->Subject = subject;
    m->To = to;
    // Dates rise with the number, so each message has its own date.
    m->Date = 45000 + number;
    form.Messages->Add(std::move(m));
}

// Six messages, listed by number.
void fillFilterMailbox(TMainFormPop3 &form)
{
    addFilterMessage(form, 1, QStringLiteral("Ann <ann@example.org>"), QStringLiteral("Lunch"), QStringLiteral("me@example.org"));
    addFilterMessage(form, 2, QStringLiteral("Bob <bob@example.org>"), QStringLiteral("Plans for ANNA"),
               QStringLiteral("me@example.org"));
    addFilterMessage(form, 3, QStringLiteral("Cy <cy@example.org>"), QStringLiteral("Report"),
               QStringLiteral("joanne@example.org"));
    addFilterMessage(form, 4, QStringLiteral("Dee <dee@example.org>"), QStringLiteral("Invoice"), QStringLiteral("me@example.org"));
    addFilterMessage(form, 5, QStringLiteral("Ed"), QStringLiteral("Minutes"), QStringLiteral("team@example.org"));
    addFilterMessage(form, 6, QStringLiteral("Fay"), QStringLiteral("Annual party"), QStringLiteral("me@example.org"));
    // Ascending on column 0 puts the rows in number order, which the expected lists below rely on.
    form.ListView->SortBy(0, true);
}

QList<int> filteredNumbers(TMainFormPop3 &form)
{
    QList<int> numbers;
    for (int row = 0; row < form.ListView->ItemCount(); ++row)
        numbers << form.ListView->model()->index(row, 0).data().toInt();
    return numbers;
}

QList<int> selectedFilterNumbers(TMainFormPop3 &form)
{
    QList<int> numbers;
    for (const QModelIndex &index : form.ListView->selectionModel()->selectedRows())
        numbers << index.data().toInt();
    // Sorted so that comparisons do not depend on the order selectedRows returns.
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

QString filterCount(TMainFormPop3 &form)
{
    // An empty string stands for a hidden label, that is, no filter in effect.
    return form.StatusPanelFilter->isVisibleTo(&form) ? form.StatusPanelFilter->text() : QString();
}

// The message numbers of the commands sent with this verb, leaving out the list's header reads ("TOP n 0").
QList<int> numbersSent(const FakePop3Server &server, const QByteArray &verb)
{
    QList<int> numbers;
    for (const QByteArray &command : server.commandsStartingWith(verb)) {
        // For "DELE 10" the second word gives 10; "TOP 10 0" is skipped.
        if (!command.endsWith(" 0"))
            numbers << command.split(' ').value(1).toInt();
    }
    return numbers;
}
} // namespace

class TestQuickFilter : public QObject
{
    Q_OBJECT

private slots:
    // Qt runs init before each test function, so every case starts from the program's fresh state.
    void init() { startAsFreshProgram(); }
    void cleanup() { cancelPendingAnswers(); }

    void typedTextShowsMatchingRowsAndTheirCount_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QList<int>>("shown");
        QTest::addColumn<QString>("count");
        // "aNn" matches Ann as the sender of 1, ANNA in the subject of 2, joanne as the recipient
        // of 3 and Annual in the subject of 6.
        QTest::newRow("sender, subject and recipient, any case")
            << QStringLiteral("aNn") << QList<int>{1, 2, 3, 6} << QStringLiteral("Showing 4 of 6");
        QTest::newRow("subject only") << QStringLiteral("invoice") << QList<int>{4} << QStringLiteral("Showing 1 of 6");
        QTest::newRow("recipients only") << QStringLiteral("team@") << QList<int>{5} << QStringLiteral("Showing 1 of 6");
        QTest::newRow("message number is not looked at") << QStringLiteral("4") << QList<int>{}
                                                         << QStringLiteral("Showing 0 of 6");
    }

    void typedTextShowsMatchingRowsAndTheirCount()
    {
        QFETCH(QString, typed);
        QFETCH(QList<int>, shown);
        QFETCH(QString, count);
        TMainFormPop3 form;
        fillFilterMailbox(form);
        QCOMPARE(filterCount(form), QString());
        QTest::keyClicks(form.QuickFilter, typed);
        QCOMPARE(form.QuickFilterText(), typed);
        QCOMPARE(filteredNumbers(form), shown);
        QCOMPARE(filterCount(form), count);
        // Filtering leaves the main status panel alone.
        QCOMPARE(form.StatusPanel1->text(), QStringLiteral("Status: Idle"));
        form.SetQuickFilter({});
        QCOMPARE(form.QuickFilter->text(), QString());
        QCOMPARE(filteredNumbers(form), (QList<int>{1, 2, 3, 4, 5, 6}));
        QCOMPARE(filterCount(form), QString());
    }

    // Ctrl+F leads into the box and typing stays there; Select All takes the rows shown; Esc in the
    // box or the list clears the filter; a selected row the filter hid is no longer selected.
    void keysAndSelectionWithAFilter()
    {
        TMainFormPop3 form;
        fillFilterMailbox(form);
        form.show();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        QVERIFY(form.ListView->hasFocus());
        QTest::keyClick(form.ListView, Qt::Key_F, Qt::ControlModifier);
        QVERIFY(form.QuickFilter->hasFocus());
        QTest::keyClicks(form.QuickFilter, QStringLiteral("ann"));
        form.UpdateControls(); // as each tick of a run does
        QVERIFY(form.QuickFilter->hasFocus());
        form.ActSelAll->trigger();
        QCOMPARE(selectedFilterNumbers(form), (QList<int>{1, 2, 3, 6}));
        QTest::keyClick(form.QuickFilter, Qt::Key_Escape);
        QCOMPARE(form.QuickFilter->text(), QString());
        QCOMPARE(filteredNumbers(form), (QList<int>{1, 2, 3, 4, 5, 6}));
        // Clearing the filter keeps the four selected rows selected.
        QCOMPARE(selectedFilterNumbers(form), (QList<int>{1, 2, 3, 6}));

        selectRows(form, {3, 4}); // messages 4 and 5
        form.SetQuickFilter(QStringLiteral("minutes")); // hides message 4
        // Message 4 is hidden by the filter and drops out of the selection; message 5 stays.
        QCOMPARE(selectedFilterNumbers(form), (QList<int>{5}));
        form.ListView->setFocus();
        QTest::keyClick(form.ListView, Qt::Key_Escape);
        QCOMPARE(form.QuickFilterText(), QString());
        // Clearing the filter from the list brings back message 4's row but not its selection.
        QCOMPARE(selectedFilterNumbers(form), (QList<int>{5}));
    }

    // Rows appended (as a retrieval adds them), a sort and removed rows (as deletion removes them):
    // the filter is kept, the rows it shows and its count follow at the view's next refresh.
    void filterFollowsTheListsChanges()
    {
        TMainFormPop3 form;
        fillFilterMailbox(form);
        form.SetQuickFilter(QStringLiteral("ann"));
        addFilterMessage(form, 7, QStringLiteral("Anne"), QStringLiteral("Hello"), QStringLiteral("me@example.org"));
        addFilterMessage(form, 8, QStringLiteral("Zed"), QStringLiteral("Hello"), QStringLiteral("me@example.org"));
        QCOMPARE(form.ListedRowCount(), 6); // a running retrieval takes this for rows still to show
        form.ListView->Resort();
        // Anne (7) appears once the view refreshes; Zed (8) holds no "ann".
        QCOMPARE(filteredNumbers(form), (QList<int>{1, 2, 3, 6, 7}));
        QCOMPARE(filterCount(form), QStringLiteral("Showing 5 of 8"));
        form.ListView->SortBy(1, false); // From, descending
        // From, descending: Fay, Cy, Bob, Anne, Ann.
        QCOMPARE(filteredNumbers(form), (QList<int>{6, 3, 2, 7, 1}));
        form.Messages->RemoveByNumbers({2});
        form.ListView->Resort();
        QCOMPARE(filteredNumbers(form), (QList<int>{6, 3, 7, 1}));
        // Message 2 is gone from both the shown rows and the total.
        QCOMPARE(filterCount(form), QStringLiteral("Showing 4 of 7"));
    }

    void deleteTakesTheSelectedShownMessages()
    {
        FakePop3Server server(FakePop3Server::sampleMessages(12));
        QVERIFY(server.start());
        TMainFormPop3 form;
        form.DontAskDelete = true;
        QVERIFY(listMailbox(form, fakeAccount(server)));
        form.SetQuickFilter(QStringLiteral("message 1")); // 1, 10, 11 and 12
        form.ActSelAll->trigger();
        // Queued before the action so the answer is already waiting when a message box opens
        // during the delete.
        answerMessage(mrOk);
        form.ActDelete->trigger();
        QVERIFY(waitForRunEnd(form));
        QList<int> deleted = numbersSent(server, "DELE ");
        std::sort(deleted.begin(), deleted.end());
        QCOMPARE(deleted, (QList<int>{1, 10, 11, 12}));
        QCOMPARE(listedNumbers(form), (QList<qint32>{2, 3, 4, 5, 6, 7, 8, 9}));
        // No remaining message matches, and the filter stays set after the run.
        QCOMPARE(filterCount(form), QStringLiteral("Showing 0 of 8"));
        form.SetQuickFilter({});
        QCOMPARE(form.ListView->ItemCount(), 8);
    }

    void previewStepsThroughShownRowsOnly()
    {
        FakePop3Server server(FakePop3Server::sampleMessages(12));
        QVERIFY(server.start());
        TMainFormPop3 form;
        QVERIFY(listMailbox(form, fakeAccount(server)));
        form.SetQuickFilter(QStringLiteral("message 1")); // 1, 10, 11 and 12
        // Row 0 is message 1, the first row shown.
        selectRows(form, {0});
        bool lastHasNext = true;
        whenDialogShown(QStringLiteral("FmMessageView"), [&](QDialog *dialog) {
            auto *viewer = static_cast<TFmMessageView *>(dialog);
            // From message 1, three steps reach 10, 11 and 12; the step back returns to 11.
            for (int step = 0; step < 3; ++step)
                viewer->ActNext->trigger();
            lastHasNext = viewer->ActNext->isEnabled();
            viewer->ActPrev->trigger();
            viewer->reject();
        });
        form.ActViewMsg->trigger();
        // Each message shown is read with its own TOP command, in the order it was viewed.
        QCOMPARE(numbersSent(server, "TOP "), (QList<int>{1, 10, 11, 12, 11}));
        QVERIFY(!lastHasNext);
        // The list's selection follows the last message the viewer showed.
        QCOMPARE(selectedFilterNumbers(form), (QList<int>{11}));
    }
};

QTEST_MAIN(TestQuickFilter)
#include "tst_quickfilter.moc"
