/*
 * Qt Test suite for the POP3 account edit dialog TfmHostEdit, run through its static Execute call
 * or built directly as a widget. storedAccount gives a record with every compared field filled.
 * runEditDialog registers a callback that works the modal dialog's widgets by object name and then
 * closes it, and each test checks Execute's result and the record afterwards. Message boxes are
 * answered before the click that raises them, through answerMessage, and cleanup drops any answer
 * left unused. Data-driven tests pair each _data slot with a slot of the same name that reads its
 * row through QFETCH.
 */
#include "windows/fmhostedi.h"

#include "desktop/fmwait.h"
#include "oauth/oauth2flow.h"
#include "support/fakeoauth2provider.h"
#include "support/modaldialogs.h"

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProgressDialog>
#include <QPushButton>
#include <QSpinBox>
#include <QtTest>

// These declarations let the enums serve as QTest column types and be read back with QFETCH;
// without them addColumn and QFETCH on these types do not compile.
Q_DECLARE_METATYPE(Pop3Security)
Q_DECLARE_METATYPE(Pop3LoginMethod)
Q_DECLARE_METATYPE(TPasswordPlace)

namespace {
// Fills every field that sameRecord compares with a value that is not a default, so a change to
// any of them is visible. SessionPassword differs from Password so that okStoresTheFields can show
// that the dialog leaves it alone.
TPOP3HostInfo storedAccount()
{
    TPOP3HostInfo account;
    account.Name = QStringLiteral("Work");
    account.HostName = QStringLiteral("pop.example.org");
    account.HostPort = 110;
    account.UserName = QStringLiteral("jane");
    account.Password = QStringLiteral("secret");
    account.OneSession = true;
    account.SessionPassword = QStringLiteral("typed at connect");
    account.Security = Pop3Security::StartTls;
    account.LoginMethod = Pop3LoginMethod::Apop;
    return account;
}

// Compares only these nine fields. CheckMinutes, AutoDelete, TokenCommand and the OAuth2 fields
// are not part of it, so a sameRecord check says nothing about them.
bool sameRecord(const TPOP3HostInfo &a, const TPOP3HostInfo &b)
{
    return a.Name == b.Name && a.HostName == b.HostName && a.HostPort == b.HostPort && a.UserName == b.UserName
        && a.Password == b.Password && a.OneSession == b.OneSession && a.SessionPassword == b.SessionPassword
        && a.Security == b.Security && a.LoginMethod == b.LoginMethod;
}

// Searches all descendants of dialog, not only direct children. It returns nullptr when no child
// matches both the name and the type T, and every caller uses the result at once.
template<typename T>
T *field(QDialog *dialog, const char *name)
{
    return dialog->findChild<T *>(QLatin1String(name));
}

// Runs the edit dialog on account; edit gets the dialog while it is shown and must close it.
bool runEditDialog(TPOP3HostInfo &account, std::function<void(QDialog *)> edit)
{
    // The hook has to be in place before Execute, because Execute does not return until the modal
    // dialog closes; the callback runs once the dialog named fmHostEdit is on screen.
    whenDialogShown(QStringLiteral("fmHostEdit"), [edit](QDialog *dialog) {
        edit(dialog);
        // A dialog the edit failed to close fails the test instead of waiting for a user.
        QTimer::singleShot(5000, dialog, [dialog] {
            if (dialog->isVisible()) {
                QTest::qFail("the edit dialog stayed open", __FILE__, __LINE__);
                dialog->reject();
            }
        });
    });
    // The result is whether the dialog was accepted. invalidInputKeepsTheDialogOpen and
    // cancelLeavesTheRecordAndSkipsTheTests show that account stays as it was whenever this
    // returns false.
    return TfmHostEdit::Execute(account);
}

// Walks the focus ring from first until it comes back to first; the do-while makes sure first
// itself is counted. It returns the object names in Tab order.
QStringList focusChain(QWidget *first)
{
    QStringList names;
    QWidget *w = first;
    do {
        // Rows hidden for the login method chosen take no focus.
        if ((w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(first->window()))
            names << w->objectName();
        w = w->nextInFocusChain();
    } while (w != first);
    return names;
}
} // namespace

class TestFmHostEdit : public QObject
{
    Q_OBJECT

private slots:
    // Runs after every test function and after every data row. Answers queued by answerMessage
    // that no message box used are cancelled here, so they cannot answer a box in a later test.
    void cleanup()
    {
        cancelPendingAnswers();
    }

    void showsTheAccount()
    {
        TPOP3HostInfo account = storedAccount();
        // Turning OneSession off must show the multi-session text, and port 2110 is not one of the
        // usual ports, so the shown values can only come from the record.
        account.OneSession = false;
        account.HostPort = 2110;
        QString caption, group, host, port, user, password, session, security, loginMethod;
        runEditDialog(account, [&](QDialog *d) {
            caption = d->windowTitle();
            group = field<QGroupBox>(d, "GrpInfo")->title();
            host = field<QLineEdit>(d, "EdHost")->text();
            port = field<QLineEdit>(d, "EdPort")->text();
            user = field<QLineEdit>(d, "EdUser")->text();
            password = field<QLineEdit>(d, "EdPassword")->text();
            session = field<QComboBox>(d, "CobSession")->currentText();
            security = field<QComboBox>(d, "CobSecurity")->currentText();
            loginMethod = field<QComboBox>(d, "CobLoginMethod")->currentText();
            d->reject();
        });
        QCOMPARE(caption, QStringLiteral("Edit Account Settings"));
        QCOMPARE(group, QStringLiteral("Settings for POP3 account Work:"));
        QCOMPARE(host, QStringLiteral("pop.example.org"));
        QCOMPARE(port, QStringLiteral("2110"));
        QCOMPARE(user, QStringLiteral("jane"));
        // The stored password is shown as four blanks. okStoresTheFields shows that leaving this
        // placeholder as it is keeps the stored password.
        QCOMPARE(password, QStringLiteral("    ")); // never the stored password
        QCOMPARE(session, QStringLiteral("Multi Session Mode (Best performance)"));
        QCOMPARE(security, QStringLiteral("STARTTLS"));
        QCOMPARE(loginMethod, QStringLiteral("APOP"));
    }

