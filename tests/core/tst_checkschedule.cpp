/*
 * Tests CheckSchedule, which decides when each account's mail check is due, using a clock it reads
 * through the function given at construction. The test owns that clock value, m_now, and moves it
 * by hand, so every wait is exact to the millisecond. A cycle is takeDue to start the due checks,
 * then finished with the outcome. The next check is planned from the end of the last one, doubling
 * for each failure up to an hour. The tests also cover running checks, the account open in the
 * window, manual checks, waking from sleep and reloading the account list.
 */
#include "watch/checkschedule.h"

#include <QtTest>

namespace {
// Milliseconds are the unit of the clock and of every wait below.
constexpr qint64 Minute = 60'000;
constexpr qint64 Hour = 60 * Minute;

// Builds an account from a name, an interval in minutes and whether a password is stored. An
// interval of 0 is never scheduled on its own, as the first test shows.
CheckSchedule::Account account(const char *name, qint32 minutes, bool hasStoredPassword = true)
{
    return {QString::fromLatin1(name), minutes, hasStoredPassword};
}
} // namespace

class TestCheckSchedule : public QObject
{
    Q_OBJECT

private:
    // Any start value works, because the tests only compare differences from it.
    qint64 m_now = 1'000'000;
    // The lambda reads m_now on each call, so moving m_now moves the schedule's clock.
    CheckSchedule m_schedule{[this] { return m_now; }};

