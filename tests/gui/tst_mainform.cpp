/*
 * Exercises the POP3 main window: column widths and the last account read from and written back to
 * user settings, tool bar and popup actions, how message fields appear in list rows, and
 * header-driven sorting. init resets to a fresh program before each test, so settings written by
 * one test do not reach the next. Tests fill form.Messages through addMessage and then call
 * RefreshListView or SortBy to populate the view. The background-sort tests lower
 * BackgroundFromRows to 0 so even short lists sort on their own thread, then poll IsSorting and
 * check the order applied when the sort ends.
 */
#include "desktop/lvsort.h"
#include "base/texts.h"
#include "base/userregistry.h"
#include "windows/main.h"
#include "mailcheck/pop3messagelist.h"
#include "support/apptitle.h"
#include "support/mainformdriver.h"
#include "support/modaldialogs.h"

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QSettings>
#include <QToolBar>
#include <QToolButton>
#include <QtTest>

namespace {
// Only the six list columns are read; the saved setting carries a seventh value that is not
// compared here.
QList<int> columnWidths(TMainFormPop3 &form)
{
    QList<int> widths;
    for (int i = 0; i < 6; ++i)
        widths << form.ListView->columnWidth(i);
    return widths;
}

// Builds a message with a subject derived from its number and a fixed recipient, and moves
// ownership into the form's message list; the tests then show it with RefreshListView or SortBy.
void addMessage(TMainFormPop3 &form, qint32 number, const QString &from, qint32 size, TDateTime date,
                const QString &contentType = QStringLiteral("text/plain"))
{
    auto m = std::make_unique<TPOP3Message>();
    m->Number = number;
    m->From = from;
    m->Subject = QStringLiteral("Subject %1").arg(number);
    m->To = QStringLiteral("me@example.org");
    m->Size = size;
    m->Date = date;
    m->ContentType = contentType;
    form.Messages->Add(std::move(m));
}

QString cell(TMainFormPop3 &form, int row, int column)
{
    return form.ListView->model()->index(row, column).data().toString();
}

QList<int> shownNumbers(TMainFormPop3 &form)
{
    QList<int> numbers;
    for (int r = 0; r < form.ListView->ItemCount(); ++r)
        numbers << cell(form, r, 0).toInt();
    return numbers;
}

bool headerHasGlyph(TMainFormPop3 &form, int column)
{
    // A sort glyph is stored as an icon under Qt::UserRole in the header data; a null icon means
    // the column has none.
    return !form.ListView->model()->headerData(column, Qt::Horizontal, Qt::UserRole).value<QIcon>().isNull();
}
} // namespace

class TestMainForm : public QObject
{
    Q_OBJECT

private slots:
    // Runs before every test, so each one starts with the defaults that
    // firstStartWidensDateAndSortsNewestFirst expects.
    void init() { startAsFreshProgram(); }

    void firstStartWidensDateAndSortsNewestFirst()
    {
        TMainFormPop3 form;
        QCOMPARE(form.windowTitle(), QStringLiteral("Korvex POP3 Mail Checker V2.00"));
        // Date (column 4) is 128 here but 100 once any widths are stored, so the widening applies
        // only on a first start; the list starts sorted by Date, newest first, with the glyph on
        // that header.
        QCOMPARE(columnWidths(form), (QList<int>{50, 120, 70, 150, 128, 120}));
        QCOMPARE(form.ListView->SortColumn(), 4);
        QVERIFY(!form.ListView->SortAscending());
        QVERIFY(headerHasGlyph(form, 4));
        QCOMPARE(form.StatusPanel0->text(), QStringLiteral("Account"));
        QCOMPARE(form.StatusPanel1->text(), QStringLiteral("Status: Idle"));
    }

    void storedWidthsAreReadAndBadEntriesGive40()
    {
        QVERIFY(WriteUserSetting(appTitle, QStringLiteral("ColWidthsV2"), QStringLiteral("80;x;-5")));
        TMainFormPop3 form;
        // 80 is used as given, the unparsable "x" and the negative -5 both become 40, and columns
        // with no entry keep their defaults, including 100 for Date.
        QCOMPARE(columnWidths(form), (QList<int>{80, 40, 40, 150, 100, 120}));
    }