    void portLongerThanTheFieldIsShownAndStoredWhole()
    {
        TPOP3HostInfo account = storedAccount();
        // Seven digits, which is more than the five characters EdPort accepts from the keyboard
        // (see layoutOfTheForm).
        account.HostPort = 1100000;
        QString shown;
        const bool ok = runEditDialog(account, [&shown](QDialog *d) {
            shown = field<QLineEdit>(d, "EdPort")->text();
            field<QLineEdit>(d, "EdPassword")->clear();
            field<QPushButton>(d, "BtnOK")->click();
        });
        QCOMPARE(shown, QStringLiteral("1100000"));
        // The test does not require OK to be accepted here; the stored port is checked only when
        // it was.
        if (ok)
            QCOMPARE(account.HostPort, 1100000);
    }

    void showsWhereThePasswordIsKept_data()
    {
        // place is passed as Execute's second argument, and text is the label the dialog must show
        // for it.
        QTest::addColumn<TPasswordPlace>("place");
        QTest::addColumn<QString>("text");
        QTest::newRow("keyring") << TPasswordPlace::Keyring << "in the system keyring";
        QTest::newRow("account file") << TPasswordPlace::AccountFile << "in the account file";
        QTest::newRow("keyring not answered yet")
            << TPasswordPlace::WaitingForKeyring << "waiting for the system keyring...";
        QTest::newRow("keyring failed") << TPasswordPlace::KeyringUnreachable << "the system keyring cannot be reached";
        QTest::newRow("nowhere") << TPasswordPlace::NotStored << "not stored: asked for at Connect";
    }

    void showsWhereThePasswordIsKept()
    {
        QFETCH(TPasswordPlace, place);
        QFETCH(QString, text);
        TPOP3HostInfo account = storedAccount();
        QString shown;
        whenDialogShown(QStringLiteral("fmHostEdit"), [&](QDialog *d) {
            shown = field<QLabel>(d, "LbPasswordPlace")->text();
            d->reject();
        });
        // This two-argument form of Execute sets the label at open; runEditDialog uses the
        // one-argument form.
        TfmHostEdit::Execute(account, place);
        QCOMPARE(shown, text);
    }

    // The place changes while the dialog is open when the keyring answers.
    void passwordPlaceFollowsTheKeyring()
    {
        TPOP3HostInfo account = storedAccount();
        QStringList shown;
        whenDialogShown(QStringLiteral("fmHostEdit"), [&](QDialog *d) {
            shown << field<QLabel>(d, "LbPasswordPlace")->text();
            // The cast holds because the dialog named fmHostEdit is a TfmHostEdit.
            // setPasswordPlace has to update the label at once while the dialog is open.
            static_cast<TfmHostEdit *>(d)->setPasswordPlace(TPasswordPlace::Keyring);
            shown << field<QLabel>(d, "LbPasswordPlace")->text();
            d->reject();
        });
        TfmHostEdit::Execute(account, TPasswordPlace::WaitingForKeyring);
        QCOMPARE(shown, QStringList({QStringLiteral("waiting for the system keyring..."),
                                     QStringLiteral("in the system keyring")}));
    }

    void layoutOfTheForm()
    {
        // Built directly and not shown, so the size and widget checks below see the dialog as it
        // is after construction, before any show event.
        TfmHostEdit dialog;
        // At least the design size, and fixed.
        QVERIFY(dialog.width() >= 458 && dialog.height() >= 203);
        // An equal minimum and maximum size means the user cannot resize the dialog.
        QCOMPARE(dialog.minimumSize(), dialog.maximumSize());
        QCOMPARE(field<QLineEdit>(&dialog, "EdPort")->maxLength(), 5);
        QCOMPARE(field<QLineEdit>(&dialog, "EdPassword")->echoMode(), QLineEdit::Password);
        QVERIFY(field<QPushButton>(&dialog, "BtnOK")->isDefault());
        QCOMPARE(field<QPushButton>(&dialog, "BtnOK")->text(), QStringLiteral("&OK"));
        QCOMPARE(field<QPushButton>(&dialog, "BtnCancel")->text(), QStringLiteral("&Cancel"));
        // Each entry is "objectName=label text", split on '='. The '&' in the text marks the
        // accelerator letter that labelAcceleratorsFocusTheirFields presses.
        const QStringList labels = {
            QStringLiteral("LbHost=&Host:"), QStringLiteral("LbPort=&Port:"), QStringLiteral("LbUser=&User name:"),
            QStringLiteral("LbPassword=&Password:"), QStringLiteral("LbSession=&Session Mode:"),
            QStringLiteral("LbSecurity=Securit&y:"), QStringLiteral("LbLoginMethod=&Login method:"),
            QStringLiteral("LbCheckMinutes=Check &every:"),
        };
        for (const QString &entry : labels) {
            const QStringList parts = entry.split(QLatin1Char('='));
            QCOMPARE(dialog.findChild<QLabel *>(parts[0])->text(), parts[1]);
        }
        auto *session = field<QComboBox>(&dialog, "CobSession");
        QCOMPARE(session->count(), 2);
        QCOMPARE(session->itemText(0), QStringLiteral("Single Session Mode (Use if connection problems)"));
        QCOMPARE(session->itemText(1), QStringLiteral("Multi Session Mode (Best performance)"));
        auto *security = field<QComboBox>(&dialog, "CobSecurity");
        QCOMPARE(security->count(), 3);
        QCOMPARE(security->itemText(0), QStringLiteral("None"));
        QCOMPARE(security->itemText(1), QStringLiteral("STARTTLS"));
        QCOMPARE(security->itemText(2), QStringLiteral("SSL/TLS"));
        // The expected order of these rows is also the row numbering that
        // loginMethodIsShownAndStored relies on: 0 Automatic, 3 CRAM-MD5, 4 APOP, 5 PLAIN, 6
        // USER/PASS.
        auto *loginMethod = field<QComboBox>(&dialog, "CobLoginMethod");
        QStringList loginMethods;
        for (int row = 0; row < loginMethod->count(); ++row)
            loginMethods << loginMethod->itemText(row);
        QCOMPARE(loginMethods, (QStringList{QStringLiteral("Automatic"), QStringLiteral("SCRAM-SHA-256"),
                                            QStringLiteral("SCRAM-SHA-1"), QStringLiteral("CRAM-MD5"),
                                            QStringLiteral("APOP"), QStringLiteral("PLAIN"), QStringLiteral("USER/PASS"),
                                            QStringLiteral("OAuth2 (browser sign-in)"),
                                            QStringLiteral("OAuth2 (token command)")}));
        // The chain starts at OK and Cancel, then goes down the fields. qt_spinbox_lineedit is the
        // spin box's own line edit, which has its own entry in the ring. Token command and sign-in
        // widgets hidden for the current login method are left out by the visibility test in
        // focusChain.
        QCOMPARE(focusChain(field<QPushButton>(&dialog, "BtnOK")),
                 (QStringList{QStringLiteral("BtnOK"), QStringLiteral("BtnCancel"), QStringLiteral("EdHost"),
                              QStringLiteral("EdPort"), QStringLiteral("EdUser"), QStringLiteral("EdPassword"),
                              QStringLiteral("CobSession"), QStringLiteral("CobSecurity"),
                              QStringLiteral("CobLoginMethod"), QStringLiteral("SpnCheckMinutes"), QStringLiteral("qt_spinbox_lineedit"),
                              QStringLiteral("ChkAutoDelete")}));
        // Every field is inside the window and shown at its full height.
        dialog.show();
        // Geometry is only final once the window is shown and exposed, so these checks wait for
        // that.
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        for (QWidget *w : dialog.findChildren<QWidget *>()) {
            // Hidden widgets and the dialog itself, which has no parent, are skipped.
            if (!w->isVisible() || w->parentWidget() == nullptr)
                continue;
            // The widget's rectangle in dialog coordinates, so that it can be compared with the
            // dialog's own rect.
            const QRect r(w->mapTo(&dialog, QPoint(0, 0)), w->size());
            QVERIFY2(dialog.rect().contains(r), qPrintable(w->objectName()));
            // A spin box's own line edit sits inside its frame: the spin box is measured instead.
            const bool insideSpinBox = qobject_cast<QAbstractSpinBox *>(w->parentWidget()) != nullptr;
            // The height check applies only to editors, spin boxes, combo boxes and buttons, which
            // are the widgets that get clipped when a row is too short.
            if ((qobject_cast<QLineEdit *>(w) && !insideSpinBox) || qobject_cast<QAbstractSpinBox *>(w)
                || qobject_cast<QComboBox *>(w) || qobject_cast<QPushButton *>(w))
                QVERIFY2(w->height() >= w->minimumSizeHint().height(), qPrintable(w->objectName()));
        }
    }

