#include "accounts/accountfile.h"
#include "accounts/accountpasswords.h"
#include "accounts/passwordscrambling.h"
#include "watch/backgroundchecker.h"
#include "windows/fmhost.h"
#include "windows/main.h"
#include "pop3/socketlinechannel.h"
#include "xmldoc/xmlstream.h"

#include "support/fakepop3server.h"
#include "support/keyringsession.h"
#include "support/mainformdriver.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QLabel>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QToolBar>
#include <QtTest>

#include <memory>

// The program and a keyring that is slow to answer: locked until a user answers its prompt, or not
// answering at all. Runs inside run-in-keyring-session.sh, whose prompts are answered on a private
// display. Throughout, the event loop of the window must never wait for the keyring: the one time
// bound of these tests is a second, far below the seconds a blocking keyring call takes and far above
// what a shared, loaded machine adds (140 ms was seen on 2 busy cores).

namespace {
constexpr qint64 LatenessBoundMs = 1000;
const QString WaitingText = QStringLiteral("Waiting for the keyring...");

QByteArray fileText(const QString &fileName)
{
    QFile file(fileName);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Runs call from the event loop (where it may wait in a loop of its own) and lets events run until it
// has returned, for at most timeoutMs.
bool runFromEventLoop(const std::function<void()> &call, int timeoutMs = 60000)
{
    bool returned = false;
    QTimer::singleShot(0, qApp, [&] {
        call();
        returned = true;
    });
    const QDeadlineTimer deadline(timeoutMs);
    while (!returned && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return returned;
}

// Closes every modal dialog that shows (a password prompt, an error box) and keeps its title: the
// tests expect none.
class ModalDialogs : public QObject
{
public:
    ModalDialogs()
    {
        connect(&m_poll, &QTimer::timeout, this, [this] {
            if (auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget())) {
                m_shown << dialog->windowTitle();
                dialog->reject();
            }
        });
        m_poll.start(50);
    }
    const QStringList &shown() const { return m_shown; }

private:
    QTimer m_poll;
    QStringList m_shown;
};
} // namespace

class TestKeyringWait : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_fileName;
    std::unique_ptr<FakePop3Server> m_server;

    // An account on the fake server; each test has a user of its own, so its keyring entry is its own.
    TPOP3HostInfo serverAccount(const QString &name) const
    {
        TPOP3HostInfo account;
        account.Name = name;
        account.HostName = QStringLiteral("127.0.0.1");
        account.HostPort = m_server->port();
        account.UserName = QStringLiteral("user");
        account.Security = Pop3Security::None;
        account.OneSession = true;
        account.CheckMinutes = 15;
        return account;
    }

    // The account file holds account with an empty password element; the keyring holds "secret".
    void storeInKeyring(TPOP3HostInfo account)
    {
        account.Password = QStringLiteral("secret");
        KeyringPasswords keyring(ProgramPasswordStore());
        AccountPasswords passwords(keyring);
        TXMLFileDocProp file;
        QList<TPOP3HostInfo> none;
        passwords.load(none, file, m_fileName);
        QVERIFY(passwords.save({account}, file, m_fileName, CurrentAccountFileHeader()));
        QTRY_VERIFY_WITH_TIMEOUT(!keyring.isBusy(), 30000);
        QVERIFY(fileText(m_fileName).contains("<Password/>"));
    }

    TPOP3HostInfo accountFromFile() const
    {
        QList<TPOP3HostInfo> accounts;
        TXMLFileDocProp file;
        LoadAccounts(accounts, file, m_fileName);
        return accounts.value(0);
    }

private slots:
    void init()
    {
        SKIP_WITHOUT_KEYRING_PROMPTS();
        startAsFreshProgram();
        QVERIFY(m_dir.isValid());
        m_fileName = m_dir.filePath(QStringLiteral("%1.pop3").arg(QLatin1String(QTest::currentTestFunction())));
        setAccountFileNameOverride(m_fileName);
        FakePop3Faults withUniqueIds;
        withUniqueIds.uidl = true; // background checks need them
        m_server = std::make_unique<FakePop3Server>(FakePop3Server::sampleMessages(3), withUniqueIds);
        QVERIFY(m_server->start());
    }

    void cleanup()
    {
        continueKeyringDaemon();
        setAccountFileNameOverride(QString());
        m_server.reset();
    }

