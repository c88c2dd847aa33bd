// The account file's tests stay in one file, though it passes 600 lines: they share one fixture.

#include "accounts/accountfile.h"
#include "accounts/passwordscrambling.h"
#include "base/programfile.h"
#include "pop3/pop3login.h"
#include "xmldoc/xmlstream.h"
#include "support/testsettings.h"
#include "support/testfiles.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {
// Run as a child process by interruptedSaveKeepsThePreviousFile: saves a list big enough that the
// writing takes a while, and is killed during it.
const char saveChildSwitch[] = "--save-big-account-list";

// The header of most saves in these tests. headerIsWrittenAndCreationRecordKept checks that its
// four values stay in the creation record after a later save with another header.
const TAccountFileHeader firstHeader{QStringLiteral("Jane Doe"), QStringLiteral("Korvex-Systeme GmbH"),
                                     QStringLiteral("Korvex POP3 Mail Checker"), QStringLiteral("R2005.1014")};

// An account with each field the file stores. The defaults give a single-session account on port
// 110, with no security and the automatic login method.
TPOP3HostInfo account(const QString &name, const QString &host = QString(), qint32 port = 110,
                      const QString &user = QString(), const QString &password = QString(), bool oneSession = true,
                      Pop3Security security = Pop3Security::None,
                      Pop3LoginMethod loginMethod = Pop3LoginMethod::Automatic)
{
    TPOP3HostInfo a;
    a.Name = name;
    a.HostName = host;
    a.HostPort = port;
    a.UserName = user;
    a.Password = password;
    a.OneSession = oneSession;
    a.Security = security;
    a.LoginMethod = loginMethod;
    return a;
}

// Joins the compared fields with '|', so that one QCOMPARE of two lists shows which account and
// which field differ. SessionPassword comes last, so a row of readerTolerance_data ends in '|'
// when it is empty.
QString describe(const TPOP3HostInfo &a)
{
    return QStringList{a.Name, a.HostName, QString::number(a.HostPort), a.UserName, a.Password,
                       a.OneSession ? QStringLiteral("single") : QStringLiteral("multi"), securityText(a.Security),
                       loginMethodName(a.LoginMethod), a.SessionPassword}
        .join(u'|');
}

QStringList describe(const QList<TPOP3HostInfo> &accounts)
{
    QStringList lines;
    for (const TPOP3HostInfo &a : accounts)
        lines << describe(a);
    return lines;
}

// Turns the UTF-8 texts of data rows into a QStringList, to compare with describe().
QStringList lines(std::initializer_list<const char *> texts)
{
    QStringList list;
    for (const char *text : texts)
        list << QString::fromUtf8(text);
    return list;
}

// TEST_DATA_DIR is the folder of the fixture files, fixed when the test is built.
QString fixture(const QString &name)
{
    return QStringLiteral(TEST_DATA_DIR "/") + name;
}

// The accounts differ by index, and OneSession is true for even i, so a load must keep both the
// order and every field.
QList<TPOP3HostInfo> bigAccountList(int count)
{
    QList<TPOP3HostInfo> accounts;
    for (int i = 0; i < count; ++i) {
        accounts << account(QStringLiteral("Account %1").arg(i), QStringLiteral("pop%1.example.com").arg(i), 110,
                            QStringLiteral("user%1").arg(i), QStringLiteral("password %1").arg(i), i % 2 == 0);
    }
    return accounts;
}

// The child's whole work: exit code 0 after a successful save, 1 after a failed one. The test
// kills the child before either.
int saveBigAccountList(const QString &fileName, int count)
{
    TXMLFileDocProp file;
    return SaveAccounts(bigAccountList(count), file, fileName, firstHeader) ? 0 : 1;
}

// Whether process pid has a file in folder open for writing.
bool writesInto(qint64 pid, const QString &folder)
{
    // Linux only. Each entry of /proc/<pid>/fd links to an open file, and the "flags:" line of
    // fdinfo holds its open flags in octal. Example: flags 0100001 mask to access mode 1
    // (O_WRONLY), which is not O_RDONLY, so the file counts as written.
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QFileInfo &fd : fds.entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        // The '/' added to folder keeps out a sibling folder whose name only begins the same way.
        if (!fd.symLinkTarget().startsWith(folder + u'/'))
            continue;
        QFile info(QStringLiteral("/proc/%1/fdinfo/%2").arg(pid).arg(fd.fileName()));
        // A descriptor closed between listing and reading is skipped.
        if (!info.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : info.readAll().split('\n')) {
            if (line.startsWith("flags:") && (line.mid(6).trimmed().toInt(nullptr, 8) & O_ACCMODE) != O_RDONLY)
                return true;
        }
    }
    return false;
}
// Permission bits, setuid, setgid and sticky included (07777), or -1 when stat fails. The tests
// compare them as octal, for example 0600.
int fileMode(const QString &fileName)
{
    struct stat info {};
    return ::stat(QFile::encodeName(fileName).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}
} // namespace

class TestAccountFile : public QObject
{
    Q_OBJECT

private:
    // One temporary folder for the whole run; tests that need a folder of their own make one.
    QTemporaryDir m_dir;