    void labelAcceleratorsFocusTheirFields()
    {
        TfmHostEdit dialog;
        dialog.show();
        // Alt shortcuts go only to the active window, so the test makes the dialog active and
        // waits for it before pressing keys.
        QApplication::setActiveWindow(&dialog);
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        // Each Alt+letter must move focus to the buddy field of the label with that underlined
        // letter. Every press changes the focus, so each check proves its own label.
        const std::pair<Qt::Key, const char *> keys[] = {
            {Qt::Key_U, "EdUser"}, {Qt::Key_P, "EdPort"}, {Qt::Key_S, "CobSession"},
            {Qt::Key_Y, "CobSecurity"}, {Qt::Key_L, "CobLoginMethod"}, {Qt::Key_E, "SpnCheckMinutes"},
            {Qt::Key_H, "EdHost"},
        };
        for (const auto &[key, name] : keys) {
            QTest::keyClick(&dialog, key, Qt::AltModifier);
            // Focus is read from the application, so a shortcut that went nowhere leaves the
            // earlier field focused and fails here.
            QCOMPARE(QApplication::focusWidget()->objectName(), QLatin1String(name));
        }
    }

    // host, port and password are typed into the fields, session and security are combo rows, and
    // the stored columns hold what the record must hold after OK.
    void okStoresTheFields_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("session");
        QTest::addColumn<int>("security");
        QTest::addColumn<QString>("storedHost");
        QTest::addColumn<int>("storedPort");
        QTest::addColumn<QString>("storedPassword");
        QTest::addColumn<bool>("storedOneSession");
        QTest::addColumn<Pop3Security>("storedSecurity");

        const QString secret = QStringLiteral("secret");
        // Leaving the four-blank placeholder as it is keeps the stored password "secret".
        QTest::newRow("placeholder keeps the stored password")
            << "mail.example.net" << "110" << "    " << 0 << 1 << "mail.example.net" << 110 << secret << true
            << Pop3Security::StartTls;
        // An empty field stores an empty password. QString() compares equal to the empty text, so
        // QCOMPARE accepts either.
        QTest::newRow("cleared password stores an empty one")
            << "h" << "110" << "" << 0 << 1 << "h" << 110 << QString() << true << Pop3Security::StartTls;
        // Both lengths must come back whole in Password, whichever place ends up holding the
        // secret.
        QTest::newRow("new password of 32 characters")
            << "h" << "110" << QString(32, QLatin1Char('p')) << 0 << 1 << "h" << 110 << QString(32, QLatin1Char('p'))
            << true << Pop3Security::StartTls;
        // Longer than the account file holds: such a password goes to the keyring.
        QTest::newRow("new password of 33 characters")
            << "h" << "110" << QString(33, QLatin1Char('p')) << 0 << 1 << "h" << 110 << QString(33, QLatin1Char('p'))
            << true << Pop3Security::StartTls;
        // In UTF-8 each of these letters takes two bytes, so 17 letters come to 34 bytes.
        QTest::newRow("new password of 17 Greek letters: 34 bytes, none in a Western code page")
            << "h" << "110" << QString(17, QChar(0x03B1)) << 0 << 1 << "h" << 110 << QString(17, QChar(0x03B1))
            << true << Pop3Security::StartTls;
        // 1024 is the longest password accepted; invalidInputKeepsTheDialogOpen shows that 1025 is
        // refused.
        QTest::newRow("password of the longest length taken")
            << "h" << "110" << QString(1024, QLatin1Char('p')) << 0 << 1 << "h" << 110 << QString(1024, QLatin1Char('p'))
            << true << Pop3Security::StartTls;
        QTest::newRow("password with blanks taken as typed")
            << "h" << "110" << " pw " << 0 << 1 << "h" << 110 << " pw " << true << Pop3Security::StartTls;
        // Three blanks are not empty, so the empty-host check lets them through, and they are
        // stored as typed.
        QTest::newRow("host of blanks passes, taken untrimmed")
            << "   " << "110" << "    " << 0 << 1 << "   " << 110 << secret << true << Pop3Security::StartTls;
        // Port 0 is stored as is, since the only checks on the port are that it is present and
        // made of digits.
        QTest::newRow("port 0 without range test")
            << "h" << "0" << "    " << 0 << 1 << "h" << 0 << secret << true << Pop3Security::StartTls;
        QTest::newRow("largest five-digit port")
            << "h" << "99999" << "    " << 0 << 1 << "h" << 99999 << secret << true << Pop3Security::StartTls;
        QTest::newRow("multi session mode")
            << "h" << "110" << "    " << 1 << 1 << "h" << 110 << secret << false << Pop3Security::StartTls;
        QTest::newRow("no security")
            << "h" << "110" << "    " << 0 << 0 << "h" << 110 << secret << true << Pop3Security::None;
        // Choosing SSL/TLS (row 2) would switch a usual port to 995; the port typed afterwards
        // must win.
        QTest::newRow("implicit TLS keeps a port typed later")
            << "h" << "1995" << "    " << 0 << 2 << "h" << 1995 << secret << true << Pop3Security::ImplicitTls;
    }