    // Runs one check of name from due to end, taking duration on the clock.
    void runCheck(const QString &name, bool ok, qint64 duration = 2'000)
    {
        // Fails the test unless name is the only account due at this instant.
        QCOMPARE(m_schedule.takeDue(), QStringList{name});
        // The clock moves before finished, because the next wait counts from the end of the check.
        m_now += duration;
        m_schedule.finished(name, ok);
    }

private slots:
    // Runs before every test function and data row, so no schedule state carries over between
    // them.
    void init()
    {
        m_now = 1'000'000;
        m_schedule = CheckSchedule([this] { return m_now; });
    }

    void firstCheckSoonThenEveryIntervalAfterTheLastEnded()
    {
        // Only "watched" gets scheduled; "never", with interval 0, does not, yet one watched
        // account is enough for isWatching.
        m_schedule.setAccounts({account("watched", 5), account("never", 0)});
        QVERIFY(m_schedule.isWatching());
        // The first check waits FirstCheckDelayMs after setAccounts, not the interval.
        QCOMPARE(m_schedule.msUntilNextDue(), std::optional<qint64>(CheckSchedule::FirstCheckDelayMs));
        m_now += CheckSchedule::FirstCheckDelayMs - 1;
        QCOMPARE(m_schedule.takeDue(), QStringList());
        m_now += 1;
        // The check takes 30 s, and the 5-minute wait is measured from its end, not from its
        // start.
        runCheck(QStringLiteral("watched"), true, 30'000); // a slow check: the interval counts from its end
        QCOMPARE(m_schedule.msUntilNextDue(), std::optional<qint64>(5 * Minute));
        m_now += 5 * Minute - 1;
        QCOMPARE(m_schedule.takeDue(), QStringList());
        m_now += 1;
        QCOMPARE(m_schedule.takeDue(), QStringList{QStringLiteral("watched")});
    }

    // Each row gives an interval, a run of outcomes and the expected wait after the last outcome.
    void failuresBackOff_data()
    {
        QTest::addColumn<qint32>("minutes");
        QTest::addColumn<QList<bool>>("outcomes");
        QTest::addColumn<qint64>("wait");
        QTest::newRow("success: the interval") << 5 << QList<bool>{true} << 5 * Minute;
        QTest::newRow("one failure doubles") << 5 << QList<bool>{false} << 10 * Minute;
        // The wait is the interval times 2 to the power of the failures: 5 × 2³ = 40 minutes.
        QTest::newRow("three failures: eight times") << 5 << QList<bool>{false, false, false} << 40 * Minute;
        // 5 × 2⁴ = 80 minutes is cut down to the one-hour ceiling.
        QTest::newRow("four failures reach the hour") << 5 << QList<bool>{false, false, false, false} << Hour;
        QTest::newRow("ten failures stay at the hour") << 5 << QList<bool>(10, false) << Hour;
        // The ceiling never shortens a longer interval: after two failures a 90-minute interval
        // still waits 90 minutes, not 360 minutes and not one hour.
        QTest::newRow("interval above the hour: never sooner") << 90 << QList<bool>{false, false} << 90 * Minute;
        // A success resets the failure count, so the plain interval applies again.
        QTest::newRow("success after failures starts over") << 5 << QList<bool>{false, false, true} << 5 * Minute;
        QTest::newRow("failure after that doubles from the interval")
            << 5 << QList<bool>{false, false, true, false} << 10 * Minute;
    }

    void failuresBackOff()
    {
        QFETCH(qint32, minutes);
        QFETCH(QList<bool>, outcomes);
        QFETCH(qint64, wait);
        m_schedule.setAccounts({account("a", minutes)});
        for (const bool ok : outcomes) {
            // The clock jumps exactly to the due time, so each check starts as soon as it may.
            m_now += *m_schedule.msUntilNextDue();
            runCheck(QStringLiteral("a"), ok);
        }
        // nextCheckAt gives the due instant and msUntilNextDue gives the delay from now; both must
        // agree.
        QCOMPARE(m_schedule.nextCheckAt(QStringLiteral("a")), std::optional<qint64>(m_now + wait));
        QCOMPARE(m_schedule.msUntilNextDue(), std::optional<qint64>(wait));
    }

    // A running check is never started a second time, and the account set with setWindowAccount is
    // never checked in the background.
    void neverOverlapsARunningCheckOrTheWindowsSession()
    {
        m_schedule.setAccounts({account("a", 1), account("b", 1)});
        m_now += CheckSchedule::FirstCheckDelayMs;
        m_schedule.setWindowAccount(QStringLiteral("B")); // names compare without letter case
        // "b" is due too, but it is held back as the window account.
        QCOMPARE(m_schedule.takeDue(), QStringList{QStringLiteral("a")});
        m_now += Hour; // "a" hangs
        QVERIFY(m_schedule.isRunning(QStringLiteral("a")));
        QCOMPARE(m_schedule.takeDue(), QStringList());
        // checkAllNow reports the running "a" as awaited but doesn't start it again, and "b" stays
        // blocked.
        QCOMPARE(m_schedule.checkAllNow(), QStringList{QStringLiteral("a")}); // awaited, not started again
        QVERIFY(!m_schedule.checkNow(QStringLiteral("b")));
        QCOMPARE(m_schedule.takeDue(), QStringList());
        // With one check running and the other account blocked, nothing can become due, so no
        // timer is asked for at all.
        QCOMPARE(m_schedule.msUntilNextDue(), std::nullopt); // nothing may start: no busy timer
        m_schedule.clearWindowAccount();
        // Once the window lets go, "b" is an hour overdue and due at once.
        QCOMPARE(m_schedule.msUntilNextDue(), std::optional<qint64>(0));
        QCOMPARE(m_schedule.takeDue(), QStringList{QStringLiteral("b")});
        m_schedule.finished(QStringLiteral("a"), true);
        QVERIFY(!m_schedule.isRunning(QStringLiteral("a")));
        // Finishing the hung check plans the next one from now, with its 1-minute interval.
        QCOMPARE(m_schedule.nextCheckAt(QStringLiteral("a")), std::optional<qint64>(m_now + Minute));
    }

    // checkAllNow makes every account with a stored password due, interval or not, except the
    // window account.
    void checkAllMakesEveryAccountWithAPasswordDue()
    {
        m_schedule.setAccounts({account("interval", 30), account("no interval", 0),
                                account("no password", 30, false), account("window", 0)});
        m_schedule.setWindowAccount(QStringLiteral("window"));
        // The first-check delay has not passed yet, so nothing is due on its own.
        QCOMPARE(m_schedule.takeDue(), QStringList());
        // The names come back in the order given to setAccounts.
        QCOMPARE(m_schedule.checkAllNow(), (QStringList{QStringLiteral("interval"), QStringLiteral("no interval")}));
        QCOMPARE(m_schedule.takeDue(), (QStringList{QStringLiteral("interval"), QStringLiteral("no interval")}));
        // takeDue hands out each due check only once.
        QCOMPARE(m_schedule.takeDue(), QStringList());
        m_now += 1'000;
        m_schedule.finished(QStringLiteral("no interval"), false);
        m_schedule.finished(QStringLiteral("interval"), true);
        // A failed manual check of an account without an interval plans no retry.
        QCOMPARE(m_schedule.nextCheckAt(QStringLiteral("no interval")), std::nullopt); // failed: not retried alone
        QCOMPARE(m_schedule.nextCheckAt(QStringLiteral("interval")), std::optional<qint64>(m_now + 30 * Minute));
        QCOMPARE(m_schedule.nextCheckAt(QStringLiteral("no password")), std::nullopt);
        // checkNow matches names ignoring case and returns true only for a known account with a
        // stored password.
        QVERIFY(m_schedule.checkNow(QStringLiteral("No Interval")));
        QVERIFY(!m_schedule.checkNow(QStringLiteral("no password")));
        QVERIFY(!m_schedule.checkNow(QStringLiteral("unknown")));
        QCOMPARE(m_schedule.takeDue(), QStringList{QStringLiteral("no interval")});
    }

    // wakeUp(delay) makes each watched, idle account due within the delay and clears its failure
    // count. Running checks, accounts without an interval and accounts without a password are left
    // as they are.
    void wakingUpMakesWatchedAccountsDueSoonWithoutBackOff()
    {
        m_schedule.setAccounts({account("failing", 5), account("fine", 24 * 60), account("running", 5),
                                account("no interval", 0), account("no password", 5, false)});
        m_now += CheckSchedule::FirstCheckDelayMs;
        // "failing", "fine" and "running" start; the other two accounts are never scheduled.
        QCOMPARE(m_schedule.takeDue().size(), 3);
        m_schedule.finished(QStringLiteral("failing"), false);
        m_schedule.finished(QStringLiteral("fine"), true);
        // Three more failures make four in all: 5 × 2⁴ = 80 minutes, capped to the hour.
        for (int i = 0; i < 3; ++i) {
            m_now += *m_schedule.nextCheckAt(QStringLiteral("failing")) - m_now;
            QCOMPARE(m_schedule.takeDue(), QStringList{QStringLiteral("failing")});
            m_schedule.finished(QStringLiteral("failing"), false);
        }
        QCOMPARE(m_schedule.nextCheckAt(QStringLiteral("failing")), std::optional<qint64>(m_now + Hour));

        m_schedule.wakeUp(10'000);
        QCOMPARE(m_schedule.failures(QStringLiteral("failing")), 0);
        // The failing account, an hour away, and the fine one, a day away, now both wait only 10
        // s.
        QCOMPARE(m_schedule.nextCheckAt(QStringLiteral("failing")), std::optional<qint64>(m_now + 10'000));
        QCOMPARE(m_schedule.nextCheckAt(QStringLiteral("fine")), std::optional<qint64>(m_now + 10'000));
        QVERIFY(m_schedule.isRunning(QStringLiteral("running"))); // left to end
        QCOMPARE(m_schedule.nextCheckAt(QStringLiteral("no interval")), std::nullopt);
        QCOMPARE(m_schedule.nextCheckAt(QStringLiteral("no password")), std::nullopt);
        QCOMPARE(m_schedule.msUntilNextDue(), std::optional<qint64>(10'000));

        // A wake later than planned moves nothing; a failure after a wake counts from none.
        m_now += 2'000;
        // A wake with a longer delay never pushes a due time later: "fine" stays due 10 000 − 2
        // 000 = 8 000 ms from the new now.
        m_schedule.wakeUp(30'000);
        QCOMPARE(m_schedule.nextCheckAt(QStringLiteral("fine")), std::optional<qint64>(m_now + 8'000));
        m_now += 8'000;
        QCOMPARE(m_schedule.takeDue(), (QStringList{QStringLiteral("failing"), QStringLiteral("fine")}));
        m_schedule.finished(QStringLiteral("failing"), false);
        // wakeUp reset the failure count to 0, so one failure gives 5 × 2 = 10 minutes.
        QCOMPARE(m_schedule.nextCheckAt(QStringLiteral("failing")), std::optional<qint64>(m_now + 10 * Minute));
    }

    // Reloading keeps the running state, failure count and last end of every account still listed,
    // matched ignoring case. New accounts wait the first-check delay, and dropped accounts are
    // forgotten.
    void reloadKeepsWhatEachAccountHasBehindIt()
    {
        m_schedule.setAccounts({account("kept", 5), account("dropped", 5)});
        m_now += CheckSchedule::FirstCheckDelayMs;
        QCOMPARE(m_schedule.takeDue().size(), 2);
        m_schedule.finished(QStringLiteral("kept"), false);
        m_now += 1'000;
        // "KEPT" is the same account as "kept"; the expected 20 minutes below shows that the first
        // listing's interval of 10 is used, not 1.
        m_schedule.setAccounts({account("kept", 10), account("added", 5), account("KEPT", 1)});
        // A running check of a dropped account ends unnoticed; "KEPT" is the same account again.
        m_schedule.finished(QStringLiteral("dropped"), true);
        QCOMPARE(m_schedule.failures(QStringLiteral("kept")), 1);
        // The next due time counts from kept's last end, 1 000 ms ago, with the new interval
        // doubled once: 10 × 2 = 20 minutes.
        QCOMPARE(m_schedule.nextCheckAt(QStringLiteral("kept")), std::optional<qint64>(m_now - 1'000 + 20 * Minute));
        QCOMPARE(m_schedule.nextCheckAt(QStringLiteral("added")),
                 std::optional<qint64>(m_now + CheckSchedule::FirstCheckDelayMs));
        // Interval 0 and a missing password leave nothing watched, so no timer is needed.
        m_schedule.setAccounts({account("kept", 0), account("added", 5, false)});
        QVERIFY(!m_schedule.isWatching());
        QCOMPARE(m_schedule.msUntilNextDue(), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(TestCheckSchedule)
#include "tst_checkschedule.moc"