    // The keyring is locked at start; its prompt is answered 5 s later. Meanwhile Connect waits for
    // the account's password with Stop at hand, and then logs in with it.
    void connectWaitsForALockedKeyringUnlockedLater()
    {
        storeInKeyring(serverAccount(QStringLiteral("Locked")));
        QVERIFY(lockKeyring());
        TMainFormPop3 form;
        form.show();
        ModalDialogs modals;
        auto *stopButton = qobject_cast<QAbstractButton *>(form.ToolBar->findChild<QWidget *>(QStringLiteral("BtnStop")));
        QVERIFY(stopButton);

        EventLoopLateness lateness;
        KeyringPasswords::program().readAccountsOf(m_fileName); // as the program's start does
        KeyringPromptAnswer answer(5, KeyringPromptAnswer::unlock());
        QString statusWhileWaiting;
        bool stopWhileWaiting = false;
        QTimer::singleShot(1500, &form, [&] {
            statusWhileWaiting = form.StatusPanel1->text();
            stopWhileWaiting = stopButton->isEnabled() && stopButton->isVisible();
        });
        form.CurrentAccount = accountFromFile();
        QVERIFY(form.CurrentAccount.Password.isEmpty());
        QVERIFY(runFromEventLoop([&form] { form.session().connectToAccount(); }));
        QVERIFY(waitForRunEnd(form));
        lateness.stop();

        QVERIFY(answer.answered());
        QCOMPARE(statusWhileWaiting, WaitingText);
        QVERIFY(stopWhileWaiting);
        QCOMPARE(modals.shown(), QStringList());
        QVERIFY(m_server->commands().contains("PASS secret"));
        QCOMPARE(form.ListView->ItemCount(), 3);
        QVERIFY(lateness.ticks() > 100);
        QVERIFY2(lateness.longestMs() < LatenessBoundMs, qPrintable(QString::number(lateness.longestMs())));
    }

    // A keyring that does not answer: the account dialog opens at once and says that the password is
    // awaited; Connect waits with Stop, and Stop ends the wait without a session or a prompt.
    void stopEndsTheWaitForAKeyringThatDoesNotAnswer()
    {
        storeInKeyring(serverAccount(QStringLiteral("Silent")));
        TMainFormPop3 form;
        form.show();
        ModalDialogs modals;
        auto *stopButton = qobject_cast<QAbstractButton *>(form.ToolBar->findChild<QWidget *>(QStringLiteral("BtnStop")));
        QVERIFY(stopButton);
        QVERIFY(stopKeyringDaemon());

        EventLoopLateness lateness;
        {
            TfmHostSetup setup;
            QCOMPARE(setup.Accounts.size(), 1);
            QCOMPARE(setup.PasswordPlace(setup.Accounts.first()), TPasswordPlace::WaitingForKeyring);
        }
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QString statusWhileWaiting;
        bool clicked = false;
        QTimer::singleShot(1000, &form, [&] {
            statusWhileWaiting = form.StatusPanel1->text();
            // A real click, which a wait that ignores input would hold back.
            clicked = clickOnDisplay(stopButton);
        });
        form.CurrentAccount = accountFromFile();
        QVERIFY(runFromEventLoop([&form] { form.session().connectToAccount(); }, 20000));
        lateness.stop();

        QCOMPARE(statusWhileWaiting, WaitingText);
        QVERIFY(clicked);
        QCOMPARE(form.StatusPanel1->text(), QStringLiteral("Stopped waiting for the keyring."));
        QCOMPARE(modals.shown(), QStringList());
        QCOMPARE(m_server->sessionCount(), 0);
        QVERIFY(!form.Busy);
        QVERIFY(form.ActConnect->isEnabled());
        QVERIFY2(lateness.longestMs() < LatenessBoundMs, qPrintable(QString::number(lateness.longestMs())));
    }

    // The prompt to unlock the keyring at start is cancelled: the account dialog tells, beside that
    // account, that its keyring is locked, and asks the keyring again; answered this time, Connect goes
    // on with the password.
    void cancelledUnlockAtStartIsToldAndAskedAgain()
    {
        storeInKeyring(serverAccount(QStringLiteral("Refused")));
        QVERIFY(lockKeyring());
        TMainFormPop3 form;
        form.show();
        ModalDialogs modals;
        EventLoopLateness lateness;
        KeyringPasswords &keyring = KeyringPasswords::program();
        {
            KeyringPromptAnswer cancel(1, KeyringPromptAnswer::cancel());
            keyring.readAccountsOf(m_fileName); // as the program's start does
            QTRY_VERIFY_WITH_TIMEOUT(!keyring.isBusy(), 60000);
            QVERIFY(cancel.answered());
        }
        KeyringPromptAnswer unlock(1, KeyringPromptAnswer::unlock());
        {
            TfmHostSetup setup;
            QCOMPARE(setup.Accounts.size(), 1);
            setup.ShowAccountInfo(&setup.Accounts[0]);
            QVERIFY(!setup.LbKeyringNotice->isHidden());
            QCOMPARE(setup.LbKeyringNotice->text(),
                     QStringLiteral("The system keyring cannot be reached (the keyring that holds the password is "
                                    "locked). The password of this account is asked for at Connect."));
            QCOMPARE(setup.PasswordPlace(setup.Accounts[0]), TPasswordPlace::WaitingForKeyring);
        }
        form.CurrentAccount = accountFromFile();
        QVERIFY(runFromEventLoop([&form] { form.session().connectToAccount(); }));
        QVERIFY(waitForRunEnd(form));
        lateness.stop();

        QVERIFY(unlock.answered());
        QCOMPARE(modals.shown(), QStringList());
        QVERIFY(m_server->commands().contains("PASS secret"));
        QCOMPARE(keyring.entry(AccountPasswordKey(form.CurrentAccount)).error, QString());
        QVERIFY2(lateness.longestMs() < LatenessBoundMs, qPrintable(QString::number(lateness.longestMs())));
    }

