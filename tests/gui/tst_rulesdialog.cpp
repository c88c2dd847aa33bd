/*
 * Drives the rules dialog and the filter editor, mostly by keyboard on the offscreen platform. A
 * modal dialog is answered by a callback registered before the key or click that opens it. Each
 * callback first makes the dialog active and waits for focus inside it, then plays its keys;
 * afterwards the test restores the owner's activation itself. Results are compared through
 * ruleSetText, so one text comparison covers the address lists and every field of every filter.
 * The match counter and the file chooser are replaced by lambdas that record what the dialogs pass
 * them.
 */
#include "windows/rulesdialog.h"

#include "desktop/fmwait.h"
#include "rules/rulefile.h"
#include "rules/rulepattern.h"
#include "support/modaldialogs.h"
#include "support/rulesettext.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

namespace {
// The action defaults to Junk; enabled and matchAll keep MessageFilter's defaults.
MessageFilter ruleFilter(const QString &name, QList<RuleCondition> conditions, RuleAction action = RuleAction::Junk)
{
    MessageFilter filter;
    filter.name = name;
    filter.conditions = std::move(conditions);
    filter.action = action;
    return filter;
}

RuleSet sampleRules()
{
    RuleSet rules;
    // The mixed case of the first address is what later duplicate checks match against, ignoring
    // case.
    rules.friends << QStringLiteral("Ann@Home.example") << QStringLiteral("@family.example");
    rules.blocked << QStringLiteral("@spam.example");
    rules.filters << ruleFilter(QStringLiteral("Shops"), {{RuleField::ListId, RuleOperator::Contains, QStringLiteral("shop")}});
    MessageFilter big = ruleFilter(QStringLiteral("Big & old"),
                                   {{RuleField::Size, RuleOperator::GreaterThan, QStringLiteral("5M")},
                                    {RuleField::AgeDays, RuleOperator::Is, QStringLiteral("30")},
                                    {RuleField::Subject, RuleOperator::Matches, QStringLiteral("^(re|fwd):")},
                                    {RuleField::ReplyTo, RuleOperator::Is, QString()}},
                                   RuleAction::Delete);
    // The second filter is disabled and has matchAll off, so the round trip covers both flags
    // turned off.
    big.enabled = false;
    big.matchAll = false;
    rules.filters << big;
    rules.filters << ruleFilter(QStringLiteral("Phish"),
                                {{RuleField::NameHoldsOtherAddress, RuleOperator::Is, QStringLiteral("yes")},
                                 {RuleField::SpamStatus, RuleOperator::StartsWith, QStringLiteral("Yes")}},
                                RuleAction::Friend);
    return rules;
}

template<typename T>
T *rulesChild(QWidget *parent, const char *name)
{
    auto *child = parent->findChild<T *>(QLatin1String(name));
    // Warns with the name and returns null when no child has that object name.
    if (!child)
        qWarning("no child %s", name);
    return child;
}

QString focusedName()
{
    // Empty when no widget has focus.
    return QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString();
}

// After a modal dialog closed, its owner is active again with the focus where it was (the offscreen
// platform leaves activating it to the window manager it does not have).
void focusReturnsTo(QWidget *window, const QString &name)
{
    QApplication::setActiveWindow(window);
    QTRY_COMPARE(focusedName(), name);
}

// Types into the focused widget, as a user would.
void typeText(const QString &text)
{
    QTest::keyClicks(QApplication::focusWidget(), text);
}

void pressKey(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    // The key goes to whichever widget has focus, as a real key press would.
    QTest::keyClick(QApplication::focusWidget(), key, modifiers);
}

void showActive(QWidget *window)
{
    window->show();
    QApplication::setActiveWindow(window);
    QVERIFY(QTest::qWaitForWindowActive(window));
    // Polls until focus lies inside this window, because the key helpers send to the focused
    // widget.
    QTRY_VERIFY(QApplication::focusWidget() && QApplication::focusWidget()->window() == window);
}

// Answers the modal dialog of that name once it is active; one that answer leaves open is cancelled,
// so a failed check ends the test instead of waiting for a user.
void answerRulesDialog(const QString &objectName, std::function<void(QDialog *)> answer)
{
    whenDialogShown(objectName, [answer](QDialog *dialog) {
        showActive(dialog);
        // Once the test has failed, the answer is skipped and the dialog is only rejected.
        if (!QTest::currentTestFailed())
            answer(dialog);
        if (dialog->isVisible()) {
            if (!QTest::currentTestFailed())
                QTest::qFail("the dialog stayed open", __FILE__, __LINE__);
            dialog->reject();
        }
    });
}
} // namespace

