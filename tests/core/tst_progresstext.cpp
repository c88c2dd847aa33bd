/*
 * Tests pin the exact wording of the progress and end-of-run status texts, plus the percent and
 * rate helpers. initTestCase fixes the default locale before any other slot runs, so grouping such
 * as "12,345" and decimals such as "1,234.6" in the expected strings depend on that order. Sizes
 * are shown with a unit, for example 35840 bytes as "35 KB", 2048 as "2 KB" and 1023 as "1,023 B".
 */
#include "mailcheck/progresstext.h"

#include <QtTest>

class TestProgressText : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Thousands separator "," and decimal separator ".".
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }

    void completed_data()
    {
        QTest::addColumn<qint64>("count");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty mailbox") << qint64(0) << qint64(0) << QStringLiteral("Completed, 0 messages, size: 0 B.");
        // 35840 / 1024 = 35, so the size reads "35 KB".
        QTest::newRow("grouped count") << qint64(12345) << qint64(35840)
                                       << QStringLiteral("Completed, 12,345 messages, size: 35 KB.");
    }

    void completed()
    {
        QFETCH(qint64, count);
        QFETCH(qint64, size);
        QFETCH(QString, expected);
        QCOMPARE(CompletedStatusText(count, size), expected);
    }

    // A run that could not list every message says how many failed or are left, and why.
    void retrievalEnd_data()
    {
        QTest::addColumn<qint64>("listed");
        QTest::addColumn<qint64>("failed");
        QTest::addColumn<qint64>("pending");
        QTest::addColumn<QString>("lastError");
        QTest::addColumn<QString>("expected");
        QTest::newRow("all listed") << qint64(7) << qint64(0) << qint64(0) << QString()
                                    << QStringLiteral("Completed, 7 messages, size: 2 KB.");
        // The run total is 7 while 1 is listed and 6 failed; the last error follows a colon and is
        // not translated.
        QTest::newRow("failed") << qint64(1) << qint64(6) << qint64(0)
                                << QStringLiteral("message 7: The server closed the connection.")
                                << QStringLiteral("Completed, 1 of 7 messages, size: 2 KB, 6 failed: message 7: The "
                                                  "server closed the connection.");
        // A "%1" inside the error text must appear literally and must not be filled in as a
        // placeholder.
        QTest::newRow("failed and pending") << qint64(4) << qint64(1) << qint64(2) << QStringLiteral("%1 e")
                                            << QStringLiteral("Completed, 4 of 7 messages, size: 2 KB, 1 failed, "
                                                              "2 pending: %1 e");
        QTest::newRow("stopped") << qint64(3) << qint64(0) << qint64(4) << QString()
                                 << QStringLiteral("Completed, 3 of 7 messages, size: 2 KB, 4 pending.");
    }

    // A mailbox beyond what the list holds: the parts add up to the mailbox, and none reads as complete.
    void retrievalEndBeyondTheList()
    {
        // The two trailing arguments count messages beyond the list and messages whose text was
        // not kept; 1,000,000 listed plus 9,000,000 not listed make the 10,000,000 total.
        QCOMPARE(RetrievalEndStatusText(1000000, 10000000, 0, 0, 2048, QString(), 9000000, 0),
                 QStringLiteral("Completed, 1,000,000 of 10,000,000 messages, size: 2 KB, 9,000,000 not listed (the "
                                "list holds at most 1,000,000)."));
        // 5 listed + 1 failed + 1 pending make the total of 7; the 3 with no kept text are
        // reported separately.
        QCOMPARE(RetrievalEndStatusText(5, 7, 1, 1, 2048, QStringLiteral("e"), 0, 3),
                 QStringLiteral("Completed, 5 of 7 messages, size: 2 KB, 1 failed, 1 pending, text of 3 not kept (the "
                                "list is full): e"));
    }

    void retrievalEnd()
    {
        QFETCH(qint64, listed);
        QFETCH(qint64, failed);
        QFETCH(qint64, pending);
        QFETCH(QString, lastError);
        QFETCH(QString, expected);
        // Every row uses a total of 7 and a size of 2048 bytes; only the counts and the error
        // vary.
        QCOMPARE(RetrievalEndStatusText(listed, 7, failed, pending, 2048, lastError), expected);
    }

    void unknownSize()
    {
        // A size of -1 means unknown and is shown as "?", while 0 is a real size.
        QCOMPARE(MessageSizeText(-1), QStringLiteral("?"));
        QCOMPARE(MessageSizeText(0), QStringLiteral("0 B"));
    }

    void running_data()
    {
        QTest::addColumn<bool>("deleting");
        QTest::addColumn<qint64>("done");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<double>("rate");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("timeLeft");
        QTest::addColumn<QString>("expected");
        // With no time-left text, the line ends in ", ..." with nothing between the comma and the
        // dots.
        QTest::newRow("retrieval, no estimate yet")
            << false << qint64(12) << qint64(500) << 4.0 << qint64(35840) << QString()
            << QStringLiteral("12 of 500 messages received (4.0 msg/sec), size: 35 KB, ...");
        // The rate 1234.56 is shown with one decimal and grouping as "1,234.6", and 1048576000
        // bytes as "1.0 GB".
        QTest::newRow("retrieval, grouped, with estimate")
            << false << qint64(1234) << qint64(25000) << 1234.56 << qint64(1048576000)
            << QStringLiteral("Time left: 2 minutes")
            << QStringLiteral("1,234 of 25,000 messages received (1,234.6 msg/sec), size: 1.0 GB, Time left: 2 minutes...");
        // The rate 0.25 is shown with one decimal as "0.3".
        QTest::newRow("deletion")
            << true << qint64(3) << qint64(40) << 0.25 << qint64(1023) << QStringLiteral("Time left: 45 seconds")
            << QStringLiteral("3 of 40 messages deleted (0.3 msg/sec), size: 1,023 B, Time left: 45 seconds...");
        // Percent signs in the time-left text must be passed through literally and not filled in
        // as placeholders.
        QTest::newRow("percent signs in the estimate stay")
            << true << qint64(1) << qint64(2) << 1.0 << qint64(0) << QStringLiteral("%1 %2")
            << QStringLiteral("1 of 2 messages deleted (1.0 msg/sec), size: 0 B, %1 %2...");
    }

    void running()
    {
        QFETCH(bool, deleting);
        QFETCH(qint64, done);
        QFETCH(qint64, total);
        QFETCH(double, rate);
        QFETCH(qint64, size);
        QFETCH(QString, timeLeft);
        QFETCH(QString, expected);
        const QString text = deleting ? DeletionStatusText(done, total, rate, size, timeLeft)
                                      : RetrievalStatusText(done, total, rate, size, timeLeft);
        QCOMPARE(text, expected);
    }

    void percentAndRate()
    {
        // 12 of 500 is 2.4 percent.
        QCOMPARE(ProgressPercent(12, 500), 2.4f);
        QCOMPARE(ProgressPercent(500, 500), 100.0f);
        // A total of 0 gives 0 percent rather than a division by zero.
        QCOMPARE(ProgressPercent(0, 0), 0.0f);
        // 30000000 x 100 = 3e9 does not fit in 32 bits, yet the result must still be 75 percent.
        QCOMPARE(ProgressPercent(30000000, 40000000), 75.0f); // done x 100 beyond 32 bits
        QCOMPARE(MessageRate(12, 3.0), 4.0);
        // Zero elapsed seconds give a rate of 0 rather than a division by zero.
        QCOMPARE(MessageRate(5, 0.0), 0.0);
    }
};

// The tests run without a GUI application; the .moc include is needed for the Q_OBJECT class
// declared here.
QTEST_GUILESS_MAIN(TestProgressText)
#include "tst_progresstext.moc"
