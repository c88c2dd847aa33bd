/*
 * Tests the uninstaller stub in two ways. It runs the built program as a separate process against
 * a temporary folder, comparing its whole standard output line by line and checking which entries
 * remain. It also calls erasor::runErasor in-process with an injected ErasorSystem, so that retry
 * countdowns run without real sleeping and the requested waits can be checked. Fixture creates the
 * entries and writes the configuration. Its "%D"/"%C" placeholders are expanded the same way in
 * the configuration text, the arguments and the expected output. Expected output is built from
 * line lists joined with CR LF.
 */
#include "erasor/erasor.h"
#include "erasor/erasorsystem.h"
#include "support/testfiles.h"

#include <QtTest>

#include <csignal>
#include <filesystem>
#include <map>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

using ByteList = QList<QByteArray>;

namespace {

// Each expected output in this file begins with an empty line followed by this banner line.
const QByteArray banner = "Korvex Uninstaller Stub R2005.1014";

// Every line, the last included, gets CR LF, so {"a", "b"} becomes "a\r\nb\r\n". Output without a
// final line break therefore fails the comparison.
QByteArray withCrLf(const ByteList &lines)
{
    QByteArray text;
    for (const QByteArray &line : lines)
        text += line + "\r\n";
    return text;
}

// Lines split at LF keep their CR, so comparing them checks every line end byte for byte.
ByteList splitKeepingCr(const QByteArray &text)
{
    // "a\r\nb\r\n" gives {"a\r", "b\r", ""}. The trailing empty element makes a missing or extra
    // final line break show up as a differing list.
    return text.split('\n');
}

// For each count from `from` down to `to` inclusive, this appends the attempt's lines, the
// countdown line and an empty line. (x, 25, 24) gives x, "Time out in 25 seconds...", "", x, "Time
// out in 24 seconds...", "". When `from` is below `to` the list stays empty.
ByteList countdownAttempts(const ByteList &attemptLines, int from, int to)
{
    ByteList lines;
    for (int count = from; count >= to; --count)
        lines << attemptLines << "Time out in " + QByteArray::number(count) + " seconds..." << "";
    return lines;
}

// Present as an entry: a link counts itself, whether or not its target exists.
bool present(const QString &path)
{
    // symlink_status does not follow a link. Any error is caught in ec, so a path that can't be
    // examined counts as absent.
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(path.toStdString(), ec));
}

// A folder to delete from, with a blank in its name as in "Program Files". "%D" in a row stands for it,
// "%C" for the configuration file inside it.
class Fixture
{
public:
    // m_dir is declared before m_root and so is constructed first, which lets m_root be built from
    // m_dir.path(). Reordering the fields would read an unconstructed QTemporaryDir.
    Fixture() : m_root(m_dir.path() + QStringLiteral("/erasor test")) { QDir().mkpath(m_root); }
    bool isValid() const { return m_dir.isValid() && QFileInfo(m_root).isDir(); }

    QString root() const { return m_root; }
    // The relative part is appended after a '/', so "prog/" yields "<root>/prog/" with its
    // trailing slash kept.
    QString path(const QByteArray &relative) const { return m_root + u'/' + QString::fromUtf8(relative); }
    QString configPath() const { return path("uninstall.tmp"); }

    QByteArray expand(QByteArray text) const
    {
        // Works on its by-value copy, so the caller's text is unchanged. "File=%D/a" becomes
        // "File=<root>/a", and "%C" becomes the full path of uninstall.tmp inside the root.
        return text.replace("%C", configPath().toUtf8()).replace("%D", m_root.toUtf8());
    }
    ByteList expand(const ByteList &lines) const
    {
        ByteList result;
        for (const QByteArray &line : lines)
            result << expand(line);
        return result;
    }

