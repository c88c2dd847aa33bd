// The dialog's tests stay in one file, though it passes 600 lines: they share one fixture.

#include "windows/fmhost.h"

#include "accounts/accountfile.h"
#include "desktop/fmwait.h"
#include "desktop/linklabel.h"
#include "store/headercache.h"
#include "support/modaldialogs.h"
#include "xmldoc/xmlstream.h"

#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QtTest>

#include <memory>

namespace {
// The user name is the account name in lower case and the password is pw- plus the name. For
// example, makeAccount(Work) has user work and password pw-Work, so tests can predict what is
// stored and shown.
TPOP3HostInfo makeAccount(const QString &name, const QString &host = QStringLiteral("pop.example.org"))
{
    TPOP3HostInfo account;
    account.Name = name;
    account.HostName = host;
    account.HostPort = 110;
    account.UserName = name.toLower();
    account.Password = QStringLiteral("pw-") + name;
    return account;
}

// Keeps list order, so comparisons check the order of the accounts as well as their names.
QStringList accountNames(const QList<TPOP3HostInfo> &accounts)
{
    QStringList names;
    for (const TPOP3HostInfo &a : accounts)
        names << a.Name;
    return names;
}

template<typename T>
T *child(QObject *parent, const char *name)
{
    // A missing child is warned about by name and returned as null, so a wrong object name shows
    // up in the log next to the failure it causes.
    T *found = parent->findChild<T *>(QLatin1String(name));
    if (!found)
        qWarning("no child %s", name);
    return found;
}

QTreeView *listView(QWidget *dialog)
{
    return child<QTreeView>(dialog, "LvAccounts");
}

QStringList rowTexts(QWidget *dialog)
{
    QStringList rows;
    const QAbstractItemModel *model = listView(dialog)->model();
    // Column 0 of every row from top to bottom, which is the order of the dialog's accounts.
    for (int row = 0; row < model->rowCount(); ++row)
        rows << model->index(row, 0).data().toString();
    return rows;
}

// The selected row, or -1.
int selectedRow(QWidget *dialog)
{
    const QModelIndexList rows = listView(dialog)->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

void clickRow(QWidget *dialog, int row, bool twice = false)
{
    QTreeView *view = listView(dialog);
    // Clicks the centre of the row's column-0 cell on the viewport, where item views take their
    // mouse events. With twice set, a double click follows the click, as when a user double-clicks
    // an unselected row.
    const QPoint centre = view->visualRect(view->model()->index(row, 0)).center();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, centre);
    if (twice)
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, centre);
}

QString infoText(QWidget *dialog)
{
    return child<TLinkLabel>(dialog, "LbInfo")->displayedText();
}

void trigger(QWidget *dialog, const char *action)
{
    child<QAction>(dialog, action)->trigger();
}

bool enabled(QWidget *dialog, const char *action)
{
    return child<QAction>(dialog, action)->isEnabled();
}

struct PromptSeen
{
    // What the name prompt showed: its window title, its prompt label, and the text the edit held
    // before it was answered.
    QString caption;
    QString prompt;
    QString initial;
};

// Answers the account-name prompt with name, or cancels it when name is null.
void answerNamePrompt(const QString &name, PromptSeen *seen = nullptr)
{
    // The callback runs when the next dialog with this object name appears. It copies name and the
    // seen pointer, so the PromptSeen must outlive the prompt.
    whenDialogShown(QStringLiteral("GenericInputForm"), [name, seen](QDialog *d) {
        auto *edit = child<QLineEdit>(d, "ValueEdit");
        if (seen)
            *seen = {d->windowTitle(), child<QLabel>(d, "PromptLabel")->text(), edit->text()};
        if (name.isNull()) {
            child<QPushButton>(d, "CancelButton")->click();
        } else {
            edit->setText(name);
            child<QPushButton>(d, "OKButton")->click();
        }
    });
}

void answerEditDialog(std::function<void(QDialog *)> edit)
{
    // Queues edit to run on the next account editor, which is identified by the object name
    // fmHostEdit.
    whenDialogShown(QStringLiteral("fmHostEdit"), std::move(edit));
}

void cancelEditDialog(QString *groupCaption = nullptr)
{
    // Cancels the next account editor. If groupCaption is given, it first receives the editor's
    // GrpInfo title, which names the account being edited.
    answerEditDialog([groupCaption](QDialog *d) {
        if (groupCaption)
            *groupCaption = child<QGroupBox>(d, "GrpInfo")->title();
        d->reject();
    });
}

void showAndActivate(QWidget *dialog)
{
    // Activating the window lets key clicks and the actions' shortcuts reach the dialog.
    dialog->show();
    QApplication::setActiveWindow(dialog);
    QVERIFY(QTest::qWaitForWindowActive(dialog));
}

// Presses key in the dialog's list. The window becomes active again first, as it does when a dialog
// over it closes, so that the dialog's shortcuts apply.
void pressInList(QWidget *dialog, Qt::Key key)
{
    QApplication::setActiveWindow(dialog);
    QVERIFY(QTest::qWaitForWindowActive(dialog));
    QTest::keyClick(listView(dialog), key);
}
} // namespace

