/*
 * Data-driven checks of the helpers in base/utilities.h: case-insensitive prefix matching,
 * recognition of drive-letter and UNC paths, command-line switch lookup, temporary folder and file
 * naming, and the choice of a UI font name. Each _data slot builds a table of named rows, and its
 * paired slot fetches the columns with QFETCH and compares them with the helper's result, so a new
 * case needs only a new row. The temporary-file checks use the real file system, and the one file
 * they create outside a QTemporaryDir is removed at once.
 */
#include "base/utilities.h"

#include <QtTest>

class TestUtilities : public QObject
{
    Q_OBJECT

private slots:
    // The rows show that the comparison ignores letter case, beyond ASCII too, that an empty
    // prefix matches any text including an empty one, and that a text shorter than its prefix
    // never matches, even when it is itself a prefix of it ("set" against "setup").
    void textStartsWith_data()
    {
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("expected");
        QTest::newRow("longer text, other case") << QStringLiteral("ui") << QStringLiteral("UIQ") << true;
        QTest::newRow("text shorter than prefix") << QStringLiteral("setup") << QStringLiteral("set") << false;
        QTest::newRow("equal") << QStringLiteral("setup") << QStringLiteral("SeTuP") << true;
        QTest::newRow("empty prefix matches") << QString() << QStringLiteral("anything") << true;
        QTest::newRow("empty prefix, empty text") << QString() << QString() << true;
        QTest::newRow("differs inside") << QStringLiteral("sex") << QStringLiteral("setup") << false;
        QTest::newRow("letters beyond ASCII fold too") << QStringLiteral("\u00e4n") << QStringLiteral("\u00c4NDERN") << true;
    }

    void textStartsWith()
    {
        QFETCH(QString, prefix);
        QFETCH(QString, text);
        QFETCH(bool, expected);
        QCOMPARE(TextStartsWith(prefix, text), expected);
    }