    // Names ending in "/" are folders, "name>target" is a symbolic link, anything else a small file.
    bool create(const ByteList &entries) const
    {
        for (const QByteArray &entry : entries) {
            const int arrow = entry.indexOf('>');
            bool ok = false;
            if (arrow >= 0)
                ok = QFile::link(path(entry.mid(arrow + 1)), path(entry.left(arrow)));
            else if (entry.endsWith('/'))
                ok = QDir().mkpath(path(entry));
            else
                ok = writeFile(path(entry), entry);
            if (!ok)
                return false;
        }
        return true;
    }

    // Placeholders are expanded before writing, so rows can give the configuration with "%D" and
    // "%C".
    bool writeConfig(const QByteArray &text) const { return writeFile(configPath(), expand(text)); }

private:
    QTemporaryDir m_dir;
    QString m_root;
};

// The defaults CrashExit and -1 stay in place when the program does not finish in time, so a hang
// fails the exit-status and exit-code comparisons.
struct ProgramRun
{
    QProcess::ExitStatus exitStatus = QProcess::CrashExit;
    int exitCode = -1;
    QByteArray output;
    QByteArray errors;
};

QString programPath()
{
    // The program's path is taken from the ERASOR_PROGRAM macro.
    return QString::fromUtf8(ERASOR_PROGRAM);
}

// The working folder is set to the fixture root, so relative paths in arguments and configuration
// resolve inside the fixture. The process gets up to 60 seconds; on time-out the defaults of
// ProgramRun are returned with no output.
ProgramRun runProgram(const QStringList &arguments, const QString &workingFolder)
{
    QProcess process;
    process.setWorkingDirectory(workingFolder);
    process.start(programPath(), arguments);
    ProgramRun run;
    if (!process.waitForFinished(60000))
        return run;
    run.exitStatus = process.exitStatus();
    run.exitCode = process.exitCode();
    run.output = process.readAllStandardOutput();
    run.errors = process.readAllStandardError();
    return run;
}

// File system whose entries are plain records: a file may refuse deletion for a number of attempts,
// a folder refuses removal while anything below it remains.
class FakeSystem : public erasor::ErasorSystem
{
public:
    // `refusals` is the number of deleteFile calls that leave the file in place before one removes
    // it.
    void addFile(const std::string &path, int refusals = 0) { m_entries[path] = Entry{false, refusals}; }
    void addFolder(const std::string &path) { m_entries[path] = Entry{true, 0}; }
    const QList<int> &waits() const { return m_waits; }

    bool fileExists(const std::string &path) override { return has(path, false); }
    void deleteFile(const std::string &path) override
    {
        // The post-decrement compares the old count. With 2 refusals the first call leaves 1 and
        // the second leaves 0, both keeping the file, and the third call erases it. With 0
        // refusals the first call erases it. A missing path or a folder is left untouched.
        if (has(path, false) && m_entries[path].refusals-- <= 0)
            m_entries.erase(path);
    }
    bool folderExists(const std::string &path) override { return has(path, true); }
    // Removal is refused while any other key starts with this path as a string. "/prog/" is
    // blocked by "/prog/pop3.exe" until that file is erased.
    void removeFolder(const std::string &path) override
    {
        for (const auto &entry : m_entries) {
            if (entry.first != path && entry.first.starts_with(path))
                return;
        }
        m_entries.erase(path);
    }
    // Records the requested milliseconds instead of sleeping, so tests can compare the sequence of
    // waits.
    void wait(std::chrono::milliseconds duration) override { m_waits.push_back(int(duration.count())); }

private:
    struct Entry
    {
        bool folder;
        int refusals;
    };
    // True only when the path is recorded and its kind matches, so fileExists on a folder path is
    // false and the reverse holds too.
    bool has(const std::string &path, bool folder) const
    {
        const auto it = m_entries.find(path);
        return it != m_entries.end() && it->second.folder == folder;
    }

    std::map<std::string, Entry> m_entries;
    QList<int> m_waits;
};

// The real file system, with waits that only take note.
class InstantWaitSystem : public erasor::StdErasorSystem
{
public:
    QList<int> waits;
    // Deleting is left to the real file system, while waits are only recorded, so a run through
    // all attempts finishes at once.
    void wait(std::chrono::milliseconds duration) override { waits.push_back(int(duration.count())); }
};