// Lets MessageFilter serve as a data column in filterRefused_data and in QFETCH.
Q_DECLARE_METATYPE(MessageFilter)

class TestRulesDialog : public QObject
{
    Q_OBJECT

private slots:
    // Runs after each test function.
    void cleanup() { cancelPendingAnswers(); }

    void roundTrip()
    {
        const RuleSet rules = sampleRules();
        RulesDialog dialog(rules);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Rules"));
        auto *tabs = rulesChild<QTabWidget>(&dialog, "Tabs");
        QCOMPARE(tabs->count(), 3);
        // The ampersand marks the keyboard mnemonic in the tab text, so it is removed before
        // comparing.
        QCOMPARE(tabs->tabText(0).remove(QLatin1Char('&')), QStringLiteral("Friends"));
        QCOMPARE(tabs->tabText(1).remove(QLatin1Char('&')), QStringLiteral("Blocked"));
        QCOMPARE(tabs->tabText(2).remove(QLatin1Char('&')), QStringLiteral("Filters"));
        QCOMPARE(ruleSetText(dialog.rules()), ruleSetText(rules));

        auto *filters = rulesChild<QTreeWidget>(&dialog, "LvFilters");
        // Row 1 shows the second filter: its name in column 0, its action in column 1 and its
        // disabled state as an unchecked box.
        QCOMPARE(filters->topLevelItem(1)->text(0), QStringLiteral("Big & old"));
        QCOMPARE(filters->topLevelItem(1)->text(1), QStringLiteral("Delete"));
        QCOMPARE(filters->topLevelItem(1)->checkState(0), Qt::Unchecked);
        // Each filter passes through its editor's fields unchanged and is accepted as it is.
        for (const MessageFilter &filter : rules.filters) {
            FilterDialog editor(filter);
            editor.show();
            // The result stays Accepted only if the editor's checks take the filter as it is.
            editor.done(QDialog::Accepted);
            QCOMPARE(editor.result(), int(QDialog::Accepted));
            QCOMPARE(ruleSetText({{}, {}, {editor.filter()}}), ruleSetText({{}, {}, {filter}}));
        }
    }

