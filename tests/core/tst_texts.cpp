/*
 * Tests the text helpers in base/texts.h: byte sizes, build date and version strings, Windows and
 * other system descriptions, memory status, and parsing of text in the /proc/meminfo layout.
 * initTestCase fixes the default locale to US English so that the expected separators hold. The
 * locale test switches to German, formats, and switches back before comparing, so a failed compare
 * can't leave the locale changed. versionText sets a program version and clears it again at its
 * end. The last test reads the real machine's memory and checks only the shape of the text.
 */
#include "base/texts.h"

#include <QRegularExpression>
#include <QtTest>

class TestTexts : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Thousands separator "," and decimal separator ".".
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }

    void formatByteSize_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("expected");
        // Below 1024 the size stays whole bytes with grouping; negative sizes never change unit.
        QTest::newRow("zero") << qint64(0) << QStringLiteral("0 B");
        QTest::newRow("largest byte count, grouped") << qint64(1023) << QStringLiteral("1,023 B");
        QTest::newRow("negative stays in bytes") << qint64(-5000) << QStringLiteral("-5,000 B");
        QTest::newRow("one kilobyte") << qint64(1024) << QStringLiteral("1 KB");
        // 1636 / 1024 = 1.60, shown as a whole 2 KB.
        QTest::newRow("kilobytes rounded") << qint64(1536 + 100) << QStringLiteral("2 KB");
        // 1023999 / 1024 = 999.999 rounds to "1,000 KB" but stays KB. The unit changes only once
        // the raw value reaches 1000 × 1024, as the next row shows.
        QTest::newRow("1000 KB is still KB") << qint64(1023999) << QStringLiteral("1,000 KB");
        QTest::newRow("megabytes from 1000 KB on") << qint64(1024000) << QStringLiteral("1.0 MB");
        // MB and larger show one decimal: 5.25 MB reads as 5.3.
        QTest::newRow("megabytes with a decimal") << qint64(5 * 1048576 + 1048576 / 4) << QStringLiteral("5.3 MB");
        // 999.99999 MB rounds to "1,000.0 MB" but stays MB; 1000 × 1048576 is where GB begins.
        QTest::newRow("1000 MB is still MB") << qint64(1048575999) << QStringLiteral("1,000.0 MB");
        QTest::newRow("gigabytes from 1000 MB on") << qint64(1048576000) << QStringLiteral("1.0 GB");
        QTest::newRow("terabytes from 1000 GB on") << qint64(1073741824000) << QStringLiteral("1.0 TB");
        // (2^63 − 1) / 2^40 is just under 8,388,608, so TB is the largest unit used.
        QTest::newRow("largest size") << std::numeric_limits<qint64>::max() << QStringLiteral("8,388,608.0 TB");
    }

    void formatByteSize()
    {
        QFETCH(qint64, size);
        QFETCH(QString, expected);
        QCOMPARE(FormatByteSize(size), expected);
    }

    void formatByteSizeFollowsTheLocale()
    {
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        // Formatted before the locale is restored, so the compare only checks German separators.
        const QString text = FormatByteSize(1048575999);
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        QCOMPARE(text, QStringLiteral("1.000,0 MB"));
    }

    void buildDateText_data()
    {
        QTest::addColumn<int>("year");
        QTest::addColumn<int>("month");
        QTest::addColumn<int>("day");
        QTest::addColumn<QString>("expected");
        // Year, a dot, then month and day as two zero-padded digits each.
        QTest::newRow("two-digit month and day") << 2005 << 10 << 14 << QStringLiteral("2005.1014");
        QTest::newRow("month and day padded") << 2006 << 1 << 5 << QStringLiteral("2006.0105");
        // A five-digit year keeps its first four digits: 12345 gives "1234".
        QTest::newRow("five-digit year cut to four") << 12345 << 12 << 31 << QStringLiteral("1234.1231");
    }

    void buildDateText()
    {
        QFETCH(int, year);
        QFETCH(int, month);
        QFETCH(int, day);
        QFETCH(QString, expected);
        QCOMPARE(BuildDateText(TBuildDate{quint16(year), quint8(month), quint8(day)}), expected);
    }

    void versionText()
    {
        // Without a program version, VersionText is "R" plus the build date, whatever the flag.
        // With one, it is "V" plus the version, and true adds the short build text, which keeps
        // only the last digit of the year. The version is cleared at the end so later tests see
        // the default.
        QCOMPARE(BuildDateText(), QStringLiteral("2005.1014"));
        QCOMPARE(ShortBuildText(), QStringLiteral("5.1014"));
        QCOMPARE(VersionText(false), QStringLiteral("R2005.1014 (32 Bit)"));
        QCOMPARE(VersionText(true), QStringLiteral("R2005.1014 (32 Bit)"));
        SetProgramVersion(QStringLiteral("2.00"));
        QCOMPARE(VersionText(false), QStringLiteral("V2.00"));
        QCOMPARE(VersionText(true), QStringLiteral("V2.00 (Build: 5.1014, 32 Bit)"));
        SetProgramVersion(QString());
    }

    void windowsVersionText_data()
    {
        QTest::addColumn<uint>("platform");
        QTest::addColumn<uint>("major");
        QTest::addColumn<uint>("minor");
        QTest::addColumn<uint>("build");
        QTest::addColumn<QString>("servicePack");
        QTest::addColumn<QString>("expected");
        // Platform 2 names versions 5.1 and 5.0, otherwise "NT"; the build follows, then the
        // service pack after a colon.
        QTest::newRow("XP with service pack") << 2u << 5u << 1u << 2600u << QStringLiteral("Service Pack 2")
                                              << QStringLiteral("Windows XP 5.1 (Build 2600: Service Pack 2)");
        QTest::newRow("2000") << 2u << 5u << 0u << 2195u << QString() << QStringLiteral("Windows 2000 5.0 (Build 2195)");
        QTest::newRow("later NT versions") << 2u << 6u << 0u << 6000u << QString()
                                           << QStringLiteral("Windows NT 6.0 (Build 6000)");
        // Platform 1 keeps the low 16 bits of the build: 0x03B6 is 950 here and 0x07CE is 1998 in
        // the next row.
        QTest::newRow("95 keeps the low word of the build") << 1u << 4u << 0u << 0x040003B6u << QString()
                                                            << QStringLiteral("Windows 95 4.0 (Build 950)");
        // A service pack of only blanks is left out.
        QTest::newRow("98 with a blank service pack") << 1u << 4u << 10u << 0x040A07CEu << QStringLiteral(" ")
                                                      << QStringLiteral("Windows 98 4.10 (Build 1998)");
        // A service pack with text is kept as given, blanks and all, hence the two spaces after
        // the colon.
        QTest::newRow("other 95/98 version") << 1u << 4u << 90u << 3000u << QStringLiteral(" A ")
                                             << QStringLiteral("Windows 95/98 4.90 (Build 3000:  A )");
        // Other platforms show only the major and minor numbers; build and service pack are left
        // out.
        QTest::newRow("other platform has no build") << 0u << 3u << 10u << 77u << QStringLiteral("x")
                                                     << QStringLiteral("Windows 3.10");
    }

    void windowsVersionText()
    {
        QFETCH(uint, platform);
        QFETCH(uint, major);
        QFETCH(uint, minor);
        QFETCH(uint, build);
        QFETCH(QString, servicePack);
        QFETCH(QString, expected);
        QCOMPARE(WindowsVersionText(TOSVersionInfo{platform, major, minor, build, servicePack}), expected);
    }

    void operatingSystemText_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kernel");
        QTest::addColumn<QString>("expected");
        QTest::newRow("name and kernel") << QStringLiteral("Debian GNU/Linux 12 (bookworm)")
                                         << QStringLiteral("6.1.0-18-amd64")
                                         << QStringLiteral("Debian GNU/Linux 12 (bookworm) (Kernel 6.1.0-18-amd64)");
        QTest::newRow("no kernel release") << QStringLiteral("Debian GNU/Linux 12 (bookworm)") << QString()
                                           << QStringLiteral("Debian GNU/Linux 12 (bookworm)");
        // An empty name reads "Unknown system"; an empty kernel drops the parenthesis.
        QTest::newRow("no name") << QString() << QStringLiteral("6.1.0") << QStringLiteral("Unknown system (Kernel 6.1.0)");
    }

    void operatingSystemText()
    {
        QFETCH(QString, name);
        QFETCH(QString, kernel);
        QFETCH(QString, expected);
        QCOMPARE(OperatingSystemText(name, kernel), expected);
    }

    void memoryStatusText_data()
    {
        QTest::addColumn<quint64>("total");
        QTest::addColumn<quint64>("available");
        QTest::addColumn<uint>("reportedLoad");
        QTest::addColumn<QString>("expected");
        // The total is given in bytes and shown in grouped KB: 2^30 / 1024 = 1,048,576. Load is
        // the share not available: 3/4 = 75%.
        QTest::newRow("grouped kilobytes") << (quint64(1) << 30) << (quint64(1) << 28) << 9u
                                           << QStringLiteral("1,048,576 KB, 75% in use.");
        // 5120 / 8192 = 62.5% shows as 62, and 7168 / 8192 = 87.5% as 88: halves go to the even
        // neighbour.
        QTest::newRow("half rounds down to even") << quint64(8192) << quint64(3072) << 9u
                                                  << QStringLiteral("8 KB, 62% in use.");
        QTest::newRow("half rounds up to even") << quint64(8192) << quint64(1024) << 9u
                                                << QStringLiteral("8 KB, 88% in use.");
        QTest::newRow("nothing available") << quint64(4096) << quint64(0) << 9u << QStringLiteral("4 KB, 100% in use.");
        // With a total of zero the reported load is used as given.
        QTest::newRow("no total takes the reported load") << quint64(0) << quint64(0) << 17u
                                                          << QStringLiteral("0 KB, 17% in use.");
    }

    void memoryStatusText()
    {
        QFETCH(quint64, total);
        QFETCH(quint64, available);
        QFETCH(uint, reportedLoad);
        QFETCH(QString, expected);
        QCOMPARE(MemoryStatusText(total, available, reportedLoad), expected);
    }

    void parseMemInfo_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<quint64>("total");
        QTest::addColumn<quint64>("available");
        QTest::newRow("usual layout") << QByteArray("MemTotal:        8048576 kB\nMemFree:          123456 kB\n"
                                                    "MemAvailable:    4024288 kB\nBuffers:  1 kB\n")
                                      << true << quint64(8048576) * 1024 << quint64(4024288) * 1024;
        QTest::newRow("no available figure") << QByteArray("MemTotal:  8048576 kB\nMemFree:  123 kB\n") << false
                                             << quint64(0) << quint64(0);
        QTest::newRow("figure without unit") << QByteArray("MemTotal: 8048576\nMemAvailable: 1 kB\n") << false
                                             << quint64(0) << quint64(0);
        QTest::newRow("junk in a figure") << QByteArray("MemTotal: 80x8 kB\nMemAvailable: 1 kB\n") << false
                                          << quint64(0) << quint64(0);
        QTest::newRow("empty") << QByteArray() << false << quint64(0) << quint64(0);
    }

    void parseMemInfo()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, ok);
        QFETCH(quint64, total);
        QFETCH(quint64, available);
        quint64 parsedTotal = 0, parsedAvailable = 0;
        QCOMPARE(::parseMemInfo(content, parsedTotal, parsedAvailable), ok);
        // The outputs are compared only when parsing succeeds.
        if (ok) {
            QCOMPARE(parsedTotal, total);
            QCOMPARE(parsedAvailable, available);
        }
    }

    void memoryStatusOfThisMachine()
    {
        // A leading nonzero digit rules out "0 KB"; the percentage has one to three digits.
        static const QRegularExpression shape(QStringLiteral("^[1-9][0-9,]* KB, [0-9]{1,3}% in use\\.$"));
        const QString text = MemoryStatusText();
        QVERIFY2(shape.match(text).hasMatch(), qPrintable(text));
    }
};

QTEST_GUILESS_MAIN(TestTexts)
#include "tst_texts.moc"
