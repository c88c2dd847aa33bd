/*
 * Tests the configuration format of the uninstaller. parseUninstallConfig splits text into file
 * paths, folder paths and invalid lines. writeUninstallConfig writes a configuration that
 * loadUninstallConfig reads back unchanged. formatUninstallConfig and writeUninstallConfig refuse
 * paths containing CR, LF or NUL and leave an existing file untouched, and a failed write reports
 * an error that names the path.
 */
#include "erasor/erasorconfig.h"
#include "support/testfiles.h"

#include <QtTest>

#include <string>
#include <vector>

using ByteList = QList<QByteArray>;

namespace {

// Converting to QList lets QCOMPARE print both lists when they differ.
ByteList toByteList(const std::vector<std::string> &values)
{
    ByteList list;
    for (const std::string &value : values)
        list.append(QByteArray::fromStdString(value));
    return list;
}

} // namespace

class TestErasorConfig : public QObject
{
    Q_OBJECT

private slots:
    void parsesLines_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<ByteList>("files");
        QTest::addColumn<ByteList>("folders");
        QTest::addColumn<ByteList>("invalid");

        // Backslashes and drive letters pass through unchanged; the order of each kind follows the
        // text.
        QTest::newRow("as the installer writes it, own file first")
            << QByteArray("File=C:\\Temp\\cfg.tmp\r\nFile=C:\\Prog\\pop3.exe\r\nFile=C:\\Prog\\pop3.pop3\r\n"
                          "File=C:\\Prog\\readme.txt\r\nFolder=C:\\Prog\\\r\n")
            << ByteList{"C:\\Temp\\cfg.tmp", "C:\\Prog\\pop3.exe", "C:\\Prog\\pop3.pop3", "C:\\Prog\\readme.txt"}
            << ByteList{"C:\\Prog\\"} << ByteList{};
        QTest::newRow("keys in capitals or small letters")
            << QByteArray("FILE=/a\r\nfile=/b\r\nfOlDeR=/c\r\nFOLDER=/d\r\n")
            << ByteList{"/a", "/b"} << ByteList{"/c", "/d"} << ByteList{};
        // A blank before or after the key makes the key differ from both known keys, and the whole
        // line is reported as invalid with its blanks.
        QTest::newRow("blank before or after the key makes another key")
            << QByteArray("File =/a\r\n File=/b\r\nFolder =/c\r\nFile=/d\r\n")
            << ByteList{"/d"} << ByteList{} << ByteList{"File =/a", " File=/b", "Folder =/c"};
        // Only the first '=' splits the key from the value, so "Folder==/d=" gives the folder
        // "=/d=". Blanks in the value are not trimmed.
        QTest::newRow("value kept unchanged, equals signs and blanks included")
            << QByteArray("File= /a b=c \r\nFolder==/d=\r\n")
            << ByteList{" /a b=c "} << ByteList{"=/d="} << ByteList{};
        QTest::newRow("empty value is a listed empty path")
            << QByteArray("File=\r\nFolder=\r\n") << ByteList{""} << ByteList{""} << ByteList{};
        QTest::newRow("path listed twice stays twice")
            << QByteArray("File=/a\r\nFile=/a\r\nFolder=/b\r\nFolder=/b\r\n")
            << ByteList{"/a", "/a"} << ByteList{"/b", "/b"} << ByteList{};
        QTest::newRow("interleaved lines keep the order of each kind")
            << QByteArray("Folder=/f1\r\nFile=/a\r\nFolder=/f2\r\nFile=/b\r\n")
            << ByteList{"/a", "/b"} << ByteList{"/f1", "/f2"} << ByteList{};
        // "=/d" has an empty key and "Files" only begins with a known key; both count as invalid.
        // The empty line is reported as "".
        QTest::newRow("empty line, line without equals sign and other keys are invalid")
            << QByteArray("File=/a\r\n\r\nFile /b\r\nFiles=/c\r\n=/d\r\nFil=/e\r\nFolders=/f\r\n")
            << ByteList{"/a"} << ByteList{} << ByteList{"", "File /b", "Files=/c", "=/d", "Fil=/e", "Folders=/f"};
        QTest::newRow("CR, LF and CR LF each end a line")
            << QByteArray("File=/a\rFile=/b\nFile=/c\r\nFile=/d") << ByteList{"/a", "/b", "/c", "/d"}
            << ByteList{} << ByteList{};
        // "\n\r" is two line ends with an empty line between them, which is reported as invalid.
        QTest::newRow("LF then CR are two line ends")
            << QByteArray("File=/a\n\rFile=/b\r\n") << ByteList{"/a", "/b"} << ByteList{} << ByteList{""};
        QTest::newRow("final line break adds no empty line, a second one does")
            << QByteArray("File=/a\r\n\r\n") << ByteList{"/a"} << ByteList{} << ByteList{""};
        QTest::newRow("empty text lists nothing")
            << QByteArray() << ByteList{} << ByteList{} << ByteList{};
        // Bytes at or above 0x80 are kept as they are, with no character-set conversion.
        QTest::newRow("8-bit characters pass unchanged")
            << QByteArray("File=/Pr\xf6gramme/\xe9t\xe9\r\n") << ByteList{"/Pr\xf6gramme/\xe9t\xe9"}
            << ByteList{} << ByteList{};
    }

    void parsesLines()
    {
        QFETCH(QByteArray, text);
        QFETCH(ByteList, files);
        QFETCH(ByteList, folders);
        QFETCH(ByteList, invalid);
        // QByteArray::toStdString keeps every byte, so the 8-bit row reaches the parser unchanged.
        const erasor::ParsedUninstallConfig parsed = erasor::parseUninstallConfig(text.toStdString());
        QCOMPARE(toByteList(parsed.config.files), files);
        QCOMPARE(toByteList(parsed.config.folders), folders);
        QCOMPARE(toByteList(parsed.invalidLines), invalid);
    }

    // The written file has File lines in order and then Folder lines, each ended by CR LF. A path
    // containing '=' still reads back whole because only the first '=' splits a line.
    void writesWhatItReadsBack()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("uninstall.tmp"));
        erasor::UninstallConfig config;
        config.files = {path.toStdString(), "C:\\Program Files\\Pop=3\\pop3.exe", "/pr\xf6g/readme.txt"};
        config.folders = {"C:\\Program Files\\Pop=3\\"};

        std::string error;
        QVERIFY(erasor::writeUninstallConfig(path.toStdString(), config, &error));
        QCOMPARE(readAll(path), "File=" + path.toUtf8() + "\r\n"
                                "File=C:\\Program Files\\Pop=3\\pop3.exe\r\n"
                                "File=/pr\xf6g/readme.txt\r\n"
                                "Folder=C:\\Program Files\\Pop=3\\\r\n");

        erasor::ParsedUninstallConfig parsed;
        QVERIFY(erasor::loadUninstallConfig(path.toStdString(), parsed));
        QCOMPARE(toByteList(parsed.config.files), toByteList(config.files));
        QCOMPARE(toByteList(parsed.config.folders), toByteList(config.folders));
        QVERIFY(parsed.invalidLines.empty());
    }

    // Each row holds one path that would change the file's meaning if written: a line break would
    // start a new line, and a NUL could cut a path short.
    void refusesPathsThatBreakTheFormat_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QByteArray>("folder");

        QTest::newRow("LF in a file path would add a folder line")
            << QByteArray("/prog/x\nFolder=/home") << QByteArray("/prog/");
        QTest::newRow("CR in a folder path") << QByteArray("/prog/x") << QByteArray("/prog/\r");
        // The explicit length of 12 keeps the NUL and ".bak"; the plain string-literal constructor
        // stops at the NUL.
        QTest::newRow("NUL in a file path would be cut short")
            << QByteArray("/prog/x\0.bak", 12) << QByteArray("/prog/");
    }

    // The file is first filled with "before", so the final check shows that a refused
    // configuration leaves an existing file unchanged.
    void refusesPathsThatBreakTheFormat()
    {
        QFETCH(QByteArray, file);
        QFETCH(QByteArray, folder);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("uninstall.tmp"));
        QFile existing(path);
        QVERIFY(existing.open(QIODevice::WriteOnly));
        existing.write("before");
        existing.close();

        erasor::UninstallConfig config;
        config.files = {"/prog/a", file.toStdString()};
        config.folders = {folder.toStdString()};
        QVERIFY(!erasor::formatUninstallConfig(config));
        std::string error;
        QVERIFY(!erasor::writeUninstallConfig(path.toStdString(), config, &error));
        QVERIFY(!error.empty());
        QCOMPARE(readAll(path), QByteArray("before"));
    }

    // The "missing" folder is never made, so opening the file fails. The error text must contain
    // the path.
    void reportsAFailedWrite()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const std::string path = dir.filePath(QStringLiteral("missing/uninstall.tmp")).toStdString();
        erasor::UninstallConfig config;
        config.files = {path};
        std::string error;
        QVERIFY(!erasor::writeUninstallConfig(path, config, &error));
        QVERIFY2(error.find(path) != std::string::npos, error.c_str());
    }
};

QTEST_GUILESS_MAIN(TestErasorConfig)
#include "tst_erasorconfig.moc"
