#include "accounts/accountpasswords.h"
#include "windows/fmhost.h"
#include "accounts/passwordscrambling.h"
#include "xmldoc/xmlstream.h"

#include "support/realparts.h"
#include "support/testsettings.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

// Runs inside a private D-Bus session with an unlocked GNOME keyring (run-in-keyring-session.sh).
// Child processes of this program read accounts back and save without a session bus.

namespace {
const char loadSwitch[] = "--load-accounts";            // FILE: prints "name=password" per account
const char saveWithoutBusSwitch[] = "--save-without-bus"; // FILE: two openings of the dialog, then prints

const QString applicationName = QStringLiteral("Korvex POP3 Mail Checker");
const TAccountFileHeader header{QStringLiteral("Jane Doe"), QString(), applicationName, QStringLiteral("R1")};

TPOP3HostInfo account(const QString &name, const QString &user, const QString &host, qint32 port,
                      const QString &password)
{
    TPOP3HostInfo a;
    a.Name = name;
    a.UserName = user;
    a.HostName = host;
    a.HostPort = port;
    a.Password = password;
    return a;
}

QByteArray fileText(const QString &fileName)
{
    QFile file(fileName);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What the keyring holds under key, read by another program (libsecret's secret-tool); QtKeychain
// files an entry under the attributes "server" (the service) and "user" (the key).
QString secretToolLookup(const QString &key)
{
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"), {QStringLiteral("lookup"), QStringLiteral("server"), applicationName,
                                                QStringLiteral("user"), key});
    if (!tool.waitForFinished(10000) || tool.exitCode() != 0)
        return QStringLiteral("(none)");
    return QString::fromUtf8(tool.readAllStandardOutput());
}

QString runChild(const QStringList &arguments, const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    QProcess child;
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), arguments);
    if (!child.waitForFinished(30000))
        return QStringLiteral("(child did not finish)");
    return QString::fromUtf8(child.readAllStandardOutput());
}

// Lets the keyring's answers come in, for at most 30 s.
bool waitUntil(const std::function<bool()> &done)
{
    const QDeadlineTimer deadline(30000);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// One opening of the account dialog's loading, waited for until the keyring answered.
bool loadAnswered(AccountPasswords &passwords, QList<TPOP3HostInfo> &accounts, TXMLFileDocProp &file,
                  const QString &fileName)
{
    const bool loaded = passwords.load(accounts, file, fileName);
    waitUntil([&passwords] { return !passwords.awaitingKeyring(); });
    passwords.fill(accounts);
    return loaded;
}

// Whether the keyring has answered the last write of every key of accounts.
bool keyringAnsweredWrites(KeyringPasswords &keyring, const QList<TPOP3HostInfo> &accounts)
{
    return std::all_of(accounts.cbegin(), accounts.cend(), [&keyring](const TPOP3HostInfo &a) {
        const KeyringPasswords::State state = keyring.entry(AccountPasswordKey(a)).state;
        return a.Password.isEmpty() || state == KeyringPasswords::State::Found
            || state == KeyringPasswords::State::Failed;
    });
}

QString describe(const QList<TPOP3HostInfo> &accounts)
{
    QString text;
    for (const TPOP3HostInfo &a : accounts)
        text += a.Name + u'=' + a.Password + u'\n';
    return text;
}

int loadChild(const QString &fileName)
{
    QList<TPOP3HostInfo> accounts;
    TXMLFileDocProp file;
    AccountPasswords passwords(KeyringPasswords::program());
    loadAnswered(passwords, accounts, file, fileName);
    QTextStream(stdout) << describe(accounts);
    return 0;
}

// Two openings of the dialog, each saving a password that fits the file and one that does not; prints
// what each opening loaded, then per opening and account the notice shown beside its settings.
int saveWithoutBusChild(const QString &fileName)
{
    QString loaded;
    QString notices;
    for (int opening = 0; opening < 2; ++opening) {
        QList<TPOP3HostInfo> accounts;
        TXMLFileDocProp file;
        AccountPasswords passwords(KeyringPasswords::program());
        loadAnswered(passwords, accounts, file, fileName);
        loaded += describe(accounts);
        if (accounts.isEmpty()) {
            accounts.append(account(QStringLiteral("mail"), QStringLiteral("ann"), QStringLiteral("pop.example"), 110,
                                    QStringLiteral("no bus")));
            accounts.append(account(QStringLiteral("long"), QStringLiteral("zed"), QStringLiteral("pop.example"), 110,
                                    QString(40, u'z')));
        }
        if (!passwords.save(accounts, file, fileName, header))
            return 1;
        if (!waitUntil([&] { return keyringAnsweredWrites(passwords.keyring(), accounts); }))
            return 1;
        for (const TPOP3HostInfo &a : std::as_const(accounts))
            notices += a.Name + u':' + passwords.noticeFor(a) + u'\n';
    }
    QTextStream(stdout) << loaded << notices;
    return 0;
}
} // namespace

