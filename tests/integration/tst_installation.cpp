#include "accounts/accountfile.h"
#include "desktop/fminfo.h"
#include "desktop/fmwait.h"
#include "base/programfile.h"
#include "desktop/shell.h"
#include "base/texts.h"
#include "base/userregistry.h"
#include "store/headercache.h"
#include "windows/main.h"
#include "setup/installation.h"
#include "support/apptitle.h"
#include "support/modaldialogs.h"
#include "support/testsettings.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <vector>

namespace {
const QString ConfirmText = QStringLiteral("This will remove Korvex POP3 Mail Checker and its setup data from this machine.\n"
                                           "Do you really want to uninstall?");

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

QString readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QString shortcutPath(ShellFolderKind kind)
{
    return GetShellFolder(kind) + QLatin1Char('/') + appTitle + QStringLiteral(".desktop");
}

// Shows the window and waits until its first activation has been handled: it became active, or it
// closed itself.
void showAndActivate(TMainFormPop3 &form)
{
    form.show();
    form.activateWindow();
    QTRY_VERIFY(form.Activated || form.UninstallRequested);
}

// Rejects every modal dialog that shows up while it exists, such as the one the Connect action opens,
// and remembers their object names.
class ModalCloser
{
public:
    ModalCloser()
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            if (auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget()); dialog && dialog->isVisible()) {
                seen << dialog->objectName();
                dialog->reject();
            }
        });
        m_timer.start(50);
    }

    QStringList seen;

private:
    QTimer m_timer;
};
} // namespace

