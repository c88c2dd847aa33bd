/*
 * Tests TBdTimer and TTimeLeft through FakeClock, whose source returns its now member, so each
 * test sets the millisecond tick by hand. The timer rows start at one tick and read IsDue at
 * another, including ticks that wrapped past 32 bits. TTimeLeft takes the tick at construction as
 * the start of a run. The estimate rows match remaining = elapsed × (100 − percent) / percent.
 * GetText rounds that estimate, holds it back for a run's first 5 s and repeats it between
 * refreshes. DurationText takes days, so its seconds data is divided by 86400.
 */
#include "mailcheck/timeleft.h"

#include <QtTest>

// A clock the test moves by hand.
struct FakeClock
{
    quint32 now = 0;
    // The lambda captures this, so the FakeClock must outlive whatever holds the source.
    TTickSource source()
    {
        return [this] { return now; };
    }
};

class TestTimeLeft : public QObject
{
    Q_OBJECT

private slots:
    void timerIsDue_data()
    {
        QTest::addColumn<quint32>("start");
        QTest::addColumn<int>("interval");
        QTest::addColumn<quint32>("now");
        QTest::addColumn<bool>("due");
        QTest::newRow("before the interval") << 1000u << 5000 << 5999u << false;
        // Due once now − start reaches the interval: 6000 − 1000 = 5000.
        QTest::newRow("at the interval") << 1000u << 5000 << 6000u << true;
        QTest::newRow("zero interval at once") << 1000u << 0 << 1000u << true;
        // Across the wrap: 0x1000 ticks up to the wrap plus 0x100 is 4352 < 5000. In the next row,
        // plus 0x388 gives 0x1388 = 5000, so it is due.
        QTest::newRow("wrapped tick, not yet") << 0xFFFFF000u << 5000 << 0x00000100u << false;
        QTest::newRow("wrapped tick, due") << 0xFFFFF000u << 5000 << 0x00000388u << true;
        // The expected result matches unsigned subtraction: 999 − 1000 wraps to near 2^32, far
        // past the interval.
        QTest::newRow("tick went back") << 1000u << 5000 << 999u << true;
    }

    void timerIsDue()
    {
        QFETCH(quint32, start);
        QFETCH(int, interval);
        QFETCH(quint32, now);
        QFETCH(bool, due);
        FakeClock clock;
        TBdTimer timer(clock.source());
        QVERIFY(timer.IsDue()); // a new stopwatch is due at once
        clock.now = start;
        timer.Start(interval);
        clock.now = now;
        QCOMPARE(timer.IsDue(), due);
    }