    void filtersByKeyboard()
    {
        RulesDialog dialog(sampleRules());
        QList<MessageFilter> counted;
        dialog.setMatchCounter([&counted](const MessageFilter &filter) {
            counted << filter;
            // Reports the length of the first condition's value: "news.example" has 12 characters,
            // hence "Matches 12" below.
            return QStringLiteral("Matches %1 of 3,000 listed messages").arg(filter.conditions.value(0).value.size());
        });
        showActive(&dialog);
        QCOMPARE(focusedName(), QStringLiteral("LvAddresses"));
        // Alt+L is the mnemonic that moves focus to the filter list.
        pressKey(Qt::Key_L, Qt::AltModifier);
        QCOMPARE(focusedName(), QStringLiteral("LvFilters"));

        pressKey(Qt::Key_Space); // "Shops" off
        // Ctrl+Down moves the current filter one place down, so Shops lands at index 1.
        pressKey(Qt::Key_Down, Qt::ControlModifier);
        QCOMPARE(dialog.rules().filters.at(1).name, QStringLiteral("Shops"));
        QVERIFY(!dialog.rules().filters.at(1).enabled);

        answerRulesDialog(QStringLiteral("FilterDialog"), [](QDialog *editor) {
            QCOMPARE(focusedName(), QStringLiteral("EdName"));
            typeText(QStringLiteral("Newsletters"));
            pressKey(Qt::Key_V, Qt::AltModifier);
            QCOMPARE(focusedName(), QStringLiteral("EdValue"));
            typeText(QStringLiteral("news.example"));
            pressKey(Qt::Key_F, Qt::AltModifier);
            pressKey(Qt::Key_Down); // Subject -> List-Id
            pressKey(Qt::Key_I, Qt::AltModifier);
            pressKey(Qt::Key_Down); // Junk -> Delete
            QTRY_COMPARE(rulesChild<QLabel>(editor, "LbMatchCount")->text(),
                         QStringLiteral("Matches 12 of 3,000 listed messages"));
            pressKey(Qt::Key_Return);
        });
        // Insert opens the editor for a new filter.
        pressKey(Qt::Key_Insert);
        focusReturnsTo(&dialog, QStringLiteral("LvFilters"));

        answerRulesDialog(QStringLiteral("FilterDialog"), [](QDialog *) {
            // Focus opens in the name edit, so Ctrl+A selects "Newsletters" and the typed text
            // replaces it.
            pressKey(Qt::Key_A, Qt::ControlModifier);
            typeText(QStringLiteral("News"));
            pressKey(Qt::Key_Return);
        });
        pressKey(Qt::Key_F2);
        focusReturnsTo(&dialog, QStringLiteral("LvFilters"));
        // The new filter was appended as the fourth; two moves up bring it to index 1, where the
        // expected list puts it.
        pressKey(Qt::Key_Up, Qt::ControlModifier);
        pressKey(Qt::Key_Up, Qt::ControlModifier);

        RuleSet expected = sampleRules();
        // Expected order: Big & old, News, Shops, Phish, with Shops disabled.
        expected.filters.move(0, 1);
        expected.filters[1].enabled = false;
        expected.filters.insert(1, ruleFilter(QStringLiteral("News"),
                                              {{RuleField::ListId, RuleOperator::Contains, QStringLiteral("news.example")}},
                                              RuleAction::Delete));
        QCOMPARE(ruleSetText(dialog.rules()), ruleSetText(expected));
        QVERIFY(!counted.isEmpty());
        // The counter saw the new filter enabled, with the value that was typed.
        QVERIFY(counted.last().enabled);
        QCOMPARE(counted.last().conditions.value(0).value, QStringLiteral("news.example"));

        // Enter opens the editor too; Escape leaves the filter as it was. Delete deletes it.
        answerRulesDialog(QStringLiteral("FilterDialog"), [](QDialog *) {
            typeText(QStringLiteral("changed"));
            pressKey(Qt::Key_Escape);
        });
        pressKey(Qt::Key_Return);
        // Escape closed only the editor; the rules dialog stays open.
        QVERIFY(dialog.isVisible());
        focusReturnsTo(&dialog, QStringLiteral("LvFilters"));
        pressKey(Qt::Key_Delete);
        // News sat at index 1, so that entry leaves the expected list too.
        expected.filters.removeAt(1);
        QCOMPARE(ruleSetText(dialog.rules()), ruleSetText(expected));
    }

    void addressesByKeyboard()
    {
        RulesDialog dialog(sampleRules());
        showActive(&dialog);
        QString refusal;
        answerRulesDialog(QStringLiteral("AddressDialog"), [&refusal](QDialog *entry) {
            typeText(QStringLiteral("  ANN@home.example "));
            // Queued before Return so the refusal box is answered and its text captured.
            answerMessage(mrOk, nullptr, &refusal);
            pressKey(Qt::Key_Return);
            // The entry dialog stays open after the refusal, with focus back in its edit.
            focusReturnsTo(entry, QStringLiteral("EdAddress"));
            pressKey(Qt::Key_A, Qt::ControlModifier);
            typeText(QStringLiteral("bob@work.example"));
            pressKey(Qt::Key_Return);
        });
        pressKey(Qt::Key_Insert);
        focusReturnsTo(&dialog, QStringLiteral("LvAddresses"));
        QCOMPARE(refusal, QStringLiteral("ANN@home.example is in the list already."));

        answerRulesDialog(QStringLiteral("AddressDialog"), [&refusal](QDialog *entry) {
            pressKey(Qt::Key_A, Qt::ControlModifier);
            typeText(QStringLiteral("bob at work"));
            answerMessage(mrOk, nullptr, &refusal);
            pressKey(Qt::Key_Return);
            focusReturnsTo(entry, QStringLiteral("EdAddress"));
            pressKey(Qt::Key_A, Qt::ControlModifier);
            typeText(QStringLiteral("@work.example"));
            pressKey(Qt::Key_Return);
        });
        pressKey(Qt::Key_F2);
        focusReturnsTo(&dialog, QStringLiteral("LvAddresses"));
        QCOMPARE(refusal, QStringLiteral("This is not one address or @domain: \"bob at work\" holds a space or a "
                                         "control character."));
        pressKey(Qt::Key_Home);
        pressKey(Qt::Key_Delete);
        QCOMPARE(dialog.rules().friends, (QStringList{QStringLiteral("@family.example"), QStringLiteral("@work.example")}));
    }