    QString path(const QString &name) const { return m_dir.filePath(name); }

private slots:
    // The application name sets the folder under the user's configuration that
    // accountFileFollowsTheMode expects.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QCoreApplication::setApplicationName(QStringLiteral("Korvex POP3 Mail Checker"));
    }

    // Only the extension of the last part of the path is replaced. Points in folder names, after
    // either kind of separator, or before a drive colon are no extension.
    void accountFileNameFor_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("accounts");
        QTest::newRow("no extension gets one") << "/opt/korvex/pop3" << "/opt/korvex/pop3.pop3";
        QTest::newRow("extension is replaced") << "C:\\Program Files\\Korvex\\pop3.exe" << "C:\\Program Files\\Korvex\\pop3.pop3";
        // Of ".tar.gz" only ".gz" is replaced.
        QTest::newRow("only the last extension") << "/opt/pop3.tar.gz" << "/opt/pop3.tar.pop3";
        QTest::newRow("point in a folder name") << "/home/jane.doe/bin/pop3" << "/home/jane.doe/bin/pop3.pop3";
        QTest::newRow("point in a Windows folder name") << "C:\\a.b\\pop3" << "C:\\a.b\\pop3.pop3";
        QTest::newRow("point before a drive colon") << "x.y:pop3" << "x.y:pop3.pop3";
    }

    void accountFileNameFor()
    {
        QFETCH(QString, program);
        QFETCH(QString, accounts);
        QCOMPARE(::accountFileNameFor(program), accounts);
    }

    // Without an override, the file is named after the test binary and lies beside it. An override
    // redirects AccountFileName(), and an empty override restores the default.
    void accountFileLivesBesideTheProgram()
    {
        const QFileInfo program(QCoreApplication::applicationFilePath());
        QCOMPARE(AccountFileName(), program.absolutePath() + QStringLiteral("/tst_accountfile.pop3"));
        setAccountFileNameOverride(path(QStringLiteral("redirected.pop3")));
        QCOMPARE(AccountFileName(), path(QStringLiteral("redirected.pop3")));
        setAccountFileNameOverride(QString());
        QCOMPARE(AccountFileName(), program.absolutePath() + QStringLiteral("/tst_accountfile.pop3"));
    }

    // Where the account file lies for a program file in a folder of its own ("program"), with the
    // build's installation folder placed as the row says.
    void accountFileFollowsTheMode_data()
    {
        QTest::addColumn<bool>("inInstallFolder");
        QTest::addColumn<bool>("accountFileBeside");
        QTest::addColumn<bool>("folderReadOnly");
        QTest::addColumn<bool>("installed");
        // Portable: the program's folder is neither the installation folder nor read-only, so the
        // file lies beside the program.
        QTest::newRow("portable: a folder of its own") << false << false << false << false;
        QTest::newRow("installed: the installation folder") << true << false << false << true;
        QTest::newRow("installed, but an account file beside is used") << true << true << false << true;
        // Root may write into any folder: only other users see the folder as read-only. The installed
        // package's test (scripts/package-test) runs the program as such a user.
        if (::geteuid() != 0) {
            QTest::newRow("installed: a folder the user may not write to") << false << false << true << true;
            QTest::newRow("read-only folder, account file beside is used") << false << true << true << true;
        }
    }

    // Everything is read first and restored before the first QCOMPARE. A failing compare returns
    // at once, and would otherwise leave the folder read-only and the program path set for later
    // tests.
    void accountFileFollowsTheMode()
    {
        QFETCH(bool, inInstallFolder);
        QFETCH(bool, accountFileBeside);
        QFETCH(bool, folderReadOnly);
        QFETCH(bool, installed);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString folder = dir.filePath(QStringLiteral("program"));
        QVERIFY(QDir().mkpath(folder));
        const QString beside = folder + QStringLiteral("/pop3.pop3");
        // A file already beside the program takes precedence, even for an installed program.
        if (accountFileBeside)
            QVERIFY(writeFile(beside, "<Korvex_XML/>"));
        SetProgramFilePath(folder + QStringLiteral("/pop3"));
        // "elsewhere" is never created; it only has to differ from the program's folder.
        SetInstallationFolders(inInstallFolder ? folder : dir.filePath(QStringLiteral("elsewhere")), QString());
        // Read and execute only: a user other than root can't create a file there, so the program
        // counts as installed.
        if (folderReadOnly)
            QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        const QString fileName = AccountFileName();
        const bool isInstalled = ProgramIsInstalled();
        // Write permission comes back so that QTemporaryDir can remove the folder.
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        SetInstallationFolders(QString(), QString());
        SetProgramFilePath(QString());

        QCOMPARE(isInstalled, installed);
        const QString inConfiguration = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
                                      + QStringLiteral("/Korvex POP3 Mail Checker/pop3.pop3");
        QCOMPARE(fileName, installed && !accountFileBeside ? inConfiguration : beside);
    }

    // The configuration folder is removed first, so the save has to create it. The folder must
    // come out 0700 and the file 0600, and nothing may be written into the installation folder.
    void installedProgramSavesIntoTheUsersConfiguration()
    {
        const QString folder = path(QStringLiteral("installed"));
        QVERIFY(QDir().mkpath(folder));
        SetProgramFilePath(folder + QStringLiteral("/korvex-pop3"));
        SetInstallationFolders(folder, QString());
        const QString fileName = AccountFileName();
        SetInstallationFolders(QString(), QString());
        SetProgramFilePath(QString());

        // The folder in the configuration is made by the save.
        QDir(QFileInfo(fileName).absolutePath()).removeRecursively();
        TXMLFileDocProp file;
        QVERIFY(SaveAccounts({account(QStringLiteral("Home"), QStringLiteral("pop.example.org"))}, file, fileName,
                             firstHeader));
        QList<TPOP3HostInfo> read;
        QVERIFY(LoadAccounts(read, file, fileName));
        QCOMPARE(read.size(), 1);
        QCOMPARE(fileMode(fileName), 0600);
        QCOMPARE(fileMode(QFileInfo(fileName).absolutePath()), 0700);
        // The installation folder stays empty: no account file was written beside the program.
        QVERIFY(QDir(folder).isEmpty());
        QVERIFY(QDir(QFileInfo(fileName).absolutePath()).removeRecursively());
    }

    // Covers XML-special characters in a name, an empty account, non-ASCII names, hosts and
    // passwords, ports 0 and 99999, a 32-character password, blanks at the ends of a host and a
    // password, and a typed session password.
    void accountsSurviveSaveAndLoad()
    {
        TPOP3HostInfo withSessionPassword = account(QStringLiteral("Session"), QStringLiteral("h"), 110, QStringLiteral("u"),
                                                    QStringLiteral("stored"));
        withSessionPassword.SessionPassword = QStringLiteral("typed at connect");
        const QList<TPOP3HostInfo> accounts{
            account(QStringLiteral("Home <&> \"quoted\" 'single'"), QStringLiteral("pop.example.com"), 110,
                    QStringLiteral("jane"), QStringLiteral("secret")),
            account(QString()),
            account(QStringLiteral("Müller GmbH"), QStringLiteral("mail.müller.de"), 995, QStringLiteral("m\u00fcller"),
                    QStringLiteral("pässwörd"), false, Pop3Security::ImplicitTls, Pop3LoginMethod::ScramSha256),
            account(QStringLiteral("Port zero, STARTTLS"), QStringLiteral("10.0.0.1"), 0, QString(), QString(32, u'x'),
                    true, Pop3Security::StartTls, Pop3LoginMethod::UserPass),
            account(QStringLiteral("Largest port"), QStringLiteral(" blank host "), 99999, QStringLiteral("u"),
                    QStringLiteral(" padded password "), false, Pop3Security::None, Pop3LoginMethod::Apop),
            withSessionPassword,
        };
        const QString fileName = path(QStringLiteral("roundtrip.pop3"));
        TXMLFileDocProp writer;
        // "stale" must come back empty: when no copy was kept, SaveAccounts clears kept.
        QString kept = QStringLiteral("stale");
        QString error;
        QVERIFY2(SaveAccounts(accounts, writer, fileName, firstHeader, &kept, &error), qPrintable(error));
        QCOMPARE(kept, QString());

        QList<TPOP3HostInfo> expected = accounts;
        expected[4].Password = QStringLiteral("padded password"); // blanks at the ends are padding
        // The typed session password is never saved. The last check proves its text is not in the
        // file.
        expected[5].SessionPassword.clear();
        QList<TPOP3HostInfo> read;
        TXMLFileDocProp reader;
        // A successful load leaves message as it was.
        QString message = QStringLiteral("(nothing)");
        QVERIFY(LoadAccounts(read, reader, fileName, &message));
        QCOMPARE(message, QStringLiteral("(nothing)"));
        // Only the password loses its outer blanks; the host " blank host " comes back as written.
        QCOMPARE(describe(read), describe(expected));
        QVERIFY(!readAll(fileName).contains("typed at connect"));
    }

    // Compares the file byte for byte: the XML declaration, two-space indentation, & and quotes
    // escaped in the name attribute, HostName and UserName left out when empty, and LoginMethod
    // left out when automatic. Each Password holds the scrambled form of the account's password,
    // the empty one included.
    void writesTheAccountLayout()
    {
        const QString fileName = path(QStringLiteral("layout.pop3"));
        TXMLFileDocProp file;
        QVERIFY(SaveAccounts({account(QStringLiteral("Home & \"Work\""), QStringLiteral("pop.example.com"), 110,
                                      QStringLiteral("jane"), QStringLiteral("secret"), true, Pop3Security::StartTls,
                                      Pop3LoginMethod::Plain),
                              account(QStringLiteral("Bare"), QString(), 110, QString(), QString(), false)},
                             file, fileName, firstHeader));
        const QByteArray content = readAll(fileName);
        QVERIFY(content.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<Korvex_XML>\n"
                                   "  <DocumentProperties>\n    <Title>Korvex Pop3 Setup</Title>\n"
                                   "    <Version>01.00</Version>\n    <CreateInfo>\n"));
        const QByteArray accounts = "  </DocumentProperties>\n"
                                    "  <Korvex_Pop3_Setup>\n"
                                    "    <Account Name=\"Home &amp; &quot;Work&quot;\">\n"
                                    "      <HostName>pop.example.com</HostName>\n"
                                    "      <HostPort>110</HostPort>\n"
                                    "      <UserName>jane</UserName>\n"
                                    "      <Password>EDA393861B2CD23D1D8655E03415AC403A4FB23044B95C047108792AE8FCCF80</Password>\n"
                                    "      <OneSession>True</OneSession>\n"
                                    "      <Security>STARTTLS</Security>\n"
                                    "      <LoginMethod>PLAIN</LoginMethod>\n"
                                    "    </Account>\n"
                                    "    <Account Name=\"Bare\">\n"
                                    "      <HostPort>110</HostPort>\n"
                                    "      <Password>BE4703B08D2BD2CC3C771F314C6BAA56E52679369684CD7D36DA0E2F756DA0E2</Password>\n"
                                    "      <OneSession>False</OneSession>\n"
                                    "      <Security>None</Security>\n"
                                    "    </Account>\n"
                                    "  </Korvex_Pop3_Setup>\n"
                                    "</Korvex_XML>\n";
        // The whole content is the failure message, so a mismatch shows the file as written.
        QVERIFY2(content.endsWith(accounts), content.constData());
    }

    // Version "01.00" is read back as 256, the major number 1 times 256 plus minor 0. After the
    // first save, both the save record and the creation record carry firstHeader.
    void headerIsWrittenAndCreationRecordKept()
    {
        const QString fileName = path(QStringLiteral("header.pop3"));
        TXMLFileDocProp dialogFile;
        const TDateTime before = nowTDateTime();
        QVERIFY(SaveAccounts({account(QStringLiteral("a"))}, dialogFile, fileName, firstHeader));
        const TDateTime after = nowTDateTime();
        // After the save, the document of the object passed in holds only an empty
        // DocumentProperties element.
        QCOMPARE(dialogFile.Document.toString(-1), QStringLiteral("<Korvex_XML><DocumentProperties/></Korvex_XML>"));

        QList<TPOP3HostInfo> read;
        TXMLFileDocProp file;
        QVERIFY(LoadAccounts(read, file, fileName));
        const TXMLDocProps &props = *file.DocProps;
        QCOMPARE(props.Title, QStringLiteral("Korvex Pop3 Setup"));
        QCOMPARE(props.Version, quint16(256));
        // SaveDate counts days, so 1.0 / 86400 is one second of slack for a time written to the
        // whole second, which may fall before before.
        for (const TXMLSaveInfo *info : {&props.SaveInfo, &props.CreateInfo}) {
            QCOMPARE(info->Author, QStringLiteral("Jane Doe"));
            QCOMPARE(info->Company, QStringLiteral("Korvex-Systeme GmbH"));
            QCOMPARE(info->AppInfo.Title, QStringLiteral("Korvex POP3 Mail Checker"));
            QCOMPARE(info->AppInfo.Version, QStringLiteral("R2005.1014"));
            // Written to the second.
            QVERIFY(info->SaveDate > before - 1.0 / 86400 && info->SaveDate <= after);
        }

        // The next save, by another user with a later build, keeps the creation record read.
        const TDateTime created = props.CreateInfo.SaveDate;
        // A later save by another user with a later build: only SaveInfo changes, and its empty
        // company stays empty. CreateInfo, its date included, stays as it was read.
        const TAccountFileHeader second{QStringLiteral("John Roe"), QString(), QStringLiteral("Korvex POP3 Mail Checker"),
                                        QStringLiteral("R2006.0105")};
        QVERIFY(SaveAccounts(read, file, fileName, second));
        TXMLFileDocProp later;
        read.clear();
        QVERIFY(LoadAccounts(read, later, fileName));
        QCOMPARE(later.DocProps->CreateInfo.Author, QStringLiteral("Jane Doe"));
        QCOMPARE(later.DocProps->CreateInfo.AppInfo.Version, QStringLiteral("R2005.1014"));
        QCOMPARE(later.DocProps->CreateInfo.SaveDate, created);
        QCOMPARE(later.DocProps->SaveInfo.Author, QStringLiteral("John Roe"));
        QCOMPARE(later.DocProps->SaveInfo.Company, QString());
        QCOMPARE(later.DocProps->SaveInfo.AppInfo.Version, QStringLiteral("R2006.0105"));
    }

    // AppVersion is "R", four digits, a point and four digits.
    void currentHeaderNamesThisProgram()
    {
        const TAccountFileHeader header = CurrentAccountFileHeader();
        QCOMPARE(header.AppTitle, QStringLiteral("Korvex POP3 Mail Checker"));
        QVERIFY2(QRegularExpression(QStringLiteral("^R\\d{4}\\.\\d{4}$")).match(header.AppVersion).hasMatch(),
                 qPrintable(header.AppVersion));
    }

    // Each fixture's accounts in describe() form. Values that are missing or can't be read take
    // the defaults of account(): port 110, single session, None and Automatic.
    void readerTolerance_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QStringList>("accounts");
        QTest::newRow("values as attributes or child elements")
            << "accounts-values-as-attributes-or-elements.pop3"
            << lines({"Name as element|pop.example.com|995|jane|secret|multi|SSL/TLS|Automatic|",
                           "All as attributes|mail.example.org|110|john||single|STARTTLS|Automatic|",
                           "Attribute wins|host|110|||single|None|Automatic|"});
        QTest::newRow("first Account exact, later ones in any letter case")
            << "accounts-element-letter-case.pop3"
            << lines({"first||110|||single|None|Automatic|", "upper case||110|||single|None|Automatic|",
                      "mixed case||110|||single|None|Automatic|"});
        QTest::newRow("missing and unreadable values take defaults")
            << "accounts-missing-and-unreadable-values.pop3"
            << lines({"||110|||single|None|Automatic|", "unreadable||110|||single|None|Automatic|",
                           "lower-case hex and numbers||-1||secret|multi|STARTTLS|Automatic|",
                           "short password||110|||multi|None|Automatic|"});
        // Accounts directly below the document element are read too, and accounts with the same
        // name, in the same or another letter case, are both kept.
        QTest::newRow("accounts below the document element, same names kept")
            << "accounts-without-list-element.pop3"
            << lines({"directly below the document element|pop.example.com|110|||single|None|Automatic|",
                           "same name||110|first||single|None|Automatic|", "SAME NAME||110|second||single|None|Automatic|"});
        // Login method names in any letter case map to the known ones. Unknown or empty names fall
        // back to Automatic, and elements a later version adds are passed over.
        QTest::newRow("login methods in any letter case, unknown ones and elements of later versions")
            << "accounts-login-methods.pop3"
            << lines({"lower case||110|||single|None|SCRAM-SHA-256|", "as attribute||110|||single|None|USER/PASS|",
                      "unknown method||110|||single|None|Automatic|", "empty method||110|||single|None|Automatic|",
                      "elements of a later version|pop.example.com|110|||single|STARTTLS|APOP|"});
    }

    void readerTolerance()
    {
        QFETCH(QString, file);
        QFETCH(QStringList, accounts);
        QList<TPOP3HostInfo> read;
        TXMLFileDocProp accountFile;
        QString message;
        // Reading such a file is no error: the message stays empty.
        QVERIFY(LoadAccounts(read, accountFile, fixture(file), &message));
        QCOMPARE(message, QString());
        QCOMPARE(describe(read), accounts);
    }

    void filesThatAreNotRead_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("message");
        // %1 takes the file name in native form; "\r" separates the two lines of the message.
        QTest::newRow("another version is told")
            << fixture(QStringLiteral("accounts-version-02.00.pop3"))
            << "Version mismatch for \"%1\"\rKorvex Pop3 Setup: version expected 01.00, found 02.00";
        // A file without the header, or no file at all, gives false with no message.
        QTest::newRow("no header, silently") << fixture(QStringLiteral("accounts-without-header.pop3")) << "";
        QTest::newRow("no file, silently") << path(QStringLiteral("missing.pop3")) << "";
    }

    void filesThatAreNotRead()
    {
        QFETCH(QString, file);
        QFETCH(QString, message);
        QList<TPOP3HostInfo> read;
        TXMLFileDocProp accountFile;
        QString told;
        QVERIFY(!LoadAccounts(read, accountFile, file, &told));
        QCOMPARE(told, message.isEmpty() ? QString() : message.arg(QDir::toNativeSeparators(file)));
        QVERIFY(read.isEmpty());
        // Loading a missing file must not create it.
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("missing.pop3"))));
    }

    // An account file converted by an editor: UTF-8 with a byte order mark is read, UTF-16 is not
    // (the document-type check looks at bytes as UTF-8).
    void fileEncodings_data()
    {
        QTest::addColumn<QString>("encoding");
        QTest::addColumn<bool>("read");
        QTest::newRow("UTF-8") << QStringLiteral("UTF-8") << true;
        QTest::newRow("UTF-8 with a byte order mark") << QStringLiteral("UTF-8 BOM") << true;
        QTest::newRow("UTF-16 with a byte order mark") << QStringLiteral("UTF-16LE BOM") << false;
        QTest::newRow("UTF-16 without a byte order mark") << QStringLiteral("UTF-16BE") << false;
    }

    // Saves once, then rewrites the bytes. For UTF-8 a byte order mark is prepended. For UTF-16
    // the text is converted and its declaration changed to UTF-16, so the file names its own
    // encoding.
    void fileEncodings()
    {
        QFETCH(QString, encoding);
        QFETCH(bool, read);
        const QList<TPOP3HostInfo> accounts{account(QStringLiteral("M\u00fcller"), QStringLiteral("pop.example.com"))};
        const QString fileName = path(QStringLiteral("encoded.pop3"));
        TXMLFileDocProp writer;
        QVERIFY(SaveAccounts(accounts, writer, fileName, firstHeader));
        const QString text = QString::fromUtf8(readAll(fileName));
        QByteArray converted = text.toUtf8();
        if (encoding == QLatin1String("UTF-8 BOM"))
            converted.prepend("\xef\xbb\xbf");
        else if (encoding.startsWith(QLatin1String("UTF-16")))
            converted = QStringEncoder(encoding.contains(QLatin1String("LE")) ? QStringConverter::Utf16LE
                                                                              : QStringConverter::Utf16BE,
                                       encoding.endsWith(QLatin1String("BOM")) ? QStringConverter::Flag::WriteBom
                                                                               : QStringConverter::Flag::Default)
                            .encode(QString(text).replace(QStringLiteral("UTF-8"), QStringLiteral("UTF-16")));
        QVERIFY(writeFile(fileName, converted));

        QList<TPOP3HostInfo> loaded;
        TXMLFileDocProp reader;
        QString message;
        // An encoding that is not read fails with no message and no accounts.
        QCOMPARE(LoadAccounts(loaded, reader, fileName, &message), read);
        QCOMPARE(message, QString());
        QCOMPARE(describe(loaded), read ? describe(accounts) : QStringList());
    }

    // Copies are named after the file: ".bak" first, then ".2.bak" and ".3.bak". Each new
    // unreadable file gets the next free name, so an earlier copy is never overwritten. A version
    // mismatch, a broken document and a file without the header all count as unreadable.
    void unreadableFileIsKeptBeforeSaving()
    {
        // A "%2" in the name must stay as it is in the names of the kept copies.
        const QString fileName = path(QStringLiteral("kept%2.pop3"));
        const QByteArray laterVersion = readAll(fixture(QStringLiteral("accounts-version-02.00.pop3")));
        QVERIFY(writeFile(fileName, laterVersion));
        const QList<TPOP3HostInfo> accounts{account(QStringLiteral("new"), QStringLiteral("pop.example.com"))};

        QList<TPOP3HostInfo> read;
        TXMLFileDocProp file;
        QVERIFY(!LoadAccounts(read, file, fileName));
        QString kept;
        QString error;
        QVERIFY2(SaveAccounts(accounts, file, fileName, firstHeader, &kept, &error), qPrintable(error));
        QCOMPARE(kept, fileName + QStringLiteral(".bak"));
        QCOMPARE(readAll(kept), laterVersion);
        // The message the program shows names both files in native form. The "%2" in the file name
        // must not be taken as a placeholder of that text.
        QCOMPARE(AccountFileKeptText(fileName, kept),
                 QStringLiteral("The file %1 could not be read as an account file. It was kept as %2; the accounts were "
                                "saved to a new file.")
                     .arg(QDir::toNativeSeparators(fileName), QDir::toNativeSeparators(kept)));

        // A readable file is replaced without a copy.
        QVERIFY(SaveAccounts(accounts, file, fileName, firstHeader, &kept));
        QCOMPARE(kept, QString());

        // Later unreadable files never replace an earlier copy.
        const QByteArray broken = "<Korvex_XML><DocumentProperties>";
        QVERIFY(writeFile(fileName, broken));
        QVERIFY(SaveAccounts(accounts, file, fileName, firstHeader, &kept));
        QCOMPARE(kept, fileName + QStringLiteral(".2.bak"));
        QCOMPARE(readAll(kept), broken);
        // A file without the header counts as unreadable too and is kept as ".3.bak".
        QVERIFY(writeFile(fileName, readAll(fixture(QStringLiteral("accounts-without-header.pop3")))));
        QVERIFY(SaveAccounts(accounts, file, fileName, firstHeader, &kept));
        QCOMPARE(kept, fileName + QStringLiteral(".3.bak"));
        // The first two copies are still as they were written.
        QCOMPARE(readAll(fileName + QStringLiteral(".bak")), laterVersion);
        QCOMPARE(readAll(fileName + QStringLiteral(".2.bak")), broken);

        // The file last saved loads with the new accounts.
        read.clear();
        QVERIFY(LoadAccounts(read, file, fileName));
        QCOMPARE(describe(read), describe(accounts));
    }

    // Whatever the umask and whatever mode an older file had, the account file and a kept copy are
    // the owner's alone.
    void fileAndKeptCopyArePrivate()
    {
        const QString fileName = path(QStringLiteral("private.pop3"));
        const QList<TPOP3HostInfo> accounts{account(QStringLiteral("a"), {}, 110, {}, QStringLiteral("pw"))};
        // With umask 022, a plain new file would be 0644, readable by group and others; the save
        // must still make it 0600.
        const mode_t previousMask = umask(022);
        TXMLFileDocProp file;
        const bool savedNew = SaveAccounts(accounts, file, fileName, firstHeader);
        QVERIFY(savedNew);
        QCOMPARE(fileMode(fileName), 0600);

        // An older file readable by group and others (0644) is tightened to 0600 by the next save.
        QVERIFY(QFile::setPermissions(fileName, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                    | QFileDevice::ReadGroup | QFileDevice::ReadOther));
        QVERIFY(SaveAccounts(accounts, file, fileName, firstHeader));
        QCOMPARE(fileMode(fileName), 0600);

        // A file that is not an account file is kept as ".bak", and the copy is made 0600 as well.
        QVERIFY(writeFile(fileName, "<not an account file/>"));
        QVERIFY(QFile::setPermissions(fileName, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                    | QFileDevice::ReadGroup | QFileDevice::ReadOther));
        QString kept;
        QVERIFY(SaveAccounts(accounts, file, fileName, firstHeader, &kept));
        umask(previousMask);
        QCOMPARE(kept, fileName + QStringLiteral(".bak"));
        QCOMPARE(fileMode(kept), 0600);
        QCOMPARE(fileMode(fileName), 0600);
    }

    // A password kept in the keyring leaves an empty "Password" element; the others stay scrambled.
    void passwordInKeyringIsWrittenEmpty()
    {
        const QString fileName = path(QStringLiteral("keyring.pop3"));
        const QList<TPOP3HostInfo> accounts{account(QStringLiteral("in keyring"), {}, 110, {}, QStringLiteral("pw1")),
                                            account(QStringLiteral("in file"), {}, 110, {}, QStringLiteral("pw2"))};
        TXMLFileDocProp file;
        // The last argument picks the accounts whose password is in the keyring; for them an empty
        // Password element is written, and they load with an empty password.
        QVERIFY(SaveAccounts(accounts, file, fileName, firstHeader, nullptr, nullptr,
                             [](const TPOP3HostInfo &a) { return a.Name == QStringLiteral("in keyring"); }));
        const QByteArray written = readAll(fileName);
        QVERIFY2(written.contains("<Password/>") && written.contains(EncodePassword(QStringLiteral("pw2")).toLatin1())
                     && !written.contains(EncodePassword(QStringLiteral("pw1")).toLatin1()),
                 written.constData());
        QList<TPOP3HostInfo> read;
        QVERIFY(LoadAccounts(read, file, fileName));
        QCOMPARE(read.value(0).Password, QString());
        QCOMPARE(read.value(1).Password, QStringLiteral("pw2"));
    }

    // Blanks around the number are allowed. Anything that is not a whole, non-negative number
    // within 32 bits reads as 0 (never). Larger values are cut to one week, 7 × 24 × 60 = 10080
    // minutes.
    void checkIntervalIsReadWithinBounds_data()
    {
        QTest::addColumn<QByteArray>("element");
        QTest::addColumn<qint32>("minutes");
        QTest::newRow("missing: never") << QByteArray() << 0;
        QTest::newRow("whole minutes") << QByteArray("<CheckMinutes> 15 </CheckMinutes>") << 15;
        QTest::newRow("negative: never") << QByteArray("<CheckMinutes>-5</CheckMinutes>") << 0;
        QTest::newRow("not a number: never") << QByteArray("<CheckMinutes>ten</CheckMinutes>") << 0;
        QTest::newRow("fraction: never") << QByteArray("<CheckMinutes>1.5</CheckMinutes>") << 0;
        QTest::newRow("beyond 32 bits: never") << QByteArray("<CheckMinutes>4294967296</CheckMinutes>") << 0;
        QTest::newRow("absurd: one week") << QByteArray("<CheckMinutes>99999999</CheckMinutes>") << 10080;
    }

    void checkIntervalIsReadWithinBounds()
    {
        QFETCH(QByteArray, element);
        QFETCH(qint32, minutes);
        const QString fileName = path(QStringLiteral("interval.pop3"));
        // A minimal file with one account and the row's element; an empty element leaves
        // CheckMinutes out.
        QVERIFY(writeFile(fileName, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Korvex_XML><DocumentProperties>"
                                    "<Title>Korvex Pop3 Setup</Title><Version>01.00</Version></DocumentProperties>"
                                    "<Korvex_Pop3_Setup><Account Name=\"a\"><HostName>h</HostName>"
                                    + element + "</Account></Korvex_Pop3_Setup></Korvex_XML>\n"));
        QList<TPOP3HostInfo> read;
        TXMLFileDocProp file;
        QVERIFY(LoadAccounts(read, file, fileName));
        QCOMPARE(read.size(), 1);
        QCOMPARE(read[0].CheckMinutes, minutes);
    }

    // Only a set interval is written: one element for the two accounts. The account without one
    // loads with 0.
    void checkIntervalIsWrittenOnlyWhenSet()
    {
        const QString fileName = path(QStringLiteral("interval-written.pop3"));
        TPOP3HostInfo watched = account(QStringLiteral("watched"));
        watched.CheckMinutes = 45;
        TXMLFileDocProp file;
        QVERIFY(SaveAccounts({watched, account(QStringLiteral("not watched"))}, file, fileName, firstHeader));
        const QByteArray written = readAll(fileName);
        QCOMPARE(written.count("<CheckMinutes>"), 1);
        QVERIFY2(written.contains("<CheckMinutes>45</CheckMinutes>"), written.constData());
        QList<TPOP3HostInfo> read;
        QVERIFY(LoadAccounts(read, file, fileName));
        QCOMPARE(read.value(0).CheckMinutes, 45);
        QCOMPARE(read.value(1).CheckMinutes, 0);
    }

    // Off unless the user turned it on: written only then, so older versions read the file as before.
    void autoDeleteIsWrittenOnlyWhenOn()
    {
        const QString fileName = path(QStringLiteral("autodelete.pop3"));
        TPOP3HostInfo deleting = account(QStringLiteral("deleting"));
        deleting.AutoDelete = true;
        TXMLFileDocProp file;
        QVERIFY(SaveAccounts({account(QStringLiteral("keeping")), deleting}, file, fileName, firstHeader));
        const QByteArray written = readAll(fileName);
        QCOMPARE(written.count("<AutoDelete>"), 1);
        // The element comes last in its account, right before the end tag.
        QVERIFY2(written.contains("<AutoDelete>True</AutoDelete>\n    </Account>"), written.constData());
        QList<TPOP3HostInfo> read;
        QVERIFY(LoadAccounts(read, file, fileName));
        QCOMPARE(read.value(0).AutoDelete, false);
        QCOMPARE(read.value(1).AutoDelete, true);
    }

    // 33 bytes is one more than the file holds. The whole save is refused, the valid account with
    // it, and the file stays byte for byte as it was.
    void passwordThatCannotBeStoredRefusesTheSave()
    {
        const QString fileName = path(QStringLiteral("refused.pop3"));
        TXMLFileDocProp file;
        QVERIFY(SaveAccounts({account(QStringLiteral("old"))}, file, fileName, firstHeader));
        const QByteArray before = readAll(fileName);
        QString error;
        QVERIFY(!SaveAccounts({account(QStringLiteral("fine")), account(QStringLiteral("Long"), {}, 110, {}, QString(33, u'p'))},
                              file, fileName, firstHeader, nullptr, &error));
        QCOMPARE(error, QStringLiteral("The password of account \"Long\" does not fit the account file, which holds "
                                       "passwords of at most 32 bytes. The account file was not changed."));
        QCOMPARE(readAll(fileName), before);
    }

    // A password stored on a Western Windows system in its one-byte code page, 32 accented letters:
    // 64 bytes in UTF-8. The list that holds it loads, saves and loads again with the same password.
    void passwordFromAWindowsFileNeverBlocksTheSave()
    {
        // The raw bytes are scrambled with PasswordStartKey and put, as upper-case hex, in place
        // of the placeholder's encoded password, as such a file would hold them.
        QByteArray bytes(32, '\xE9');
        ScrambleBytes(bytes.data(), quint16(bytes.size()), PasswordStartKey);
        const QString fileName = path(QStringLiteral("from-windows.pop3"));
        TXMLFileDocProp file;
        QVERIFY(SaveAccounts({account(QStringLiteral("Office"), QStringLiteral("pop.example"), 110,
                                      QStringLiteral("ann"), QStringLiteral("placeholder"))},
                             file, fileName, firstHeader));
        QByteArray content = readAll(fileName);
        content.replace(EncodePassword(QStringLiteral("placeholder")).toLatin1(), bytes.toHex().toUpper());
        QVERIFY(writeFile(fileName, content));

        QList<TPOP3HostInfo> read;
        QVERIFY(LoadAccounts(read, file, fileName));
        // The password is read as 32 characters. The save after it must succeed although they take
        // 64 bytes in UTF-8, and the password must load again unchanged.
        QCOMPARE(read.value(0).Password, QString(32, u'é'));
        QString error;
        QVERIFY2(SaveAccounts(read, file, fileName, firstHeader, nullptr, &error), qPrintable(error));
        QList<TPOP3HostInfo> again;
        QVERIFY(LoadAccounts(again, file, fileName));
        QCOMPARE(again.value(0).Password, QString(32, u'é'));
    }

    // Only "<name>.bak" and "<name>.<n>.bak" with a number such as 2 or 17 count. ".0.bak", a part
    // that is not a number, another file's copies and other suffixes don't. The names come back
    // without their folder and are sorted here before the compare.
    void keptCopiesAreFoundByTheirNames()
    {
        QTemporaryDir folder;
        for (const char *name : {"pop3.pop3", "pop3.pop3.bak", "pop3.pop3.2.bak", "pop3.pop3.17.bak",
                                 "pop3.pop3.x.bak", "pop3.pop3.bak.txt", "other.pop3.bak", "pop3.pop3.0.bak"})
            QVERIFY(writeFile(folder.filePath(QLatin1String(name)), "x"));
        QStringList copies = KeptAccountFileCopies(folder.filePath(QStringLiteral("pop3.pop3")));
        copies.sort();
        QCOMPARE(copies, (QStringList{QStringLiteral("pop3.pop3.17.bak"), QStringLiteral("pop3.pop3.2.bak"),
                                      QStringLiteral("pop3.pop3.bak")}));
    }

    // The folder doesn't exist, so the save fails. "The accounts could not be saved to " and ": "
    // take 37 characters besides the name, so a size above the name's plus 40 asks for a reason of
    // at least four characters.
    void failedSaveIsReported()
    {
        const QString fileName = path(QStringLiteral("no-such-folder/accounts.pop3"));
        TXMLFileDocProp file;
        QString error;
        QVERIFY(!SaveAccounts({account(QStringLiteral("a"))}, file, fileName, firstHeader, nullptr, &error));
        QVERIFY2(error.startsWith(QStringLiteral("The accounts could not be saved to %1: ").arg(QDir::toNativeSeparators(fileName)))
                     && error.size() > fileName.size() + 40,
                 qPrintable(error));
    }

    // Runs this test binary again with saveChildSwitch, to save 20000 accounts over a file of 50.
    // The child is killed once it has a file in the test folder open for writing, and the file
    // must still be the 50-account version that loads as before.
    void interruptedSaveKeepsThePreviousFile()
    {
        // The child is watched through /proc, which only Linux offers.
        if (!QFileInfo::exists(QStringLiteral("/proc/self/fd")))
            QSKIP("the writer is watched through /proc");
        const QString fileName = path(QStringLiteral("interrupted.pop3"));
        const QList<TPOP3HostInfo> previous = bigAccountList(50);
        TXMLFileDocProp file;
        QVERIFY(SaveAccounts(previous, file, fileName, firstHeader));
        const QByteArray before = readAll(fileName);

        QProcess child;
        child.start(QCoreApplication::applicationFilePath(),
                    {QString::fromLatin1(saveChildSwitch), fileName, QStringLiteral("20000")});
        QVERIFY(child.waitForStarted());
        bool writing = false;
        // waitForFinished(1) waits a millisecond between looks, and ends the loop if the child
        // finished first; writing then stays false, and the test fails with the message below.
        while (!writing && !child.waitForFinished(1))
            writing = writesInto(child.processId(), m_dir.path());
        if (writing)
            ::kill(pid_t(child.processId()), SIGKILL);
        child.waitForFinished();
        QVERIFY2(writing, "the save ended before it could be interrupted");
        // CrashExit shows that the kill ended the child, not a normal exit.
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);

        QCOMPARE(readAll(fileName), before);
        QList<TPOP3HostInfo> read;
        TXMLFileDocProp reader;
        QVERIFY(LoadAccounts(read, reader, fileName));
        QCOMPARE(describe(read), describe(previous));
    }
};

int main(int argc, char *argv[])
{
    usePrivateHomeWhenRunByHand();
    QCoreApplication app(argc, argv);
    // With the switch, a file name and a count, the binary is the child of
    // interruptedSaveKeepsThePreviousFile: it saves and exits without running the tests.
    if (argc == 4 && qstrcmp(argv[1], saveChildSwitch) == 0)
        return saveBigAccountList(QString::fromLocal8Bit(argv[2]), QByteArray(argv[3]).toInt());
    TestAccountFile test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_accountfile.moc"
