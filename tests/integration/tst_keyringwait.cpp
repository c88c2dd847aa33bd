#include "accounts/accountfile.h"
#include "accounts/accountpasswords.h"
#include "accounts/passwordscrambling.h"
#include "windows/fmhost.h"
#include "xmldoc/xmlstream.h"

#include "support/fakepop3server.h"
#include "support/keyringsession.h"
#include "support/mainformdriver.h"

#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// The program and a keyring that is slow to answer: locked until a user answers its prompt. Runs
// inside run-in-keyring-session.sh, whose prompts are answered on a private display. Throughout, the
// event loop must never be late by more than 100 ms: the one time bound of these tests, far above
// what a wait in the event loop costs on a busy machine, and far below the seconds a blocking
// keyring call takes.

namespace {
constexpr qint64 LatenessBoundMs = 100;

QByteArray fileText(const QString &fileName)
{
    QFile file(fileName);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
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
        return account;
    }

private slots:
    void init()
    {
        SKIP_WITHOUT_KEYRING_PROMPTS();
        startAsFreshProgram();
        QVERIFY(m_dir.isValid());
        m_fileName = m_dir.filePath(QStringLiteral("%1.pop3").arg(QLatin1String(QTest::currentTestFunction())));
        setAccountFileNameOverride(m_fileName);
        m_server = std::make_unique<FakePop3Server>(FakePop3Server::sampleMessages(3));
        QVERIFY(m_server->start());
    }

    void cleanup()
    {
        setAccountFileNameOverride(QString());
        m_server.reset();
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

};

QTEST_MAIN(TestKeyringWait)

#include "tst_keyringwait.moc"