    // A write into the locked keyring whose prompt the user cancels keeps the password in the file, and
    // the account dialog says so beside that account. Its next save, with the prompt answered, moves
    // the password into the keyring, and the notice goes.
    void cancelledPromptKeepsThePasswordInTheFileUntilALaterSave()
    {
        TPOP3HostInfo account = serverAccount(QStringLiteral("Cancelled"));
        account.Password = QStringLiteral("typed");
        QVERIFY(lockKeyring());
        EventLoopLateness lateness;
        KeyringPasswords &keyring = KeyringPasswords::program();
        {
            // As the account dialog saves when it closes.
            AccountPasswords passwords(keyring);
            QList<TPOP3HostInfo> none;
            TXMLFileDocProp file;
            passwords.load(none, file, m_fileName);
            KeyringPromptAnswer cancel(1, KeyringPromptAnswer::cancel());
            QVERIFY(passwords.save({account}, file, m_fileName, CurrentAccountFileHeader()));
            QTRY_VERIFY_WITH_TIMEOUT(!keyring.isBusy(), 60000);
            QVERIFY(cancel.answered());
        }
        QVERIFY(fileText(m_fileName).contains(EncodePassword(account.Password).toLatin1()));

        std::unique_ptr<KeyringPromptAnswer> unlock;
        {
            TfmHostSetup setup;
            QCOMPARE(setup.Accounts.size(), 1);
            setup.ShowAccountInfo(&setup.Accounts[0]);
            const QLabel *notice = setup.LbKeyringNotice;
            QVERIFY(!notice->isHidden());
            QVERIFY2(notice->text().startsWith(QStringLiteral("The system keyring cannot be reached (")),
                     qPrintable(notice->text()));
            QVERIFY2(notice->text().endsWith(QStringLiteral("The password of this account is kept in the account "
                                                            "file, in a scrambled form that is not encryption.")),
                     qPrintable(notice->text()));
            QCOMPARE(setup.PasswordPlace(setup.Accounts[0]), TPasswordPlace::AccountFile);
            unlock = std::make_unique<KeyringPromptAnswer>(1, KeyringPromptAnswer::unlock());
        }
        QTRY_VERIFY_WITH_TIMEOUT(!keyring.isBusy(), 60000);
        QVERIFY(unlock->answered());
        QVERIFY(fileText(m_fileName).contains("<Password/>"));
        {
            TfmHostSetup setup;
            setup.ShowAccountInfo(&setup.Accounts[0]);
            QVERIFY(setup.LbKeyringNotice->isHidden());
            QCOMPARE(setup.PasswordPlace(setup.Accounts[0]), TPasswordPlace::Keyring);
            QCOMPARE(setup.Accounts[0].Password, account.Password);
        }
        lateness.stop();
        QVERIFY2(lateness.longestMs() < LatenessBoundMs, qPrintable(QString::number(lateness.longestMs())));
    }

    // Background checking that starts while the keyring does not answer: the account counts as having
    // a stored password, a check asked for waits for it, and runs once the keyring answers.
    void backgroundCheckWaitsForASlowKeyring()
    {
        storeInKeyring(serverAccount(QStringLiteral("Background")));
        QVERIFY(stopKeyringDaemon());
        EventLoopLateness lateness;
        BackgroundCheckerSettings settings;
        settings.channelFactory = socketChannelFactory();
        settings.accountFileName = m_fileName;
        settings.cacheFolder = m_dir.filePath(QStringLiteral("cache"));
        BackgroundChecker checker(settings);
        QSignalSpy finished(&checker, &BackgroundChecker::checkFinished);
        checker.start();
        QCOMPARE(checker.states().size(), 1);
        QVERIFY(checker.states().first().hasStoredPassword);
        QVERIFY(checker.isWatching());
        checker.checkAllNow();
        QTest::qWait(1000);
        QVERIFY(checker.states().first().hasStoredPassword);
        QCOMPARE(finished.count(), 0);
        QVERIFY(continueKeyringDaemon());
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 30000);
        lateness.stop();
        const AccountCheckReport report = finished.first().first().value<AccountCheckReport>();
        QVERIFY2(report.ok, qPrintable(report.error));
        QVERIFY(m_server->commands().contains("PASS secret"));
        QVERIFY2(lateness.longestMs() < LatenessBoundMs, qPrintable(QString::number(lateness.longestMs())));
    }
};

QTEST_MAIN(TestKeyringWait)

#include "tst_keyringwait.moc"