// One 500 ms wait comes first, then one 1000 ms wait per failed attempt. expectedWaits(2) is {500,
// 1000, 1000}, and 0 failed attempts still gives {500}.
QList<int> expectedWaits(int failedAttempts)
{
    return QList<int>{500} + QList<int>(failedAttempts, 1000);
}

} // namespace

class TestErasor : public QObject
{
    Q_OBJECT

private slots:
    // The year is written with at most four characters, followed by a dot and a two-digit month
    // and day. The 12345 row shows that the first four characters are kept.
    void buildDateText_data()
    {
        QTest::addColumn<int>("year");
        QTest::addColumn<int>("month");
        QTest::addColumn<int>("day");
        QTest::addColumn<QByteArray>("text");

        QTest::newRow("two-digit month and day") << 2005 << 10 << 14 << QByteArray("2005.1014");
        QTest::newRow("month and day padded with 0") << 2006 << 1 << 5 << QByteArray("2006.0105");
        QTest::newRow("year keeps at most four characters") << 12345 << 12 << 31 << QByteArray("1234.1231");
    }

    void buildDateText()
    {
        QFETCH(int, year);
        QFETCH(int, month);
        QFETCH(int, day);
        QFETCH(QByteArray, text);
        // 12345 still fits the uint16_t parameter, so the cut to "1234" happens in formatBuildDate
        // and not in the cast.
        const std::string actual = erasor::formatBuildDate(std::uint16_t(year), std::uint8_t(month), std::uint8_t(day));
        QCOMPARE(QByteArray::fromStdString(actual), text);
    }