class TestKeyring : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    PasswordStore m_store{applicationName};

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
    }

    // The tests that need the keyring skip without it; the one without a session bus always runs.
    void init()
    {
        if (QByteArray(QTest::currentTestFunction()) == "withoutSessionBusThePasswordStaysInTheFile")
            return;
        if (!qEnvironmentVariableIsEmpty("KEYRING_SESSION_UNAVAILABLE"))
            POP3_SKIP_WITHOUT_REAL_PART(qPrintable(qEnvironmentVariable("KEYRING_SESSION_UNAVAILABLE")));
        if (qEnvironmentVariableIsEmpty("KEYRING_SESSION"))
            POP3_SKIP_WITHOUT_REAL_PART("not started inside a private keyring session (run-in-keyring-session.sh)");
    }

    // The whole life of a password: saved into the keyring and not into the file, read back by
    // another process, kept through a rename, moved with a changed user name, removed with its
    // account, and gone after the uninstall.
    void passwordLivesInTheKeyring()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("secret-tool")).isEmpty())
            POP3_SKIP_WITHOUT_REAL_PART("secret-tool (libsecret-tools) is not installed");
        const QString fileName = m_dir.filePath(QStringLiteral("life.pop3"));
        const QList<TPOP3HostInfo> accounts{
            account(QStringLiteral("Home"), QStringLiteral("ann"), QStringLiteral("pop.example.org"), 110,
                    QStringLiteral("sesame 1")),
            account(QStringLiteral("Work"), QStringLiteral("bob"), QStringLiteral("mail.example.com"), 995,
                    QStringLiteral("sesame 2"))};
        {
            TXMLFileDocProp file;
            KeyringPasswords keyring(m_store);
            AccountPasswords passwords(keyring);
            QList<TPOP3HostInfo> none;
            QVERIFY(!loadAnswered(passwords, none, file, fileName));
            QVERIFY(passwords.save(accounts, file, fileName, header));
            QVERIFY(waitUntil([&keyring] { return !keyring.isBusy(); }));
            for (const TPOP3HostInfo &a : accounts) {
                QCOMPARE(passwords.placeOf(a), TPasswordPlace::Keyring);
                QCOMPARE(passwords.noticeFor(a), QString());
            }
        }
        QCOMPARE(secretToolLookup(QStringLiteral("ann@pop.example.org:110")), QStringLiteral("sesame 1"));
        QCOMPARE(secretToolLookup(QStringLiteral("bob@mail.example.com:995")), QStringLiteral("sesame 2"));
        const QByteArray written = fileText(fileName);
        QCOMPARE(written.count("<Password/>"), 2);
        QVERIFY(!written.contains("sesame"));
        QVERIFY(!written.contains(EncodePassword(QStringLiteral("sesame 1")).toLatin1()));

        QCOMPARE(runChild({QLatin1String(loadSwitch), fileName}), QStringLiteral("Home=sesame 1\nWork=sesame 2\n"));

        // Another name is the same entry; another user name moves the entry; a deleted account's goes.
        saveEdited(fileName, [](QList<TPOP3HostInfo> &list) { list[0].Name = QStringLiteral("Private"); });
        QCOMPARE(runChild({QLatin1String(loadSwitch), fileName}), QStringLiteral("Private=sesame 1\nWork=sesame 2\n"));
        saveEdited(fileName, [](QList<TPOP3HostInfo> &list) { list[0].UserName = QStringLiteral("anna"); });
        QCOMPARE(secretToolLookup(QStringLiteral("ann@pop.example.org:110")), QStringLiteral("(none)"));
        QCOMPARE(secretToolLookup(QStringLiteral("anna@pop.example.org:110")), QStringLiteral("sesame 1"));
        saveEdited(fileName, [](QList<TPOP3HostInfo> &list) { list.removeAt(1); });
        QCOMPARE(secretToolLookup(QStringLiteral("bob@mail.example.com:995")), QStringLiteral("(none)"));
        QCOMPARE(runChild({QLatin1String(loadSwitch), fileName}), QStringLiteral("Private=sesame 1\n"));

        QCOMPARE(RemoveAccountPasswords(m_store, fileName), QString());
        QCOMPARE(secretToolLookup(QStringLiteral("anna@pop.example.org:110")), QStringLiteral("(none)"));
    }

    // A password in the file (an older version's) moves into the keyring at the next save; an emptied
    // password leaves the keyring.
    void passwordFromTheFileMovesIntoTheKeyring()
    {
        const QString fileName = m_dir.filePath(QStringLiteral("older.pop3"));
        TXMLFileDocProp file;
        QVERIFY(SaveAccounts({account(QStringLiteral("Old"), QStringLiteral("cy"), QStringLiteral("pop.example"), 110,
                                      QStringLiteral("from file"))},
                             file, fileName, header));
        QVERIFY(fileText(fileName).contains(EncodePassword(QStringLiteral("from file")).toLatin1()));

        QCOMPARE(runChild({QLatin1String(loadSwitch), fileName}), QStringLiteral("Old=from file\n"));
        saveEdited(fileName, [](QList<TPOP3HostInfo> &) {});
        QVERIFY(!fileText(fileName).contains(EncodePassword(QStringLiteral("from file")).toLatin1()));
        QCOMPARE(storedPassword(QStringLiteral("cy@pop.example:110")), QStringLiteral("from file"));
        QCOMPARE(runChild({QLatin1String(loadSwitch), fileName}), QStringLiteral("Old=from file\n"));

        saveEdited(fileName, [](QList<TPOP3HostInfo> &list) { list[0].Password.clear(); });
        QCOMPARE(storedPassword(QStringLiteral("cy@pop.example:110")), QStringLiteral("(none)"));
        QCOMPARE(runChild({QLatin1String(loadSwitch), fileName}), QStringLiteral("Old=\n"));
    }

    // Connect takes the account from the setup dialog: a password kept in the keyring comes with it,
    // so no prompt is needed.
    void setupDialogHandsOverTheKeyringPassword()
    {
        const QString fileName = m_dir.filePath(QStringLiteral("dialog.pop3"));
        {
            TXMLFileDocProp file;
            KeyringPasswords keyring(m_store);
            AccountPasswords passwords(keyring);
            QList<TPOP3HostInfo> none;
            loadAnswered(passwords, none, file, fileName);
            QVERIFY(passwords.save({account(QStringLiteral("Mail"), QStringLiteral("dee"), QStringLiteral("pop.example"),
                                            110, QStringLiteral("from keyring"))},
                                   file, fileName, header));
            QVERIFY(waitUntil([&keyring] { return !keyring.isBusy(); }));
        }
        QVERIFY(fileText(fileName).contains("<Password/>"));
        setAccountFileNameOverride(fileName);
        TPOP3HostInfo current;
        bool chosen = false;
        {
            TfmHostSetup setup;
            // The keyring answers while the dialog is open.
            QTimer poll;
            QObject::connect(&poll, &QTimer::timeout, &setup, [&setup] {
                if (!setup.Accounts.isEmpty() && !setup.Accounts.first().Password.isEmpty())
                    setup.BtnOK->click();
            });
            poll.start(20);
            QTimer::singleShot(30000, &setup, [&setup] { setup.BtnOK->click(); });
            chosen = setup.Execute(current);
            QVERIFY(setup.findChild<QLabel *>(QStringLiteral("LbKeyringNotice"))->text().isEmpty());
        }
        setAccountFileNameOverride(QString());
        QVERIFY(chosen);
        QCOMPARE(current.Name, QStringLiteral("Mail"));
        QCOMPARE(current.Password, QStringLiteral("from keyring"));
        QVERIFY(fileText(fileName).contains("<Password/>"));
    }

    // Without a session bus the password stays scrambled in the file, and the user is told at every
    // opening of the dialog while the keyring fails.
    void withoutSessionBusThePasswordStaysInTheFile()
    {
        const QString fileName = m_dir.filePath(QStringLiteral("nobus.pop3"));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // A dead address rather than none: without one, D-Bus would try to start a bus of its own.
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                           QStringLiteral("unix:path=%1").arg(m_dir.filePath(QStringLiteral("no-bus"))));
        const QString output = runChild({QLatin1String(saveWithoutBusSwitch), fileName}, environment);
        QStringList lines = output.split(u'\n');
        // The second opening loads both: the long password from this run's memory only.
        QCOMPARE(lines.mid(0, 2), QStringList({QStringLiteral("mail=no bus"), QStringLiteral("long=") + QString(40, u'z')}));
        const QString unreachable = QStringLiteral("The system keyring cannot be reached (");
        const QString keptInFile = QStringLiteral(
            "). The password of this account is kept in the account file, in a scrambled form that is not encryption.");
        const QString notSaved = QStringLiteral("). The password of this account is kept until the program ends and not "
                                                "saved: the account file holds passwords of at most 32 bytes.");
        for (int opening = 0; opening < 2; ++opening) {
            const QString mail = lines.value(2 + 2 * opening);
            const QString longOne = lines.value(3 + 2 * opening);
            QVERIFY2(mail.startsWith(QStringLiteral("mail:") + unreachable) && mail.endsWith(keptInFile), qPrintable(output));
            QVERIFY2(longOne.startsWith(QStringLiteral("long:") + unreachable) && longOne.endsWith(notSaved),
                     qPrintable(output));
        }
        const QByteArray saved = fileText(fileName);
        QVERIFY(saved.contains(EncodePassword(QStringLiteral("no bus")).toLatin1()));
        QCOMPARE(saved.count("<Password/>"), 1);
    }

    // A password longer than the account file holds lives in the keyring only: the file has an empty
    // element from the first save on, and another process reads the password back.
    void longPasswordLivesInTheKeyringOnly()
    {
        const QString fileName = m_dir.filePath(QStringLiteral("long.pop3"));
        const QString longPassword = QString(200, u'L') + QChar(0x03B1);
        const TPOP3HostInfo longOne =
            account(QStringLiteral("Long"), QStringLiteral("eve"), QStringLiteral("pop.example"), 110, longPassword);
        {
            TXMLFileDocProp file;
            KeyringPasswords keyring(m_store);
            AccountPasswords passwords(keyring);
            QList<TPOP3HostInfo> none;
            loadAnswered(passwords, none, file, fileName);
            QVERIFY(passwords.save({longOne}, file, fileName, header));
            QVERIFY(fileText(fileName).contains("<Password/>"));
            QVERIFY(waitUntil([&keyring] { return !keyring.isBusy(); }));
            QCOMPARE(passwords.placeOf(longOne), TPasswordPlace::Keyring);
            QCOMPARE(passwords.noticeFor(longOne), QString());
        }
        QCOMPARE(storedPassword(QStringLiteral("eve@pop.example:110")), longPassword);
        QCOMPARE(runChild({QLatin1String(loadSwitch), fileName}), QStringLiteral("Long=") + longPassword + u'\n');
    }

