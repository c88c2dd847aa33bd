/*
 * Checks the built program's readme and what its setup switch writes. The program and its readme
 * are copied into an installation folder whose name holds a space. The program is started there
 * with /SETUP under a temporary machine-wide configuration folder and killed once the uninstall
 * list and both shortcuts exist. The uninstall entry is then read as an INI group under KeyName.
 * Each shortcut is checked for an executable bit, a quoted Exec line and a loadable icon.
 */
#include "support/apptitle.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// Group under which the uninstall list is expected to hold the program's entry.
const QString KeyName = QStringLiteral("{3F9A1C52-7B0E-4D21-8C6A-5E2B9D047A13}");

QString readAll(const QString &path)
{
    QFile file(path);
    // An unreadable file gives an empty string, so the checks on its text fail instead of reading
    // nothing silently.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}
} // namespace

// The built program, copied with its readme into a throw-away installation folder and started there
// with -setup. Its machine-wide configuration folder (XDG_CONFIG_DIRS) is a temporary one.
class TestSetupProgram : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

private slots:
    void readmeLiesBesideTheBuiltProgram()
    {
        // The readme is expected in the same folder as the built program.
        const QString readme = QFileInfo(QStringLiteral(POP3_PROGRAM)).absolutePath() + QStringLiteral("/readme.txt");
        const QString text = readAll(readme);
        QVERIFY(text.startsWith(appTitle));
        // Each topic is passed as the failure message, so a missing one is named.
        for (const char *topic : {"-setup", "-ui", "STARTTLS", "SSL/TLS", "Multi Session Mode", "Preview", "Delete"})
            QVERIFY2(text.contains(QLatin1String(topic)), topic);
    }

    void setupRegistersAndCreatesShortcuts()
    {
        QVERIFY(m_dir.isValid());
        // The space in the folder name makes the quoting of the program path in the uninstall
        // string and Exec line matter.
        const QString installFolder = m_dir.filePath(QStringLiteral("installed program"));
        const QString systemFolder = m_dir.filePath(QStringLiteral("system config"));
        QVERIFY(QDir().mkpath(installFolder));
        QVERIFY(QDir().mkpath(systemFolder));
        const QString program = installFolder + QStringLiteral("/pop3");
        QVERIFY(QFile::copy(QStringLiteral(POP3_PROGRAM), program));
        QVERIFY(QFile::copy(QFileInfo(QStringLiteral(POP3_PROGRAM)).absolutePath() + QStringLiteral("/readme.txt"),
                            installFolder + QStringLiteral("/readme.txt")));

        const QString desktop = QDir::homePath() + QStringLiteral("/Desktop/") + appTitle + QStringLiteral(".desktop");
        const QString applications = QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation) + QLatin1Char('/')
                                   + appTitle + QStringLiteral(".desktop");
        // These paths lie in the real home and applications folders; removing them first makes
        // their presence afterwards show that this setup run wrote them.
        QFile::remove(desktop);
        QFile::remove(applications);

        QProcess pop3;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Only the machine-wide folder is redirected; the registration file is expected under it.
        environment.insert(QStringLiteral("XDG_CONFIG_DIRS"), systemFolder);
        pop3.setProcessEnvironment(environment);
        pop3.setProcessChannelMode(QProcess::ForwardedChannels);
        pop3.start(program, {QStringLiteral("/SETUP")});
        QVERIFY(pop3.waitForStarted());

        const QString listFile = systemFolder + QStringLiteral("/Korvex-Systeme GmbH/Uninstall.conf");
        // Waits up to 20 s for all three files together.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(listFile) && QFileInfo::exists(desktop) && QFileInfo::exists(applications), 20000);
        // The program now waits for its user; it is not needed any more.
        pop3.kill();
        pop3.waitForFinished();

        QSettings list(listFile, QSettings::IniFormat);
        list.beginGroup(KeyName);
        QCOMPARE(list.value(QStringLiteral("DisplayName")).toString(), appTitle);
        QCOMPARE(list.value(QStringLiteral("DisplayVersion")).toString(), QStringLiteral("V2.00 (Build: 5.1014, 32 Bit)"));
        // The copied program's path is quoted and followed by the uninstall switches.
        QCOMPARE(list.value(QStringLiteral("UninstallString")).toString(), QStringLiteral("\"%1\" -ui -q").arg(program));
        for (const QString &shortcut : {desktop, applications}) {
            QVERIFY(QFileInfo(shortcut).isExecutable());
            const QString entry = readAll(shortcut);
            // The Exec line must stand on a line of its own and hold exactly the quoted path.
            QVERIFY2(entry.contains(QStringLiteral("\nExec=\"%1\"\n").arg(program)), qPrintable(entry));
            // Takes the text after the first line starting with "Icon=" up to its line end; the
            // file it names must load as an image.
            const QString icon = entry.section(QStringLiteral("\nIcon="), 1).section(QLatin1Char('\n'), 0, 0);
            QVERIFY(!QImage(icon).isNull());
        }
    }
};

QTEST_GUILESS_MAIN(TestSetupProgram)
#include "tst_setupprogram.moc"