    // Columns hold the configuration text, the entries to create, the expected output lines, the
    // entries that must be gone afterwards and the entries that must still be present, all
    // relative to the fixture root.
    void deletesWhatIsListed_data()
    {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<ByteList>("entries");
        QTest::addColumn<ByteList>("output");
        QTest::addColumn<ByteList>("gone");
        QTest::addColumn<ByteList>("kept");

        QTest::newRow("only its own file line")
            << QByteArray("File=%C\r\n") << ByteList{}
            << ByteList{"", banner, "Deleting file %C", "done."} << ByteList{"uninstall.tmp"} << ByteList{};
        // File lines are handled before the folder line. Listing "prog" as gone checks the folder
        // itself, which can only go once the three files listed before it are deleted.
        QTest::newRow("program folder as the installer lists it")
            << QByteArray("File=%C\r\nFile=%D/prog/pop3.exe\r\nFile=%D/prog/pop3.pop3\r\nFile=%D/prog/readme.txt\r\n"
                          "Folder=%D/prog/\r\n")
            << ByteList{"prog/", "prog/pop3.exe", "prog/pop3.pop3", "prog/readme.txt"}
            << ByteList{"", banner, "Deleting file %C", "Deleting file %D/prog/pop3.exe",
                        "Deleting file %D/prog/pop3.pop3", "Deleting file %D/prog/readme.txt",
                        "Deleting folder %D/prog/", "done."}
            << ByteList{"uninstall.tmp", "prog"} << ByteList{};
        // The output here shows that invalid lines are reported first, in the order they appear.
        // Files then follow in listed order, including the configuration file listed last, and
        // folders come after all files. The final line "File=%C" counts even without a line break.
        QTest::newRow("keys in any case; invalid lines are reported and skipped")
            << QByteArray("FILE=%D/a\r\n\r\nfile =%D/b\r\nDelete=%D/c\r\nfolder=%D/sub/\r\nFile=%C")
            << ByteList{"a", "b", "c", "sub/"}
            << ByteList{"", banner, "Invalid line: \"\"", "Invalid line: \"file =%D/b\"",
                        "Invalid line: \"Delete=%D/c\"", "Deleting file %D/a", "Deleting file %C",
                        "Deleting folder %D/sub/", "done."}
            << ByteList{"a", "sub", "uninstall.tmp"} << ByteList{"b", "c"};
        // The empty value prints nothing. The second listing of "a" prints nothing because the
        // file is gone by then. A File line naming a folder ("sub") and a Folder line naming a
        // file ("b") are both skipped without a message, so "b" stays.
        QTest::newRow("empty value, second listing and wrong kind pass silently")
            << QByteArray("File=\r\nFile=%D/a\r\nFile=%D/a\r\nFile=%D/sub\r\nFolder=%D/b\r\nFolder=%D/sub/\r\n"
                          "Folder=%D/sub/\r\n")
            << ByteList{"a", "b", "sub/"}
            << ByteList{"", banner, "Deleting file %D/a", "Deleting folder %D/sub/", "done."}
            << ByteList{"a", "sub"} << ByteList{"b"};
        QTest::newRow("missing paths pass silently")
            << QByteArray("File=%D/none\r\nFolder=%D/nofolder/\r\n") << ByteList{}
            << ByteList{"", banner, "done."} << ByteList{} << ByteList{};
        // Paths are printed as written, not made absolute, and they resolve against the working
        // folder that runProgram sets to the root.
        QTest::newRow("relative paths start in the current folder")
            << QByteArray("File=a\r\nFolder=sub\r\n") << ByteList{"a", "sub/"}
            << ByteList{"", banner, "Deleting file a", "Deleting folder sub", "done."}
            << ByteList{"a", "sub"} << ByteList{};
        QTest::newRow("linked file: the link goes, its target stays")
            << QByteArray("File=%D/prog/link\r\nFolder=%D/prog/\r\n")
            << ByteList{"outside/", "outside/target.txt", "prog/", "prog/link>outside/target.txt"}
            << ByteList{"", banner, "Deleting file %D/prog/link", "Deleting folder %D/prog/", "done."}
            << ByteList{"prog"} << ByteList{"outside/target.txt"};
        // "%D/prog/" has a trailing slash, yet the link itself is expected to go and nothing
        // behind it.
        QTest::newRow("linked folder in a folder line: the link goes, the folder and its files stay")
            << QByteArray("Folder=%D/prog/\r\n")
            << ByteList{"outside/", "outside/keep.txt", "prog>outside"}
            << ByteList{"", banner, "Deleting folder %D/prog/", "done."}
            << ByteList{"prog"} << ByteList{"outside", "outside/keep.txt"};
        QTest::newRow("linked folder in a file line: the link goes, the folder and its files stay")
            << QByteArray("File=%D/prog\r\n")
            << ByteList{"outside/", "outside/keep.txt", "prog>outside"}
            << ByteList{"", banner, "Deleting file %D/prog", "done."}
            << ByteList{"prog"} << ByteList{"outside", "outside/keep.txt"};
        // A trailing slash after a link's name is expected to name nothing here. The File line
        // "%D/prog/" and the Folder line "%D/filelink/" both print nothing and every entry stays.
        QTest::newRow("nothing is reached through a link at the end of a listed path")
            << QByteArray("File=%D/prog/\r\nFolder=%D/filelink/\r\n")
            << ByteList{"outside/", "outside/keep.txt", "prog>outside", "filelink>outside/keep.txt"}
            << ByteList{"", banner, "done."}
            << ByteList{} << ByteList{"prog", "filelink", "outside", "outside/keep.txt"};
        // The values contain NUL bytes. The expected result is that neither "%D/a" nor "%D/sub" is
        // deleted and no line is reported as invalid.
        QTest::newRow("path with a NUL character names nothing, not its first part")
            << QByteArray("File=%D/a") + '\0' + QByteArray(".bak\r\nFolder=%D/sub") + '\0' + QByteArray("/x\r\n")
            << ByteList{"a", "sub/"} << ByteList{"", banner, "done."} << ByteList{} << ByteList{"a", "sub"};
        // symlink_status in present() makes the "gone" check see the link itself, so the row only
        // passes if the dangling link is removed.
        QTest::newRow("link without a target is deleted as a file")
            << QByteArray("File=%D/dangling\r\n") << ByteList{"dangling>nowhere"}
            << ByteList{"", banner, "Deleting file %D/dangling", "done."} << ByteList{"dangling"} << ByteList{};
    }

