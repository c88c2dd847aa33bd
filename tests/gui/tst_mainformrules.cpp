/*
 * Tests how the main window's message list applies a rule set. The rules come from a file beside
 * the account file or through ApplyRules, and the list shows them in column 6 and in row colours.
 * The tests also edit rules through the popup menu and the rules dialog, and use them for Select
 * Marked. Each test builds a TMainFormPop3, adds messages whose sender and subject are chosen to
 * trip one rule, and then checks the list, the status text, the saved rules file or the stored
 * settings. init points the account file name at a temporary folder so every rules file lands
 * there, and cleanup clears that override. Modal boxes are answered by handlers registered with
 * whenModalShown before the step that opens them.
 */
#include "accounts/accountfile.h"
#include "desktop/lvsort.h"
#include "mailcheck/pop3messagelist.h"
#include "rules/rulefile.h"
#include "support/mainformdriver.h"
#include "support/modaldialogs.h"
#include "windows/backgroundwatch.h"
#include "windows/main.h"

#include <QAction>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPalette>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QtTest>

#include <cmath>

namespace {
// The rules of these tests: one row's letter stands for its mark.
RuleSet markingRules()
{
    // The friend address and the blocked domain are checked against the sender, and the two
    // filters against the subject. In these tests "Contains" matches regardless of case: the
    // subject "Invoice 3" is marked by the "invoice" filter.
    RuleSet rules;
    rules.friends = {QStringLiteral("friend@example.org")};
    rules.blocked = {QStringLiteral("@blocked.example")};
    MessageFilter junk;
    junk.name = QStringLiteral("Offers");
    junk.action = RuleAction::Junk;
    junk.conditions = {{RuleField::Subject, RuleOperator::Contains, QStringLiteral("offer")}};
    MessageFilter remove;
    remove.name = QStringLiteral("Old invoices");
    remove.action = RuleAction::Delete;
    remove.conditions = {{RuleField::Subject, RuleOperator::Contains, QStringLiteral("invoice")}};
    rules.filters = {junk, remove};
    return rules;
}

// F friend, J junk, D delete, B blocked, N none.
void addMarkedMessage(TMainFormPop3 &form, qint32 number, QChar mark)
{
    // The default sender and subject trip no rule, so an 'N' row stays unmarked; each other letter
    // overrides only the From or the Subject.
    auto m = std::make_unique<TPOP3Message>();
    m->Number = number;
    m->From = QStringLiteral("Someone <someone@example.org>");
    m->Subject = QStringLiteral("Hello %1").arg(number);
    switch (mark.unicode()) {
    case u'F':
        m->From = QStringLiteral("Fred <friend@example.org>");
        m->Subject = QStringLiteral("An offer %1").arg(number); // friends come before filters
        break;
    case u'J':
        m->Subject = QStringLiteral("Special offer %1").arg(number);
        break;
    case u'D':
        m->Subject = QStringLiteral("Invoice %1").arg(number);
        break;
    case u'B':
        // The blocked entry is a bare "@domain", so any address in that domain matches it.
        m->From = QStringLiteral("Bob <bob@blocked.example>");
        break;
    default:
        break;
    }
    m->To = QStringLiteral("me@example.org");
    m->Date = 45000 + number;
    form.Messages->Add(std::move(m));
}

void addMarkedMessages(TMainFormPop3 &form, const QString &marks)
{
    // Messages are numbered from 1, so the letter at index i becomes message i+1. Sorting
    // ascending by column 0 then puts message i+1 at row i, which the row indexes in every test
    // rely on.
    for (int i = 0; i < marks.size(); ++i)
        addMarkedMessage(form, i + 1, marks[i]);
    form.ListView->SortBy(0, true);
}

QString ruleRowText(TMainFormPop3 &form, int row, int column)
{
    // Column 0 holds the message number and column 6 holds the name of the rule that marked the
    // row; an unmarked row gives an empty string.
    return form.ListView->model()->index(row, column).data().toString();
}

QList<int> selectedRowsOf(TMainFormPop3 &form)
{
    // Sorted so that comparisons do not depend on the order in which the selection model returns
    // rows.
    QList<int> rows;
    for (const QModelIndex &index : form.ListView->selectionModel()->selectedRows())
        rows << index.row();
    std::sort(rows.begin(), rows.end());
    return rows;
}

// WCAG's contrast ratio of two colours.
double contrastRatio(const QColor &a, const QColor &b)
{
    // Each sRGB channel is linearised, weighted into a relative luminance, offset by 0.05 and
    // divided larger by smaller. For example, white on black gives (1 + 0.05) / (0 + 0.05) = 21,
    // the top of the range; two equal colours give 1.
    const auto luminance = [](const QColor &c) {
        const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a) + 0.05;
    const double lb = luminance(b) + 0.05;
    return std::max(la, lb) / std::min(la, lb);
}

QPalette darkListPalette()
{
    QPalette palette;
    // A dark base with light text, so the colour test can check that marked rows turn dark
    // backgrounds as well.
    palette.setColor(QPalette::Base, QColor(0x23, 0x23, 0x23));
    palette.setColor(QPalette::Text, QColor(0xe6, 0xe6, 0xe6));
    palette.setColor(QPalette::Window, QColor(0x30, 0x30, 0x30));
    palette.setColor(QPalette::WindowText, QColor(0xe6, 0xe6, 0xe6));
    return palette;
}
} // namespace