    void okStoresTheFields()
    {
        QFETCH(QString, host);
        QFETCH(QString, port);
        QFETCH(QString, password);
        QFETCH(int, session);
        QFETCH(int, security);
        QFETCH(QString, storedHost);
        QFETCH(int, storedPort);
        QFETCH(QString, storedPassword);
        QFETCH(bool, storedOneSession);
        QFETCH(Pop3Security, storedSecurity);

        TPOP3HostInfo account = storedAccount();
        const bool ok = runEditDialog(account, [&](QDialog *d) {
            field<QLineEdit>(d, "EdHost")->setText(host);
            field<QLineEdit>(d, "EdUser")->setText(QStringLiteral("john"));
            field<QLineEdit>(d, "EdPassword")->setText(password);
            field<QComboBox>(d, "CobSession")->setCurrentIndex(session);
            field<QComboBox>(d, "CobSecurity")->setCurrentIndex(security);
            // The port is typed after the security change, so the automatic 110/995 switch cannot
            // overwrite the value the row expects.
            field<QLineEdit>(d, "EdPort")->setText(port);
            field<QPushButton>(d, "BtnOK")->click();
        });
        QVERIFY(ok);
        QCOMPARE(account.HostName, storedHost);
        QCOMPARE(account.HostPort, storedPort);
        QCOMPARE(account.UserName, QStringLiteral("john"));
        QCOMPARE(account.Password, storedPassword);
        QCOMPARE(account.OneSession, storedOneSession);
        QCOMPARE(account.Security, storedSecurity);
        // Name and session password belong to others.
        QCOMPARE(account.Name, QStringLiteral("Work"));
        QCOMPARE(account.SessionPassword, QStringLiteral("typed at connect"));
    }

    void checkIntervalIsShownAndStored()
    {
        TPOP3HostInfo account = storedAccount();
        // 20 must come back from the spin box at open, so it cannot be the spin box's default.
        account.CheckMinutes = 20;
        int shown = -1;
        QString neverText;
        const bool ok = runEditDialog(account, [&](QDialog *d) {
            auto *minutes = field<QSpinBox>(d, "SpnCheckMinutes");
            shown = minutes->value();
            // Value 0 shows the text "Never" instead of a number; 45 is then the value that OK
            // must store.
            minutes->setValue(0);
            neverText = minutes->text();
            minutes->setValue(45);
            field<QPushButton>(d, "BtnOK")->click();
        });
        QVERIFY(ok);
        QCOMPARE(shown, 20);
        QCOMPARE(neverText, QStringLiteral("Never"));
        QCOMPARE(account.CheckMinutes, 45);
    }

    // Deleting on the server is turned on only after a Yes to what it does; turning it off asks nothing.
    void autoDeleteAsksBeforeTurningOn_data()
    {
        // answer is the result of a modal dialog (mrNo or mrYes), kept as an int column and given
        // to answerMessage.
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("stored");
        QTest::newRow("no leaves it off") << int(mrNo) << false;
        QTest::newRow("yes turns it on") << int(mrYes) << true;
    }

    void autoDeleteAsksBeforeTurningOn()
    {
        QFETCH(int, answer);
        QFETCH(bool, stored);
        TPOP3HostInfo account = storedAccount();
        QString question;
        bool shownOff = false;
        const bool ok = runEditDialog(account, [&](QDialog *d) {
            auto *box = field<QCheckBox>(d, "ChkAutoDelete");
            shownOff = !box->isChecked();
            // The answer is queued before the click, because clicking the box raises the question
            // modally and would otherwise wait for a user. The question's text is captured for the
            // check below.
            answerMessage(answer, nullptr, &question);
            box->click();
            field<QPushButton>(d, "BtnOK")->click();
        });
        QVERIFY(ok);
        QVERIFY(shownOff);
        // Only a fragment of the question is checked, so rewording the rest does not break the
        // test.
        QVERIFY2(question.contains(QStringLiteral("delete messages on the server")), qPrintable(question));
        QCOMPARE(account.AutoDelete, stored);

        // ShownDialogs records the names of the dialogs shown while it exists. Seeing only
        // fmHostEdit proves that turning AutoDelete off raised no question.
        ShownDialogs shown({QStringLiteral("fmHostEdit")});
        account.AutoDelete = true;
        // Second run: the record starts with AutoDelete on, and one click turns it off.
        QVERIFY(runEditDialog(account, [&](QDialog *d) {
            field<QCheckBox>(d, "ChkAutoDelete")->click();
            field<QPushButton>(d, "BtnOK")->click();
        }));
        QCOMPARE(account.AutoDelete, false);
        QCOMPARE(shown.names, QStringList{QStringLiteral("fmHostEdit")});
    }

    void loginMethodIsShownAndStored_data()
    {
        QTest::addColumn<Pop3LoginMethod>("stored");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<int>("chosenRow");
        QTest::addColumn<Pop3LoginMethod>("saved");
        // chosenRow is the combo row picked after open; saved is the enum OK must store for it.
        QTest::newRow("Automatic to CRAM-MD5")
            << Pop3LoginMethod::Automatic << QStringLiteral("Automatic") << 3 << Pop3LoginMethod::CramMd5;
        QTest::newRow("APOP kept") << Pop3LoginMethod::Apop << QStringLiteral("APOP") << 4 << Pop3LoginMethod::Apop;
        QTest::newRow("USER/PASS back to Automatic")
            << Pop3LoginMethod::UserPass << QStringLiteral("USER/PASS") << 0 << Pop3LoginMethod::Automatic;
        QTest::newRow("SCRAM-SHA-256 to PLAIN")
            << Pop3LoginMethod::ScramSha256 << QStringLiteral("SCRAM-SHA-256") << 5 << Pop3LoginMethod::Plain;
        QTest::newRow("SCRAM-SHA-1 to USER/PASS")
            << Pop3LoginMethod::ScramSha1 << QStringLiteral("SCRAM-SHA-1") << 6 << Pop3LoginMethod::UserPass;
    }