    // Runs the real program with the configuration path as its only argument. A zero exit code,
    // exactly the expected output and an empty standard error are required before the file system
    // is checked.
    void deletesWhatIsListed()
    {
        QFETCH(QByteArray, config);
        QFETCH(ByteList, entries);
        QFETCH(ByteList, output);
        QFETCH(ByteList, gone);
        QFETCH(ByteList, kept);
        Fixture fixture;
        QVERIFY(fixture.isValid());
        QVERIFY(fixture.create(entries));
        QVERIFY(fixture.writeConfig(config));

        const ProgramRun run = runProgram({fixture.configPath()}, fixture.root());
        QCOMPARE(run.exitStatus, QProcess::NormalExit);
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(splitKeepingCr(run.output), splitKeepingCr(withCrLf(fixture.expand(output))));
        QCOMPARE(run.errors, QByteArray());
        // QVERIFY2 carries the entry name, so a failure says which entry is wrong.
        for (const QByteArray &entry : gone)
            QVERIFY2(!present(fixture.path(entry)), entry.constData());
        for (const QByteArray &entry : kept)
            QVERIFY2(present(fixture.path(entry)), entry.constData());
    }

    // Rows where the program must stop before deleting anything: arguments with placeholders,
    // entries to create, whether the configuration loses its read permission, and the expected
    // output.
    void endsWithoutDeleting_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<ByteList>("entries");
        QTest::addColumn<bool>("configUnreadable");
        QTest::addColumn<ByteList>("output");

