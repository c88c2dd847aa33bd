/*
 * Tests the address list text format: readAddressListText turns raw bytes into a list of addresses
 * and @domains, or into an error that names the first bad line. mergeAddressLists adds entries
 * that are not yet present, ignoring letter case. In the data-driven read test every failing row
 * expects an empty list, so one bad line discards the whole file rather than keeping the lines
 * before it. Further tests bound the number of entries, fix the merge order, write a file and read
 * it back in a temporary folder, and read from a device that never ends.
 */
#include "rules/addresslisttext.h"

#include "rules/rulefile.h"

#include <QTemporaryDir>
#include <QtTest>

class TestAddressListText : public QObject
{
    Q_OBJECT

private slots:
    // Each row pairs raw file bytes with the expected entries and error text; an empty error
    // string means the read succeeded.
    void read_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("addresses");
        QTest::addColumn<QString>("error");
        const QStringList none;
        QTest::newRow("empty file") << QByteArray() << none << QString();
        // The byte order mark, CRLF endings, blank lines, comment lines (indented ones too) and
        // the blanks around an entry are all stripped, and the last line counts even without a
        // trailing newline.
        QTest::newRow("blank lines, comments, CRLF, blanks around, byte order mark")
            << QByteArray("\xEF\xBB\xBF# my friends\r\n\r\n  ann@home.example \r\n\t@family.example\n   # indented comment\n"
                          "last@no-newline.example")
            << QStringList{QStringLiteral("ann@home.example"), QStringLiteral("@family.example"),
                           QStringLiteral("last@no-newline.example")}
            << QString();
        // From "Name <address>" only the bracketed part is kept, and multibyte UTF-8 letters
        // survive in both the local part and the domain.
        QTest::newRow("name and address in angle brackets, UTF-8 kept")
            << QByteArray("J\xC3\xB6rg Stra\xC3\x9F" "e <j\xC3\xB6rg@stra\xC3\x9F" "e.example>\n<bare@example.org>\n")
            << QStringList{QStringLiteral("jörg@straße.example"), QStringLiteral("bare@example.org")} << QString();
        // Reading keeps entries that differ only in letter case; dropping those is left to
        // mergeAddressLists, as the merge test shows.
        QTest::newRow("duplicates are left to the merge")
            << QByteArray("a@x.example\nA@X.example\n")
            << QStringList{QStringLiteral("a@x.example"), QStringLiteral("A@X.example")} << QString();
        QTest::newRow("two addresses on a line") << QByteArray("ok@x.example\n\na@x.example b@x.example\n") << none
                                                 << QStringLiteral("Line 3: \"a@x.example b@x.example\" holds a space "
                                                                   "or a control character.");
        // The space check applies to the text inside the angle brackets, and only that text is
        // quoted in the message, without the name.
        QTest::newRow("space inside the angle brackets")
            << QByteArray("Ann <ann @x.example>\n") << none
            << QStringLiteral("Line 1: \"ann @x.example\" holds a space or a control character.");
        // The control byte is quoted in the message as U+FFFD, so the error text itself carries no
        // control character.
        QTest::newRow("control character") << QByteArray("a@x.example\nb\x01@x.example\n") << none
                                           << QStringLiteral("Line 2: \"b\uFFFD@x.example\" holds a space or a control "
                                                             "character.");
        // A comma is no separator: the whole line fails the address-or-domain test.
        QTest::newRow("comma separated") << QByteArray("a@x.example,b@x.example\n") << none
                                         << QStringLiteral("Line 1: \"a@x.example,b@x.example\" is neither an address "
                                                           "(name@example.org) nor a domain (@example.org).");
        QTest::newRow("no at sign") << QByteArray("postmaster\n") << none
                                    << QStringLiteral("Line 1: \"postmaster\" is neither an address (name@example.org) "
                                                      "nor a domain (@example.org).");
        // An at sign with nothing after it is neither form, so a domain needs at least one
        // character after "@".
        QTest::newRow("lone at sign") << QByteArray("@\n") << none
                                      << QStringLiteral("Line 1: \"@\" is neither an address (name@example.org) nor a "
                                                        "domain (@example.org).");
        // Empty angle brackets get a message of their own rather than the address-or-domain one.
        QTest::newRow("empty angle brackets") << QByteArray("Ann <>\n") << none
                                              << QStringLiteral("Line 1: an address or @domain is needed.");
        // 1014 letters plus the 10 characters of "@x.example" make exactly 1024 characters, the
        // longest line still accepted.
        QTest::newRow("line of the longest length")
            << QByteArray(1024 - 10, 'a') + "@x.example" << QStringList{QString(1024 - 10, u'a') + QStringLiteral("@x.example")}
            << QString();
        QTest::newRow("line one character too long")
            << QByteArray("#\n") + QByteArray(1024 - 9, 'a') + "@x.example" << none
            << QStringLiteral("Line 2: longer than 1024 characters.");
        // 0xFF never occurs in UTF-8, so the whole file is refused with a message that names no
        // line.
        QTest::newRow("invalid UTF-8") << QByteArray("a@x.example\nb\xFF@x.example\n") << none
                                       << QStringLiteral("The file is not UTF-8 text.");
        // One byte past MaxAddressListBytes is refused before any line is looked at, even though
        // every byte is a newline.
        QTest::newRow("larger than 8 MiB") << QByteArray(MaxAddressListBytes + 1, '\n') << none
                                           << QStringLiteral("The file is larger than 8 MiB: it is no address list.");
    }

    // Error and list are compared on every row, so a failing read must also leave the list empty.
    void read()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, addresses);
        QFETCH(QString, error);
        const AddressListRead read = readAddressListText(bytes);
        QCOMPARE(read.error, error);
        QCOMPARE(read.addresses, addresses);
    }

    void countBound()
    {
        QByteArray bytes = "# a comment line does not count\n";
        for (int i = 0; i < MaxRuleAddresses; ++i)
            bytes += "a" + QByteArray::number(i) + "@x.example\n";
        QCOMPARE(readAddressListText(bytes).addresses.size(), MaxRuleAddresses);
        // One address past the bound fails the whole read, and no partial list is returned.
        const AddressListRead read = readAddressListText(bytes + "one@too.many\n");
        QCOMPARE(read.error, QStringLiteral("Line 100002: the list holds more than 100000 addresses."));
        QVERIFY(read.addresses.isEmpty());
    }

    // Existing entries keep their order and spelling. Each added entry is appended in its given
    // order only if no entry with the same case-folded text is present yet.
    void merge()
    {
        const QStringList existing{QStringLiteral("Ann@Home.example"), QStringLiteral("@family.example"),
                                   QStringLiteral("zed@x.example")};
        const QStringList added{QStringLiteral("new@x.example"), QStringLiteral("ann@home.EXAMPLE"),
                                QStringLiteral("@Family.Example"), QStringLiteral("NEW@x.example"),
                                QStringLiteral("also@x.example")};
        const QStringList merged = existing + QStringList{QStringLiteral("new@x.example"), QStringLiteral("also@x.example")};
        QCOMPARE(mergeAddressLists(existing, added), merged);
        const QStringList addedOnce{QStringLiteral("new@x.example"), QStringLiteral("ann@home.EXAMPLE"),
                                    QStringLiteral("@Family.Example"), QStringLiteral("also@x.example")};
        // With nothing existing, duplicates inside the added list are still dropped, and the first
        // spelling wins.
        QCOMPARE(mergeAddressLists({}, added), addedOnce);
    }

    // Writing trims each entry and skips empty ones. The file holds UTF-8 text with one entry per
    // line and a final newline, and it reads back to the same entries.
    void fileRoundTrip()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString fileName = dir.filePath(QStringLiteral("friends.txt"));
        const QStringList list{QStringLiteral(" jörg@straße.example "), QString(), QStringLiteral("@family.example")};
        QString error;
        QVERIFY2(writeAddressListFile(fileName, list, &error), qPrintable(error));
        QFile file(fileName);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("j\xC3\xB6rg@stra\xC3\x9F" "e.example\n@family.example\n"));
        QCOMPARE(readAddressListFile(fileName).addresses,
                 (QStringList{QStringLiteral("jörg@straße.example"), QStringLiteral("@family.example")}));

        // Writing into a folder that doesn't exist fails, and the error begins with "Cannot write
        // " followed by the full path.
        QVERIFY(!writeAddressListFile(dir.filePath(QStringLiteral("missing/friends.txt")), list, &error));
        QVERIFY2(error.startsWith(QStringLiteral("Cannot write ") + dir.filePath(QStringLiteral("missing/friends.txt"))),
                 qPrintable(error));
        // A missing file yields an error beginning "Cannot read " instead of an empty list with no
        // error.
        const AddressListRead missing = readAddressListFile(dir.filePath(QStringLiteral("none.txt")));
        QVERIFY2(missing.error.startsWith(QStringLiteral("Cannot read ")), qPrintable(missing.error));
    }

    // A device without end is read only as far as the bound.
    void endlessDevice()
    {
        if (!QFile::exists(QStringLiteral("/dev/zero")))
            QSKIP("no /dev/zero");
        // The same message comes back as for oversized bytes, so the size bound also holds while
        // reading a device.
        QCOMPARE(readAddressListFile(QStringLiteral("/dev/zero")).error,
                 QStringLiteral("The file is larger than 8 MiB: it is no address list."));
    }
};

QTEST_GUILESS_MAIN(TestAddressListText)
#include "tst_addresslisttext.moc"