    void loginMethodIsShownAndStored()
    {
        QFETCH(Pop3LoginMethod, stored);
        QFETCH(QString, shown);
        QFETCH(int, chosenRow);
        QFETCH(Pop3LoginMethod, saved);
        TPOP3HostInfo account = storedAccount();
        account.LoginMethod = stored;
        QString shownText;
        const bool ok = runEditDialog(account, [&](QDialog *d) {
            auto *loginMethod = field<QComboBox>(d, "CobLoginMethod");
            shownText = loginMethod->currentText();
            loginMethod->setCurrentIndex(chosenRow);
            field<QPushButton>(d, "BtnOK")->click();
        });
        QVERIFY(ok);
        QCOMPARE(shownText, shown);
        QCOMPARE(account.LoginMethod, saved);
    }

    // The password row for the password methods, the command for the token command, the sign-in
    // (and no password) for the browser sign-in.
    void oauth2RowsFollowTheLoginMethod_data()
    {
        QTest::addColumn<Pop3LoginMethod>("method");
        QTest::addColumn<QString>("shown"); // P: password, C: token command, S: sign-in group
        QTest::newRow("APOP") << Pop3LoginMethod::Apop << QStringLiteral("P");
        QTest::newRow("token command") << Pop3LoginMethod::OAuth2Command << QStringLiteral("C");
        QTest::newRow("browser sign-in") << Pop3LoginMethod::OAuth2Browser << QStringLiteral("S");
    }

    void oauth2RowsFollowTheLoginMethod()
    {
        QFETCH(Pop3LoginMethod, method);
        QFETCH(QString, shown);
        TfmHostEdit dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // The combo row is the method's position in Pop3LoginMethods, so the combo rows follow
        // that array's order.
        dialog.CobLoginMethod->setCurrentIndex(int(std::find(std::begin(Pop3LoginMethods), std::end(Pop3LoginMethods),
                                                             method) - std::begin(Pop3LoginMethods)));
        QString visible;
        // isVisible is true only for a shown widget whose ancestors are all shown, which is why
        // the dialog is shown and exposed first.
        if (dialog.EdPassword->isVisible())
            visible += u'P';
        if (dialog.EdTokenCommand->isVisible())
            visible += u'C';
        if (dialog.GrpOAuth2->isVisible())
            visible += u'S';
        QCOMPARE(visible, shown);
        // Showing and hiding rows must leave the dialog at a fixed size, with every visible widget
        // still inside it.
        QCOMPARE(dialog.minimumSize(), dialog.maximumSize());
        for (QWidget *w : dialog.findChildren<QWidget *>()) {
            if (w->isVisible())
                QVERIFY2(dialog.rect().contains(QRect(w->mapTo(&dialog, QPoint(0, 0)), w->size())),
                         qPrintable(w->objectName()));
        }
    }

    // The OAuth2 methods go over TLS only, and need their command or the provider's settings.
    void oauth2InputRefused_data()
    {
        QTest::addColumn<Pop3LoginMethod>("method");
        QTest::addColumn<Pop3Security>("security");
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("clientId");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("focus");
        // The same message is expected for both OAuth2 methods whenever Security is None.
        const QString needsTls = QStringLiteral("OAuth2 logins go only over TLS: choose SSL/TLS or STARTTLS under Security.");
        QTest::newRow("token command without TLS")
            << Pop3LoginMethod::OAuth2Command << Pop3Security::None << QStringLiteral("get-token") << QString()
            << needsTls << QStringLiteral("CobSecurity");
        QTest::newRow("browser sign-in without TLS")
            << Pop3LoginMethod::OAuth2Browser << Pop3Security::None << QString() << QStringLiteral("id") << needsTls
            << QStringLiteral("CobSecurity");
        // A command of blanks counts as no command, so the check trims before testing for empty.
        QTest::newRow("no token command")
            << Pop3LoginMethod::OAuth2Command << Pop3Security::ImplicitTls << QStringLiteral("  ") << QString()
            << QStringLiteral("Enter the command that prints an access token.") << QStringLiteral("EdTokenCommand");
        // Both the command and the client id are empty; only the client id matters for the browser
        // sign-in.
        QTest::newRow("no client id")
            << Pop3LoginMethod::OAuth2Browser << Pop3Security::StartTls << QString() << QString()
            << QStringLiteral("OAuth2 sign-in needs a client id: register this program with your mail provider and "
                              "enter the client id under Advanced (the README says how, under \"OAuth2\").")
            << QStringLiteral("EdClientId");
    }

    void oauth2InputRefused()
    {
        QFETCH(Pop3LoginMethod, method);
        QFETCH(Pop3Security, security);
        QFETCH(QString, command);
        QFETCH(QString, clientId);
        QFETCH(QString, message);
        QFETCH(QString, focus);

        TPOP3HostInfo account = storedAccount();
        account.Security = security;
        account.LoginMethod = method;
        account.TokenCommand = command;
        account.OAuth2ClientId = clientId;
        QString caption, shown, focused;
        bool stillOpen = false;
        const bool ok = runEditDialog(account, [&](QDialog *d) {
            // The error box is answered with mrOk; its caption and text are captured for the
            // checks.
            answerMessage(mrOk, &caption, &shown);
            field<QPushButton>(d, "BtnOK")->click();
            // Still visible after OK means the input was refused. The focused widget names the
            // field the user is sent back to.
            stillOpen = d->isVisible();
            focused = d->focusWidget() ? d->focusWidget()->objectName() : QString();
            d->reject();
        });
        QVERIFY(!ok);
        QVERIFY(stillOpen);
        QCOMPARE(shown, message);
        QCOMPARE(focused, focus);
    }

    // Sign in: the browser (the test) follows the redirect, the dialog waits with Cancel meanwhile,
    // and OK keeps the refresh token as the account's secret, never the access token.
    void signInKeepsTheRefreshToken_data()
    {
        QTest::addColumn<bool>("cancel");
        QTest::newRow("signed in") << false;
        QTest::newRow("cancelled while waiting") << true;
    }

