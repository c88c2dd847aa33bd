/*
 * Checks WakeSignals, which turns the reachability reports and sleep notifications it is fed into
 * two signals, networkReturned and resumed. The slots call noteReachability and
 * notePrepareForSleep directly, in the order the system would report them, while QSignalSpy counts
 * each emission. The reachability rows also confirm that network changes never emit resumed.
 */
#include "watch/wakesignals.h"

#include <QSignalSpy>
#include <QtTest>

using Reachability = QNetworkInformation::Reachability;

// What logind and the network information report, fed as their signals carry it.
class TestWakeSignals : public QObject
{
    Q_OBJECT

private slots:
    // The rows expect networkReturned on a move from Disconnected or Local to Online or Site; the
    // first report has nothing before it, Unknown does not count as unreachable, and Local after
    // Disconnected is still not a return. Each return counts, so two outages give two emissions.
    void networkReturnsWhenReachableAfterItWasNot_data()
    {
        QTest::addColumn<QList<Reachability>>("reports");
        QTest::addColumn<int>("returned");
        QTest::newRow("disconnected, then online") << QList{Reachability::Disconnected, Reachability::Online} << 1;
        QTest::newRow("only the local network, then the site") << QList{Reachability::Local, Reachability::Site} << 1;
        QTest::newRow("first report at start") << QList{Reachability::Online} << 0;
        QTest::newRow("unknown, then online") << QList{Reachability::Unknown, Reachability::Online} << 0;
        QTest::newRow("going away") << QList{Reachability::Online, Reachability::Disconnected} << 0;
        QTest::newRow("disconnected, then local") << QList{Reachability::Disconnected, Reachability::Local} << 0;
        QTest::newRow("twice back")
            << QList{Reachability::Disconnected, Reachability::Online, Reachability::Disconnected, Reachability::Online}
            << 2;
    }

    void networkReturnsWhenReachableAfterItWasNot()
    {
        QFETCH(QList<Reachability>, reports);
        QFETCH(int, returned);
        WakeSignals wake;
        QSignalSpy networkReturned(&wake, &WakeSignals::networkReturned);
        QSignalSpy resumed(&wake, &WakeSignals::resumed);
        for (const Reachability reachability : reports)
            wake.noteReachability(reachability);
        QCOMPARE(networkReturned.count(), returned);
        QCOMPARE(resumed.count(), 0);
    }

    // resumed is expected only when the notification with false follows one with true, not when
    // sleep begins.
    void resumedAfterSleep()
    {
        WakeSignals wake;
        QSignalSpy resumed(&wake, &WakeSignals::resumed);
        wake.notePrepareForSleep(true);
        QCOMPARE(resumed.count(), 0);
        wake.notePrepareForSleep(false);
        QCOMPARE(resumed.count(), 1);
    }
};

QTEST_GUILESS_MAIN(TestWakeSignals)
#include "tst_wakesignals.moc"