    void widthsAndLastAccountSurviveRestart()
    {
        QVERIFY(WriteUserSetting(appTitle, QStringLiteral("LastAccount"), QStringLiteral("Office")));
        {
            TMainFormPop3 form;
            // Naming the account in LastAccount is enough for it to become current at start, with
            // port 110 and OneSession set.
            QCOMPARE(form.CurrentAccount.Name, QStringLiteral("Office"));
            QCOMPARE(form.CurrentAccount.HostPort, 110);
            QVERIFY(form.CurrentAccount.OneSession);
            // Widths are written when the form is destroyed at the end of this block, which the
            // read below relies on.
            form.ListView->setColumnWidth(1, 222);
        }
        QCOMPARE(ReadUserSettingDef(appTitle, QStringLiteral("ColWidthsV2"), QString()),
                 QStringLiteral("50;222;70;150;128;120;100"));
        TMainFormPop3 again;
        QCOMPARE(columnWidths(again), (QList<int>{50, 222, 70, 150, 128, 120}));
    }

    void settingsThatCannotBeSavedAreTold()
    {
        QVERIFY(WriteUserSetting(appTitle, QStringLiteral("LastAccount"), QStringLiteral("Office")));
        // The folder is taken from the settings file that QSettings uses for the same organisation
        // and application name.
        const QString folder =
            QFileInfo(QSettings(QStringLiteral("Korvex-Systeme GmbH"), appTitle).fileName()).absolutePath();
        // An immutable folder refuses the settings file's replacement even to root.
        if (QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), folder}) != 0)
            QSKIP("this file system cannot make a folder immutable");
        // The guard lifts the flag again even when a check below fails, so later tests can still
        // write settings.
        const auto unlock =
            qScopeGuard([folder] { QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), folder}); });
        QString shown;
        {
            TMainFormPop3 form;
            form.ListView->setColumnWidth(1, 222);
            // The answer is registered inside the block, before destroying the form tries to save
            // the widths and reports the failure in a modal box.
            whenModalShown([&shown](QDialog *box) {
                shown = messageText(box);
                box->accept();
            });
        } // the column widths are saved as the window goes
        // The message names the key that could not be written.
        QCOMPARE(shown, QStringLiteral("Failed to set data for 'ColWidthsV2'"));
    }

    void idleControls()
    {
        TMainFormPop3 form;
        // UpdateControls is called explicitly so the actions reflect the idle state before any
        // checks.
        form.UpdateControls();
        QVERIFY(form.ActConnect->isEnabled());
        QVERIFY(!form.ActDisconnect->isEnabled());
        QVERIFY(!form.ActDelete->isEnabled());
        QVERIFY(!form.ActViewMsg->isEnabled());
        QVERIFY(!form.ActSelAll->isEnabled());
        // Exactly one of Stop and Continue is shown; Stop while neither can be used.
        QVERIFY(form.ActStop->isVisible());
        QVERIFY(!form.ActContinue->isVisible());
        QVERIFY(form.ActHelpContents->shortcut() == QKeySequence(Qt::Key_F1));
        QVERIFY(form.ActDelete->shortcut() == QKeySequence(Qt::Key_Delete));
        QCOMPARE(form.ActDelete->toolTip(), QStringLiteral("Delete Mail(s)"));
    }

    void toolBarKeepsCaptionsPanelsAndItsPlace()
    {
        TMainFormPop3 form;
        form.show();
        QCOMPARE(form.findChild<QToolButton *>(QStringLiteral("BtnConnect"))->text(), QStringLiteral("Connect..."));
        QCOMPARE(form.findChild<QToolButton *>(QStringLiteral("BtnInfo"))->text(), QStringLiteral("&Info..."));

        // Hovering a tool button with a hint leaves both status panels in view.
        for (QAction *action : {form.ActDelete, form.ActContinue})
            action->showStatusText(form.ToolBar);
        QVERIFY(form.StatusPanel0->isVisible());
        QVERIFY(form.StatusPanel1->isVisible());

        // No context menu offers to hide the tool bar.
        std::unique_ptr<QMenu> menu(form.createPopupMenu());
        // A null menu passes as well; either way the user gets nothing to hide the tool bar with.
        if (menu)
            QVERIFY(menu->isEmpty());
    }

    void popupMenuEntriesFollowTheirActions()
    {
        TMainFormPop3 form;
        QStringList names;
        for (QAction *a : form.PopupMenu->actions())
            names << a->objectName();
        // Entries are compared by object name in this exact order, including the N1 to N3 entries
        // between groups.
        QCOMPARE(names, (QStringList{QStringLiteral("MitViewMsg"), QStringLiteral("N1"), QStringLiteral("MitDelete"),
                                     QStringLiteral("MitSelAll"), QStringLiteral("MitSelMarked"), QStringLiteral("N2"),
                                     QStringLiteral("MitAddFriend"), QStringLiteral("MitBlockSender"),
                                     QStringLiteral("MitBlockDomain"), QStringLiteral("N3"), QStringLiteral("MitRules"),
                                     QStringLiteral("MitDeletionLog")}));
        QCOMPARE(form.PopupMenu->defaultAction()->objectName(), QStringLiteral("MitViewMsg"));

        addMessage(form, 1, QStringLiteral("a@example.org"), 10, 45000);
        form.RefreshListView();
        form.UpdateControls();
        auto *mitSelAll = form.PopupMenu->findChild<QAction *>(QStringLiteral("MitSelAll"));
        QVERIFY(mitSelAll);
        // With one message listed and nothing selected, Select All is enabled but Delete is not;
        // triggering Select All then selects that one row.
        QVERIFY(mitSelAll->isEnabled());
        QVERIFY(mitSelAll->text().startsWith(QStringLiteral("Select &All")));
        QVERIFY(!form.PopupMenu->findChild<QAction *>(QStringLiteral("MitDelete"))->isEnabled());
        mitSelAll->trigger();
        QCOMPARE(form.ListView->selectionModel()->selectedRows().size(), 1);
    }

    void rowsShowMessageFields()
    {
        TMainFormPop3 form;
        addMessage(form, 1, QStringLiteral("Ann <ann@example.org>"), 1536, 0.5);
        addMessage(form, 2, QStringLiteral("Bob"), 100, 45000.75, QStringLiteral("multipart/mixed; boundary=x"));
        addMessage(form, 3, QStringLiteral("Cy"), 100, 45000.5, QStringLiteral("Multipart/Mixed; boundary=x"));
        form.ListView->SortBy(0, true);
        QCOMPARE(form.ListView->ItemCount(), 3);
        // Addresses are shown as left-to-right isolates (U+2066 ... U+2069).
        QCOMPARE(cell(form, 0, 1), QStringLiteral("\u2066Ann <ann@example.org>\u2069"));
        // Sizes appear in whole kilobytes: 1536 bytes, which is 1.5 KB, shows as "2 KB".
        QCOMPARE(cell(form, 0, 2), QStringLiteral("2 KB"));
        QCOMPARE(cell(form, 0, 4), QStringLiteral("??"));
        QVERIFY(cell(form, 1, 4) != QStringLiteral("??"));
        QCOMPARE(cell(form, 1, 5), QStringLiteral("\u2066me@example.org\u2069"));
        auto image = [&](int row) { return form.ListView->model()->index(row, 0).data(Qt::DecorationRole); };
        QVERIFY(image(1).isValid());  // attachment mark, exact case only
        // The content type is matched case-sensitively: "Multipart/Mixed" gets no mark, and
        // text/plain gets none either.
        QVERIFY(!image(2).isValid());
        QVERIFY(!image(0).isValid());
    }

    void columnClicksToggleAndMoveGlyphAndWidth()
    {
        TMainFormPop3 form;
        addMessage(form, 1, QStringLiteral("adam"), 10, 45001);
        addMessage(form, 2, QStringLiteral("Zed"), 20, 45002);
        addMessage(form, 3, QStringLiteral("adam"), 30, 0);
        form.RefreshListView();
        QHeaderView *header = form.ListView->header();
        // A click on the header itself, as the user gives it: Date was descending, now ascending.
        const QPoint date(header->sectionViewportPosition(4) + header->sectionSize(4) / 2, 5);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, date);
        QVERIFY(form.ListView->SortAscending());
        // Ascending by date puts message 3, dated 0, first, then 1 and 2.
        QCOMPARE(shownNumbers(form), (QList<int>{3, 1, 2}));
        // Emitting sectionClicked directly skips the mouse path but must toggle the same way.
        emit header->sectionClicked(4);
        QVERIFY(!form.ListView->SortAscending());
        QCOMPARE(shownNumbers(form), (QList<int>{2, 1, 3}));
        const QList<int> before = columnWidths(form);
        emit header->sectionClicked(1); // From, ascending
        QVERIFY(form.ListView->SortAscending());
        // "Zed" sorts before "adam", so sender comparison is case-sensitive, and the two "adam"
        // rows follow in ascending number order.
        QCOMPARE(shownNumbers(form), (QList<int>{2, 1, 3}));
        // Exactly 28 pixels of width move from Date to From together with the glyph.
        QCOMPARE(form.ListView->columnWidth(4), before[4] - 28);
        QCOMPARE(form.ListView->columnWidth(1), before[1] + 28);
        QVERIFY(headerHasGlyph(form, 1));
        QVERIFY(!headerHasGlyph(form, 4));
        emit header->sectionClicked(1);
        QCOMPARE(shownNumbers(form), (QList<int>{3, 1, 2})); // equal senders in descending number order
    }

    void selectionFollowsMessagesAcrossSort()
    {
        TMainFormPop3 form;
        for (int n = 1; n <= 6; ++n)
            addMessage(form, n, QStringLiteral("s%1").arg(7 - n), n * 10, 45000 + n);
        form.ListView->SortBy(0, true);
        auto *sel = form.ListView->selectionModel();
        for (int row : {0, 2, 5})
            sel->select(form.ListView->model()->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        // After the order is reversed, messages 1, 3 and 6 must stay selected although they now
        // sit on different rows.
        form.ListView->SortBy(0, false);
        QList<int> selectedNumbers;
        for (const QModelIndex &index : sel->selectedRows())
            selectedNumbers << cell(form, index.row(), 0).toInt();
        std::sort(selectedNumbers.begin(), selectedNumbers.end());
        QCOMPARE(selectedNumbers, (QList<int>{1, 3, 6}));

        sel->clearSelection();
        sel->select(form.ListView->model()->index(1, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        const int number = cell(form, 1, 0).toInt();
        form.ListView->SortBy(0, true);
        // In ascending number order message n sits at row n - 1, so the focused row has followed
        // the selected message.
        QCOMPARE(form.ListView->FocusedRow(), number - 1); // the one selected row is also the current one
    }

    // Long lists sort on a thread of their own; these lists are short, so every sort is made to.
    void backgroundSortAppliesOnlyTheNewestRequest()
    {
        TMainFormPop3 form;
        // Zero makes every list count as long enough to sort in the background.
        form.sorting().BackgroundFromRows = 0;
        for (int n = 1; n <= 6; ++n)
            addMessage(form, n, QStringLiteral("s%1").arg(n % 3), (7 - n) * 10, 45000 + n);
        // sortAndWait first settles an ascending-number order to start from.
        QVERIFY(sortAndWait(form, 0, true));
        const auto orderChanges = [&] {
            // The count is read under the list's read lock, as a sort thread may be changing the
            // order.
            ReadLocker lock(form.Messages->ListLock);
            return form.Messages->OrderChanges();
        };
        const quint64 changesBefore = orderChanges();
        form.ListView->SortBy(1, true);
        QVERIFY(form.sorting().IsSorting());
        form.ListView->SortBy(2, true); // by size, before the sort by sender was applied
        QVERIFY(form.sorting().IsSorting());
        QCOMPARE(shownNumbers(form), (QList<int>{1, 2, 3, 4, 5, 6})); // meanwhile the old order stays
        QTRY_VERIFY(!form.sorting().IsSorting());
        // Sizes are (7 - n) * 10, so ascending by size lists messages 6 down to 1.
        QCOMPARE(shownNumbers(form), (QList<int>{6, 5, 4, 3, 2, 1}));
        QCOMPARE(orderChanges(), changesBefore + 1); // the sort by sender was never applied
        QCOMPARE(form.ListView->SortColumn(), 2);
    }

    void rowsAddedOrRemovedDuringABackgroundSortEndInOrder_data()
    {
        QTest::addColumn<QList<int>>("added");
        QTest::addColumn<QList<int>>("removed");
        QTest::addColumn<QList<int>>("expected");
        // Message n's sender is "s" and the last digit of n * 7: 1 to 9 sort as 3 6 9 2 5 8 1 4 7.
        QTest::newRow("rows added") << QList<int>{13, 11} << QList<int>{}
                                    << QList<int>{3, 13, 6, 9, 2, 5, 8, 1, 11, 4, 7};
        // In the first row 13 has sender s1 and 11 has s7, so each follows the lower-numbered
        // message with the same sender; here message 4, sender s8, simply drops out.
        QTest::newRow("a row removed") << QList<int>{} << QList<int>{4} << QList<int>{3, 6, 9, 2, 5, 8, 1, 7};
        QTest::newRow("rows added and removed")
            << QList<int>{11} << QList<int>{1, 9} << QList<int>{3, 6, 2, 5, 8, 11, 4, 7};
    }

    void rowsAddedOrRemovedDuringABackgroundSortEndInOrder()
    {
        QFETCH(QList<int>, added);
        QFETCH(QList<int>, removed);
        QFETCH(QList<int>, expected);
        TMainFormPop3 form;
        form.sorting().BackgroundFromRows = 0;
        // The sender is "s" plus the last digit of n * 7 and the size is n, so sender order
        // differs from number order.
        const auto add = [&](int n) { addMessage(form, n, QStringLiteral("s%1").arg(n * 7 % 10), n, 45000 + n); };
        for (int n = 1; n <= 9; ++n)
            add(n);
        QVERIFY(sortAndWait(form, 0, true));
        form.ListView->SortBy(1, true);
        QVERIFY(form.sorting().IsSorting());
        for (int n : added)
            add(n);
        // Rows change after the background sort has started but before it is applied; the final
        // order must still include the additions and leave out the removals.
        form.Messages->RemoveByNumbers(removed);
        QTRY_VERIFY(!form.sorting().IsSorting());
        QCOMPARE(shownNumbers(form), expected);
    }

    void selectionAtTheEndOfABackgroundSortIsKept()
    {
        TMainFormPop3 form;
        form.sorting().BackgroundFromRows = 0;
        for (int n = 1; n <= 6; ++n)
            addMessage(form, n, QStringLiteral("s%1").arg(n), n * 10, 45000 + n);
        QVERIFY(sortAndWait(form, 0, true));
        selectRows(form, {0, 1});
        form.ListView->SortBy(0, false);
        QVERIFY(form.sorting().IsSorting());
        selectRows(form, {2, 4}); // changed while the sort runs: messages 3 and 5
        QTRY_VERIFY(!form.sorting().IsSorting());
        QList<int> selectedNumbers;
        for (const QModelIndex &index : form.ListView->selectionModel()->selectedRows())
            selectedNumbers << cell(form, index.row(), 0).toInt();
        std::sort(selectedNumbers.begin(), selectedNumbers.end());
        // The selection in place when the sort finishes is kept, not the one from when it began.
        QCOMPARE(selectedNumbers, (QList<int>{3, 5}));
        QCOMPARE(shownNumbers(form), (QList<int>{6, 5, 4, 3, 2, 1}));
    }

    void rowsPastTheEndAreEmptyUntilRefresh()
    {
        TMainFormPop3 form;
        for (int n = 1; n <= 3; ++n)
            addMessage(form, n, QStringLiteral("x"), 1, 45000);
        form.RefreshListView();
        form.Messages->RemoveByNumbers({3});
        // Removing a message does not shrink the view until RefreshListView runs.
        QCOMPARE(form.ListView->ItemCount(), 3);
        form.ListView->Items()->invalidateRows();
        // After invalidateRows the leftover last row reads as empty text instead of the removed
        // message.
        QCOMPARE(cell(form, 2, 0), QString());
        form.RefreshListView();
        QCOMPARE(form.ListView->ItemCount(), 2);
    }
};

QTEST_MAIN(TestMainForm)
#include "tst_mainform.moc"
