/*
 * Exercises LaunchSelfUninstall and StartStub with a shell script that records its argument count,
 * its first argument and the contents of the file that argument names. initTestCase points TMPDIR
 * at a folder inside a QTemporaryDir and sets the program file path. Each test then expects the
 * launcher's files under that folder, where tempFiles lists them. init empties the folder and
 * deletes the record before every test, so the file counts and the record start fresh. The tests
 * read the record back to check the CRLF-terminated File= and Folder= configuration and the
 * temporary copy of the stub.
 */
#include "base/programfile.h"
#include "setup/selfuninstall.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// The file's bytes; empty when it can't be read.
QByteArray contentOrEmpty(const QString &path)
{
    QFile file(path);
    // A failed open and an empty file both give an empty array. missingStubImageStartsNothing
    // counts on an empty content sorting first.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
} // namespace

// The temporary folder (TMPDIR) has blanks in its name. Instead of the real stub, a small script
// records how it was started and what configuration it was given.
class TestSelfUninstall : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Set from TMPDIR's value in initTestCase; its name holds a blank, so any path built from it
    // must survive quoting.
    QString m_tempFolder;
    // Ends with a slash, so the data rows' "%1pop3" and "Folder=%1" expand straight into paths.
    QString m_programFolder;

    // The script writes this file; its name holds a blank as well.
    QString recordPath() const { return m_dir.filePath(QStringLiteral("stub record")); }

    // Returns an empty string when the script can't be written. The script is not made executable
    // here: startStubReportsWhatCannotRun sets the bit itself, while the launcher test expects the
    // launcher's copy to be executable.
    QString recordingStub() const
    {
        const QString script = m_dir.filePath(QStringLiteral("recording stub.sh"));
        QFile file(script);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return {};
        // The record goes to a ".part" file first and is then renamed, so it only appears complete
        // and a test polling for it never reads half of it. The single quotes keep the blank in
        // the record path intact.
        file.write(QStringLiteral("#!/bin/sh\n"
                                  "printf '%s\\n' \"$#\" \"$1\" > '%1.part'\n"
                                  "cat \"$1\" >> '%1.part'\n"
                                  "mv '%1.part' '%1'\n")
                       .arg(recordPath())
                       .toUtf8());
        return script;
    }

    // Only regular files, sorted by name, so the two-entry checks see a stable order.
    QStringList tempFiles() const { return QDir(m_tempFolder).entryList(QDir::Files, QDir::Name); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_tempFolder = m_dir.filePath(QStringLiteral("temporary files"));
        m_programFolder = m_dir.filePath(QStringLiteral("program folder")) + QLatin1Char('/');
        qputenv("TMPDIR", m_tempFolder.toUtf8());
        // The program file sits inside the program folder, and the expected configuration ends
        // with that folder as "Folder=%1".
        SetProgramFilePath(m_programFolder + QStringLiteral("pop3"));
    }

    void init()
    {
        // Recreated for every test so each test's count of temporary files starts at zero.
        QDir(m_tempFolder).removeRecursively();
        QVERIFY(QDir().mkpath(m_tempFolder));
        QFile::remove(recordPath());
    }

    void configurationListsItselfThenFilesThenFolders_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("folders");
        QTest::addColumn<QStringList>("listed");
        QTest::newRow("program files and a folder")
            << QStringList{QStringLiteral("pop3"), QStringLiteral("pop3.pop3"), QStringLiteral("readme.txt")}
            << QStringList{QStringLiteral("data")}
            << QStringList{QStringLiteral("File=%1pop3"), QStringLiteral("File=%1pop3.pop3"), QStringLiteral("File=%1readme.txt"),
                           QStringLiteral("Folder=%1data"), QStringLiteral("Folder=%1")};
        // Even with nothing to delete, the configuration still lists the program folder last.
        QTest::newRow("empty lists") << QStringList() << QStringList() << QStringList{QStringLiteral("Folder=%1")};
    }

    void configurationListsItselfThenFilesThenFolders()
    {
        QFETCH(QStringList, files);
        QFETCH(QStringList, folders);
        QFETCH(QStringList, listed);
        const QString stubImage = recordingStub();
        LaunchSelfUninstall(files, folders, stubImage);
        // The stub runs on its own, so the test polls for up to 10 s until the renamed record
        // exists.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(recordPath()), 10000);

        const QList<QByteArray> record = contentOrEmpty(recordPath()).split('\n');
        // "1": the stub got exactly one argument, the configuration path.
        QCOMPARE(record.value(0), QByteArray("1"));
        const QString configPath = QString::fromUtf8(record.value(1));
        QCOMPARE(QFileInfo(configPath).absolutePath(), m_tempFolder);

        // The configuration first names itself, then each listed file and folder in order, each
        // line ending in CRLF. The record was split on '\n', so joining from its third part
        // restores the file with its '\r' characters.
        QByteArray expected = "File=" + configPath.toUtf8() + "\r\n";
        for (const QString &line : listed)
            expected += line.arg(m_programFolder).toUtf8() + "\r\n";
        QCOMPARE(record.mid(2).join('\n'), expected);

        // The stub runs from a copy of its own in the temporary folder, beside the configuration.
        const QStringList temp = tempFiles();
        QCOMPARE(temp.size(), 2);
        // The copy is whichever of the two entries is not the configuration.
        const QString stubCopy = m_tempFolder + QLatin1Char('/') + temp.at(temp.at(0) == QFileInfo(configPath).fileName() ? 1 : 0);
        QCOMPARE(contentOrEmpty(stubCopy), contentOrEmpty(stubImage));
        QVERIFY(QFileInfo(stubCopy).isExecutable());
    }

    void missingStubImageStartsNothing()
    {
        // No wait follows, since nothing is expected to run.
        LaunchSelfUninstall({QStringLiteral("pop3")}, {}, m_dir.filePath(QStringLiteral("no such stub")));

        const QStringList temp = tempFiles();
        // The two files are an empty one, which sorts first, and a configuration whose File= line
        // lies in the temp folder and whose last line names the program folder.
        QCOMPARE(temp.size(), 2);
        QByteArrayList contents{contentOrEmpty(m_tempFolder + QLatin1Char('/') + temp.at(0)),
                                contentOrEmpty(m_tempFolder + QLatin1Char('/') + temp.at(1))};
        std::sort(contents.begin(), contents.end());
        QCOMPARE(contents.at(0), QByteArray());
        QVERIFY(contents.at(1).startsWith("File=" + m_tempFolder.toUtf8()));
        QVERIFY(contents.at(1).endsWith("\r\nFolder=" + m_programFolder.toUtf8() + "\r\n"));
    }

    void startStubReportsWhatCannotRun()
    {
        QString error;
        // A path that can't run gives nullopt and a fixed error text.
        QCOMPARE(StartStub(m_dir.filePath(QStringLiteral("no such stub")), QStringLiteral("x"), &error), std::nullopt);
        QCOMPARE(error, QStringLiteral("Can't execute temporary uninstaller."));

        const QString stub = recordingStub();
        QVERIFY(QFile::setPermissions(stub, QFile::permissions(stub) | QFileDevice::ExeOwner));
        const QString config = m_dir.filePath(QStringLiteral("config with blanks.tmp"));
        QVERIFY(QFile(config).open(QIODevice::WriteOnly));
        const std::optional<qint64> pid = StartStub(stub, config);
        QVERIFY(pid && *pid > 0);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(recordPath()), 10000);
        // Exactly one argument: the blank in the configuration path did not split it. The
        // configuration is empty, so nothing follows the path.
        QCOMPARE(contentOrEmpty(recordPath()), "1\n" + config.toUtf8() + "\n");
    }
};

QTEST_GUILESS_MAIN(TestSelfUninstall)
#include "tst_selfuninstall.moc"
