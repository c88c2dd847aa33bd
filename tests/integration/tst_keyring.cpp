#include "accounts/accountpasswords.h"
#include "windows/fmhost.h"
#include "accounts/passwordscrambling.h"
#include "xmldoc/xmlstream.h"

#include "support/realparts.h"
#include "support/testsettings.h"

#include <QApplication>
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
    AccountPasswords(ProgramPasswordStore()).load(accounts, file, fileName);
    QTextStream(stdout) << describe(accounts);
    return 0;
}

int saveWithoutBusChild(const QString &fileName)
{
    QStringList notices;
    QString loaded;
    for (int opening = 0; opening < 2; ++opening) {
        QList<TPOP3HostInfo> accounts;
        TXMLFileDocProp file;
        AccountPasswords passwords(ProgramPasswordStore());
        passwords.load(accounts, file, fileName);
        loaded += describe(accounts);
        if (accounts.isEmpty())
            accounts.append(account(QStringLiteral("mail"), QStringLiteral("ann"), QStringLiteral("pop.example"), 110,
                                    QStringLiteral("no bus")));
        if (!passwords.save(accounts, file, fileName, header))
            return 1;
        notices << AccountPasswords::takeUnreachableNotice();
    }
    QTextStream(stdout) << loaded << notices.join(u'|');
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
            AccountPasswords passwords(m_store);
            QList<TPOP3HostInfo> none;
            passwords.load(none, file, fileName);
            QVERIFY(passwords.keyringReachable());
            QVERIFY(passwords.save(accounts, file, fileName, header));
        }
        QCOMPARE(secretToolLookup(QStringLiteral("ann@pop.example.org:110")), QStringLiteral("sesame 1"));
        QCOMPARE(secretToolLookup(QStringLiteral("bob@mail.example.com:995")), QStringLiteral("sesame 2"));
        const QByteArray written = fileText(fileName);
        QCOMPARE(written.count("<Password/>"), 2);
        QVERIFY(!written.contains("sesame"));
        QVERIFY(!written.contains(EncodePassword(QStringLiteral("sesame 1")).toLatin1()));
        QCOMPARE(AccountPasswords::takeUnreachableNotice(), QString());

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
        QCOMPARE(m_store.read({QStringLiteral("cy@pop.example:110")}).passwords.value(QStringLiteral("cy@pop.example:110")),
                 QStringLiteral("from file"));
        QCOMPARE(runChild({QLatin1String(loadSwitch), fileName}), QStringLiteral("Old=from file\n"));

        saveEdited(fileName, [](QList<TPOP3HostInfo> &list) { list[0].Password.clear(); });
        QVERIFY(m_store.read({QStringLiteral("cy@pop.example:110")}).passwords.isEmpty());
        QCOMPARE(runChild({QLatin1String(loadSwitch), fileName}), QStringLiteral("Old=\n"));
    }

    // Connect takes the account from the setup dialog: a password kept in the keyring comes with it,
    // so no prompt is needed.
    void setupDialogHandsOverTheKeyringPassword()
    {
        const QString fileName = m_dir.filePath(QStringLiteral("dialog.pop3"));
        {
            TXMLFileDocProp file;
            AccountPasswords passwords(m_store);
            QList<TPOP3HostInfo> none;
            passwords.load(none, file, fileName);
            QVERIFY(passwords.save({account(QStringLiteral("Mail"), QStringLiteral("dee"), QStringLiteral("pop.example"),
                                            110, QStringLiteral("from keyring"))},
                                   file, fileName, header));
        }
        QVERIFY(fileText(fileName).contains("<Password/>"));
        setAccountFileNameOverride(fileName);
        TPOP3HostInfo current;
        bool chosen = false;
        {
            TfmHostSetup setup;
            QVERIFY(setup.findChild<QLabel *>(QStringLiteral("LbKeyringNotice"))->text().isEmpty());
            QTimer::singleShot(0, &setup, [&setup] { setup.BtnOK->click(); });
            chosen = setup.Execute(current);
        }
        setAccountFileNameOverride(QString());
        QVERIFY(chosen);
        QCOMPARE(current.Name, QStringLiteral("Mail"));
        QCOMPARE(current.Password, QStringLiteral("from keyring"));
        QVERIFY(fileText(fileName).contains("<Password/>"));
    }

    // Without a session bus the password stays scrambled in the file, and the user is told once.
    void withoutSessionBusThePasswordStaysInTheFile()
    {
        const QString fileName = m_dir.filePath(QStringLiteral("nobus.pop3"));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // A dead address rather than none: without one, D-Bus would try to start a bus of its own.
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                           QStringLiteral("unix:path=%1").arg(m_dir.filePath(QStringLiteral("no-bus"))));
        const QString output = runChild({QLatin1String(saveWithoutBusSwitch), fileName}, environment);
        const QStringList parts = output.split(u'\n');
        QCOMPARE(parts.value(0), QStringLiteral("mail=no bus"));
        const QStringList notices = parts.value(1).split(u'|');
        QCOMPARE(notices.size(), 2);
        QVERIFY2(notices[0].startsWith(QStringLiteral("The system keyring cannot be reached (")), qPrintable(output));
        QVERIFY2(notices[0].endsWith(QStringLiteral("). Passwords are kept in the account file, in a scrambled form "
                                                    "that is not encryption.")),
                 qPrintable(output));
        QCOMPARE(notices[1], QString());
        QVERIFY(fileText(fileName).contains(EncodePassword(QStringLiteral("no bus")).toLatin1()));
    }

private:
    // One opening of the account dialog: load, change, save.
    void saveEdited(const QString &fileName, const std::function<void(QList<TPOP3HostInfo> &)> &edit)
    {
        QList<TPOP3HostInfo> accounts;
        TXMLFileDocProp file;
        AccountPasswords passwords(m_store);
        QVERIFY(passwords.load(accounts, file, fileName));
        QVERIFY(passwords.keyringReachable());
        edit(accounts);
        QVERIFY(passwords.save(accounts, file, fileName, header));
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