// The program's uninstallation runs inside this test against a throw-away installation folder: the
// program file is redirected there, the machine-wide list of installed programs lives in a temporary
// folder, and the embedded erasor deletes the folder's files for real. The command line carries
// "-ui" and "-setup" (see main), as a start with both switches would.
class TestInstallation : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_installFolder;
    QString m_tempFolder;

    QString systemFolder() const { return m_dir.filePath(QStringLiteral("system config")); }
    QString listFile() const { return systemFolder() + QStringLiteral("/Korvex-Systeme GmbH/Uninstall.conf"); }
    QString programFile() const { return m_installFolder + QStringLiteral("/pop3"); }
    QString userSettingsFile() const
    {
        return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
             + QStringLiteral("/Korvex-Systeme GmbH/") + appTitle + QStringLiteral(".conf");
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QApplication::setApplicationName(appTitle);
        SetProgramVersion(QStringLiteral("2.00"));
        m_installFolder = m_dir.filePath(QStringLiteral("installed program"));
        m_tempFolder = m_dir.filePath(QStringLiteral("temporary files"));
        for (const QString &folder : {m_installFolder, m_tempFolder, systemFolder()})
            QVERIFY(QDir().mkpath(folder));
        QVERIFY(writeFile(programFile(), "program"));
        QVERIFY(writeFile(m_installFolder + QStringLiteral("/readme.txt"), "help"));
        SetProgramFilePath(programFile());
        setAccountFileNameOverride(m_installFolder + QStringLiteral("/pop3.pop3"));
        QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, systemFolder());
        qputenv("TMPDIR", m_tempFolder.toUtf8());
        for (const auto kind : {ShellFolderKind::Desktop, ShellFolderKind::Programs})
            QFile::remove(shortcutPath(kind));
        QFile::remove(userSettingsFile());
    }

    void helpActionsOpenReadmeAndInformation()
    {
        TMainFormPop3 form;
        bool informationShown = false;
        whenModalShown([&](QDialog *dialog) {
            informationShown = qobject_cast<TfmInfo *>(dialog) != nullptr;
            dialog->accept();
        });
        form.ActHelpAbout->trigger();
        QVERIFY(informationShown);

        // No opener on the PATH: the readme beside the program is offered in the text viewer; No declines.
        const QByteArray savedPath = qgetenv("PATH");
        qputenv("PATH", m_dir.path().toUtf8());
        QString offer;
        whenModalShown([&](QDialog *dialog) {
            offer = messageText(dialog);
            pressButton(dialog, mrNo);
        });
        form.ActHelpContents->trigger();
        qputenv("PATH", savedPath);
        QVERIFY2(offer.endsWith(QStringLiteral("Do you want to open this file in the text viewer?")), qPrintable(offer));
    }

    void answeredNoRunsTheSetupAndConnects()
    {
        TMainFormPop3 form;
        QSignalSpy connectTriggered(form.ActConnect, &QAction::triggered);
        QString question;
        int questions = 0;
        std::unique_ptr<ModalCloser> closer;
        whenModalShown([&](QDialog *dialog) {
            question = messageText(dialog);
            ++questions;
            closer = std::make_unique<ModalCloser>();
            pressButton(dialog, mrNo);
        });
        showAndActivate(form);
        QCOMPARE(question, ConfirmText);
        QVERIFY(form.Activated);
        QVERIFY(!form.UninstallRequested);
        QTRY_COMPARE(connectTriggered.count(), 1);
        QCOMPARE(questions, 1);
        // The account setup dialog opened and, closing, wrote the account file beside the program.
        QTRY_COMPARE(closer->seen, QStringList{QStringLiteral("fmHostSetup")});
        QVERIFY(QFileInfo::exists(m_installFolder + QStringLiteral("/pop3.pop3")));

        QSettings list(listFile(), QSettings::IniFormat);
        list.beginGroup(UninstallKeyName);
        QCOMPARE(list.value(QStringLiteral("DisplayName")).toString(), appTitle);
        QCOMPARE(list.value(QStringLiteral("DisplayVersion")).toString(), QStringLiteral("V2.00 (Build: 5.1014, 32 Bit)"));
        QCOMPARE(list.value(QStringLiteral("Publisher")).toString(), QStringLiteral("Korvex-Systeme GmbH"));
        QCOMPARE(list.value(QStringLiteral("UninstallString")).toString(), QStringLiteral("\"%1\" -ui -q").arg(programFile()));
        for (const auto kind : {ShellFolderKind::Desktop, ShellFolderKind::Programs}) {
            const QString entry = readAll(shortcutPath(kind));
            QVERIFY(entry.contains(QStringLiteral("\nExec=\"%1\"\n").arg(programFile())));
            QVERIFY(entry.contains(QStringLiteral("\nPath=%1/\n").arg(m_installFolder)));
        }

        // Another activation asks nothing and sets up nothing again.
        form.hide();
        form.show();
        form.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        QTest::qWait(100);
        QCOMPARE(questions, 1);
        QCOMPARE(connectTriggered.count(), 1);
    }

    void setupAgainKeepsShortcutsAndRecreatesMissingOnes()
    {
        QVERIFY(writeFile(shortcutPath(ShellFolderKind::Desktop), "[Desktop Entry]\nName=changed by the user\n"));
        QVERIFY(QFile::remove(shortcutPath(ShellFolderKind::Programs)));
        RunSetupSteps();
        QCOMPARE(readAll(shortcutPath(ShellFolderKind::Desktop)), QStringLiteral("[Desktop Entry]\nName=changed by the user\n"));
        QVERIFY(readAll(shortcutPath(ShellFolderKind::Programs)).contains(QStringLiteral("Name=Korvex POP3 Mail Checker\n")));
    }

    void answeredYesUninstallsEverything()
    {
        QVERIFY(QFileInfo::exists(listFile()));
        QVERIFY(WriteUserSetting(appTitle, QStringLiteral("LastAccount"), QStringLiteral("home")));

        const QString icon = readAll(shortcutPath(ShellFolderKind::Programs)).section(QStringLiteral("\nIcon="), 1).section(QLatin1Char('\n'), 0, 0);
        QVERIFY(QFileInfo(icon).isFile());
        const QString cacheFolder = HeaderCacheFolder();
        QVERIFY(cacheFolder.endsWith(QLatin1Char('/') + appTitle));
        {
            HeaderCache cache;
            QVERIFY(cache.open(QStringLiteral("pop.example.org"), 110, QStringLiteral("anna")));
        }
        QVERIFY(QFileInfo::exists(cacheFolder + QStringLiteral("/headers.sqlite")));
        // Kept copies of unreadable account files: the folder goes only once they are gone too.
        for (const char *kept : {"/pop3.pop3.bak", "/pop3.pop3.2.bak"})
            QVERIFY(writeFile(m_installFolder + QLatin1String(kept), "<Korvex_XML/>"));

        auto *form = new TMainFormPop3;
        QSignalSpy connectTriggered(form->ActConnect, &QAction::triggered);
        whenModalShown([](QDialog *dialog) { pressButton(dialog, mrYes); });
        showAndActivate(*form);
        QVERIFY(form->UninstallRequested);
        QVERIFY(!form->Activated);
        QTRY_VERIFY(!form->isVisible());
        delete form;

        QCOMPARE(connectTriggered.count(), 0);
        QVERIFY(!QFileInfo::exists(listFile()));
        QVERIFY(!QFileInfo::exists(QFileInfo(listFile()).absolutePath()));
        // Gone although the window saved its column widths and position while it was destroyed.
        QVERIFY(!QFileInfo::exists(userSettingsFile()));
        QVERIFY(!QFileInfo::exists(shortcutPath(ShellFolderKind::Desktop)));
        QVERIFY(!QFileInfo::exists(shortcutPath(ShellFolderKind::Programs)));
        QVERIFY(!QFileInfo::exists(icon));
        QVERIFY(!QFileInfo::exists(cacheFolder));

        // erasor deletes the listed files, its configuration and then the folder; its own copy stays.
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(m_installFolder), 30000);
        const QStringList left = QDir(m_tempFolder).entryList(QDir::Files);
        QCOMPARE(left.size(), 1);
        QVERIFY(QFileInfo(m_tempFolder + QLatin1Char('/') + left.first()).isExecutable());
    }

    // Installed, the program's files are the package manager's: -setup registers nothing and puts the
    // program on the desktop only (its package puts it into the menu), and the uninstallation deletes
    // the user's account file and its copies, starts no erasor and leaves the program's folder alone.
    void installedProgramLeavesItsFilesToThePackageManager()
    {
        const QString bin = m_dir.filePath(QStringLiteral("usr/bin"));
        const QString data = m_dir.filePath(QStringLiteral("usr/share/korvex-pop3"));
        for (const QString &folder : {bin, data})
            QVERIFY(QDir().mkpath(folder));
        const QString program = bin + QStringLiteral("/korvex-pop3");
        QVERIFY(writeFile(program, "program"));
        QVERIFY(writeFile(data + QStringLiteral("/readme.txt"), "help"));
        SetProgramFilePath(program);
        SetInstallationFolders(bin, data);
        setAccountFileNameOverride(QString());
        QCOMPARE(ShippedFilePath(QStringLiteral("readme.txt")), data + QStringLiteral("/readme.txt"));

        const QString configFolder =
            QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QLatin1Char('/') + appTitle;
        const QString accountFile = AccountFileName();
        QCOMPARE(accountFile, configFolder + QStringLiteral("/pop3.pop3"));
        QVERIFY(MakeUserConfigFolderFor(accountFile));
        for (const char *name : {"/pop3.pop3", "/pop3.pop3.bak", "/pop3.pop3.2.bak", "/pop3.rules"})
            QVERIFY(writeFile(configFolder + QLatin1String(name), "<Korvex_XML/>"));

        RunSetupSteps();
        QVERIFY(!QFileInfo::exists(listFile()));
        const QString desktopEntry = readAll(shortcutPath(ShellFolderKind::Desktop));
        QVERIFY2(desktopEntry.contains(QStringLiteral("\nExec=%1\n").arg(program)), qPrintable(desktopEntry));
        QVERIFY(!QFileInfo::exists(shortcutPath(ShellFolderKind::Programs)));

        const QStringList temporaryFiles = QDir(m_tempFolder).entryList(QDir::Files);
        UninstallProgram();
        QVERIFY(!QFileInfo::exists(shortcutPath(ShellFolderKind::Desktop)));
        QCOMPARE(QDir(configFolder).entryList(QDir::Files), QStringList{QStringLiteral("pop3.rules")});
        QCOMPARE(QDir(bin).entryList(QDir::Files), QStringList{QStringLiteral("korvex-pop3")});
        QCOMPARE(QDir(data).entryList(QDir::Files), QStringList{QStringLiteral("readme.txt")});
        QCOMPARE(QDir(m_tempFolder).entryList(QDir::Files), temporaryFiles);
        QVERIFY(QDir(configFolder).removeRecursively());
        SetInstallationFolders(QString(), QString());
    }
};

// The program's switches go to the application's command line; QTest gets only its own arguments.
int main(int argc, char *argv[])
{
    usePrivateHomeWhenRunByHand();
    char ui[] = "-ui";
    char setup[] = "-setup";
    std::vector<char *> arguments(argv, argv + argc);
    arguments.push_back(ui);
    arguments.push_back(setup);
    arguments.push_back(nullptr);
    int applicationArgc = argc + 2;
    QApplication app(applicationArgc, arguments.data());
    // The window that uninstalls closes itself; that must not end the test's event loops.
    QApplication::setQuitOnLastWindowClosed(false);
    TestInstallation test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_installation.moc"