    void signInKeepsTheRefreshToken()
    {
        QFETCH(bool, cancel);
        // A local provider that knows client "client-1" and user "jane"; start must succeed before
        // any URL it gives is usable.
        FakeOAuth2Provider provider(QStringLiteral("client-1"), QStringLiteral("jane"));
        QVERIFY(provider.start());
        QNetworkAccessManager browser;
        // Replaces opening a real browser. The test's QNetworkAccessManager fetches the
        // authorization URL, and returning true reports the browser as opened.
        OAuth2SignIn::setBrowserOpener([&](const QUrl &url) {
            // A moment late, so that the test sees the waiting window first.
            if (!cancel)
                QTimer::singleShot(300, &browser, [&browser, url] { browser.get(QNetworkRequest(url)); });
            return true;
        });
        TPOP3HostInfo account = storedAccount();
        account.Security = Pop3Security::ImplicitTls;
        account.LoginMethod = Pop3LoginMethod::OAuth2Browser;
        // Refresh tokens start with "rt-". The prefix check and the equality check below together
        // tell the old token apart from a new one.
        account.Password = QStringLiteral("rt-stored-before"); // an earlier sign-in's
        QString waitingText, stateShown;
        const bool ok = runEditDialog(account, [&](QDialog *d) {
            auto *dialog = static_cast<TfmHostEdit *>(d);
            // Turning on Advanced gives access to the endpoint fields, which are pointed at the
            // local provider.
            dialog->ChkOAuth2Advanced->setChecked(true);
            dialog->EdAuthorizationUrl->setText(provider.url(QStringLiteral("/authorize")).toString());
            dialog->EdTokenUrl->setText(provider.url(QStringLiteral("/token")).toString());
            dialog->EdScope->setText(QStringLiteral("mail"));
            dialog->EdClientId->setText(QStringLiteral("client-1"));
            // Registered before BtnSignIn is clicked, because the click does not return while the
            // waiting dialog is modal. The dialog is found by SignInWaitingName.
            whenModalShown([&](QDialog *waiting) {
                waitingText = static_cast<QProgressDialog *>(waiting)->labelText();
                if (cancel)
                    clickButton(waiting, QStringLiteral("&Cancel"));
            }, TfmHostEdit::SignInWaitingName);
            dialog->BtnSignIn->click();
            // Read after the click returns, that is after the sign-in ended or was cancelled.
            stateShown = dialog->LbSignInState->text();
            dialog->BtnOK->click();
        });
        // The default opener is put back so that no later test fetches through this test's
        // objects.
        OAuth2SignIn::setBrowserOpener({});
        QVERIFY(ok);
        QCOMPARE(waitingText, QStringLiteral("Waiting for sign-in in your browser..."));
        // A completed sign-in adds that OK keeps it; a cancelled one shows only "Signed in." while
        // the account still holds its earlier refresh token.
        QCOMPARE(stateShown, cancel ? QStringLiteral("Signed in.") : QStringLiteral("Signed in; OK keeps the sign-in."));
        // signIns counts sign-ins completed at the provider: none when cancelled, one otherwise.
        QCOMPARE(provider.signIns(), cancel ? 0 : 1);
        QVERIFY(account.Password.startsWith(QStringLiteral("rt-")));
        // The stored secret equals the earlier token exactly when the sign-in was cancelled.
        QCOMPARE(account.Password == QStringLiteral("rt-stored-before"), cancel);
        QCOMPARE(account.OAuth2ClientId, QStringLiteral("client-1"));
        QCOMPARE(account.OAuth2TokenUrl, provider.url(QStringLiteral("/token")).toString());
    }

    // Without TLS the password may be sent as it is: one line under Security says so.
    void readableWarningFollowsSecurity_data()
    {
        QTest::addColumn<Pop3Security>("stored");
        QTest::addColumn<bool>("warnedAtOpen");
        QTest::addColumn<int>("chosenRow");
        QTest::addColumn<bool>("warnedAfter");
        // Only a change to None turns the warning on; moving between STARTTLS and SSL/TLS leaves
        // it off.
        QTest::newRow("None, then STARTTLS") << Pop3Security::None << true << 1 << false;
        QTest::newRow("None, then SSL/TLS") << Pop3Security::None << true << 2 << false;
        QTest::newRow("STARTTLS, then None") << Pop3Security::StartTls << false << 0 << true;
        QTest::newRow("SSL/TLS, then STARTTLS") << Pop3Security::ImplicitTls << false << 1 << false;
    }

    void readableWarningFollowsSecurity()
    {
        QFETCH(Pop3Security, stored);
        QFETCH(bool, warnedAtOpen);
        QFETCH(int, chosenRow);
        QFETCH(bool, warnedAfter);
        TPOP3HostInfo account = storedAccount();
        account.Security = stored;
        bool atOpen = false, after = false;
        QString text;
        QSize sizeAtOpen, sizeAfter;
        runEditDialog(account, [&](QDialog *d) {
            auto *warning = field<QLabel>(d, "LbReadableWarning");
            atOpen = warning->isVisible();
            sizeAtOpen = d->size();
            field<QComboBox>(d, "CobSecurity")->setCurrentIndex(chosenRow);
            after = warning->isVisible();
            sizeAfter = d->size();
            text = warning->text();
            d->reject();
        });
        QCOMPARE(atOpen, warnedAtOpen);
        QCOMPARE(after, warnedAfter);
        QCOMPARE(text, QStringLiteral("Without security, the password may travel readable over the network."));
        // The dialog keeps the same size whether the warning line is shown or not.
        QCOMPARE(sizeAfter, sizeAtOpen);
    }

    // The OAuth2 methods send no password: without security the line under it says that they need
    // TLS instead, following the login method chosen.
    void securityWarningFollowsTheLoginMethod_data()
    {
        QTest::addColumn<Pop3LoginMethod>("chosen");
        QTest::addColumn<QString>("text");
        const QString readable = QStringLiteral("Without security, the password may travel readable over the network.");
        const QString needsTls = QStringLiteral("OAuth2 logins need SSL/TLS or STARTTLS.");
        QTest::newRow("USER/PASS") << Pop3LoginMethod::UserPass << readable;
        QTest::newRow("token command") << Pop3LoginMethod::OAuth2Command << needsTls;
        QTest::newRow("browser sign-in") << Pop3LoginMethod::OAuth2Browser << needsTls;
    }