    void filterRefused_data()
    {
        QTest::addColumn<MessageFilter>("filter");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("focused");
        // A condition that passes the checks, used where another part of the filter is at fault.
        const RuleCondition sound{RuleField::Subject, RuleOperator::Contains, QStringLiteral("offer")};
        QTest::newRow("blank name") << ruleFilter(QStringLiteral("  "), {sound}) << QStringLiteral("Enter a name for the filter.")
                                    << QStringLiteral("EdName");
        QTest::newRow("no condition") << ruleFilter(QStringLiteral("F"), {}) << QStringLiteral("Add at least one condition.")
                                      << QStringLiteral("BtnAddCondition");
        // The expected text ends with whatever error string RulePattern gives for the same
        // pattern.
        QTest::newRow("pattern that does not compile")
            << ruleFilter(QStringLiteral("F"), {sound, {RuleField::Subject, RuleOperator::Matches, QStringLiteral("(re|fwd")}})
            << QStringLiteral("Condition 2: the regular expression does not compile: ")
                   + RulePattern(QStringLiteral("(re|fwd")).errorString()
            << QStringLiteral("EdValue");
        // "big" is refused where the sample's "5M" is accepted.
        QTest::newRow("size not a number")
            << ruleFilter(QStringLiteral("F"), {{RuleField::Size, RuleOperator::GreaterThan, QStringLiteral("big")}})
            << QStringLiteral("Condition 1: Size (bytes) needs a whole number (a size may end in K, M or G).")
            << QStringLiteral("EdValue");
        QTest::newRow("size with a text operator")
            << ruleFilter(QStringLiteral("F"), {{RuleField::Size, RuleOperator::Contains, QStringLiteral("5")}})
            << QStringLiteral("Condition 1: Size (bytes) is compared as a number: use is, greater than or less than.")
            << QStringLiteral("CobOperator");
        QTest::newRow("text with greater than")
            << ruleFilter(QStringLiteral("F"), {{RuleField::Subject, RuleOperator::GreaterThan, QStringLiteral("5")}})
            << QStringLiteral("Condition 1: greater than and less than compare numbers: use them with Size or Age.")
            << QStringLiteral("CobOperator");
        QTest::newRow("empty value matching every message")
            << ruleFilter(QStringLiteral("F"), {{RuleField::From, RuleOperator::Contains, QString()}}, RuleAction::Delete)
            << QStringLiteral("Condition 1: enter a value; an empty one would match every message.")
            << QStringLiteral("EdValue");
        // 1025 characters is one over the limit; the name has the same bound.
        QTest::newRow("value too long")
            << ruleFilter(QStringLiteral("F"), {{RuleField::Subject, RuleOperator::Is, QString(1025, u'x')}})
            << QStringLiteral("Condition 1: the value is longer than 1024 characters.") << QStringLiteral("EdValue");
        QTest::newRow("name too long") << ruleFilter(QString(1025, u'n'), {sound})
                                       << QStringLiteral("The name is longer than 1024 characters.")
                                       << QStringLiteral("EdName");
    }

    void filterRefused()
    {
        QFETCH(MessageFilter, filter);
        QFETCH(QString, message);
        QFETCH(QString, focused);
        FilterDialog editor(filter);
        showActive(&editor);
        QString shown;
        // Queued before done so the refusal box is answered and its text kept in shown.
        answerMessage(mrOk, nullptr, &shown);
        // Accepting runs the checks; the test expects a refusal to leave the editor open, with
        // focus on the field at fault.
        editor.done(QDialog::Accepted);
        QCOMPARE(shown, message);
        QVERIFY(editor.isVisible());
        QCOMPARE(editor.focusWidget()->objectName(), focused);
        // The condition at fault is the one in the editors.
        if (focused == QLatin1String("EdValue"))
            QCOMPARE(rulesChild<QLineEdit>(&editor, "EdValue")->text(), filter.conditions.last().value);
    }

