#include "accounts/accountfile.h"
#include "accounts/accountpasswords.h"
#include "accounts/passwordscrambling.h"
#include "windows/main.h"
#include "xmldoc/xmlstream.h"

#include "support/fakepop3server.h"
#include "support/keyringsession.h"
#include "support/mainformdriver.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

// A fresh desktop: the keyring daemon runs but holds no keyring yet (run-in-fresh-keyring-session.sh),
// so the first password saved raises its prompt to create one, answered on a private display.

namespace {
QByteArray savedFileText(const QString &fileName)
{
    QFile file(fileName);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
} // namespace

class TestKeyringFresh : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

private slots:
    void init()
    {
        SKIP_WITHOUT_KEYRING_PROMPTS();
        startAsFreshProgram();
    }

    // Saving the first password asks to create a keyring. Meanwhile the password stays in the file,
    // Connect logs in with it at once, and the window never stalls; once the prompt is answered the
    // password lives in the new keyring only.
    void firstSaveCreatesTheKeyringThroughItsPrompt()
    {
        FakePop3Server server(FakePop3Server::sampleMessages(2));
        QVERIFY(server.start());
        const QString fileName = m_dir.filePath(QStringLiteral("fresh.pop3"));
        TPOP3HostInfo account;
        account.Name = QStringLiteral("Fresh");
        account.HostName = QStringLiteral("127.0.0.1");
        account.HostPort = server.port();
        account.UserName = QStringLiteral("user");
        account.Password = QStringLiteral("secret");
        account.Security = Pop3Security::None;
        account.OneSession = true;

        TMainFormPop3 form;
        form.show();
        EventLoopLateness lateness;
        KeyringPromptAnswer answer(5, KeyringPromptAnswer::create(QStringLiteral("new keyring password")));
        KeyringPasswords &keyring = KeyringPasswords::program();
        {
            // As the account dialog does when it closes.
            AccountPasswords passwords(keyring);
            QList<TPOP3HostInfo> none;
            TXMLFileDocProp file;
            passwords.load(none, file, fileName);
            QVERIFY(passwords.save({account}, file, fileName, CurrentAccountFileHeader()));
        }
        QVERIFY(savedFileText(fileName).contains(EncodePassword(QStringLiteral("secret")).toLatin1()));

        form.CurrentAccount = account;
        bool returned = false;
        QTimer::singleShot(0, &form, [&] {
            form.session().connectToAccount();
            returned = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(returned, 30000);
        QVERIFY(waitForRunEnd(form));
        QVERIFY(server.commands().contains("PASS secret"));
        QCOMPARE(form.ListView->ItemCount(), 2);
        // Listed while the prompt was still waiting for the user.
        QVERIFY(keyring.isBusy());

        QTRY_VERIFY_WITH_TIMEOUT(!keyring.isBusy(), 60000);
        lateness.stop();
        QVERIFY(answer.answered());
        const KeyringPasswords::Entry entry = keyring.entry(AccountPasswordKey(account));
        QCOMPARE(entry.state, KeyringPasswords::State::Found);
        QCOMPARE(entry.password, QStringLiteral("secret"));
        QVERIFY(savedFileText(fileName).contains("<Password/>"));
        QVERIFY(!savedFileText(fileName).contains(EncodePassword(QStringLiteral("secret")).toLatin1()));
        // A blocking keyring call would hold the loop for seconds; a loaded machine adds some 100 ms.
        QVERIFY2(lateness.longestMs() < 1000, qPrintable(QString::number(lateness.longestMs())));
    }
};

QTEST_MAIN(TestKeyringFresh)

#include "tst_keyringfresh.moc"