    void durationText_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("expected");
        QTest::newRow("zero") << 0.0 << QStringLiteral("0 seconds");
        QTest::newRow("one second") << 1.0 << QStringLiteral("1 second");
        QTest::newRow("seconds") << 45.0 << QStringLiteral("45 seconds");
        // Zero parts are left out and singular units read without "s".
        QTest::newRow("one minute") << 60.0 << QStringLiteral("1 minute");
        QTest::newRow("minute and seconds") << 65.0 << QStringLiteral("1 minute, 5 seconds");
        QTest::newRow("minutes and one second") << 121.0 << QStringLiteral("2 minutes, 1 second");
        QTest::newRow("one hour") << 3600.0 << QStringLiteral("1 hour");
        QTest::newRow("hour and minutes") << 3720.0 << QStringLiteral("1 hour, 2 minutes");
        // Seconds are dropped once hours appear, and minutes once days appear, as in the "days and
        // hours" row.
        QTest::newRow("no seconds with hours") << 7325.0 << QStringLiteral("2 hours, 2 minutes");
        // 59.9996 s rounds to 60.000 s at the millisecond, which is a whole minute; 0.4 s shows as
        // 0 seconds.
        QTest::newRow("rounded to the millisecond") << 59.9996 << QStringLiteral("1 minute");
        QTest::newRow("part of a second") << 0.4 << QStringLiteral("0 seconds");
        QTest::newRow("one day") << 86400.0 << QStringLiteral("1 day");
        QTest::newRow("days and hours, no minutes") << 2 * 86400.0 + 3 * 3600 + 125 << QStringLiteral("2 days, 3 hours");
        QTest::newRow("thirty days are no month") << 30 * 86400.0 << QStringLiteral("30 days");
        // Months are not a fixed day count: 31 days reads "1 month, 1 day", yet 364 days reads "11
        // months, 30 days".
        QTest::newRow("a month and a day") << 31 * 86400.0 << QStringLiteral("1 month, 1 day");
        QTest::newRow("last day of a year") << 364 * 86400.0 << QStringLiteral("11 months, 30 days");
        QTest::newRow("year, month, days") << 400 * 86400.0 << QStringLiteral("1 year, 1 month, 5 days");
        QTest::newRow("years and hours") << 730 * 86400.0 + 3 * 3600 << QStringLiteral("2 years, 3 hours");
        QTest::newRow("negative reads as zero") << -30.0 << QStringLiteral("0 seconds");
    }

    void durationText()
    {
        QFETCH(double, seconds);
        QFETCH(QString, expected);
        QCOMPARE(DurationText(seconds / 86400), expected);
    }

    void durationTextOfAnEndlessEstimate()
    {
        // A huge or non-finite estimate must still give words, not an overflowed count.
        QCOMPARE(DurationText(1e30), QStringLiteral("2739726 years, 10 days"));
        // NaN reads as zero, like a negative duration.
        QCOMPARE(DurationText(std::nan("")), QStringLiteral("0 seconds"));
    }

    void estimateSeconds()
    {
        FakeClock clock;
        TTimeLeft timeLeft(clock.source());
        clock.now = 3000;
        // 3 s elapsed at 25%: 3 × 75 / 25 = 9 s. At 100% nothing is left; 0% or less gives −1,
        // meaning no estimate.
        QCOMPARE(timeLeft.EstimateSeconds(25), 9.0f);
        QCOMPARE(timeLeft.EstimateSeconds(100), 0.0f);
        QCOMPARE(timeLeft.EstimateSeconds(0), -1.0f);
        QCOMPARE(timeLeft.EstimateSeconds(-3), -1.0f);
    }

    void estimateAcrossTickWrap()
    {
        FakeClock clock;
        clock.now = 0xFFFFFFFFu - 999;
        TTimeLeft timeLeft(clock.source());
        // 1000 ticks before the wrap plus 10000 after is 11000 ms; at 50% the estimate equals
        // that.
        clock.now = 10000; // 11 s later, after the wrap
        QCOMPARE(timeLeft.EstimateSeconds(50), 11.0f);
    }

    void roundedText_data()
    {
        QTest::addColumn<float>("percent");
        QTest::addColumn<quint32>("elapsedMs");
        QTest::addColumn<QString>("expected");
        // At 50 % the estimate equals the time elapsed.
        QTest::newRow("above 120 s to 15 s") << 50.0f << 125000u << QStringLiteral("Time left: 2 minutes");
        QTest::newRow("above 120 s, half to even down") << 50.0f << 127500u << QStringLiteral("Time left: 2 minutes");
        QTest::newRow("above 120 s, half to even up") << 50.0f << 142500u
                                                     << QStringLiteral("Time left: 2 minutes, 30 seconds");
        // Between 15 and 120 s the step is 5 s: 16 goes to 15, and 17.5 goes to the even multiple
        // 20.
        QTest::newRow("above 15 s to 5 s") << 50.0f << 16000u << QStringLiteral("Time left: 15 seconds");
        QTest::newRow("above 15 s, half to even up") << 50.0f << 17500u << QStringLiteral("Time left: 20 seconds");
        QTest::newRow("whole seconds, half to even down") << 50.0f << 12500u << QStringLiteral("Time left: 12 seconds");
        QTest::newRow("whole seconds, half to even up") << 50.0f << 13500u << QStringLiteral("Time left: 14 seconds");
        // 3725 s to the nearest 15 s is 3720: 1 hour, 2 minutes.
        QTest::newRow("hours") << 50.0f << 3725000u << QStringLiteral("Time left: 1 hour, 2 minutes");
        QTest::newRow("done") << 100.0f << 8000u << QStringLiteral("Time left: 0 seconds");
        // 8 × 75 / 25 = 24 s, which is above 15 s and so rounds to 25.
        QTest::newRow("a quarter done") << 25.0f << 8000u << QStringLiteral("Time left: 25 seconds");
    }

    void roundedText()
    {
        QFETCH(float, percent);
        QFETCH(quint32, elapsedMs);
        QFETCH(QString, expected);
        FakeClock clock;
        TTimeLeft timeLeft(clock.source());
        clock.now = elapsedMs;
        QCOMPARE(timeLeft.GetText(percent), expected);
        // LastText keeps the text just returned.
        QCOMPARE(timeLeft.LastText, expected);
    }

    void throttle()
    {
        FakeClock clock;
        clock.now = 100000;
        TTimeLeft timeLeft(clock.source());

        clock.now += 4999;
        QCOMPARE(timeLeft.GetText(50), QString()); // nothing in the first 5 s of a run
        clock.now += 1;
        // At exactly 5000 ms elapsed the text appears: 5 × 80 / 20.
        QCOMPARE(timeLeft.GetText(20), QStringLiteral("Time left: 20 seconds")); // 4 x 5 s

        // Above 15 s the text stays for 5 s, whatever the progress says meanwhile.
        clock.now += 4999;
        QCOMPARE(timeLeft.GetText(99), QStringLiteral("Time left: 20 seconds"));
        clock.now += 1;
        // At 10 s elapsed and 50% the estimate is 10 s.
        QCOMPARE(timeLeft.GetText(50), QStringLiteral("Time left: 10 seconds"));

        // At 15 s or less it is worked out again every second.
        clock.now += 999;
        QCOMPARE(timeLeft.GetText(80), QStringLiteral("Time left: 10 seconds"));
        clock.now += 1;
        QCOMPARE(timeLeft.GetText(80), QStringLiteral("Time left: 3 seconds")); // 0.25 x 11 s = 2.75

        // Reset starts a new run: empty again for 5 s.
        timeLeft.Reset();
        QCOMPARE(timeLeft.LastText, QString());
        clock.now += 4999;
        QCOMPARE(timeLeft.GetText(50), QString());
    }

    void nothingDoneYetTriesOnEveryCall()
    {
        FakeClock clock;
        TTimeLeft timeLeft(clock.source());
        clock.now = 6000;
        QCOMPARE(timeLeft.GetText(50), QStringLiteral("Time left: 6 seconds"));
        clock.now += 1000;
        // GetText(0) gives no estimate, so the result is empty.
        QCOMPARE(timeLeft.GetText(0), QString()); // a nonsense percentage drops the old text too
        clock.now += 1;
        // Only 1 ms after the last call, a new estimate comes at once: 7.001 s at 50% rounds to 7.
        QCOMPARE(timeLeft.GetText(50), QStringLiteral("Time left: 7 seconds"));
    }
};

QTEST_GUILESS_MAIN(TestTimeLeft)
#include "tst_timeleft.moc"