        QTest::newRow("no argument") << QStringList{} << ByteList{} << false
                                     << ByteList{"", banner, "No uninstall configuration file specified."};
        // The relative argument is reported as an absolute path under the working folder.
        QTest::newRow("missing configuration file, relative path expanded")
            << QStringList{QStringLiteral("missing.tmp")} << ByteList{} << false
            << ByteList{"", banner, "Config file not found: %D/missing.tmp"};
        // The second argument names the real configuration, yet only the first, missing one is
        // used.
        QTest::newRow("only the first argument is used")
            << QStringList{QStringLiteral("%D/missing.tmp"), QStringLiteral("%C")} << ByteList{} << false
            << ByteList{"", banner, "Config file not found: %D/missing.tmp"};
        // A folder at the configuration path is reported as not found, not as unreadable.
        QTest::newRow("folder at the configuration path")
            << QStringList{QStringLiteral("%D/cfg")} << ByteList{"cfg/"} << false
            << ByteList{"", banner, "Config file not found: %D/cfg"};
        QTest::newRow("configuration file without read permission")
            << QStringList{QStringLiteral("%C")} << ByteList{} << true
            << ByteList{"", banner, "Can't read config file: %C"};
    }

    // Every row writes a configuration that would delete itself and "victim". Both must still
    // exist afterwards, which shows nothing was deleted. The exit code is 0 even for these error
    // cases.
    void endsWithoutDeleting()
    {
        QFETCH(QStringList, arguments);
        QFETCH(ByteList, entries);
        QFETCH(bool, configUnreadable);
        QFETCH(ByteList, output);
        Fixture fixture;
        QVERIFY(fixture.isValid());
        QVERIFY(fixture.create(entries + ByteList{"victim"}));
        QVERIFY(fixture.writeConfig("File=%C\r\nFile=%D/victim\r\n"));
        if (configUnreadable) {
            QFile config(fixture.configPath());
            // Empty permissions clear every bit. If the test can still open the file, as a
            // privileged user can, the row can't show a read failure and is skipped.
            QVERIFY(config.setPermissions({}));
            if (config.open(QIODevice::ReadOnly))
                QSKIP("File permissions do not stop this user from reading");
        }
        // Arguments are expanded only after the fixture exists, since "%D" needs its root path.
        for (QString &argument : arguments)
            argument = QString::fromUtf8(fixture.expand(argument.toUtf8()));

        const ProgramRun run = runProgram(arguments, fixture.root());
        QCOMPARE(run.exitStatus, QProcess::NormalExit);
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(splitKeepingCr(run.output), splitKeepingCr(withCrLf(fixture.expand(output))));
        QVERIFY(present(fixture.configPath()));
        QVERIFY(present(fixture.path("victim")));
    }

    // A FIFO has no writer, so an attempt to read it as a file could block. runProgram's 60-second
    // limit turns a hang into a failed exit-status comparison.
    void refusesANamedPipeAsConfiguration()
    {
        Fixture fixture;
        QVERIFY(fixture.isValid());
        const QString pipe = fixture.path("pipe.tmp");
        QCOMPARE(mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);

        // Opening a pipe without a writer would block for ever.
        const ProgramRun run = runProgram({pipe}, fixture.root());
        QCOMPARE(run.exitStatus, QProcess::NormalExit);
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(splitKeepingCr(run.output),
                 splitKeepingCr(withCrLf({"", banner, "Can't read config file: " + pipe.toUtf8()})));
    }

    // readOnlyFolder names a folder made unwritable for the first attempt, and removedLater names
    // an unlisted file the test deletes after the first failure. An empty value disables either.
    // Both rows expect one countdown line, "Time out in 25 seconds...", and then a successful
    // second attempt.
    void retriesUntilReleased_data()
    {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<ByteList>("entries");
        QTest::addColumn<QByteArray>("readOnlyFolder");
        QTest::addColumn<QByteArray>("removedLater");
        QTest::addColumn<ByteList>("output");

        QTest::newRow("folder holds an unlisted file until the user removes it")
            << QByteArray("File=%D/prog/pop3.exe\r\nFolder=%D/prog/\r\n")
            << ByteList{"prog/", "prog/pop3.exe", "prog/mine.txt"} << QByteArray() << QByteArray("prog/mine.txt")
            << ByteList{"", banner, "Deleting file %D/prog/pop3.exe", "Deleting folder %D/prog/",
                        "Can't delete folder %D/prog/", "Time out in 25 seconds...", "", "Deleting folder %D/prog/",
                        "done."};
        // Here the failing file keeps the folder line from being tried in the first attempt; the
        // folder is deleted only in the attempt where the file goes.
        QTest::newRow("file in a read-only folder until the folder is writable")
            << QByteArray("File=%D/prog/pop3.exe\r\nFolder=%D/prog/\r\n") << ByteList{"prog/", "prog/pop3.exe"}
            << QByteArray("prog") << QByteArray()
            << ByteList{"", banner, "Deleting file %D/prog/pop3.exe", "Can't delete file %D/prog/pop3.exe",
                        "Time out in 25 seconds...", "", "Deleting file %D/prog/pop3.exe", "Deleting folder %D/prog/",
                        "done."};
    }

    void retriesUntilReleased()
    {
        QFETCH(QByteArray, config);
        QFETCH(ByteList, entries);
        QFETCH(QByteArray, readOnlyFolder);
        QFETCH(QByteArray, removedLater);
        QFETCH(ByteList, output);
        Fixture fixture;
        QVERIFY(fixture.isValid());
        QVERIFY(fixture.create(entries));
        QVERIFY(fixture.writeConfig(config));

        // With an empty readOnlyFolder this is "<root>/", and it is left unused because both uses
        // check for emptiness first.
        const QString folder = fixture.path(readOnlyFolder);
        // The guard restores write permission on every way out, failed checks included, so
        // QTemporaryDir can clean up the folder.
        const auto makeWritable = qScopeGuard([&] {
            if (!readOnlyFolder.isEmpty())
                QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        });
        if (!readOnlyFolder.isEmpty()) {
            QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
            const QString probe = folder + QStringLiteral("/probe");
            // If a file can still be created in the read-only folder, the permissions would not
            // stop the program either, so the row is skipped.
            if (writeFile(probe, {})) {
                QFile::remove(probe);
                QSKIP("Folder permissions do not stop this user from deleting");
            }
        }

        // The process is started directly rather than through runProgram, so the test can act
        // between the first failed attempt and the retry.
        QProcess process;
        process.setWorkingDirectory(fixture.root());
        process.start(programPath(), {fixture.configPath()});
        QByteArray seen;
        // Output is read until "Can't delete" appears or 10 seconds pass without new output.
        while (!seen.contains("Can't delete") && process.waitForReadyRead(10000))
            seen += process.readAllStandardOutput();
        QVERIFY2(seen.contains("Can't delete"), seen.constData());

        // The stub now waits a second before its next attempt.
        QVERIFY(present(fixture.path("prog")));
        if (!removedLater.isEmpty()) {
            QVERIFY(present(fixture.path(removedLater)));
            QVERIFY(QFile::remove(fixture.path(removedLater)));
        }
        if (!readOnlyFolder.isEmpty())
            QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

        // After the release the retry should succeed. The rest of the output is appended to what
        // was already read, so the whole run is compared at once.
        QVERIFY(process.waitForFinished(60000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
        seen += process.readAllStandardOutput();
        QCOMPARE(splitKeepingCr(seen), splitKeepingCr(withCrLf(fixture.expand(output))));
        QVERIFY(!present(fixture.path("prog")));
    }

    void keepsDeletingWhenNobodyReadsTheOutput()
    {
        Fixture fixture;
        QVERIFY(fixture.isValid());
        QVERIFY(fixture.create({"a"}));
        QVERIFY(fixture.writeConfig("File=%C\r\nFile=%D/a\r\n"));

        // The program's output goes into a pipe whose reading end is already closed, as when the console
        // or a reading process went away; writing then raises SIGPIPE unless the program ignores it.
        QProcess process;
        // The modifier runs in the child before the program starts. A new pipe's write end becomes
        // standard output and both pipe descriptors are closed, so the pipe has no reader left.
        process.setChildProcessModifier([] {
            int ends[2];
            if (::pipe(ends) == 0) {
                ::dup2(ends[1], STDOUT_FILENO);
                ::close(ends[0]);
                ::close(ends[1]);
            }
            // A signal set to be ignored stays ignored across exec. Resetting SIGPIPE to its
            // default ensures that only the program's own handling keeps it alive when it writes.
            std::signal(SIGPIPE, SIG_DFL);
        });
        process.start(programPath(), {fixture.configPath()});
        QVERIFY(process.waitForFinished(60000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
        // Both files must be gone, which shows that deletion went on while every write to the
        // output failed.
        QVERIFY(!present(fixture.configPath()));
        QVERIFY(!present(fixture.path("a")));
    }

    // The paths exist only in FakeSystem. `refusals` sets how often pop3.exe refuses deletion, and
    // failedAttempts sets how many 1000 ms waits are expected.
    void countsDownWhileAFileStaysLocked_data()
    {
        QTest::addColumn<int>("refusals");
        QTest::addColumn<ByteList>("output");
        QTest::addColumn<int>("failedAttempts");

        const ByteList lockedAttempt{"Deleting file /prog/pop3.exe", "Can't delete file /prog/pop3.exe"};
        // readme.txt is deleted in the first pass despite the earlier failure, so later passes
        // retry only pop3.exe.
        const ByteList firstAttempt = lockedAttempt + ByteList{"Deleting file /prog/readme.txt"};
        const ByteList lastAttempt{"Deleting file /prog/pop3.exe", "Deleting folder /prog/", "done."};

        QTest::newRow("released before the first attempt")
            << 0
            << ByteList{"", banner, "Deleting file /prog/pop3.exe", "Deleting file /prog/readme.txt",
                        "Deleting folder /prog/", "done."}
            << 0;
        // Two refusals make attempts one and two fail (counts 25 and 24), and the third attempt
        // deletes the file and then the folder. No folder line is printed in the failing passes.
        QTest::newRow("released after two attempts; no folder pass before")
            << 2
            << ByteList{"", banner} + countdownAttempts(firstAttempt, 25, 25) + countdownAttempts(lockedAttempt, 24, 24)
                   + lastAttempt
            << 2;
        // 24 refusals fail attempts 1 to 24, counting 25 down to 2, and attempt 25 succeeds.
        QTest::newRow("released just in time for the last attempt")
            << 24
            << ByteList{"", banner} + countdownAttempts(firstAttempt, 25, 25) + countdownAttempts(lockedAttempt, 24, 2)
                   + lastAttempt
            << 24;
        // All 25 attempts fail, counting down to 1, and the countdown line and a wait still follow
        // the last one. The run then prints "done." without any folder pass.
        QTest::newRow("never released: 25 attempts, then done")
            << 1000
            << ByteList{"", banner} + countdownAttempts(firstAttempt, 25, 25) + countdownAttempts(lockedAttempt, 24, 1)
                   + ByteList{"done."}
            << 25;
    }

    void countsDownWhileAFileStaysLocked()
    {
        QFETCH(int, refusals);
        QFETCH(ByteList, output);
        QFETCH(int, failedAttempts);
        Fixture fixture;
        QVERIFY(fixture.isValid());
        // Only the configuration file is real; its absolute paths are looked up in the fake
        // system, so no placeholders are needed.
        QVERIFY(fixture.writeConfig("File=/prog/pop3.exe\r\nFile=/prog/readme.txt\r\nFolder=/prog/\r\n"));
        FakeSystem system;
        system.addFolder("/prog/");
        system.addFile("/prog/pop3.exe", refusals);
        system.addFile("/prog/readme.txt");

        std::ostringstream out;
        // runErasor takes the argument list, the stream for output and the file system to act on,
        // and returns the process's exit code.
        QCOMPARE(erasor::runErasor({fixture.configPath().toStdString()}, out, system), 0);
        QCOMPARE(splitKeepingCr(QByteArray::fromStdString(out.str())), splitKeepingCr(withCrLf(output)));
        QCOMPARE(system.waits(), expectedWaits(failedAttempts));
    }

    // The real file system with waits only recorded. "prog" holds an unlisted file and a link to
    // "outside", so the folder can never be removed. The first pass deletes the configuration and
    // pop3.exe, and all 25 attempts then fail on the folder alone.
    void keepsAFolderWithUnlistedEntriesThroughAllAttempts()
    {
        Fixture fixture;
        QVERIFY(fixture.isValid());
        QVERIFY(fixture.create({"outside/", "outside/keep.txt", "prog/", "prog/pop3.exe", "prog/mine.txt",
                                "prog/outside>outside"}));
        QVERIFY(fixture.writeConfig("File=%C\r\nFile=%D/prog/pop3.exe\r\nFolder=%D/prog/\r\n"));
        InstantWaitSystem system;

        std::ostringstream out;
        QCOMPARE(erasor::runErasor({fixture.configPath().toStdString()}, out, system), 0);

        const ByteList folderAttempt{"Deleting folder %D/prog/", "Can't delete folder %D/prog/"};
        const ByteList output = ByteList{"", banner, "Deleting file %C", "Deleting file %D/prog/pop3.exe"}
                                + countdownAttempts(folderAttempt, 25, 1) + ByteList{"done."};
        QCOMPARE(splitKeepingCr(QByteArray::fromStdString(out.str())), splitKeepingCr(withCrLf(fixture.expand(output))));
        QCOMPARE(system.waits, expectedWaits(25));
        QVERIFY(!present(fixture.configPath()));
        QVERIFY(!present(fixture.path("prog/pop3.exe")));
        // Neither the link inside "prog" nor the file it leads to may be touched by the folder
        // attempts.
        for (const QByteArray &entry : ByteList{"prog/mine.txt", "prog/outside", "outside/keep.txt"})
            QVERIFY2(present(fixture.path(entry)), entry.constData());
    }
};

QTEST_GUILESS_MAIN(TestErasor)
#include "tst_erasor.moc"
