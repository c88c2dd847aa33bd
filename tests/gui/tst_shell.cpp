/*
 * Tests the shell helpers under QtTest: desktop-entry shortcuts in special folders, opening
 * documents through xdg-open, and the read-only text viewer. initTestCase points the program file
 * path into a temporary directory and sets PATH to a bin folder whose xdg-open is a shell script;
 * cleanupTestCase restores both. Before every test, init clears the script's log, reinstalls the
 * script with exit code 0, wipes the Desktop and Programs folders and deletes leftover viewers, so
 * tests do not see each other's shortcuts, opener calls or windows. Dialogs are answered through
 * whenModalShown, whose callback records the message text and presses a button.
 */
#include "desktop/fmwait.h"
#include "base/programfile.h"
#include "desktop/shell.h"
#include "desktop/textviewer.h"
#include "support/modaldialogs.h"

#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// Shortcut name used by most tests; its file is this name plus ".desktop", and Name= carries it
// verbatim, spaces included.
const QString LinkName = QStringLiteral("Korvex POP3 Mail Checker");

// Returns an empty string when the file cannot be opened, which openerCalls reads as no calls at
// all.
QString readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Fails on an open error or a short write; extra permission bits are added to the file's current
// ones, and an empty set leaves the permissions untouched.
bool writeFile(const QString &path, const QByteArray &content, QFileDevice::Permissions extra = {})
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
        return false;
    file.close();
    return !extra || file.setPermissions(file.permissions() | extra);
}

// Lists hidden entries too and leaves out "." and "..", so an empty list means the folder holds
// nothing or does not exist.
QStringList entriesOf(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
}
} // namespace