private:
    // One opening of the account dialog: load, change, save.
    void saveEdited(const QString &fileName, const std::function<void(QList<TPOP3HostInfo> &)> &edit)
    {
        QList<TPOP3HostInfo> accounts;
        TXMLFileDocProp file;
        KeyringPasswords keyring(m_store);
        AccountPasswords passwords(keyring);
        QVERIFY(loadAnswered(passwords, accounts, file, fileName));
        for (const TPOP3HostInfo &a : std::as_const(accounts))
            QCOMPARE(passwords.noticeFor(a), QString());
        edit(accounts);
        QVERIFY(passwords.save(accounts, file, fileName, header));
        QVERIFY(waitUntil([&keyring] { return !keyring.isBusy(); }));
    }

    // What the keyring holds under key, read by a keyring object of its own; "(none)" without entry.
    QString storedPassword(const QString &key)
    {
        KeyringPasswords keyring(m_store);
        keyring.read({key});
        if (!waitUntil([&keyring] { return !keyring.isBusy(); }))
            return QStringLiteral("(no answer)");
        const KeyringPasswords::Entry entry = keyring.entry(key);
        return entry.state == KeyringPasswords::State::Found ? entry.password : QStringLiteral("(none)");
    }
};

int main(int argc, char *argv[])
{
    usePrivateHomeWhenRunByHand();
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(applicationName);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() == 3 && arguments[1] == QLatin1String(loadSwitch))
        return loadChild(arguments[2]);
    if (arguments.size() == 3 && arguments[1] == QLatin1String(saveWithoutBusSwitch))
        return saveWithoutBusChild(arguments[2]);
    TestKeyring test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_keyring.moc"