class TestMainFormRules : public QObject
{
    Q_OBJECT

    QTemporaryDir m_folder;
    // The rules file shares the folder and base name of the account file set in init;
    // rulesThatCannotBeSavedAreToldAndKept expects "missing/accounts.rules" for
    // "missing/accounts.pop3".
    QString rulesFile() const { return m_folder.filePath(QStringLiteral("accounts.rules")); }

private slots:
    void init()
    {
        startAsFreshProgram();
        QVERIFY(m_folder.isValid());
        // The file is removed so that one test's saved rules are never read by the next test's
        // form.
        QFile::remove(rulesFile());
        setAccountFileNameOverride(m_folder.filePath(QStringLiteral("accounts.pop3")));
    }
    void cleanup() { setAccountFileNameOverride({}); }

    void rulesFileIsReadAtStartAndMarksEverySession()
    {
        // The file is saved before the form is built, because the constructor reads it.
        QVERIFY(saveRulesFile(markingRules(), rulesFile()));
        TMainFormPop3 form;
        QCOMPARE(form.CurrentRules().friends, QStringList{QStringLiteral("friend@example.org")});
        QCOMPARE(form.CurrentRules().filters.size(), 2);
        // "FJDBN" gives messages 1 to 5 in rows 0 to 4, which are expected to show Friends,
        // Offers, Old invoices, Blocked and nothing.
        addMarkedMessages(form, QStringLiteral("FJDBN"));
        QCOMPARE(form.ListView->model()->headerData(6, Qt::Horizontal).toString(), QStringLiteral("Rule"));
        QStringList shown;
        for (int row = 0; row < 5; ++row)
            shown << ruleRowText(form, row, 6);
        QCOMPARE(shown, (QStringList{QStringLiteral("Friends"), QStringLiteral("Offers"),
                                     QStringLiteral("Old invoices"), QStringLiteral("Blocked"), QString()}));
        // The next session's list is marked by the same rules.
        form.Messages->Clear();
        addMarkedMessages(form, QStringLiteral("NB"));
        QCOMPARE(ruleRowText(form, 1, 6), QStringLiteral("Blocked"));
    }

    void backgroundChecksGetTheWindowsRules()
    {
        BackgroundCheckerSettings settings;
        settings.accountFileName = m_folder.filePath(QStringLiteral("accounts.pop3"));
        settings.cacheFolder = m_folder.filePath(QStringLiteral("cache"));
        BackgroundWatch watch(settings);
        TMainFormPop3 form;
        form.ApplyRules(markingRules());
        // The watch is attached after rules were applied, so attaching must hand over the current
        // rules.
        form.SetBackgroundWatch(&watch);
        QCOMPARE(watch.checker().rules(), form.Messages->Rules());
        RuleSet rules;
        rules.blocked = {QStringLiteral("@elsewhere.example")};
        // A later ApplyRules must also reach a checker that is already attached, as the blocked
        // list shows.
        form.ApplyRules(rules);
        QCOMPARE(watch.checker().rules(), form.Messages->Rules());
        QCOMPARE(watch.checker().rules()->rules().blocked, rules.blocked);
    }