// Shortcuts go into the test's own home. Documents open through a stand-in "xdg-open" on a private
// PATH, which records its argument and ends with the code the test gives it.
class TestShell : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_savedPath;

    QString binFolder() const { return m_dir.filePath(QStringLiteral("bin")); }
    QString programFolder() const { return m_dir.filePath(QStringLiteral("program folder")); }
    QString openerLog() const { return m_dir.filePath(QStringLiteral("opener.log")); }

    // Rewrites the opener script, which appends its first argument to the log, one line per call,
    // and then exits with code. A failing QVERIFY here returns only from this helper, though the
    // test is still marked failed.
    void setOpenerExitCode(int code)
    {
        QVERIFY(writeFile(binFolder() + QStringLiteral("/xdg-open"),
                          QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '%1'\nexit %2\n")
                              .arg(openerLog())
                              .arg(code)
                              .toUtf8(),
                          QFileDevice::ExeOwner));
    }

    // trimmed drops the final newline so the split yields no empty last entry; for example,
    // "a\nb\n" gives {"a", "b"}.
    QStringList openerCalls() const
    {
        const QString log = readAll(openerLog());
        return log.isEmpty() ? QStringList() : log.trimmed().split(QLatin1Char('\n'));
    }

    // Returns the first visible text viewer among the top-level widgets, or null; init deletes
    // earlier viewers so that one from a previous test is not picked up.
    static TTextViewer *openViewer()
    {
        const auto viewers = QApplication::topLevelWidgets();
        for (auto *widget : viewers) {
            if (auto *viewer = qobject_cast<TTextViewer *>(widget); viewer && viewer->isVisible())
                return viewer;
        }
        return nullptr;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(QDir().mkpath(binFolder()));
        QVERIFY(QDir().mkpath(programFolder()));
        // Bare document names resolve against the folder of this program path; see
        // bareNameOpensFromProgramFolderWithoutTest.
        SetProgramFilePath(programFolder() + QStringLiteral("/pop3"));
        m_savedPath = qEnvironmentVariable("PATH");
        // PATH holds nothing but the bin folder, so xdg-open resolves to the script, and scripts
        // must name other tools, such as /bin/sleep, by full path.
        qputenv("PATH", binFolder().toUtf8());
    }

    void cleanupTestCase()
    {
        qputenv("PATH", m_savedPath.toUtf8());
        SetProgramFilePath(QString());
    }

    void init()
    {
        // Removing the log makes openerCalls start empty for each test.
        QFile::remove(openerLog());
        // Reinstalls the script, which a previous row may have given another exit code or deleted.
        setOpenerExitCode(0);
        // Shortcut tests check folder contents and absence, so both folders start out missing.
        for (const auto kind : {ShellFolderKind::Desktop, ShellFolderKind::Programs})
            QDir(GetShellFolder(kind)).removeRecursively();
        for (auto *widget : QApplication::topLevelWidgets()) {
            if (qobject_cast<TTextViewer *>(widget))
                delete widget;
        }
    }

    void specialFoldersOfThisDesktop_data()
    {
        const QString home = QDir::homePath();
        const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
        const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("folder");
        // kind travels as an int column and is cast back to ShellFolderKind in the test; Programs
        // and StartMenu share the applications folder.
        QTest::newRow("desktop") << int(ShellFolderKind::Desktop) << home + QStringLiteral("/Desktop");
        QTest::newRow("programs: the applications folder") << int(ShellFolderKind::Programs) << data + QStringLiteral("/applications");
        QTest::newRow("start menu: the applications folder") << int(ShellFolderKind::StartMenu) << data + QStringLiteral("/applications");
        QTest::newRow("start-up: the autostart folder") << int(ShellFolderKind::StartUp) << config + QStringLiteral("/autostart");
        QTest::newRow("personal: the documents") << int(ShellFolderKind::Personal) << home + QStringLiteral("/Documents");
        // Kinds with no folder on this desktop yield an empty string.
        QTest::newRow("favorites: none here") << int(ShellFolderKind::Favorites) << QString();
        QTest::newRow("send to: none here") << int(ShellFolderKind::SendTo) << QString();
        QTest::newRow("quick launch: none here") << int(ShellFolderKind::QuickLaunch) << QString();
    }

    void specialFoldersOfThisDesktop()
    {
        QFETCH(int, kind);
        QFETCH(QString, folder);
        QCOMPARE(GetShellFolder(ShellFolderKind(kind)), folder);
    }

    void shortcutIsAnExecutableDesktopEntry()
    {
        CreateShortcut(ShellFolderKind::Programs, QStringLiteral("/opt/My Apps/pop3"), QStringLiteral("-ui \"a b\" 100%"),
                       LinkName, QStringLiteral("Checks mail"));

        const QString path = GetShellFolder(ShellFolderKind::Programs) + QLatin1Char('/') + LinkName + QStringLiteral(".desktop");
        QVERIFY(QFileInfo(path).isExecutable());
        const QStringList lines = readAll(path).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.value(0), QStringLiteral("[Desktop Entry]"));
        QVERIFY(lines.contains(QStringLiteral("Type=Application")));
        QVERIFY(lines.contains(QStringLiteral("Name=Korvex POP3 Mail Checker")));
        QVERIFY(lines.contains(QStringLiteral("Comment=Checks mail")));
        // The target path contains a space, so it is quoted; the arguments are written as given,
        // except that % is doubled to %%.
        QVERIFY(lines.contains(QStringLiteral("Exec=\"/opt/My Apps/pop3\" -ui \"a b\" 100%%")));
        // The working directory is the target's folder, kept with its trailing slash and without
        // quoting.
        QVERIFY(lines.contains(QStringLiteral("Path=/opt/My Apps/")));
        const QStringList icon = lines.filter(QRegularExpression(QStringLiteral("^Icon=")));
        QCOMPARE(icon.size(), 1);
        // mid(5) strips "Icon=", leaving a file path that must load as an image.
        QVERIFY(!QImage(icon.first().mid(5)).isNull());
        QVERIFY(ShortcutExists(ShellFolderKind::Programs, LinkName));
    }

    void execArgumentsAreQuotedForTheDesktop_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("arguments");
        QTest::addColumn<QString>("exec");
        QTest::newRow("plain words stay bare") << QStringLiteral("/usr/bin/pop3") << QStringLiteral("-ui -q")
                                               << QStringLiteral("Exec=/usr/bin/pop3 -ui -q");
        QTest::newRow("quote, dollar and backtick escaped inside quotes")
            << QStringLiteral("/opt/a\"b/pop3") << QStringLiteral("\"$HOME\" `x`")
            << QStringLiteral("Exec=\"/opt/a\\\\\"b/pop3\" \"\\\\$HOME\" \"\\\\`x\\\\`\"");
        QTest::newRow("backslash doubled twice") << QStringLiteral("/opt/a\\b/pop3") << QString()
                                                 << QStringLiteral("Exec=\"/opt/a\\\\\\\\b/pop3\"");
    }

    void execArgumentsAreQuotedForTheDesktop()
    {
        QFETCH(QString, target);
        QFETCH(QString, arguments);
        QFETCH(QString, exec);
        CreateShortcut(ShellFolderKind::Desktop, target, arguments, LinkName, QString());
        const QString text = readAll(GetShellFolder(ShellFolderKind::Desktop) + QLatin1Char('/') + LinkName + QStringLiteral(".desktop"));
        QVERIFY2(text.split(QLatin1Char('\n')).contains(exec), qPrintable(text));
        // An empty description writes no Comment= line.
        QVERIFY(!text.contains(QStringLiteral("Comment=")));
    }

    void linkNameWithExtensionGetsNoSecond_data()
    {
        QTest::addColumn<QString>("linkName");
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<bool>("foundUnderSameName");
        QTest::newRow("plain name") << QStringLiteral("Mail") << QStringLiteral("Mail.desktop") << true;
        // A name already ending in .desktop, in any letter case, is written unchanged instead of
        // getting a second extension.
        QTest::newRow("lower-case extension") << QStringLiteral("Mail.desktop") << QStringLiteral("Mail.desktop") << false;
        QTest::newRow("upper-case extension") << QStringLiteral("Mail.DESKTOP") << QStringLiteral("Mail.DESKTOP") << false;
        // Per this row, a name that merely ends in the letters "desktop", without the point, is
        // also written as given.
        QTest::newRow("ends in the word without a point") << QStringLiteral("MyDesktop") << QStringLiteral("MyDesktop") << false;
    }

    void linkNameWithExtensionGetsNoSecond()
    {
        QFETCH(QString, linkName);
        QFETCH(QString, fileName);
        QFETCH(bool, foundUnderSameName);
        const QString folder = GetShellFolder(ShellFolderKind::Desktop);
        CreateShortcut(ShellFolderKind::Desktop, QStringLiteral("/usr/bin/pop3"), QString(), linkName, QString());
        QCOMPARE(entriesOf(folder), QStringList{fileName});

        // Testing and removing always add the extension.
        QCOMPARE(ShortcutExists(ShellFolderKind::Desktop, linkName), foundUnderSameName);
        // For the rows with an extension, this looks for the name plus ".desktop" and so leaves
        // the file in place.
        RemoveShortcut(ShellFolderKind::Desktop, linkName);
        QCOMPARE(entriesOf(folder).isEmpty(), foundUnderSameName);
    }

    void nothingIsCreatedWithoutTargetOrFolder()
    {
        // An empty target creates nothing, not even the Desktop folder that init removed.
        CreateShortcut(ShellFolderKind::Desktop, QString(), QString(), LinkName, QString());
        QVERIFY(!QFileInfo::exists(GetShellFolder(ShellFolderKind::Desktop)));

        CreateShortcut(ShellFolderKind::Favorites, QStringLiteral("/usr/bin/pop3"), QString(), LinkName, QString());
        QVERIFY(!ShortcutExists(ShellFolderKind::Favorites, LinkName));
        // Favorites has no folder here; these checks cover an empty folder joined to the name,
        // which would land in the working directory or at the root.
        QVERIFY(!QFileInfo::exists(QDir::current().filePath(LinkName + QStringLiteral(".desktop"))));
        QVERIFY(!QFileInfo::exists(QLatin1Char('/') + LinkName + QStringLiteral(".desktop")));
    }

    void aFolderOfTheLinksNameIsNoShortcut()
    {
        const QString folder = GetShellFolder(ShellFolderKind::Desktop) + QLatin1Char('/') + LinkName + QStringLiteral(".desktop");
        QVERIFY(QDir().mkpath(folder));
        // A directory named like the shortcut file neither counts as a shortcut nor gets removed.
        QVERIFY(!ShortcutExists(ShellFolderKind::Desktop, LinkName));
        RemoveShortcut(ShellFolderKind::Desktop, LinkName);
        QVERIFY(QFileInfo(folder).isDir());
    }

    void missingFullPathIsReportedWithoutOpener()
    {
        const QString missing = m_dir.filePath(QStringLiteral("missing.txt"));
        QString shown;
        // Answers the "not found" box with OK and keeps its text.
        whenModalShown([&](QDialog *dialog) {
            shown = messageText(dialog);
            pressButton(dialog, mrOk);
        });
        QVERIFY(!OpenDocument(nullptr, missing, QString()));
        QCOMPARE(shown, QStringLiteral("File \"%1\" not found.").arg(missing));
        // A missing full path stops at the message, so the script never runs.
        QCOMPARE(openerCalls(), QStringList());
    }

    void bareNameOpensFromProgramFolderWithoutTest()
    {
        // The file is absent on purpose: a bare name is joined to the program folder and handed to
        // the opener without an existence check.
        QVERIFY(!QFileInfo::exists(programFolder() + QStringLiteral("/readme.txt")));
        QVERIFY(OpenDocument(nullptr, QStringLiteral("readme.txt"), QString()));
        QCOMPARE(openerCalls(), QStringList{programFolder() + QStringLiteral("/readme.txt")});
    }

    void documentWithExecuteBitGoesToTheOpener()
    {
        const QString document = m_dir.filePath(QStringLiteral("from-a-fat-disk.txt"));
        // The execute bit does not make OpenDocument run the file; it still goes to xdg-open.
        QVERIFY(writeFile(document, "plain text, marked executable as FAT mounts do\n", QFileDevice::ExeOwner));
        setOpenerExitCode(0);
        QVERIFY(OpenDocument(nullptr, document, QString()));
        QCOMPARE(openerCalls(), QStringList{document});
    }

    void timersRunWhileTheOpenerIsAwaited()
    {
        // This script sleeps for a second and logs nothing.
        QVERIFY(writeFile(binFolder() + QStringLiteral("/xdg-open"), "#!/bin/sh\n/bin/sleep 1\nexit 0\n",
                          QFileDevice::ExeOwner));
        int ticks = 0;
        QTimer timer;
        connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
        // A 10 ms timer can tick during the wait only if OpenDocument keeps processing events
        // while the opener runs.
        timer.start(10);
        QVERIFY(OpenDocument(nullptr, QStringLiteral("readme.txt"), QString()));
        QVERIFY2(ticks > 0, "the event loop stood still while the opener ran");
    }

    void failedOpenerOffersTheTextViewer_data()
    {
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<bool>("openerInstalled");
        QTest::addColumn<QString>("reported");
        QTest::newRow("no program for the type") << 3 << true << QStringLiteral("A required tool could not be found.");
        QTest::newRow("action failed") << 4 << true << QStringLiteral("The action failed.");
        // Exit codes without their own text come out as "Generic failure".
        QTest::newRow("unknown code") << 9 << true << QStringLiteral("Generic failure");
        // With the script removed, the exit code is unused, and the message names the missing
        // program.
        QTest::newRow("no opener at all") << 0 << false << QStringLiteral("The program xdg-open was not found.");
    }

    void failedOpenerOffersTheTextViewer()
    {
        QFETCH(int, exitCode);
        QFETCH(bool, openerInstalled);
        QFETCH(QString, reported);
        const QString document = m_dir.filePath(QStringLiteral("notes.txt"));
        QVERIFY(writeFile(document, "first line\nsecond line\n"));
        setOpenerExitCode(exitCode);
        if (!openerInstalled)
            QFile::remove(binFolder() + QStringLiteral("/xdg-open"));

        // The first pass declines the offer and expects false; the second accepts and expects
        // true, leaving a viewer open.
        for (const int answer : {mrNo, mrYes}) {
            QString shown;
            whenModalShown([&](QDialog *dialog) {
                shown = messageText(dialog);
                pressButton(dialog, answer);
            });
            QCOMPARE(OpenDocument(nullptr, document, QString()), answer == mrYes);
            QCOMPARE(shown, QStringLiteral("The system seems not to configured to open this file properly.\n"
                                           "The system reported error: %1\n\n"
                                           "Do you want to open this file in the text viewer?")
                                .arg(reported));
        }
        TTextViewer *viewer = openViewer();
        QVERIFY(viewer);
        // The viewer shows the file read-only and with its exact content.
        QVERIFY(viewer->MoText->isReadOnly());
        QCOMPARE(viewer->MoText->toPlainText(), QStringLiteral("first line\nsecond line\n"));
    }

    void noViewerOfferForProgramsOrParameters_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("parameters");
        QTest::addColumn<QString>("reported");
        QTest::newRow("document with parameters") << QStringLiteral("notes.txt") << QStringLiteral("-x")
                                                  << QStringLiteral("ShellExecute Error: The action failed.");
        QTest::newRow("program that does not start") << QStringLiteral("broken-program") << QString()
                                                     << QStringLiteral("ShellExecute Error: The program could not be started.");
    }

    void noViewerOfferForProgramsOrParameters()
    {
        QFETCH(QString, fileName);
        QFETCH(QString, parameters);
        QFETCH(QString, reported);
        // Both files are written for every row, so the row's file name alone decides which one is
        // opened.
        QVERIFY(writeFile(m_dir.filePath(QStringLiteral("notes.txt")), "text"));
        // The interpreter line points to no existing program, so the file is executable but cannot
        // start.
        QVERIFY(writeFile(m_dir.filePath(QStringLiteral("broken-program")), "#!/no/such/interpreter\n",
                          QFileDevice::ExeOwner));
        setOpenerExitCode(4);
        QString shown;
        int buttons = 0;
        whenModalShown([&](QDialog *dialog) {
            shown = messageText(dialog);
            // A count of 1 shows that the box offers just OK, with no Yes/No choice of the text
            // viewer.
            buttons = int(dialog->findChildren<QPushButton *>().size());
            pressButton(dialog, mrOk);
        });
        QVERIFY(!OpenDocument(nullptr, m_dir.filePath(fileName), parameters));
        QCOMPARE(shown, reported);
        QCOMPARE(buttons, 1);
    }

    void viewerReadsAtMostItsBound()
    {
        const QString big = m_dir.filePath(QStringLiteral("big.txt"));
        // The file is 100 bytes longer than the viewer's bound.
        QVERIFY(writeFile(big, QByteArray(TTextViewer::MaxBytes + 100, 'x')));
        QVERIFY(OpenWithNotepad(nullptr, big));
        const QString shown = openViewer()->MoText->toPlainText();
        // Exactly MaxBytes characters are loaded, followed by the notice line.
        QCOMPARE(shown.count(QLatin1Char('x')), TTextViewer::MaxBytes);
        QVERIFY(shown.endsWith(QStringLiteral("[Only the first 1048576 bytes of the file are shown.]")));
    }

    void viewerRefusesWhatItCannotRead()
    {
        QString shown;
        whenModalShown([&](QDialog *dialog) {
            shown = messageText(dialog);
            pressButton(dialog, mrOk);
        });
        // Passing the temporary directory itself makes the viewer refuse with an error box, and no
        // viewer window stays open.
        QVERIFY(!OpenWithNotepad(nullptr, m_dir.path()));
        QCOMPARE(shown, QStringLiteral("ShellExecute Error: Not a regular file"));
        QVERIFY(!openViewer());
    }
};

QTEST_MAIN(TestShell)
#include "tst_shell.moc"