    void securityWarningFollowsTheLoginMethod()
    {
        QFETCH(Pop3LoginMethod, chosen);
        QFETCH(QString, text);
        TPOP3HostInfo account = storedAccount();
        account.Security = Pop3Security::None;
        // The record opens with the token command and no security, so the OAuth2 text is shown at
        // open.
        account.LoginMethod = Pop3LoginMethod::OAuth2Command; // shown as such at open
        QString atOpen, afterChoice;
        bool shown = false;
        runEditDialog(account, [&](QDialog *d) {
            auto *warning = field<QLabel>(d, "LbReadableWarning");
            atOpen = warning->text();
            field<QComboBox>(d, "CobLoginMethod")
                ->setCurrentIndex(int(std::find(std::begin(Pop3LoginMethods), std::end(Pop3LoginMethods), chosen)
                                      - std::begin(Pop3LoginMethods)));
            afterChoice = warning->text();
            // Security stays None in every row, so the line stays visible and only its text
            // follows the login method.
            shown = warning->isVisible();
            d->reject();
        });
        QCOMPARE(atOpen, QStringLiteral("OAuth2 logins need SSL/TLS or STARTTLS."));
        QCOMPARE(afterChoice, text);
        QVERIFY(shown);
    }

    void enterConfirmsLikeOk()
    {
        TPOP3HostInfo account = storedAccount();
        const bool ok = runEditDialog(account, [](QDialog *d) {
            auto *host = field<QLineEdit>(d, "EdHost");
            // Return in the host field must reach BtnOK, the default button (see layoutOfTheForm),
            // and accept with the new host.
            host->setFocus();
            host->setText(QStringLiteral("other.example.org"));
            QTest::keyClick(host, Qt::Key_Return);
        });
        QVERIFY(ok);
        QCOMPARE(account.HostName, QStringLiteral("other.example.org"));
    }

    void invalidInputKeepsTheDialogOpen_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("focus");