    void damagedRulesFileIsSetAsideAndToldOnceShown()
    {
        {
            // The inner scope closes the file before the form tries to read it.
            QFile damaged(rulesFile());
            QVERIFY(damaged.open(QIODevice::WriteOnly));
            damaged.write("not a rules file");
        }
        QString shown;
        int boxes = 0;
        TMainFormPop3 form; // tells nothing while it is made
        // A read failure leaves the rules empty and renames the file with a ".damaged" suffix.
        QVERIFY(form.CurrentRules().friends.isEmpty());
        QVERIFY(!QFile::exists(rulesFile()));
        QVERIFY(QFile::exists(rulesFile() + QStringLiteral(".damaged")));
        // The handler is registered only after construction, so a box raised by the constructor
        // would not be answered here.
        whenModalShown([&](QDialog *box) {
            shown = messageText(box);
            ++boxes;
            box->accept();
        });
        form.show();
        // The box appears some time after show(), so QTRY polls until the handler has run.
        QTRY_VERIFY(!shown.isEmpty());
        // The reason inside the parentheses comes from the reader, so only the start and end of
        // the message are fixed.
        QVERIFY2(shown.startsWith(QStringLiteral("The rules file %1 could not be read (").arg(rulesFile())),
                 qPrintable(shown));
        QVERIFY2(shown.endsWith(QStringLiteral("); it was set aside as %1.damaged. The program starts with no rules.")
                                    .arg(rulesFile())),
                 qPrintable(shown));
        // Hiding and showing again must not repeat the box; the 100 ms wait gives a second box
        // time to appear before the count is checked.
        form.hide();
        form.show(); // once only
        QTest::qWait(100);
        QCOMPARE(boxes, 1);
    }

