/*
 * Tests the per-user settings store behind TUserRegistry and the free functions WriteUserSetting,
 * ReadUserSetting and ReadUserSettingDef. These keep each program's values in a .conf file inside
 * a maker's folder under the user's configuration folder. init points QSettings' user scope at a
 * fresh temporary directory before every test, so no earlier file is seen; initTestCase alone runs
 * against the real location, before any redirection. The reading tests cover files written
 * directly, as an earlier run would leave them, values of the wrong kind, and nested keys. Those
 * keys are opened relative to the current key, or from the application key with a leading
 * backslash. The writing tests cover missing write access, a disk that refuses the file, and
 * deleting a program's settings.
 */
#include "base/userregistry.h"

#include <QtTest>

namespace {
const QString appTitle = QStringLiteral("Korvex POP3 Mail Checker");
}

class TestUserRegistry : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_config;

    // Mirrors where the code under test places the maker's folder, so tests can inspect and plant
    // files directly.
    QString companyFolder() const { return m_config->path() + QStringLiteral("/Korvex-Systeme GmbH"); }
    QString settingsFile(const QString &application = appTitle) const
    {
        // One file per program, named after the program's title.
        return companyFolder() + QLatin1Char('/') + application + QStringLiteral(".conf");
    }
    // A settings file as an earlier run of the program left it: no QSettings of this process has read it.
    void writeEarlierRunFile(const QByteArray &content)
    {
        // mkpath because the maker's folder does not yet exist in a fresh temporary directory.
        QVERIFY(QDir().mkpath(companyFolder()));
        QFile file(settingsFile());
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The QFile closes when it leaves scope, so the content is on disk before the test opens
        // the registry.
        file.write(content);
    }