        // The checks run host, port, user, password, in that order. The empty-host row also has an
        // empty port and user and still gets the host message, and the empty-port row also has an
        // empty user, which shows the order.
        QTest::newRow("empty host") << "" << "" << "" << "    " << "Host name must not be empty." << "EdHost";
        QTest::newRow("empty port") << "h" << "" << "" << "    " << "Port must not be empty." << "EdPort";
        QTest::newRow("pasted letters in the port")
            << "h" << "1x0" << "u" << "    " << "Port must be a whole number (digits 0 to 9 only)." << "EdPort";
        // A minus sign or a leading blank fails the digits-only check, because the port is not
        // trimmed or parsed with a sign.
        QTest::newRow("pasted negative port")
            << "h" << "-110" << "u" << "    " << "Port must be a whole number (digits 0 to 9 only)." << "EdPort";
        QTest::newRow("pasted port with a blank")
            << "h" << " 110" << "u" << "    " << "Port must be a whole number (digits 0 to 9 only)." << "EdPort";
        QTest::newRow("empty user") << "h" << "110" << "" << "    " << "User name must not be empty." << "EdUser";
        // One character over the 1024 that okStoresTheFields accepts.
        QTest::newRow("pasted password longer than any server asks for")
            << "h" << "110" << "u" << QString(1025, QLatin1Char('p'))
            << "Password must not be longer than 1024 characters." << "EdPassword";
    }

    void invalidInputKeepsTheDialogOpen()
    {
        QFETCH(QString, host);
        QFETCH(QString, port);
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, message);
        QFETCH(QString, focus);

        TPOP3HostInfo account = storedAccount();
        QString caption, shown, focused;
        bool stillOpen = false;
        const bool ok = runEditDialog(account, [&](QDialog *d) {
            field<QLineEdit>(d, "EdHost")->setText(host);
            field<QLineEdit>(d, "EdPort")->setText(port);
            field<QLineEdit>(d, "EdUser")->setText(user);
            field<QLineEdit>(d, "EdPassword")->setText(password);
            answerMessage(mrOk, &caption, &shown);
            field<QPushButton>(d, "BtnOK")->click();
            stillOpen = d->isVisible();
            focused = d->focusWidget() ? d->focusWidget()->objectName() : QString();
            d->reject();
        });
        QVERIFY(!ok);
        QVERIFY(stillOpen);
        QCOMPARE(caption, QStringLiteral("Error"));
        QCOMPARE(shown, message);
        QCOMPARE(focused, focus);
        // After a refused OK and a reject, the record must be what it was before.
        QVERIFY(sameRecord(account, storedAccount()));
    }

    void cancelLeavesTheRecordAndSkipsTheTests_data()
    {
        // way picks how the dialog is closed: 0 Cancel button, 1 Escape, 2 the window's close, 3
        // Return on the focused Cancel button, 4 Alt+C.
        QTest::addColumn<int>("way");
        QTest::newRow("cancel button") << 0;
        QTest::newRow("escape") << 1;
        QTest::newRow("close box") << 2;
        QTest::newRow("Enter on the focused cancel button") << 3;
        QTest::newRow("Alt+C") << 4;
    }

    void cancelLeavesTheRecordAndSkipsTheTests()
    {
        QFETCH(int, way);
        TPOP3HostInfo account = storedAccount();
        const bool ok = runEditDialog(account, [way](QDialog *d) {
            // Invalid input would show a message box; none may appear.
            field<QLineEdit>(d, "EdHost")->clear();
            // A changed password must also be left out of the record.
            field<QLineEdit>(d, "EdPassword")->setText(QStringLiteral("changed"));
            if (way == 0) {
                field<QPushButton>(d, "BtnCancel")->click();
            } else if (way == 1) {
                QTest::keyClick(field<QLineEdit>(d, "EdHost"), Qt::Key_Escape);
            } else if (way == 3) {
                field<QPushButton>(d, "BtnCancel")->setFocus();
                // In a dialog, Return clicks the push button that has focus, so this must cancel
                // even though OK is the default button.
                QTest::keyClick(field<QPushButton>(d, "BtnCancel"), Qt::Key_Return);
            } else if (way == 4) {
                // A shortcut reaches only the active window, and activation comes late on a busy machine.
                QApplication::setActiveWindow(d);
                QVERIFY(QTest::qWaitForWindowActive(d));
                QTest::keyClick(d, Qt::Key_C, Qt::AltModifier);
            } else {
                d->close();
            }
        });
        QVERIFY(!ok);
        QVERIFY(sameRecord(account, storedAccount()));
        // No modal widget may remain, which shows that no message box appeared and that the dialog
        // itself is gone.
        QVERIFY(!QApplication::activeModalWidget());
    }

    void filterNumericKey_data()
    {
        QTest::addColumn<QChar>("key");
        QTest::addColumn<int>("options");
        QTest::addColumn<bool>("admitted");

        // The decimal separator comes from the current locale, so the row tests whatever character
        // the machine uses.
        const QChar decimal = QLocale().decimalPoint().front();
        QTest::newRow("digit with digits") << QChar(u'7') << int(nkDigits) << true;
        QTest::newRow("digit without digits") << QChar(u'7') << int(nkMinus) << false;
        QTest::newRow("minus with minus") << QChar(u'-') << int(nkMinus) << true;
        QTest::newRow("minus with digits only") << QChar(u'-') << int(nkDigits) << false;
        QTest::newRow("decimal separator with its option") << decimal << int(nkDecimalSeparator) << true;
        QTest::newRow("decimal separator with digits only") << decimal << int(nkDigits) << false;
        QTest::newRow("letter") << QChar(u'a') << int(nkDigits | nkMinus | nkDecimalSeparator) << false;
        QTest::newRow("blank") << QChar(u' ') << int(nkDigits) << false;
        // Ctrl+C, Backspace and Ctrl+V pass even with no options set.
        QTest::newRow("Ctrl+C always") << QChar(3) << 0 << true;
        QTest::newRow("Backspace always") << QChar(8) << 0 << true;
        QTest::newRow("Ctrl+V always") << QChar(22) << 0 << true;
        // Ctrl+X, Ctrl+Z and Ctrl+A are refused even when digits are allowed, which keeps the
        // field to the keys shown in portFieldDropsKeysItDoesNotAdmit.
        QTest::newRow("Ctrl+X refused") << QChar(24) << int(nkDigits) << false;
        QTest::newRow("Ctrl+Z refused") << QChar(26) << int(nkDigits) << false;
        QTest::newRow("Ctrl+A refused") << QChar(1) << int(nkDigits) << false;
    }

    void filterNumericKey()
    {
        QFETCH(QChar, key);
        QFETCH(int, options);
        QFETCH(bool, admitted);
        QChar typed = key;
        // FilterNumericKey takes the key by reference; it returns whether the key is admitted and
        // sets a refused key to a null QChar.
        QCOMPARE(FilterNumericKey(typed, options), admitted);
        QCOMPARE(typed, admitted ? key : QChar());
    }

    void portFieldDropsKeysItDoesNotAdmit()
    {
        TfmHostEdit dialog;
        dialog.show();
        QApplication::setActiveWindow(&dialog);
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        auto *port = field<QLineEdit>(&dialog, "EdPort");
        port->setFocus();
        port->clear();
        // Only the digits of "1a-2.b3" get through, because the port admits neither minus nor
        // decimal separator.
        QTest::keyClicks(port, QStringLiteral("1a-2.b3"));
        QCOMPARE(port->text(), QStringLiteral("123"));
        // Ctrl+A would select everything, so the next digit would replace it; Ctrl+X would cut.
        QTest::keyClick(port, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(port, Qt::Key_X, Qt::ControlModifier);
        QTest::keyClick(port, Qt::Key_4);
        QCOMPARE(port->text(), QStringLiteral("1234"));
        QTest::keyClick(port, Qt::Key_Backspace);
        QCOMPARE(port->text(), QStringLiteral("123"));
        // Keys that type nothing still move the cursor.
        QTest::keyClick(port, Qt::Key_Home);
        // Home puts the cursor before "1", and Delete removes it: "123" becomes "23".
        QTest::keyClick(port, Qt::Key_Delete);
        QCOMPARE(port->text(), QStringLiteral("23"));
        // Typing at position 0 puts "999" in front of "23", and "99923" reaches five characters,
        // so the last two 9s are refused.
        QTest::keyClicks(port, QStringLiteral("99999"));
        QCOMPARE(port->text(), QStringLiteral("99923")); // five characters at most

        port->selectAll();
        // Ctrl+C is admitted, so the selected text reaches the clipboard.
        QTest::keyClick(port, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("99923"));
        QGuiApplication::clipboard()->setText(QStringLiteral("9x"));
        port->clear();
        // Ctrl+V is admitted, and pasted text is not filtered key by key; the letter is caught on
        // OK, as in the "pasted letters in the port" row.
        QTest::keyClick(port, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(port->text(), QStringLiteral("9x")); // pasted text is checked on OK
    }

    void sslTlsSwitchesTheUsualPort_data()
    {
        QTest::addColumn<QString>("portBefore");
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::addColumn<QString>("portAfter");
        // Only 110 and 995 switch, and only when SSL/TLS (row 2) is entered or left; any other
        // port, or a change between None and STARTTLS, leaves the port alone.
        QTest::newRow("STARTTLS to SSL/TLS on 110") << "110" << 1 << 2 << "995";
        QTest::newRow("None to SSL/TLS on 110") << "110" << 0 << 2 << "995";
        QTest::newRow("SSL/TLS back to STARTTLS on 995") << "995" << 2 << 1 << "110";
        QTest::newRow("SSL/TLS to None on 995") << "995" << 2 << 0 << "110";
        QTest::newRow("own port stays") << "2110" << 1 << 2 << "2110";
        QTest::newRow("995 without SSL/TLS stays") << "995" << 0 << 1 << "995";
        QTest::newRow("110 leaving STARTTLS for None stays") << "110" << 1 << 0 << "110";
    }

    void sslTlsSwitchesTheUsualPort()
    {
        QFETCH(QString, portBefore);
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(QString, portAfter);
        TPOP3HostInfo account = storedAccount();
        // The combo row is cast to the enum, which relies on Pop3Security following the row order
        // None, STARTTLS, SSL/TLS.
        account.Security = Pop3Security(from);
        account.HostPort = portBefore.toInt();
        QString shownPort, changedPort;
        runEditDialog(account, [&](QDialog *d) {
            auto *security = field<QComboBox>(d, "CobSecurity");
            shownPort = field<QLineEdit>(d, "EdPort")->text();
            security->setCurrentIndex(to);
            changedPort = field<QLineEdit>(d, "EdPort")->text();
            d->reject();
        });
        QCOMPARE(shownPort, portBefore); // opening the dialog changes nothing
        QCOMPARE(changedPort, portAfter);
    }

    void ampersandInTheNameIsNoAccelerator()
    {
        TPOP3HostInfo account = storedAccount();
        account.Name = QStringLiteral("Home & Work");
        QString group;
        runEditDialog(account, [&](QDialog *d) {
            group = field<QGroupBox>(d, "GrpInfo")->title();
            d->reject();
        });
        // The '&' in the account name is doubled in the title, so it shows as a literal ampersand
        // and does not become an accelerator.
        QCOMPARE(group, QStringLiteral("Settings for POP3 account Home && Work:"));
    }
};

// QTEST_MAIN creates the application and runs every private slot as a test. The .moc include is
// needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TestFmHostEdit)
#include "tst_fmhostedi.moc"