    // A drive path needs an ASCII letter, a colon and at least one more character: "C:" has two
    // characters and fails, "z:/" has three and passes, while a digit or a non-ASCII letter before
    // the colon fails. A UNC path needs two leading backslashes and at least five characters in
    // all: two backslashes plus "ab" make four and fail, plus "abc" make five and pass.
    void pathForms_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("drive");
        QTest::addColumn<bool>("unc");
        QTest::newRow("drive path") << QStringLiteral("C:\\x") << true << false;
        QTest::newRow("lower-case drive") << QStringLiteral("z:/") << true << false;
        QTest::newRow("drive alone is too short") << QStringLiteral("C:") << false << false;
        QTest::newRow("relative path") << QStringLiteral("..\\x") << false << false;
        QTest::newRow("digit is no drive") << QStringLiteral("1:\\x") << false << false;
        QTest::newRow("letter beyond ASCII is no drive") << QStringLiteral("\u00c4:\\x") << false << false;
        QTest::newRow("UNC of four characters is too short") << QStringLiteral("\\\\ab") << false << false;
        QTest::newRow("UNC of five characters") << QStringLiteral("\\\\abc") << false << true;
        QTest::newRow("one backslash is no UNC") << QStringLiteral("\\abcdef") << false << false;
        QTest::newRow("empty") << QString() << false << false;
    }

    void pathForms()
    {
        QFETCH(QString, path);
        QFETCH(bool, drive);
        QFETCH(bool, unc);
        QCOMPARE(IsDrivePath(path), drive);
        QCOMPARE(IsUNCPath(path), unc);
    }

    // A switch is a parameter starting with '-' or '/' whose remainder starts with name, ignoring
    // case; rest is that remainder as written, so "/UI" for "ui" gives "UI" and "-uiq" gives
    // "uiq". Parameters are searched in order and the first match wins, so "-uiA" before "-uiB"
    // gives "uiA"; a bare word or a lone dash never matches.
    void findSwitch_data()
    {
        QTest::addColumn<QStringList>("parameters");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("found");
        QTest::addColumn<QString>("rest");
        QTest::newRow("dash") << QStringList{QStringLiteral("-setup")} << QStringLiteral("setup") << true
                              << QStringLiteral("setup");
        QTest::newRow("slash, upper case") << QStringList{QStringLiteral("/UI")} << QStringLiteral("ui") << true
                                           << QStringLiteral("UI");
        QTest::newRow("prefix match keeps the rest") << QStringList{QStringLiteral("-uiq")} << QStringLiteral("ui")
                                                     << true << QStringLiteral("uiq");
        QTest::newRow("other switch") << QStringList{QStringLiteral("-setup")} << QStringLiteral("ui") << false
                                      << QString();
        QTest::newRow("no leading dash or slash") << QStringList{QStringLiteral("setup")} << QStringLiteral("setup")
                                                  << false << QString();
        QTest::newRow("later parameter") << QStringList{QStringLiteral("mail.txt"), QStringLiteral("-x"), QStringLiteral("/Setup2")}
                                         << QStringLiteral("setup") << true << QStringLiteral("Setup2");
        QTest::newRow("first match wins") << QStringList{QStringLiteral("-uiA"), QStringLiteral("-uiB")}
                                          << QStringLiteral("ui") << true << QStringLiteral("uiA");
        QTest::newRow("no parameters") << QStringList() << QStringLiteral("ui") << false << QString();
        QTest::newRow("lone dash") << QStringList{QStringLiteral("-")} << QStringLiteral("ui") << false << QString();
    }

    void findSwitch()
    {
        QFETCH(QStringList, parameters);
        QFETCH(QString, name);
        QFETCH(bool, found);
        QFETCH(QString, rest);
        // Seeded with a non-empty value so that rows expecting an empty rest prove FindSwitch
        // clears its out-parameter when nothing matches.
        QString actualRest = QStringLiteral("stale");
        QCOMPARE(FindSwitch(parameters, name, actualRest), found);
        QCOMPARE(actualRest, rest);
        // HasSwitch must agree with FindSwitch's result for the same inputs.
        QCOMPARE(HasSwitch(parameters, name), found);
    }

    // The trailing slash matters: createTempFileName appends '/' to a file's folder and compares
    // the result with GetTempDirectory() as a string.
    void tempDirectoryEndsWithSeparator()
    {
        const QString folder = GetTempDirectory();
        QVERIFY(folder.endsWith(QLatin1Char('/')));
        QVERIFY(QFileInfo(folder).isDir());
    }

    void createTempFileName()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Two calls with the same folder and prefix must give different names, and each must
        // already exist as an empty file in that folder.
        const QString first = CreateTempFileName(dir.path(), QStringLiteral("unins"));
        const QString second = CreateTempFileName(dir.path(), QStringLiteral("unins"));
        QVERIFY(!first.isEmpty() && !second.isEmpty());
        QVERIFY(first != second);
        for (const QString &path : {first, second}) {
            const QFileInfo info(path);
            QVERIFY(info.isFile());
            QCOMPARE(info.size(), 0);
            QCOMPARE(info.absolutePath(), QDir(dir.path()).absolutePath());
            // Only the prefix's first three characters are kept; six random ones follow.
            QVERIFY2(QRegularExpression(QStringLiteral("^uni[^.]{6}\\.tmp$")).match(info.fileName()).hasMatch(),
                     qPrintable(info.fileName()));
        }

        // With neither folder nor prefix the file goes into GetTempDirectory(); it lies outside
        // the QTemporaryDir, so it is removed here.
        const QString inTemp = CreateTempFileName(QString(), QString());
        QVERIFY(!inTemp.isEmpty());
        QCOMPARE(QFileInfo(inTemp).absolutePath() + QLatin1Char('/'), GetTempDirectory());
        QVERIFY(QFile::remove(inTemp));

        // A folder that does not exist yields an empty string instead of a name.
        QCOMPARE(CreateTempFileName(dir.filePath(QStringLiteral("missing")), QStringLiteral("x")), QString());
    }

    // The rows trace the choice: a status-bar face read from the metrics that is one of the two
    // classic sans-serif faces, in any letter case, is returned as spelled; otherwise Windows 2000
    // or later gives "MS Shell Dlg 2", also when the metrics could not be read; an older system
    // gives Tahoma when it is present, else "MS Shell Dlg".
    void chooseUIFontName_data()
    {
        QTest::addColumn<bool>("metricsRead");
        QTest::addColumn<QString>("statusBarFace");
        QTest::addColumn<bool>("win2000OrLater");
        QTest::addColumn<bool>("tahoma");
        QTest::addColumn<QString>("expected");
        QTest::newRow("classic face kept as spelled") << true << QStringLiteral("MS Sans Serif") << false << true
                                                      << QStringLiteral("MS Sans Serif");
        QTest::newRow("newer classic face, any case") << true << QStringLiteral("microsoft SANS serif") << true << true
                                                      << QStringLiteral("microsoft SANS serif");
        QTest::newRow("XP with Tahoma in the status bar") << true << QStringLiteral("Tahoma") << true << true
                                                          << QStringLiteral("MS Shell Dlg 2");
        QTest::newRow("unreadable metrics on XP") << false << QStringLiteral("MS Sans Serif") << true << false
                                                  << QStringLiteral("MS Shell Dlg 2");
        QTest::newRow("older system with Tahoma") << true << QStringLiteral("Arial") << false << true
                                                  << QStringLiteral("Tahoma");
        QTest::newRow("older system without Tahoma") << true << QStringLiteral("Arial") << false << false
                                                     << QStringLiteral("MS Shell Dlg");
    }

    void chooseUIFontName()
    {
        QFETCH(bool, metricsRead);
        QFETCH(QString, statusBarFace);
        QFETCH(bool, win2000OrLater);
        QFETCH(bool, tahoma);
        QFETCH(QString, expected);
        // A false metricsRead becomes std::nullopt, so the face column of that row never reaches
        // ChooseUIFontName.
        const std::optional<QString> face = metricsRead ? std::optional<QString>(statusBarFace) : std::nullopt;
        QCOMPARE(ChooseUIFontName(face, win2000OrLater, tahoma), expected);
    }
};

QTEST_GUILESS_MAIN(TestUtilities)
#include "tst_utilities.moc"