class TestFmHost : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    // Path of the account file inside this test's temporary directory. init points the program's
    // account file at it.
    QString m_file;

    // Writes the fixture accounts with the current file header before a dialog is built. The
    // dialog reads the file when it is constructed, as the keyring test shows by counting Accounts
    // right away.
    void writeAccounts(const QList<TPOP3HostInfo> &accounts)
    {
        TXMLFileDocProp file;
        QString error;
        QVERIFY2(SaveAccounts(accounts, file, m_file, CurrentAccountFileHeader(), nullptr, &error), qPrintable(error));
    }

    // A load failure gives an empty list with a warning, so a test that expects accounts fails on
    // its comparison.
    QList<TPOP3HostInfo> readAccounts()
    {
        TXMLFileDocProp file;
        QList<TPOP3HostInfo> accounts;
        if (!LoadAccounts(accounts, file, m_file))
            qWarning("account file not read");
        return accounts;
    }

    // Raw bytes, for files the account loader is expected to reject.
    void writeFile(const QByteArray &content)
    {
        QFile file(m_file);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

private slots:
    void init()
    {
        // Each test gets a fresh empty directory. Replacing the unique_ptr destroys the previous
        // QTemporaryDir, which removes that directory and its files.
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_file = m_dir->filePath(QStringLiteral("pop3.pop3"));
        setAccountFileNameOverride(m_file);
    }

    void cleanup()
    {
        // Drops queued dialog answers that no dialog used, so none of them can answer a dialog in
        // the next test. The override is also cleared, and any modal window still open is closed.
        cancelPendingAnswers();
        setAccountFileNameOverride(QString());
        if (QWidget *stray = QApplication::activeModalWidget())
            stray->close();
    }

    // The keyring fails here (no session bus): the notice beside the settings is the selected
    // account's. The account whose password the keyring was to hold has it asked for at Connect; the
    // one whose password the file holds needs no notice. The edit dialog's text says the same.
    void keyringNoticeFollowsTheSelectedAccount()
    {
        TPOP3HostInfo inFile;
        inFile.Name = QStringLiteral("InFile");
        inFile.HostName = QStringLiteral("pop.example.org");
        inFile.HostPort = 110;
        inFile.UserName = QStringLiteral("ann");
        inFile.Password = QStringLiteral("scrambled");
        TPOP3HostInfo inKeyring = inFile;
        inKeyring.Name = QStringLiteral("InKeyring");
        inKeyring.UserName = QStringLiteral("bob");
        inKeyring.Password = QStringLiteral("kept");
        TXMLFileDocProp file;
        // The last argument chooses which accounts have their password handed to the keyring
        // instead of written into the file, and only InKeyring does.
        QVERIFY(SaveAccounts({inFile, inKeyring}, file, m_file, CurrentAccountFileHeader(), nullptr, nullptr,
                             [](const TPOP3HostInfo &a) { return a.Name == QStringLiteral("InKeyring"); }));

        TfmHostSetup dialog;
        auto *notice = dialog.findChild<QLabel *>(QStringLiteral("LbKeyringNotice"));
        QCOMPARE(dialog.Accounts.size(), 2);
        // The keyring answers (here: fails) while the dialog is open.
        QTRY_COMPARE(dialog.PasswordPlace(dialog.Accounts[1]), TPasswordPlace::KeyringUnreachable);
        QCOMPARE(dialog.PasswordPlace(dialog.Accounts[0]), TPasswordPlace::AccountFile);

        // ShowAccountInfo takes a pointer into Accounts, so the notice is checked as each account
        // in turn becomes the shown one.
        dialog.ShowAccountInfo(&dialog.Accounts[0]);
        QVERIFY(notice->isHidden());
        dialog.ShowAccountInfo(&dialog.Accounts[1]);
        QVERIFY(!notice->isHidden());
        QVERIFY2(notice->text().startsWith(QStringLiteral("The system keyring cannot be reached (")),
                 qPrintable(notice->text()));
        QVERIFY2(notice->text().endsWith(QStringLiteral("The password of this account is asked for at Connect.")),
                 qPrintable(notice->text()));
        dialog.ShowAccountInfo(&dialog.Accounts[0]);
        QVERIFY(notice->isHidden());

        QString shown;
        // InFile was shown last, so the editor opened by ActEditExecute is for it, and its label
        // names the account file.
        whenDialogShown(QStringLiteral("fmHostEdit"), [&shown](QDialog *d) {
            shown = d->findChild<QLabel *>(QStringLiteral("LbPasswordPlace"))->text();
            d->reject();
        });
        dialog.ActEditExecute();
        QCOMPARE(shown, QStringLiteral("in the account file"));
    }

    void formParts()
    {
        TfmHostSetup dialog;
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Host Setup"));
        // At least the designed size, with the minimum equal to the maximum, so the dialog cannot
        // be resized.
        QVERIFY(dialog.width() >= 592 && dialog.height() >= 417);
        QCOMPARE(dialog.minimumSize(), dialog.maximumSize());
        QCOMPARE(child<QGroupBox>(&dialog, "GrpAcounts")->title(), QStringLiteral("POP3 Accounts:"));
        QCOMPARE(child<QGroupBox>(&dialog, "GrpInfo")->title(), QStringLiteral("POP3 Account Settings:"));
        QCOMPARE(listView(&dialog)->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Accounts:"));
        auto *ok = child<QPushButton>(&dialog, "BtnOK");
        QCOMPARE(ok->text(), QStringLiteral("Connect"));
        QVERIFY(ok->isDefault());
        QCOMPARE(child<QPushButton>(&dialog, "BtnCancel")->text(), QStringLiteral("&Cancel"));

        QStringList toolButtons;
        auto *toolBar = child<QToolBar>(&dialog, "ToolBar");
        // widgetForAction returns the widget the toolbar made for each action, so one list checks
        // both the order and the object names.
        for (QAction *a : toolBar->actions())
            toolButtons << toolBar->widgetForAction(a)->objectName();
        QCOMPARE(toolButtons, (QStringList{QStringLiteral("BtnNew"), QStringLiteral("BtnDelete"),
                                           QStringLiteral("ToolButton1"), QStringLiteral("BtnEdit"),
                                           QStringLiteral("BtnRename"), QStringLiteral("BtnSort")}));
        QCOMPARE(child<QToolButton>(&dialog, "BtnRename")->defaultAction(), child<QAction>(&dialog, "ActRename"));
        QCOMPARE(child<QToolButton>(&dialog, "BtnNew")->size(), QSize(24, 24));

        QStringList menuEntries;
        for (QAction *a : child<QMenu>(&dialog, "PopupMenu")->actions())
            menuEntries << a->objectName() + QLatin1Char('=') + a->text();
        // N2 and N1 carry no text, so they appear as N2= and N1=. The part after a tab is the key
        // shown beside the entry.
        QCOMPARE(menuEntries, (QStringList{QStringLiteral("MitNew=New Account"),
                                           QStringLiteral("MitEdit=Edit Account..."), QStringLiteral("N2="),
                                           QStringLiteral("MitRename=Rename Account...\tF2"), QStringLiteral("N1="),
                                           QStringLiteral("MitDelete=Delete Account\tDel")}));
    }

    void actions_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QKeySequence>("shortcut");
        QTest::newRow("new") << "ActNew" << "New Account" << QKeySequence();
        QTest::newRow("edit") << "ActEdit" << "Edit Account..." << QKeySequence();
        QTest::newRow("delete") << "ActDelete" << "Delete Account" << QKeySequence(Qt::Key_Delete);
        QTest::newRow("rename") << "ActRename" << "Rename Account..." << QKeySequence(Qt::Key_F2);
        QTest::newRow("sort") << "ActSort" << "Sort Accounts" << QKeySequence();
    }

    void actions()
    {
        QFETCH(QString, name);
        QFETCH(QString, caption);
        QFETCH(QKeySequence, shortcut);
        TfmHostSetup dialog;
        auto *action = dialog.findChild<QAction *>(name);
        QVERIFY(action);
        QCOMPARE(action->text(), caption);
        // Tool tips repeat the captions, and every action is expected to have an icon.
        QCOMPARE(action->toolTip(), caption);
        QCOMPARE(action->shortcut(), shortcut);
        QVERIFY(!action->icon().isNull());
    }

    void emptyListShowsTheHintAndCreatesTheFile()
    {
        QVERIFY(!QFile::exists(m_file));
        TPOP3HostInfo current;
        QString shown;
        QStringList states;
        bool result = true;
        {
            // The scope ends the dialog's life before the file is checked. Even with no accounts
            // and Cancel pressed, the file exists afterwards and holds an empty list.
            TfmHostSetup dialog;
            // The dialog can only be inspected once Execute shows it modally, so the checks run in
            // this callback, which ends by pressing Cancel.
            whenDialogShown(QStringLiteral("fmHostSetup"), [&](QDialog *d) {
                shown = infoText(d);
                for (const char *name : {"ActNew", "ActEdit", "ActDelete", "ActRename", "ActSort"}) {
                    if (enabled(d, name))
                        states << QLatin1String(name);
                }
                if (child<QPushButton>(d, "BtnOK")->isEnabled())
                    states << QStringLiteral("BtnOK");
                child<QPushButton>(d, "BtnCancel")->click();
            });
            result = dialog.Execute(current);
        }
        QVERIFY(!result);
        QCOMPARE(shown, QStringLiteral("Click on \"Add account\" to create a new account."));
        // With no accounts only New and Sort are enabled, and Connect is disabled too.
        QCOMPARE(states, (QStringList{QStringLiteral("ActNew"), QStringLiteral("ActSort")}));
        QVERIFY(current.Name.isEmpty());
        QVERIFY(QFile::exists(m_file));
        QVERIFY(readAccounts().isEmpty());
    }

    void newAccountsAreNamedUniquely()
    {
        TfmHostSetup dialog;
        showAndActivate(&dialog);
        // Records the object names of the listed dialog types as they appear, so the order and
        // number of prompts can be checked at the end.
        ShownDialogs shown({QStringLiteral("GenericInputForm")});

        PromptSeen prompt;
        answerNamePrompt(QString(), &prompt); // cancelled: the account stays, no edit dialog
        trigger(&dialog, "ActNew");
        QCOMPARE(prompt.caption, QStringLiteral("Add new account info"));
        QCOMPARE(prompt.prompt, QStringLiteral("Enter a name for this account:"));
        QCOMPARE(prompt.initial, QStringLiteral("NewAccount"));
        QCOMPARE(rowTexts(&dialog), QStringList{QStringLiteral("NewAccount")});
        QCOMPARE(selectedRow(&dialog), 0);
        // Defaults of an account made with nothing selected: some host name, port 110, user
        // mailboxname, no password, single session and STARTTLS.
        const TPOP3HostInfo fresh = dialog.Accounts[0];
        QVERIFY(!fresh.HostName.isEmpty());
        QCOMPARE(fresh.HostPort, 110);
        QCOMPARE(fresh.UserName, QStringLiteral("mailboxname"));
        QVERIFY(fresh.Password.isEmpty());
        QVERIFY(fresh.OneSession);
        QCOMPARE(fresh.Security, Pop3Security::StartTls);

        // While an account is selected, the new one copies it without its password.
        dialog.Accounts[0].Password = QStringLiteral("kept only here");
        dialog.Accounts[0].HostName = QStringLiteral("copied.example.org");
        answerNamePrompt(QString(), &prompt);
        trigger(&dialog, "ActNew");
        // The proposed name counts past names already taken: NewAccount exists, so NewAccount (2)
        // is offered.
        QCOMPARE(prompt.initial, QStringLiteral("NewAccount (2)"));
        QCOMPARE(dialog.Accounts[1].HostName, QStringLiteral("copied.example.org"));
        QVERIFY(dialog.Accounts[1].Password.isEmpty());
        QCOMPARE(selectedRow(&dialog), 1);

        // Clearing the selection does not restart the numbering, and (3) follows.
        listView(&dialog)->clearSelection();
        answerNamePrompt(QString(), &prompt);
        trigger(&dialog, "ActNew");
        QCOMPARE(prompt.initial, QStringLiteral("NewAccount (3)"));
        QCOMPARE(rowTexts(&dialog), (QStringList{QStringLiteral("NewAccount"), QStringLiteral("NewAccount (2)"),
                                                 QStringLiteral("NewAccount (3)")}));
        // Three prompts and nothing else, so a cancelled name prompt never opens the editor.
        QCOMPARE(shown.names, QStringList(3, QStringLiteral("GenericInputForm")));
    }

    void confirmedNameOpensTheEditorEvenWhenRefused()
    {
        writeAccounts({makeAccount(QStringLiteral("Home")), makeAccount(QStringLiteral("Work"))});
        TfmHostSetup dialog;
        showAndActivate(&dialog);
        ShownDialogs shown({QStringLiteral("GenericInputForm"), QStringLiteral("MessageDialog"),
                            QStringLiteral("fmHostEdit")});
        QString error, editing;
        // hOME differs from Home only in letter case. The name is refused, the account keeps its
        // proposed name NewAccount, and the editor still opens for it, as the recorded dialog
        // order shows.
        answerNamePrompt(QStringLiteral("hOME"));
        // Presses OK on the next message box and keeps its text in error.
        answerMessage(mrOk, nullptr, &error);
        cancelEditDialog(&editing);
        trigger(&dialog, "ActNew");
        QCOMPARE(shown.names, (QStringList{QStringLiteral("GenericInputForm"), QStringLiteral("MessageDialog"),
                                           QStringLiteral("fmHostEdit")}));
        QCOMPARE(error, QStringLiteral("Account name already exists"));
        QCOMPARE(editing, QStringLiteral("Settings for POP3 account NewAccount:"));
        QCOMPARE(rowTexts(&dialog), (QStringList{QStringLiteral("Home"), QStringLiteral("Work"),
                                                 QStringLiteral("NewAccount")}));
    }

    void renameAccount_data()
    {
        QTest::addColumn<QString>("entered"); // null: the prompt is cancelled
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("refused");
        QTest::addColumn<QString>("info");

        // %1 is the account name. The rest follows from makeAccount: single session and no
        // security.
        const QString workInfo = QStringLiteral("Below are the settings for account:\n%1\n\nHost pop.example.org using "
                                                "port 110\nUser work\nSession Mode: Single Session Mode\nSecurity: None"
                                                "\n\nTo modify the settings shown, click on any of the blue items.");
        QTest::newRow("new name") << "Office" << "Office" << false << workInfo.arg(QStringLiteral("Office"));
        // HOME clashes with Home whatever the case, so Work keeps its name and a message box
        // reports the clash.
        QTest::newRow("another account's name in other case") << "HOME" << "Work" << true
                                                               << workInfo.arg(QStringLiteral("Work"));
        // An account's own name in another case is not a clash, and the new spelling is kept.
        QTest::newRow("own name in other case") << "WORK" << "WORK" << false << workInfo.arg(QStringLiteral("WORK"));
        // An empty name is accepted, and the pane then shows the same hint as an empty list, while
        // the row stays selected.
        QTest::newRow("empty name") << "" << "" << false
                                    << "Click on \"Add account\" to create a new account.";
        QTest::newRow("prompt cancelled") << QString() << "Work" << false << workInfo.arg(QStringLiteral("Work"));
    }

    void renameAccount()
    {
        QFETCH(QString, entered);
        QFETCH(QString, name);
        QFETCH(bool, refused);
        QFETCH(QString, info);
        writeAccounts({makeAccount(QStringLiteral("Home")), makeAccount(QStringLiteral("Work"))});
        {
            // The scope ends the dialog before the file is read, and the renamed name is expected
            // to be stored by then.
            TfmHostSetup dialog;
            showAndActivate(&dialog);
            // Row 1 is Work, the account that every row renames.
            clickRow(&dialog, 1);
            PromptSeen prompt;
            QString error;
            answerNamePrompt(entered, &prompt);
            if (refused)
                answerMessage(mrOk, nullptr, &error);
            trigger(&dialog, "ActRename");
            QCOMPARE(prompt.initial, QStringLiteral("Work"));
            QCOMPARE(error, refused ? QStringLiteral("Account name already exists") : QString());
            QCOMPARE(rowTexts(&dialog), (QStringList{QStringLiteral("Home"), name}));
            QCOMPARE(selectedRow(&dialog), 1);
            QCOMPARE(infoText(&dialog), info);
        }
        QCOMPARE(accountNames(readAccounts()), (QStringList{QStringLiteral("Home"), name}));
    }

    void editFromTheActionAndFromEveryLink()
    {
        writeAccounts({makeAccount(QStringLiteral("Home")), makeAccount(QStringLiteral("Work"))});
        TfmHostSetup dialog;
        showAndActivate(&dialog);
        clickRow(&dialog, 1);

        answerEditDialog([](QDialog *d) {
            child<QLineEdit>(d, "EdHost")->setText(QStringLiteral("mail.work.example"));
            child<QPushButton>(d, "BtnOK")->click();
        });
        trigger(&dialog, "ActEdit");
        QVERIFY(infoText(&dialog).contains(QStringLiteral("Host mail.work.example using port 110")));
        QCOMPARE(dialog.Accounts[1].HostName, QStringLiteral("mail.work.example"));

        auto *label = child<TLinkLabel>(&dialog, "LbInfo");
        // Each of the label's six links is clicked in turn. Every one opens the editor for the
        // selected account and is cancelled there, so the host keeps the value entered through
        // ActEdit.
        QCOMPARE(label->linkCount(), 6);
        for (int link = 0; link < label->linkCount(); ++link) {
            QString editing;
            cancelEditDialog(&editing);
            QTest::mouseClick(label, Qt::LeftButton, {}, label->linkRect(link).center());
            QCOMPARE(editing, QStringLiteral("Settings for POP3 account Work:"));
        }
        QCOMPARE(dialog.Accounts[1].HostName, QStringLiteral("mail.work.example"));
    }

    // A deleted account's cached headers leave the header cache with it.
    void deleteAsksFirst()
    {
        writeAccounts({makeAccount(QStringLiteral("Home")), makeAccount(QStringLiteral("Work")),
                       makeAccount(QStringLiteral("Mail"))});
        // Opens the cache for a user on the fixture host and returns its entry count, or -1 if the
        // cache cannot be opened.
        const auto cachedEntries = [](const QString &user) {
            HeaderCache cache;
            return cache.open(QStringLiteral("pop.example.org"), 110, user) ? cache.count() : -1;
        };
        // Home and Work each get one cached header, so the test can see that only the deleted
        // account's entries go.
        for (const QString &user : {QStringLiteral("home"), QStringLiteral("work")}) {
            HeaderCache cache;
            QVERIFY(cache.open(QStringLiteral("pop.example.org"), 110, user));
            QVERIFY(cache.store({{QStringLiteral("uid-1"), HeaderCacheEntry()}}));
        }
        {
            TfmHostSetup dialog;
            showAndActivate(&dialog);
            clickRow(&dialog, 0);
            QString caption, text;
            // Cancel in the confirmation leaves all three accounts.
            answerMessage(mrCancel, &caption, &text);
            trigger(&dialog, "ActDelete");
            QCOMPARE(caption, QStringLiteral("Confirm"));
            QCOMPARE(text, QStringLiteral("Do you want to delete selected entry?"));
            QCOMPARE(rowTexts(&dialog).size(), 3);

            answerMessage(mrOk);
            // The Delete key in the list reaches the same action through its shortcut, and OK
            // confirms this time.
            pressInList(&dialog, Qt::Key_Delete);
            QCOMPARE(rowTexts(&dialog), (QStringList{QStringLiteral("Work"), QStringLiteral("Mail")}));
            // The text pane never describes a deleted account.
            const int row = selectedRow(&dialog);
            // Either nothing is selected, or the pane describes the row that is now selected.
            QVERIFY(row < 0 || infoText(&dialog).contains(rowTexts(&dialog)[row]));
            QVERIFY(!infoText(&dialog).contains(QStringLiteral("Home")));
        }
        QCOMPARE(accountNames(readAccounts()), (QStringList{QStringLiteral("Work"), QStringLiteral("Mail")}));
        // Home's cache is opened again after the deletion and has no entries, while Work's still
        // holds its one entry.
        QCOMPARE(cachedEntries(QStringLiteral("home")), 0);
        QCOMPARE(cachedEntries(QStringLiteral("work")), 1);
    }

    void sortByCharacterCodeKeepsTheSelection()
    {
        writeAccounts({makeAccount(QStringLiteral("alpha")), makeAccount(QStringLiteral("Mailbox")),
                       makeAccount(QStringLiteral("Beta")), makeAccount(QStringLiteral("Mail"))});
        TfmHostSetup dialog;
        showAndActivate(&dialog);
        clickRow(&dialog, 1);
        trigger(&dialog, "ActSort");
        // Sorting goes by character code, so upper-case names come before lower-case ones: Beta,
        // Mail, Mailbox, alpha. Mailbox, clicked at row 1, moves to row 2 and stays both selected
        // and current.
        QCOMPARE(rowTexts(&dialog), (QStringList{QStringLiteral("Beta"), QStringLiteral("Mail"),
                                                 QStringLiteral("Mailbox"), QStringLiteral("alpha")}));
        QCOMPARE(selectedRow(&dialog), 2);
        QCOMPARE(listView(&dialog)->currentIndex().row(), 2);
        QVERIFY(infoText(&dialog).contains(QStringLiteral("\nMailbox\n")));
    }

    void shortcutsAndContextMenuFollowTheSelection()
    {
        writeAccounts({makeAccount(QStringLiteral("Home"))});
        TfmHostSetup dialog;
        showAndActivate(&dialog);
        auto *menu = child<QMenu>(&dialog, "PopupMenu");
        auto *edit = child<QAction>(menu, "MitEdit");
        auto *add = child<QAction>(menu, "MitNew");

        // The menu's entries are updated as it pops up. Without a selection New is usable and Edit
        // is not.
        menu->popup(dialog.mapToGlobal(QPoint(20, 20)));
        QVERIFY(add->isEnabled());
        QVERIFY(!edit->isEnabled());
        menu->close();

        clickRow(&dialog, 0);
        menu->popup(dialog.mapToGlobal(QPoint(20, 20)));
        QVERIFY(edit->isEnabled());
        menu->close();

        ShownDialogs shown({QStringLiteral("GenericInputForm"), QStringLiteral("MessageDialog"),
                            QStringLiteral("fmHostEdit")});
        // F2, Delete and the menu's Edit each open their own dialog once a row is selected. The
        // recorded names prove that each one reached its action.
        answerNamePrompt(QString());
        pressInList(&dialog, Qt::Key_F2);
        answerMessage(mrCancel);
        pressInList(&dialog, Qt::Key_Delete);
        cancelEditDialog();
        edit->trigger();
        QCOMPARE(shown.names, (QStringList{QStringLiteral("GenericInputForm"), QStringLiteral("MessageDialog"),
                                           QStringLiteral("fmHostEdit")}));
    }

    void cancelStillSavesEveryChange()
    {
        writeAccounts({makeAccount(QStringLiteral("Home")), makeAccount(QStringLiteral("Work"))});
        TPOP3HostInfo current = makeAccount(QStringLiteral("Work"));
        bool result = true;
        {
            TfmHostSetup dialog;
            // Everything runs inside the modal dialog: Home is deleted, Work (now row 0) is
            // selected and copied as Office with a new host and password, the list is sorted, and
            // Escape cancels.
            whenDialogShown(QStringLiteral("fmHostSetup"), [](QDialog *d) {
                clickRow(d, 0);
                answerMessage(mrOk);
                trigger(d, "ActDelete"); // Home
                clickRow(d, 0);
                answerNamePrompt(QStringLiteral("Office"));
                answerEditDialog([](QDialog *e) {
                    child<QLineEdit>(e, "EdHost")->setText(QStringLiteral("pop.office.example"));
                    child<QLineEdit>(e, "EdPassword")->setText(QStringLiteral("office-pw"));
                    child<QPushButton>(e, "BtnOK")->click();
                });
                trigger(d, "ActNew"); // copy of Work
                trigger(d, "ActSort");
                QTest::keyClick(d, Qt::Key_Escape);
            });
            result = dialog.Execute(current);
        }
        // Cancel returns false, yet each change is already saved. Office copied Work's user name
        // and got its own password, while Work keeps pw-Work.
        QVERIFY(!result);
        const QList<TPOP3HostInfo> stored = readAccounts();
        QCOMPARE(accountNames(stored), (QStringList{QStringLiteral("Office"), QStringLiteral("Work")}));
        QCOMPARE(stored[0].HostName, QStringLiteral("pop.office.example"));
        QCOMPARE(stored[0].Password, QStringLiteral("office-pw"));
        QCOMPARE(stored[0].UserName, QStringLiteral("work"));
        QCOMPARE(stored[1].Password, QStringLiteral("pw-Work"));
    }

    void connectReturnsACopyOfTheChosenAccount_data()
    {
        QTest::addColumn<int>("way");
        QTest::newRow("Connect button") << 0;
        QTest::newRow("double click") << 1;
        QTest::newRow("Enter") << 2;
    }

    void connectReturnsACopyOfTheChosenAccount()
    {
        QFETCH(int, way);
        TPOP3HostInfo work = makeAccount(QStringLiteral("Work"), QStringLiteral("pop.work.example"));
        work.HostPort = 995;
        work.OneSession = false;
        work.Security = Pop3Security::ImplicitTls;
        writeAccounts({makeAccount(QStringLiteral("Home")), work});

        TPOP3HostInfo current = makeAccount(QStringLiteral("Home"));
        // A session password set by the caller has to be gone afterwards, because the returned
        // record is the stored account.
        current.SessionPassword = QStringLiteral("typed last time");
        TfmHostSetup dialog;
        whenDialogShown(QStringLiteral("fmHostSetup"), [way](QDialog *d) {
            // way 1 double-clicks the row, which connects by itself. way 0 clicks and then presses
            // Connect, and way 2 clicks and then presses Return in the list.
            clickRow(d, 1, way == 1);
            if (way == 0)
                child<QPushButton>(d, "BtnOK")->click();
            else if (way == 2)
                QTest::keyClick(listView(d), Qt::Key_Return);
            // A dialog still visible here was not closed by the action. It is rejected so that
            // Execute returns and the failure is reported.
            if (d->isVisible()) {
                d->reject();
                QFAIL("the dialog did not close");
            }
        });
        QVERIFY(dialog.Execute(current));
        QCOMPARE(current.Name, QStringLiteral("Work"));
        QCOMPARE(current.HostName, QStringLiteral("pop.work.example"));
        QCOMPARE(current.HostPort, 995);
        QCOMPARE(current.UserName, QStringLiteral("work"));
        QCOMPARE(current.Password, QStringLiteral("pw-Work"));
        QVERIFY(!current.OneSession);
        QCOMPARE(current.Security, Pop3Security::ImplicitTls);
        QVERIFY(current.SessionPassword.isEmpty());
        // A copy: changing it leaves the dialog's record alone.
        current.HostName = QStringLiteral("changed");
        QCOMPARE(dialog.Accounts[1].HostName, QStringLiteral("pop.work.example"));
    }

    void enterOnTheFocusedCancelButtonCancels()
    {
        writeAccounts({makeAccount(QStringLiteral("Home"))});
        TPOP3HostInfo current = makeAccount(QStringLiteral("Home"));
        TfmHostSetup dialog;
        whenDialogShown(QStringLiteral("fmHostSetup"), [](QDialog *d) {
            clickRow(d, 0);
            auto *cancel = child<QPushButton>(d, "BtnCancel");
            // Connect is the default button, so Return would connect. With the focus on Cancel,
            // Return presses Cancel instead.
            cancel->setFocus();
            QTest::keyClick(cancel, Qt::Key_Return);
            if (d->isVisible()) {
                d->reject();
                QFAIL("the dialog did not close");
            }
        });
        QVERIFY(!dialog.Execute(current));
    }

    void currentAccountIsShownAndSelected_data()
    {
        QTest::addColumn<QString>("currentName");
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("shownHost");
        QTest::addColumn<QString>("nameAfterCancel");
        QTest::addColumn<QString>("hostAfterCancel");

        // The caller's record is shown as the list holds it when the name is found, else as the caller holds it.
        QTest::newRow("name in the list, other case") << "WORK" << 1 << "pop.work.example" << "WORK" << "stale.example";
        // With no name the first account is selected and, even on Cancel, copied into the caller's
        // record.
        QTest::newRow("no name takes the first account")
            << "" << 0 << "pop.home.example" << "Home" << "pop.home.example";
        // An unknown name selects nothing and disables Connect, while the pane still describes the
        // caller's record with its stale host.
        QTest::newRow("name not in the list") << "Gone" << -1 << "stale.example" << "Gone" << "stale.example";
    }

    void currentAccountIsShownAndSelected()
    {
        QFETCH(QString, currentName);
        QFETCH(int, row);
        QFETCH(QString, shownHost);
        QFETCH(QString, nameAfterCancel);
        QFETCH(QString, hostAfterCancel);
        writeAccounts({makeAccount(QStringLiteral("Home"), QStringLiteral("pop.home.example")),
                       makeAccount(QStringLiteral("Work"), QStringLiteral("pop.work.example"))});
        TPOP3HostInfo current = makeAccount(currentName, QStringLiteral("stale.example"));
        TfmHostSetup dialog;
        // -2 is outside what selectedRow returns, so a callback that never ran cannot pass for
        // either result.
        int selected = -2;
        QString shown;
        bool connectEnabled = false;
        whenDialogShown(QStringLiteral("fmHostSetup"), [&](QDialog *d) {
            selected = selectedRow(d);
            shown = infoText(d);
            connectEnabled = child<QPushButton>(d, "BtnOK")->isEnabled();
            child<QPushButton>(d, "BtnCancel")->click();
        });
        QVERIFY(!dialog.Execute(current));
        QCOMPARE(selected, row);
        QVERIFY2(shown.contains(QStringLiteral("Host %1 using port").arg(shownHost)), qPrintable(shown));
        QCOMPARE(connectEnabled, row >= 0);
        QCOMPARE(current.Name, nameAfterCancel);
        QCOMPARE(current.HostName, hostAfterCancel);
    }

    void securityIsEditedShownAndStored()
    {
        writeAccounts({makeAccount(QStringLiteral("Home"))});
        {
            TfmHostSetup dialog;
            showAndActivate(&dialog);
            clickRow(&dialog, 0);
            QVERIFY(infoText(&dialog).contains(QStringLiteral("\nSecurity: None\n")));
            QString offered;
            answerEditDialog([&offered](QDialog *d) {
                auto *security = child<QComboBox>(d, "CobSecurity");
                offered = security->currentText();
                // Choosing SSL/TLS also moves the port to 995, as both the pane and the stored
                // record show afterwards.
                security->setCurrentIndex(security->findText(QStringLiteral("SSL/TLS")));
                child<QPushButton>(d, "BtnOK")->click();
            });
            trigger(&dialog, "ActEdit");
            QCOMPARE(offered, QStringLiteral("None"));
            QVERIFY(infoText(&dialog).contains(QStringLiteral("\nSecurity: SSL/TLS\n")));
            QVERIFY(infoText(&dialog).contains(QStringLiteral("using port 995")));
        }
        const QList<TPOP3HostInfo> stored = readAccounts();
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored[0].Security, Pop3Security::ImplicitTls);
        QCOMPARE(stored[0].HostPort, 995);
    }

    void accountTextsAreShownLiterally()
    {
        // The name, host and user contain markup, an entity and %2. Each is expected to appear as
        // typed: not drawn as HTML, not decoded, and not filled in as an argument.
        TPOP3HostInfo odd = makeAccount(QStringLiteral("<b>Boss</b> & <Link>x</Link> %2"));
        odd.HostName = QStringLiteral("h<br>x");
        odd.UserName = QStringLiteral("&lt;u&gt;");
        odd.Password = QStringLiteral("pw");
        odd.OneSession = false;
        writeAccounts({odd});
        TfmHostSetup dialog;
        showAndActivate(&dialog);
        clickRow(&dialog, 0);
        QCOMPARE(infoText(&dialog),
                 QStringLiteral("Below are the settings for account:\n<b>Boss</b> & <Link>x</Link> %2\n\n"
                                "Host h<br>x using port 110\nUser &lt;u&gt;\nSession Mode: Multi Session Mode\n"
                                "Security: None\n\nTo modify the settings shown, click on any of the blue items."));
        // The markup in the account's texts adds no links beyond the usual six.
        QCOMPARE(child<TLinkLabel>(&dialog, "LbInfo")->linkCount(), 6);
        QCOMPARE(rowTexts(&dialog), QStringList{odd.Name});
    }

    void unreadableFileIsReportedAndKept_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("loadMessage"); // %1: the file

        // A well-formed file of a newer version, which the loader refuses with a version-mismatch
        // message.
        QTest::newRow("another version")
            << QByteArrayLiteral("<?xml version=\"1.0\"?><Korvex_XML><DocumentProperties><Title>Korvex Pop3 Setup"
                                 "</Title><Version>02.00</Version></DocumentProperties><Korvex_Pop3_Setup>"
                                 "<Account Name=\"Future\"/></Korvex_Pop3_Setup></Korvex_XML>")
            << "Version mismatch for \"%1\"\nKorvex Pop3 Setup: version expected 01.00, found 02.00";
        // Broken XML gets no load message, only the notice that comes with saving.
        QTest::newRow("not well-formed") << QByteArrayLiteral("<Korvex_XML><DocumentProperties>") << QString();
    }

    void unreadableFileIsReportedAndKept()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, loadMessage);
        writeFile(content);
        QString loadCaption, loaded, keptCaption, kept;
        {
            // Any load message appears while the dialog is being built, so its answer has to be
            // queued before construction.
            if (!loadMessage.isEmpty())
                answerMessage(mrOk, &loadCaption, &loaded);
            TfmHostSetup dialog;
            QVERIFY(dialog.Accounts.isEmpty());
            // Waits for the load message box to close before the accounts are changed.
            QTRY_VERIFY(!QApplication::activeModalWidget());
            dialog.Accounts.append(makeAccount(QStringLiteral("Fresh")));
            // The dialog saves as it is destroyed at the end of the scope. The unreadable file is
            // kept as .bak, and an Information box names both files.
            answerMessage(mrOk, &keptCaption, &kept);
        }
        if (!loadMessage.isEmpty()) {
            QCOMPARE(loadCaption, QStringLiteral("Error"));
            QCOMPARE(loaded, loadMessage.arg(m_file));
        }
        QCOMPARE(keptCaption, QStringLiteral("Information"));
        const QString keptFile = m_file + QStringLiteral(".bak");
        QCOMPARE(kept, QStringLiteral("The file %1 could not be read as an account file. It was kept as %2; the "
                                      "accounts were saved to a new file.")
                           .arg(m_file, keptFile));
        QFile old(keptFile);
        QVERIFY(old.open(QIODevice::ReadOnly));
        // The kept file holds the original bytes unchanged, and the new file holds only the
        // account added afterwards.
        QCOMPARE(old.readAll(), content);
        QCOMPARE(accountNames(readAccounts()), QStringList{QStringLiteral("Fresh")});
    }

    void failedSaveIsReported()
    {
        // The directory missing is never created, so the save that runs when the dialog is
        // destroyed cannot write the file.
        const QString unreachable = m_dir->filePath(QStringLiteral("missing/pop3.pop3"));
        setAccountFileNameOverride(unreachable);
        QString caption, text;
        {
            TfmHostSetup dialog;
            dialog.Accounts.append(makeAccount(QStringLiteral("Home")));
            // Queued before the scope ends, because the dialog saves and reports the error while
            // it is destroyed.
            answerMessage(mrOk, &caption, &text);
        }
        QCOMPARE(caption, QStringLiteral("Error"));
        QVERIFY2(text.startsWith(QStringLiteral("The accounts could not be saved to %1: ").arg(unreachable)),
                 qPrintable(text));
    }
};

QTEST_MAIN(TestFmHost)
#include "tst_fmhost.moc"
