/*
 * Tests the uninstall list kept in a settings file under the system-scope settings folder.
 * RegisterUninstallEntry writes one group of eight values per key, and RemoveUninstallEntry
 * deletes such a group. TUninstallRegistry reports where the file lies and whether its parent
 * folder exists. Before each test, init empties a folder inside one temporary directory and points
 * QSettings' system scope at it, so every test starts without a list. Results are read back with a
 * plain QSettings on the INI file rather than through the code under test.
 */
#include "setup/uninstallregistry.h"

#include <QDir>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// Two distinct group names, so tests can show that writing or removing one entry leaves the other
// untouched.
const QString KeyName = QStringLiteral("{3F9A1C52-7B0E-4D21-8C6A-5E2B9D047A13}");
const QString OtherKey = QStringLiteral("{00000000-1111-2222-3333-444444444444}");

// Registers an entry whose values are fixed except the version; the empty fourth argument is the
// modify path, which registerWritesAllEightValues expects to be stored as an empty value.
bool registerEntry(const QString &key, const QString &version)
{
    return RegisterUninstallEntry(key, QStringLiteral("Korvex POP3 Mail Checker"), version, QString(),
                                  QStringLiteral("Korvex-Systeme GmbH"), QStringLiteral("https://www.korvex.example/"),
                                  QStringLiteral("https://www.korvex.example/pop3/"),
                                  QStringLiteral("https://www.korvex.example/pop3/"),
                                  QStringLiteral("\"/opt/korvex pop3/pop3\" -ui -q"));
}

// Lists every entry below folder, hidden ones and those in subfolders included, as paths relative
// to it; an empty list means nothing at all was left behind.
QStringList filesBelow(const QString &folder)
{
    QStringList found;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        found << QDir(folder).relativeFilePath(it.next());
    return found;
}
} // namespace

// The machine-wide list is moved into a temporary folder with QSettings::setPath, as a test may.
class TestUninstallRegistry : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    QString systemFolder() const { return m_dir.filePath(QStringLiteral("xdg")); }
    // The list lies in a folder named after the maker inside the system folder, as Uninstall.conf.
    QString listFile() const { return systemFolder() + QStringLiteral("/Korvex-Systeme GmbH/Uninstall.conf"); }

private slots:
    void init()
    {
        // m_dir lives for the whole test case, so removing and recreating the folder clears what
        // the previous test wrote.
        QDir(systemFolder()).removeRecursively();
        QVERIFY(QDir().mkpath(systemFolder()));
        // setPath affects QSettings objects made afterwards, so every TUninstallRegistry in the
        // test resolves its file inside the temporary folder.
        QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, systemFolder());
    }

    void listLivesInMakersFolderOfSystemSettings()
    {
        TUninstallRegistry list;
        QCOMPARE(list.FileName(), listFile());
        QVERIFY(list.ParentExists());
    }

    void registerWritesAllEightValues()
    {
        QVERIFY(registerEntry(KeyName, QStringLiteral("V2.00 (Build: 5.1014, 32 Bit)")));

        QSettings written(listFile(), QSettings::IniFormat);
        QCOMPARE(written.childGroups(), QStringList{KeyName});
        written.beginGroup(KeyName);
        // Exactly eight keys: nothing is written beyond the values checked below.
        QCOMPARE(written.childKeys().size(), 8);
        QCOMPARE(written.value(QStringLiteral("DisplayName")).toString(), QStringLiteral("Korvex POP3 Mail Checker"));
        QCOMPARE(written.value(QStringLiteral("DisplayVersion")).toString(), QStringLiteral("V2.00 (Build: 5.1014, 32 Bit)"));
        // contains() tells a stored empty ModifyPath from one never written, since value() gives
        // an empty string for both.
        QVERIFY(written.contains(QStringLiteral("ModifyPath")));
        QCOMPARE(written.value(QStringLiteral("ModifyPath")).toString(), QString());
        QCOMPARE(written.value(QStringLiteral("Publisher")).toString(), QStringLiteral("Korvex-Systeme GmbH"));
        QCOMPARE(written.value(QStringLiteral("URLInfoAbout")).toString(), QStringLiteral("https://www.korvex.example/"));
        QCOMPARE(written.value(QStringLiteral("URLUpdateInfo")).toString(), QStringLiteral("https://www.korvex.example/pop3/"));
        QCOMPARE(written.value(QStringLiteral("HelpLink")).toString(), QStringLiteral("https://www.korvex.example/pop3/"));
        QCOMPARE(written.value(QStringLiteral("UninstallString")).toString(), QStringLiteral("\"/opt/korvex pop3/pop3\" -ui -q"));
    }

    void registerAgainRewritesValuesAndKeepsOtherEntries()
    {
        QVERIFY(registerEntry(OtherKey, QStringLiteral("V1.00")));
        QVERIFY(registerEntry(KeyName, QStringLiteral("V1.00")));
        // Registering the same key again overwrites its version in place instead of adding a
        // second group.
        QVERIFY(registerEntry(KeyName, QStringLiteral("V2.00")));

        QSettings written(listFile(), QSettings::IniFormat);
        QCOMPARE(written.value(KeyName + QStringLiteral("/DisplayVersion")).toString(), QStringLiteral("V2.00"));
        QCOMPARE(written.value(OtherKey + QStringLiteral("/DisplayVersion")).toString(), QStringLiteral("V1.00"));
    }

    void missingParentCreatesNothing()
    {
        const QString missing = m_dir.filePath(QStringLiteral("no such folder"));
        // Overrides init's path with a folder that does not exist.
        QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, missing);

        QVERIFY(!TUninstallRegistry().ParentExists());
        QVERIFY(!registerEntry(KeyName, QStringLiteral("V2.00")));
        QVERIFY(!RemoveUninstallEntry(KeyName));
        // Neither registering nor removing may create the missing folder on the way.
        QVERIFY(!QFileInfo::exists(missing));
    }

    void removeDeletesEntryAndLeavesNothingOfTheMaker()
    {
        QVERIFY(registerEntry(KeyName, QStringLiteral("V2.00")));
        QVERIFY(RemoveUninstallEntry(KeyName));
        // Removing the last entry deletes the file and the maker's folder too, leaving the system
        // folder empty.
        QCOMPARE(filesBelow(systemFolder()), QStringList());
        // Once the entry is gone, removing it again reports failure.
        QVERIFY(!RemoveUninstallEntry(KeyName));
    }

    void removeKeepsOtherEntries()
    {
        QVERIFY(registerEntry(KeyName, QStringLiteral("V2.00")));
        QVERIFY(registerEntry(OtherKey, QStringLiteral("V1.00")));
        QVERIFY(RemoveUninstallEntry(KeyName));

        QSettings written(listFile(), QSettings::IniFormat);
        // Only the other key's group remains, with its values intact.
        QCOMPARE(written.childGroups(), QStringList{OtherKey});
        QCOMPARE(written.value(OtherKey + QStringLiteral("/DisplayName")).toString(), QStringLiteral("Korvex POP3 Mail Checker"));
    }
};

QTEST_GUILESS_MAIN(TestUninstallRegistry)
#include "tst_uninstallregistry.moc"