    void matchCounter()
    {
        // One default condition, whose value is empty.
        MessageFilter filter = ruleFilter(QStringLiteral("F"), {{}});
        filter.enabled = false;
        {
            FilterDialog editor(filter);
            showActive(&editor);
            // Without a counter, the count label stays hidden.
            QVERIFY(rulesChild<QLabel>(&editor, "LbMatchCount")->isHidden());
        }
        FilterDialog editor(filter);
        QList<MessageFilter> counted;
        editor.setMatchCounter([&counted](const MessageFilter &f) {
            counted << f;
            return QStringLiteral("Matches \"%1\"").arg(f.conditions.value(0).value);
        });
        showActive(&editor);
        auto *label = rulesChild<QLabel>(&editor, "LbMatchCount");
        // The first count arrives after showing, for the empty value.
        QTRY_COMPARE(label->text(), QStringLiteral("Matches \"\""));
        counted.clear();
        const QString typed = QStringLiteral("winter sale 2024");
        // Typing at a brisk pace: the count waits for a pause.
        for (const QChar c : typed) {
            QTest::keyClicks(rulesChild<QLineEdit>(&editor, "EdValue"), QString(c));
            QTest::qWait(20);
        }
        QTRY_COMPARE(label->text(), QStringLiteral("Matches \"winter sale 2024\""));
        // 16 characters go in 20 ms apart, and fewer than 8 counts may result.
        QVERIFY2(counted.size() < typed.size() / 2, "each key press counted");
        // The counter gets the filter enabled, although the one being edited is disabled.
        QVERIFY(counted.last().enabled);
        QCOMPARE(counted.last().name, QStringLiteral("F"));
    }

    void importAndExport()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        RulesDialog dialog(sampleRules());
        QString chosen;
        QStringList asked;
        // Records the caption with its direction and returns chosen; an empty chosen acts as a
        // cancelled file dialog.
        dialog.setFileChooser([&](const QString &caption, bool forExport) {
            asked << caption + (forExport ? QStringLiteral(" to") : QStringLiteral(" from"));
            return chosen;
        });
        showActive(&dialog);
        auto *friends = rulesChild<QWidget>(&dialog, "FriendsPage");
        const auto writeFile = [&dir](const QByteArray &bytes) {
            const QString name = dir.filePath(QStringLiteral("list.txt"));
            QFile file(name);
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
                qFatal("cannot write the list");
            return name;
        };

        chosen = writeFile("# from the old program\nann@HOME.example\nNew Person <new@x.example>\nNEW@x.example\n@family.example\n");
        rulesChild<QPushButton>(friends, "BtnImport")->click();
        // Existing entries keep their spelling, and the new address follows them.
        const QStringList merged{QStringLiteral("Ann@Home.example"), QStringLiteral("@family.example"),
                                 QStringLiteral("new@x.example")};
        QCOMPARE(dialog.rules().friends, merged);

        chosen = writeFile("more@x.example\nnot an address\n");
        QString error;
        answerMessage(mrOk, nullptr, &error);
        rulesChild<QPushButton>(friends, "BtnImport")->click();
        QCOMPARE(error, QStringLiteral("Nothing was imported from %1.\n\nLine 2: \"not an address\" holds a space or a "
                                       "control character.")
                            .arg(chosen));
        QCOMPARE(dialog.rules().friends, merged);

        chosen.clear(); // the user cancelled the file dialog
        rulesChild<QPushButton>(friends, "BtnImport")->click();
        QCOMPARE(dialog.rules().friends, merged);

        chosen = dir.filePath(QStringLiteral("friends.txt"));
        rulesChild<QPushButton>(friends, "BtnExport")->click();
        QFile exported(chosen);
        QVERIFY(exported.open(QIODevice::ReadOnly));
        // One address per line, each ending in a newline, in list order.
        QCOMPARE(exported.readAll(), QByteArray("Ann@Home.example\n@family.example\nnew@x.example\n"));

        chosen = dir.filePath(QStringLiteral("no/such/folder/friends.txt"));
        answerMessage(mrOk, nullptr, &error);
        rulesChild<QPushButton>(friends, "BtnExport")->click();
        // The message starts with the path that could not be written.
        QVERIFY2(error.startsWith(QStringLiteral("Cannot write ") + chosen), qPrintable(error));
        // Every button press asks for a file, the cancelled one included: three imports and two
        // exports.
        QCOMPARE(asked, (QStringList{QStringLiteral("Import Friends from"), QStringLiteral("Import Friends from"),
                                     QStringLiteral("Import Friends from"), QStringLiteral("Export Friends to"),
                                     QStringLiteral("Export Friends to")}));
    }
};

QTEST_MAIN(TestRulesDialog)
#include "tst_rulesdialog.moc"