    void rowColoursTellMarksAndReadInLightAndDarkPalettes_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light palette") << false;
        QTest::newRow("dark palette") << true;
    }

    void rowColoursTellMarksAndReadInLightAndDarkPalettes()
    {
        QFETCH(bool, dark);
        TMainFormPop3 form;
        // The palette is set before the rules are applied and the rows added.
        if (dark)
            form.ListView->setPalette(darkListPalette());
        form.ApplyRules(markingRules());
        addMarkedMessages(form, QStringLiteral("FJDBN"));
        const QPalette palette = form.ListView->palette();
        // Returns the brush colour of column 3 for the given role, or an invalid QColor where the
        // model sets no brush.
        const auto role = [&form](int row, int role) {
            const QVariant brush = form.ListView->model()->index(row, 3).data(role);
            return brush.isValid() ? brush.value<QBrush>().color() : QColor();
        };
        QList<QColor> backgrounds;
        // Rows 0 to 3 hold F, J, D and B. Each needs a background, a contrast of at least 4.5
        // against its text (its own foreground, or else the palette's Text), and a dark background
        // exactly in the dark case.
        for (int row = 0; row < 4; ++row) {
            const QColor background = role(row, Qt::BackgroundRole);
            const QColor text = role(row, Qt::ForegroundRole).isValid() ? role(row, Qt::ForegroundRole)
                                                                        : palette.color(QPalette::Text);
            QVERIFY2(background.isValid(), qPrintable(ruleRowText(form, row, 6)));
            QVERIFY2(contrastRatio(background, text) >= 4.5, qPrintable(ruleRowText(form, row, 6)));
            QCOMPARE(background.lightness() < 128, dark);
            backgrounds << background;
        }
        // Friend, junk and deletion differ; Blocked differs from Delete by its text.
        QVERIFY(backgrounds[0] != backgrounds[1] && backgrounds[1] != backgrounds[2] && backgrounds[0] != backgrounds[2]);
        // The Delete row keeps the palette's text colour, while the Blocked row sets its own.
        QVERIFY(!role(2, Qt::ForegroundRole).isValid());
        QVERIFY(role(3, Qt::ForegroundRole).isValid());
        // The unmarked row sets neither role, so it falls back to the palette.
        QVERIFY(!form.ListView->model()->index(4, 0).data(Qt::BackgroundRole).isValid());
        QVERIFY(!form.ListView->model()->index(4, 0).data(Qt::ForegroundRole).isValid());
    }

    void ruleColumnSortsByRuleNameThenNumber()
    {
        TMainFormPop3 form;
        form.ApplyRules(markingRules());
        // "BNDJNFB" gives Blocked for 1 and 7, none for 2 and 5, Old invoices for 3, Offers for 4
        // and Friends for 6.
        addMarkedMessages(form, QStringLiteral("BNDJNFB"));
        QHeaderView *header = form.ListView->header();
        // Emitting sectionClicked acts like a header click; the first click on the Rule column
        // sorts ascending.
        emit header->sectionClicked(6);
        QVERIFY(form.ListView->SortAscending());
        QList<int> numbers;
        for (int row = 0; row < 7; ++row)
            numbers << ruleRowText(form, row, 0).toInt();
        // "" (2, 5), Blocked (1, 7), Friends (6), Offers (4), Old invoices (3)
        QCOMPARE(numbers, (QList<int>{2, 5, 1, 7, 6, 4, 3}));
        // A second click sorts descending, and the whole order is reversed, including the ties: 7
        // now comes before 1 and 5 before 2.
        emit header->sectionClicked(6);
        numbers.clear();
        for (int row = 0; row < 7; ++row)
            numbers << ruleRowText(form, row, 0).toInt();
        QCOMPARE(numbers, (QList<int>{3, 4, 6, 7, 1, 5, 2}));

        // A change of rules re-sorts a list sorted by rule.
        RuleSet rules = markingRules();
        // Clearing the blocked list unmarks messages 1 and 7. The list is still sorted descending
        // by rule, so the four empty rows go last as 7, 5, 2, 1, which puts message 1 in row 6.
        rules.blocked.clear();
        form.ApplyRules(rules);
        QCOMPARE(ruleRowText(form, 0, 6), QStringLiteral("Old invoices"));
        QCOMPARE(ruleRowText(form, 6, 6), QString());
        QCOMPARE(ruleRowText(form, 6, 0).toInt(), 1);
    }

    void ruleColumnWidthIsSavedAndOlderSettingsStillLoad()
    {
        // Six widths are stored for columns 0 to 5. Column 6 then takes its default of 100, and
        // the width set in the scope is saved when the form is destroyed at the closing brace,
        // appended as a seventh value.
        QVERIFY(WriteUserSetting(appTitle, QStringLiteral("ColWidthsV2"), QStringLiteral("51;121;71;151;129;121")));
        {
            TMainFormPop3 form;
            QCOMPARE(form.ListView->columnWidth(5), 121);
            QCOMPARE(form.ListView->columnWidth(6), 100);
            form.ListView->setColumnWidth(6, 140);
        }
        QCOMPARE(ReadUserSettingDef(appTitle, QStringLiteral("ColWidthsV2"), QString()),
                 QStringLiteral("51;121;71;151;129;121;140"));
    }

    void senderEntriesEditTheRulesFile_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QStringList>("friendsBefore");
        QTest::addColumn<QStringList>("blockedBefore");
        QTest::addColumn<QStringList>("friendsAfter");
        QTest::addColumn<QStringList>("blockedAfter");
        QTest::addColumn<QString>("ruleShown");
        // The message's address is in mixed case. Existing entries match it regardless of case and
        // keep their own spelling, while new entries take the message's spelling.
        const QString ann = QStringLiteral("ann@Shop.example");
        const QString other = QStringLiteral("other@example.org");
        QTest::newRow("friend added") << "MitAddFriend" << QStringList{other} << QStringList{} << QStringList{other, ann}
                                      << QStringList{} << "Friends";
        QTest::newRow("friend listed in another case: no second entry")
            << "MitAddFriend" << QStringList{QStringLiteral("ANN@shop.EXAMPLE")} << QStringList{}
            << QStringList{QStringLiteral("ANN@shop.EXAMPLE")} << QStringList{} << "Friends";
        QTest::newRow("a blocked sender befriended leaves the blocked list")
            << "MitAddFriend" << QStringList{} << QStringList{QStringLiteral("ann@shop.example"), other}
            << QStringList{ann} << QStringList{other} << "Friends";
        QTest::newRow("a friend blocked leaves the friends")
            << "MitBlockSender" << QStringList{QStringLiteral("Ann@shop.example"), other} << QStringList{}
            << QStringList{other} << QStringList{ann} << "Blocked";
        QTest::newRow("domain blocked as @domain")
            << "MitBlockDomain" << QStringList{} << QStringList{QStringLiteral("@SHOP.example")} << QStringList{}
            << QStringList{QStringLiteral("@SHOP.example")} << "Blocked";
        // The domain entry moves from friends to blocked and is rewritten in the message's case,
        // "@Shop.example".
        QTest::newRow("domain friend moves to blocked")
            << "MitBlockDomain" << QStringList{QStringLiteral("@shop.example")} << QStringList{} << QStringList{}
            << QStringList{QStringLiteral("@Shop.example")} << "Blocked";
    }

    void senderEntriesEditTheRulesFile()
    {
        QFETCH(QString, entry);
        QFETCH(QStringList, friendsBefore);
        QFETCH(QStringList, blockedBefore);
        QFETCH(QStringList, friendsAfter);
        QFETCH(QStringList, blockedAfter);
        QFETCH(QString, ruleShown);
        RuleSet rules = markingRules();
        rules.friends = friendsBefore;
        rules.blocked = blockedBefore;
        QVERIFY(saveRulesFile(rules, rulesFile()));
        TMainFormPop3 form;
        auto m = std::make_unique<TPOP3Message>();
        m->Number = 1;
        m->From = QStringLiteral("\"Ann\" <ann@Shop.example>");
        // The subject alone would trip "Old invoices"; ruleShown shows that the friend or blocked
        // entry wins over the filter.
        m->Subject = QStringLiteral("Invoice");
        form.Messages->Add(std::move(m));
        form.RefreshListView();
        selectRows(form, {0});
        // aboutToShow is emitted so that the menu enables its entries for the selected row before
        // one is looked up and triggered.
        emit form.PopupMenu->aboutToShow();
        auto *item = form.PopupMenu->findChild<QAction *>(entry);
        QVERIFY(item);
        QVERIFY(item->isEnabled());
        item->trigger();

        // Reloading from disk proves that the entry wrote the rules file, not only the form's
        // copy.
        const RulesFileLoad saved = loadRulesFile(rulesFile());
        QVERIFY2(saved.message.isEmpty(), qPrintable(saved.message));
        QCOMPARE(saved.rules.friends, friendsAfter);
        QCOMPARE(saved.rules.blocked, blockedAfter);
        QCOMPARE(saved.rules.filters.size(), 2); // the filters stay
        QCOMPARE(form.CurrentRules().friends, friendsAfter);
        QCOMPARE(form.CurrentRules().blocked, blockedAfter);
        QCOMPARE(ruleRowText(form, 0, 6), ruleShown);
        // Re-marking the list keeps row 0 selected.
        QCOMPARE(selectedRowsOf(form), QList<int>{0});
    }

    void senderEntriesNeedARowWithAnAddress_data()
    {
        QTest::addColumn<QString>("from"); // empty: no row at all
        QTest::addColumn<bool>("sender");
        QTest::addColumn<bool>("domain");
        QTest::newRow("no row") << QString() << false << false;
        // A From of one space has no address, so all three entries stay disabled.
        QTest::newRow("no sender") << QStringLiteral(" ") << false << false;
        QTest::newRow("address") << QStringLiteral("Ann <ann@example.org>") << true << true;
    }

    void senderEntriesNeedARowWithAnAddress()
    {
        QFETCH(QString, from);
        QFETCH(bool, sender);
        QFETCH(bool, domain);
        TMainFormPop3 form;
        // With an empty "from" no message is added, so the list is empty and nothing is selected.
        if (!from.isEmpty()) {
            auto m = std::make_unique<TPOP3Message>();
            m->Number = 1;
            m->From = from;
            form.Messages->Add(std::move(m));
            form.RefreshListView();
            selectRows(form, {0});
        }
        emit form.PopupMenu->aboutToShow();
        QCOMPARE(form.PopupMenu->findChild<QAction *>(QStringLiteral("MitAddFriend"))->isEnabled(), sender);
        QCOMPARE(form.PopupMenu->findChild<QAction *>(QStringLiteral("MitBlockSender"))->isEnabled(), sender);
        QCOMPARE(form.PopupMenu->findChild<QAction *>(QStringLiteral("MitBlockDomain"))->isEnabled(), domain);
    }

    void rulesThatCannotBeSavedAreToldAndKept()
    {
        // The account file sits in a folder that does not exist, so the rules file derived from it
        // cannot be written.
        setAccountFileNameOverride(m_folder.filePath(QStringLiteral("missing/accounts.pop3")));
        TMainFormPop3 form;
        RuleSet rules;
        rules.friends = {QStringLiteral("ann@example.org")};
        QString shown;
        whenModalShown([&shown](QDialog *box) {
            shown = messageText(box);
            box->accept();
        });
        // SaveRules returns false, shows a box naming the path and the reason, and leaves the
        // form's rules unchanged.
        QVERIFY(!form.SaveRules(rules));
        QVERIFY2(shown.startsWith(QStringLiteral("The rules could not be saved to %1: ")
                                      .arg(m_folder.filePath(QStringLiteral("missing/accounts.rules")))),
                 qPrintable(shown));
        QVERIFY(form.CurrentRules().friends.isEmpty());
    }

    void patternProblemsAreToldInTheStatusTextOnce()
    {
        TMainFormPop3 form;
        RuleSet rules;
        MessageFilter broken;
        broken.name = QStringLiteral("Broken");
        // "(" cannot be compiled, so the status text starts with the filter name and pattern,
        // followed by the error.
        broken.conditions = {{RuleField::Subject, RuleOperator::Matches, QStringLiteral("(")}};
        MessageFilter slow;
        slow.name = QStringLiteral("Slow");
        // The nested quantifier backtracks at length on a run of a's that ends in something else.
        slow.conditions = {{RuleField::Subject, RuleOperator::Matches, QStringLiteral("(a+)+$")}};
        rules.filters = {broken, slow};
        form.ApplyRules(rules);
        QVERIFY2(form.StatusPanel1->text().startsWith(QStringLiteral("Rules: Broken: (: ")),
                 qPrintable(form.StatusPanel1->text()));

        for (qint32 number : {1, 2}) {
            auto m = std::make_unique<TPOP3Message>();
            m->Number = number;
            // MaxFieldLength−1 a's and one b make a subject exactly MaxFieldLength long, on which
            // the Slow pattern cannot match.
            m->Subject = QString(RuleEngine::MaxFieldLength - 1, u'a') + u'b';
            form.Messages->Add(std::move(m));
        }
        form.RefreshListView();
        // Two such messages still give a single status line, which replaces the Broken filter's
        // report.
        QCOMPARE(form.StatusPanel1->text(), QStringLiteral("Rules: Slow: (a+)+$: took too long, counted as no match"));
        form.StatusPanel1->setText(QStringLiteral("Status: Idle"));
        // After the status is reset, a re-sort must not report the same problem again.
        form.ListView->SortBy(1, true);
        QCOMPARE(form.StatusPanel1->text(), QStringLiteral("Status: Idle"));
    }

    void selectMarkedSelectsRowsMarkedForDeletion_data()
    {
        QTest::addColumn<QString>("marks");
        QTest::addColumn<QList<int>>("expected");
        // Delete and Blocked rows count as marked for deletion; friend, junk and unmarked rows do
        // not.
        QTest::newRow("delete and blocked, not friend, junk or none")
            << QStringLiteral("FDJBN") << QList<int>{1, 3};
        QTest::newRow("runs of marked rows at both ends") << QStringLiteral("DBNNBD") << QList<int>{0, 1, 4, 5};
        QTest::newRow("every row") << QStringLiteral("BBD") << QList<int>{0, 1, 2};
        QTest::newRow("one row, last") << QStringLiteral("NJFD") << QList<int>{3};
    }

    void selectMarkedSelectsRowsMarkedForDeletion()
    {
        QFETCH(QString, marks);
        QFETCH(QList<int>, expected);
        TMainFormPop3 form;
        form.ApplyRules(markingRules());
        addMarkedMessages(form, marks);
        // Row 2 is selected beforehand and must be replaced, not extended, by the marked rows;
        // UpdateControls enables the action.
        selectRows(form, {2});
        form.UpdateControls();
        auto *action = form.findChild<QAction *>(QStringLiteral("ActSelMarked"));
        QVERIFY(action->isEnabled());
        action->trigger();
        QCOMPARE(selectedRowsOf(form), expected);
        // Focus moves to the first selected row.
        QCOMPARE(form.ListView->FocusedRow(), expected.first());
        QCOMPARE(form.StatusPanel1->text(),
                 QStringLiteral("%1 message(s) marked for deletion selected.").arg(expected.size()));
    }

    // Every other row of 100,000 marked: 50,000 selection ranges, which the selection model compares
    // pairwise with the next selection unless the list view avoids it (minutes each).
    void selectMarkedOnALargeListLeavesTheListQuick()
    {
        TMainFormPop3 form;
        form.ApplyRules(markingRules());
        for (qint32 number = 1; number <= 100000; ++number)
            addMarkedMessage(form, number, number % 2 ? u'B' : u'N');
        QVERIFY(sortAndWait(form, 0, true));
        form.UpdateControls();
        QElapsedTimer clock;
        clock.start();
        form.ActSelMarked->trigger();
        QCOMPARE(form.ListView->selectionModel()->selection().size(), 50000);
        // Sorting must keep the selection; afterwards the current row holds message 99999.
        QVERIFY(sortAndWait(form, 0, false)); // keeps the selection
        QCOMPARE(ruleRowText(form, form.ListView->CurrentRow(), 0), QStringLiteral("99999"));
        // An empty RuleSet unmarks every row and must leave the selection alone.
        form.ApplyRules(RuleSet()); // keeps it too
        form.ActSelAll->trigger();
        QVERIFY(sortAndWait(form, 1, true));
        QCOMPARE(form.ListView->selectionModel()->selectedRows().size(), 100000);
        // Not a speed goal (bench_quickfilter and bench_listview time the list): a guard against the
        // minutes the pairwise comparison takes, far above any noise of a shared machine.
        QVERIFY2(clock.elapsed() < 60000, qPrintable(QString::number(clock.elapsed())));
    }

    void selectMarkedTakesTheRowsTheQuickFilterShows()
    {
        TMainFormPop3 form;
        form.ApplyRules(markingRules());
        addMarkedMessages(form, QStringLiteral("DBNDB"));
        form.SetQuickFilter(QStringLiteral("invoice")); // messages 1 and 4
        form.UpdateControls();
        // Only the rows the filter shows are taken: rows 0 and 1 (messages 1 and 4). The blocked
        // messages 2 and 5 are hidden and stay unselected.
        form.ActSelMarked->trigger();
        QCOMPARE(selectedRowsOf(form), (QList<int>{0, 1}));
        QCOMPARE(ruleRowText(form, 1, 0), QStringLiteral("4"));
        emit form.PopupMenu->aboutToShow();
        form.PopupMenu->findChild<QAction *>(QStringLiteral("MitBlockSender"))->trigger(); // the focused row's sender
        // The focused row's address is appended after the existing entry, in lower case as the
        // sender wrote it.
        QCOMPARE(form.CurrentRules().blocked,
                 (QStringList{QStringLiteral("@blocked.example"), QStringLiteral("someone@example.org")}));
    }

    void rulesDialogCountsListedMessagesAndSavesWhatIsAccepted()
    {
        // The file is saved before construction so the form starts with both filters.
        QVERIFY(saveRulesFile(markingRules(), rulesFile()));
        TMainFormPop3 form;
        addMarkedMessages(form, QStringLiteral("FJDBNN"));
        QString counted;
        whenModalShown(
            [&counted](QDialog *rules) {
                // Tab 2 holds the filter list "LvFilters".
                rules->findChild<QTabWidget *>(QStringLiteral("Tabs"))->setCurrentIndex(2);
                auto *filters = rules->findChild<QTreeWidget *>(QStringLiteral("LvFilters"));
                filters->setCurrentItem(filters->topLevelItem(0)); // "Offers"
                // The editor's handler is registered before F2 because the editor opens modally,
                // and the key click returns only after it closes.
                whenModalShown(
                    [&counted](QDialog *editor) {
                        auto *count = editor->findChild<QLabel *>(QStringLiteral("LbMatchCount"));
                        // The count label is filled some time after the editor opens, so the
                        // handler waits up to 5 s for text.
                        QTest::qWaitFor([count] { return !count->text().isEmpty(); }, 5000);
                        counted = count->text();
                        editor->reject();
                    },
                    QStringLiteral("FilterDialog"));
                QTest::keyClick(filters, Qt::Key_F2);
                filters->setCurrentItem(filters->topLevelItem(1)); // "Old invoices"
                QTest::keyClick(filters, Qt::Key_Delete);
                // Accepting saves the one remaining filter to the file and to the form.
                rules->accept();
            },
            QStringLiteral("RulesDialog"));
        form.ActRules->trigger();
        // The filter alone counts: the friend's offer too.
        QCOMPARE(counted, QStringLiteral("Matches 2 of 6 listed messages"));
        QCOMPARE(loadRulesFile(rulesFile()).rules.filters.size(), 1);
        QCOMPARE(form.CurrentRules().filters.size(), 1);
        QCOMPARE(ruleRowText(form, 2, 6), QString()); // the invoice is no longer marked
        QCOMPARE(ruleRowText(form, 1, 6), QStringLiteral("Offers"));
    }

    void selectMarkedWithNoneMarkedSaysSo()
    {
        TMainFormPop3 form;
        form.ApplyRules(markingRules());
        addMarkedMessages(form, QStringLiteral("FJN"));
        // With nothing marked, the selection on row 1 stays and the status text says so.
        selectRows(form, {1});
        form.ActSelMarked->trigger();
        QCOMPARE(selectedRowsOf(form), QList<int>{1});
        QCOMPARE(form.StatusPanel1->text(), QStringLiteral("No message is marked for deletion."));
    }

    void selectMarkedSitsBesideDeleteAndFollowsTheList()
    {
        TMainFormPop3 form;
        QAction *action = form.ActSelMarked;
        QCOMPARE(action->objectName(), QStringLiteral("ActSelMarked"));
        QCOMPARE(action->text(), QStringLiteral("Select &Marked"));
        QVERIFY(action->shortcut() == QKeySequence(Qt::CTRL | Qt::Key_M));
        QCOMPARE(action->property("category").toString(), QStringLiteral("Edit"));
        QStringList toolBar;
        // Collects the widgets' object names in toolbar order, skipping actions that have no
        // widget.
        for (QAction *a : form.ToolBar->actions()) {
            if (QWidget *w = form.ToolBar->widgetForAction(a))
                toolBar << w->objectName();
        }
        // BtnSelMarked must come directly after BtnDelete.
        QCOMPARE(toolBar.indexOf(QStringLiteral("BtnSelMarked")), toolBar.indexOf(QStringLiteral("BtnDelete")) + 1);

        form.UpdateControls();
        QVERIFY(!action->isEnabled()); // no list
        addMarkedMessages(form, QStringLiteral("N"));
        form.UpdateControls();
        QVERIFY(action->isEnabled());
        // Busy disables the action even when there is a list; it is reset so the form is not left
        // busy.
        form.Busy = true;
        form.UpdateControls();
        QVERIFY(!action->isEnabled());
        form.Busy = false;
    }
};

QTEST_MAIN(TestMainFormRules)
#include "tst_mainformrules.moc"