private slots:
    void initTestCase()
    {
        // Before any redirection: the program's settings go to the user's configuration folder.
        const QString folder = qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/Korvex-Systeme GmbH");
        // This write goes to the real user folder, so the test deletes what it made before
        // leaving.
        QVERIFY(WriteUserSetting(appTitle, QStringLiteral("LastAccount"), QStringLiteral("Home")));
        QVERIFY(QFileInfo(folder + QStringLiteral("/Korvex POP3 Mail Checker.conf")).isFile());
        // DeleteAppKey must remove the file and the now empty maker's folder, or the next check
        // fails and the user's folder keeps a leftover.
        QVERIFY(TUserRegistry(appTitle).DeleteAppKey());
        QVERIFY(!QFileInfo::exists(folder));
    }

    void init()
    {
        // Each test starts without any settings file, in a folder no other test has used.
        m_config = std::make_unique<QTemporaryDir>();
        // A temporary directory that failed to be created would leave setPath pointing at an
        // unusable path.
        QVERIFY(m_config->isValid());
        // Replacing m_config deletes the previous test's directory, so each test sees a location
        // nothing has written to.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_config->path());
    }

    void firstWriteCreatesWhatIsMissing()
    {
        // Reading without any file returns the default and creates nothing.
        QCOMPARE(ReadUserSettingDef(appTitle, QStringLiteral("LastAccount"), QStringLiteral("none")),
                 QStringLiteral("none"));
        QString value = QStringLiteral("stale");
        // A failed read clears the output string, so "stale" must not survive.
        QVERIFY(!ReadUserSetting(appTitle, QStringLiteral("LastAccount"), value));
        QVERIFY(value.isEmpty());
        // Opening read-only without create fails and must not create the maker's folder, checked
        // next.
        QVERIFY(!TUserRegistry(appTitle).OpenAppKey(TRegAccess::Read, false));
        QVERIFY(!QFileInfo::exists(companyFolder()));

        // Non-ASCII characters must come back from the file unchanged.
        const QString account = QStringLiteral("Home Mail \u00e4\u20ac");
        QVERIFY(WriteUserSetting(appTitle, QStringLiteral("LastAccount"), account));
        QVERIFY(QFileInfo(settingsFile()).isFile());
        QVERIFY(ReadUserSetting(appTitle, QStringLiteral("LastAccount"), value));
        QCOMPARE(value, account);

        QFile file(settingsFile());
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The value is stored as plain "name=value" text that a later run can read.
        QVERIFY(file.readAll().contains("LastAccount="));
    }

    void missingValueInExistingKey()
    {
        QVERIFY(WriteUserSetting(appTitle, QStringLiteral("LastAccount"), QStringLiteral("Home")));
        QString value = QStringLiteral("stale");
        QString error;
        // A value missing from an existing file fails without error text, which tells it apart
        // from a value of the wrong kind.
        QVERIFY(!ReadUserSetting(appTitle, QStringLiteral("ColWidthsV2"), value, &error));
        QVERIFY(value.isEmpty());
        QVERIFY(error.isEmpty());
        QCOMPARE(ReadUserSettingDef(appTitle, QStringLiteral("ColWidthsV2"), QStringLiteral("50;120")),
                 QStringLiteral("50;120"));
    }

    void readsWhatAnEarlierRunLeft_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("asInteger");
        QTest::addColumn<QString>("expected");
        // Each row holds raw file text, the subkey to open (empty for the top level, [General]),
        // the value name, whether to read it as an integer, and the expected value as text.
        QTest::newRow("text") << QByteArray("[General]\nLastAccount=Home Mail\n") << QString()
                              << QStringLiteral("LastAccount") << false << QStringLiteral("Home Mail");
        // Unquoted, the comma would make QSettings read a list; the quotes keep it one string.
        QTest::newRow("quoted text with a comma") << QByteArray("[General]\nColWidthsV2=\"50, 120\"\n") << QString()
                                                  << QStringLiteral("ColWidthsV2") << false << QStringLiteral("50, 120");
        QTest::newRow("integer read as integer") << QByteArray("[Position-Main]\nLeft=152\n") << QStringLiteral("Position-Main")
                                                 << QStringLiteral("Left") << true << QStringLiteral("152");
        QTest::newRow("negative integer") << QByteArray("[Position-Main]\nLeft=-50\n") << QStringLiteral("Position-Main")
                                          << QStringLiteral("Left") << true << QStringLiteral("-50");
        // A number can also be read as text, giving its digits.
        QTest::newRow("integer read as text") << QByteArray("[Position-Main]\nTop=160\n") << QStringLiteral("Position-Main")
                                              << QStringLiteral("Top") << false << QStringLiteral("160");
        // In the file a backslash inside the name separates subkeys, so Width lies in
        // Position-Setup below Dialogs.
        QTest::newRow("nested key") << QByteArray("[Dialogs]\nPosition-Setup\\Width=720\n")
                                    << QStringLiteral("Dialogs\\Position-Setup") << QStringLiteral("Width") << true
                                    << QStringLiteral("720");
    }

    void readsWhatAnEarlierRunLeft()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, key);
        QFETCH(QString, name);
        QFETCH(bool, asInteger);
        QFETCH(QString, expected);
        writeEarlierRunFile(content);

        TUserRegistry registry(appTitle);
        QVERIFY(registry.OpenAppKey(TRegAccess::Read, false));
        // An empty key means the value is read at the application key's top level.
        QVERIFY(key.isEmpty() || registry.OpenKey(key, false));
        QString error;
        if (asInteger) {
            qint32 value = 0;
            QVERIFY(registry.ReadInteger(name, value, &error));
            QCOMPARE(value, expected.toInt());
        } else {
            QString value;
            QVERIFY(registry.ReadString(name, value, &error));
            QCOMPARE(value, expected);
        }
        // A successful read leaves the error text empty.
        QVERIFY(error.isEmpty());
    }

    void valueOfTheWrongKind_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("asInteger");
        QTest::addColumn<QString>("expectedError");
        // An unquoted comma makes QSettings give a list, which ReadString refuses.
        QTest::newRow("list is not a string") << QByteArray("[General]\nColors=red, green\n") << QStringLiteral("Colors")
                                              << false << QStringLiteral("Invalid data type for 'Colors'");
        // "@ByteArray(...)" is how QSettings marks binary data in an INI file.
        QTest::newRow("byte array is not a string") << QByteArray("[General]\nBlob=@ByteArray(abc)\n")
                                                    << QStringLiteral("Blob") << false
                                                    << QStringLiteral("Invalid data type for 'Blob'");
        QTest::newRow("trailing junk is not an integer") << QByteArray("[General]\nLeft=12x\n") << QStringLiteral("Left")
                                                         << true << QStringLiteral("Invalid data type for 'Left'");
        QTest::newRow("empty text is not an integer") << QByteArray("[General]\nLeft=\n") << QStringLiteral("Left") << true
                                                      << QStringLiteral("Invalid data type for 'Left'");
        // 4294967296 is 2^32, beyond any qint32, so it must be refused rather than cut to 32 bits.
        QTest::newRow("integer beyond 32 bits") << QByteArray("[General]\nLeft=4294967296\n") << QStringLiteral("Left")
                                                << true << QStringLiteral("Invalid data type for 'Left'");
    }

    void valueOfTheWrongKind()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, name);
        QFETCH(bool, asInteger);
        QFETCH(QString, expectedError);
        writeEarlierRunFile(content);

        TUserRegistry registry(appTitle);
        QVERIFY(registry.OpenAppKey(TRegAccess::Read, false));
        // ValueExists proves the value is there, so the failure below comes from its kind, not its
        // absence.
        QVERIFY(registry.ValueExists(name));
        QString error;
        if (asInteger) {
            qint32 value = 7;
            QVERIFY(!registry.ReadInteger(name, value, &error));
            // A failed integer read resets the output to 0 instead of leaving 7.
            QCOMPARE(value, 0);
        } else {
            QString value = QStringLiteral("stale");
            QVERIFY(!registry.ReadString(name, value, &error));
            QVERIFY(value.isEmpty());
            // Cleared so the comparison below sees only what ReadUserSettingDef reports.
            error.clear();
            // A value of the wrong kind falls back to the default and still sets the error text.
            QCOMPARE(ReadUserSettingDef(appTitle, name, QStringLiteral("default"), &error), QStringLiteral("default"));
        }
        QCOMPARE(error, expectedError);
    }

    void nestedKeysForWindowPositions()
    {
        {
            TUserRegistry registry(appTitle);
            QVERIFY(registry.OpenAppKey(TRegAccess::ReadWrite, true));
            // The backslash nests Position-Setup below Dialogs; both are created below the
            // application key.
            QVERIFY(registry.OpenKey(QStringLiteral("Dialogs\\Position-Setup"), true));
            QVERIFY(registry.WriteInteger(QStringLiteral("Left"), -50));
            // A leading backslash starts from the application key instead of the current one, so
            // Position-Main lies beside Dialogs, not inside it.
            QVERIFY(registry.OpenKey(QStringLiteral("\\Position-Main"), true));
            QVERIFY(registry.WriteInteger(QStringLiteral("Maximized"), 1));
        }
        // The braces end the first registry before this one reads, so the test relies on its
        // writes being stored by then.
        TUserRegistry registry(appTitle);
        QVERIFY(registry.OpenAppKey(TRegAccess::Read, false));
        // Without create, a missing subkey cannot be opened.
        QVERIFY(!registry.OpenKey(QStringLiteral("Position-Missing"), false));
        // A key opened for reading cannot create subkeys even when asked to.
        QVERIFY(!registry.OpenKey(QStringLiteral("Position-Main"), true)); // creating needs write access
        // Left lies under Dialogs\Position-Setup, not at the top level.
        QVERIFY(!registry.ValueExists(QStringLiteral("Left")));
        QVERIFY(registry.OpenKey(QStringLiteral("Dialogs"), false));
        QVERIFY(registry.OpenKey(QStringLiteral("Position-Setup"), false)); // relative to Dialogs
        qint32 value = 0;
        QVERIFY(registry.ReadInteger(QStringLiteral("Left"), value));
        QCOMPARE(value, -50);
        QVERIFY(registry.OpenKey(QStringLiteral("\\Position-Main"), false));
        QVERIFY(registry.ReadInteger(QStringLiteral("Maximized"), value));
        QCOMPARE(value, 1);
    }

    void writeNeedsWriteAccess()
    {
        QVERIFY(WriteUserSetting(appTitle, QStringLiteral("LastAccount"), QStringLiteral("Home")));
        TUserRegistry registry(appTitle);
        QVERIFY(registry.OpenAppKey(TRegAccess::Read, false));
        QString error;
        // A key opened with Read refuses writes with this error text, and the stored value stays
        // "Home".
        QVERIFY(!registry.WriteString(QStringLiteral("LastAccount"), QStringLiteral("Work"), &error));
        QCOMPARE(error, QStringLiteral("Failed to set data for 'LastAccount'"));
        QCOMPARE(ReadUserSettingDef(appTitle, QStringLiteral("LastAccount"), QString()), QStringLiteral("Home"));
    }

    void writeThatCannotReachTheDiskIsAnError()
    {
        // An immutable folder (chattr +i) refuses new files even to root, so the settings file's
        // atomic replacement fails after the key opened for writing.
        QVERIFY(WriteUserSetting(appTitle, QStringLiteral("LastAccount"), QStringLiteral("Home")));
        // chattr needs a file system and rights that allow the flag; where it fails the test is
        // skipped, not failed.
        if (QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), companyFolder()}) != 0)
            QSKIP("this file system cannot make a folder immutable");
        // The guard clears the immutable flag on every exit, else QTemporaryDir could not remove
        // the folder afterwards.
        const auto unlock = qScopeGuard(
            [this] { QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), companyFolder()}); });
        TUserRegistry registry(appTitle);
        // Opening succeeds because the file exists; only putting the change on disk fails.
        QVERIFY(registry.OpenAppKey(TRegAccess::ReadWrite, false));
        QString error;
        QVERIFY(!registry.WriteString(QStringLiteral("LastAccount"), QStringLiteral("Work"), &error));
        QCOMPARE(error, QStringLiteral("Failed to set data for 'LastAccount'"));
        error.clear();
        // The free function reports the same error text form for its own value name.
        QVERIFY(!WriteUserSetting(appTitle, QStringLiteral("ColWidthsV2"), QStringLiteral("50;120"), &error));
        QCOMPARE(error, QStringLiteral("Failed to set data for 'ColWidthsV2'"));
    }

    void writeFailsWhenTheKeyCannotBeMade()
    {
        // A plain file where the maker's folder belongs: nothing can be created below it.
        QFile blocker(companyFolder());
        // companyFolder() is now a plain file, so no settings file can be made below it.
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QString error;
        QVERIFY(!WriteUserSetting(appTitle, QStringLiteral("LastAccount"), QStringLiteral("Home"), &error));
        // Here the failure comes from creating the key, and no error text is set.
        QVERIFY(error.isEmpty());
        QCOMPARE(ReadUserSettingDef(appTitle, QStringLiteral("LastAccount"), QStringLiteral("none")),
                 QStringLiteral("none"));
    }

    void deleteAppKey_data()
    {
        QTest::addColumn<bool>("otherProgram");
        QTest::newRow("another program of the maker keeps its settings") << true;
        QTest::newRow("the last program takes the maker's folder along") << false;
    }

    void deleteAppKey()
    {
        QFETCH(bool, otherProgram);
        const QString other = QStringLiteral("Korvex Other Tool");
        QVERIFY(WriteUserSetting(appTitle, QStringLiteral("LastAccount"), QStringLiteral("Home")));
        {
            TUserRegistry registry(appTitle);
            QVERIFY(registry.OpenAppKey(TRegAccess::ReadWrite, true));
            // A nested key too, so deletion must take subkeys along with the top-level values.
            QVERIFY(registry.OpenKey(QStringLiteral("Position-Main"), true));
            QVERIFY(registry.WriteInteger(QStringLiteral("Left"), 100));
        }
        if (otherProgram)
            QVERIFY(WriteUserSetting(other, QStringLiteral("Colour"), QStringLiteral("blue")));

        // A new registry object with nothing opened is enough to delete.
        QVERIFY(TUserRegistry(appTitle).DeleteAppKey());

        QVERIFY(!QFileInfo::exists(settingsFile()));
        // The maker's folder is removed only when no other program's file remains in it.
        QCOMPARE(QFileInfo::exists(companyFolder()), otherProgram);
        QVERIFY(!TUserRegistry(appTitle).OpenAppKey(TRegAccess::Read, false));
        QCOMPARE(ReadUserSettingDef(appTitle, QStringLiteral("LastAccount"), QStringLiteral("none")),
                 QStringLiteral("none"));
        if (otherProgram)
            QCOMPARE(ReadUserSettingDef(other, QStringLiteral("Colour"), QString()), QStringLiteral("blue"));

        // A later write starts from nothing: no value of before comes back from a cache.
        QVERIFY(WriteUserSetting(appTitle, QStringLiteral("ColWidthsV2"), QStringLiteral("50")));
        // A fresh registry reading after the new write sees neither the old top-level value nor
        // the old subkey.
        TUserRegistry registry(appTitle);
        QVERIFY(registry.OpenAppKey(TRegAccess::Read, false));
        QVERIFY(!registry.ValueExists(QStringLiteral("LastAccount")));
        QVERIFY(!registry.OpenKey(QStringLiteral("Position-Main"), false));
    }

    void deleteWithoutSettingsCreatesNothing()
    {
        // With no settings file, deletion reports failure and must not create the maker's folder.
        QVERIFY(!TUserRegistry(appTitle).DeleteAppKey());
        QVERIFY(!QFileInfo::exists(companyFolder()));
    }

    void registeredOrganization()
    {
        // GetRegisteredOrganization is expected to follow the ORGANIZATION environment variable
        // and to give an empty string once it is unset.
        qputenv("ORGANIZATION", "Acme Widgets Ltd");
        QCOMPARE(GetRegisteredOrganization(), QStringLiteral("Acme Widgets Ltd"));
        qunsetenv("ORGANIZATION");
        QCOMPARE(GetRegisteredOrganization(), QString());
    }

    void fullNameFromGecos_data()
    {
        QTest::addColumn<QByteArray>("gecos");
        QTest::addColumn<QString>("expected");
        // The GECOS field is comma-separated; the full name is the part before the first comma.
        QTest::newRow("name with office and phone") << QByteArray("Jane Doe,Room 4,555-1234,") << QStringLiteral("Jane Doe");
        QTest::newRow("name only") << QByteArray("Jane Doe") << QStringLiteral("Jane Doe");
        // An empty first field gives an empty name even though later fields are present.
        QTest::newRow("office without name") << QByteArray(",Room 4") << QString();
        QTest::newRow("empty") << QByteArray() << QString();
        // The bytes are expected to be decoded as UTF-8.
        QTest::newRow("8-bit name") << QByteArray("J\xc3\xb6rg M\xc3\xbcller,,") << QStringLiteral("J\u00f6rg M\u00fcller");
    }

    void fullNameFromGecos()
    {
        QFETCH(QByteArray, gecos);
        QFETCH(QString, expected);
        // The leading :: names the free function, not this test slot of the same name.
        QCOMPARE(::fullNameFromGecos(gecos), expected);
    }
};

QTEST_GUILESS_MAIN(TestUserRegistry)
#include "tst_userregistry.moc"
