/*
 * Drives the main form's progress status through a fixture that does a worker thread's part
 * itself. The fixture queues message numbers, pops them and adds messages, and moves a millisecond
 * counter and a day-based clock by hand. Each test calls the update timer's handler directly, so
 * every status text depends only on the counts and the seconds the test advanced. A run ends when
 * the fixture drops the worker count to zero and a later tick sees it.
 */
#include "desktop/lvsort.h"
#include "base/texts.h"
#include "windows/main.h"
#include "mailcheck/pop3messagelist.h"
#include "mailcheck/timeleft.h"
#include "support/mainformdriver.h"

#include <QApplication>
#include <QLabel>
#include <QSettings>
#include <QTimer>
#include <QtTest>

namespace {

// A progress display whose clocks the test moves by hand, over a list whose "workers" are the test.
struct ProgressFixture
{
    TMainFormPop3 form;
    // Millisecond counter read by the time-left estimator; only advanceSeconds moves it.
    quint32 ticks = 1000;
    // Clock in days, as TDateTime counts them, so one second is 1/86400 of a day.
    TDateTime now = 45000.5;

    // Both clocks read the fixture's fields, so no real time passes between two ticks.
    ProgressFixture()
    {
        form.TimeLeft = std::make_unique<TTimeLeft>([this] { return ticks; });
        form.Now = [this] { return now; };
    }

    void startRun(TRunMode mode, int total)
    {
        {
            // The queue, the run total and the worker count change together under the list's write
            // lock.
            WriteLocker lock(form.Messages->ListLock);
            form.Messages->LastMode = mode;
            QList<qint32> numbers;
            for (int n = 1; n <= total; ++n)
                numbers << n;
            form.Messages->AddPendingBatch(numbers);
            form.Messages->RunTotal = total;
            ++form.Messages->ThreadCount; // a worker is alive
        }
        form.MessageCount = total;
        form.StartTime = now;
        form.TimeLeft->Reset();
        // Started so a test can see the end of the run stop it; the ticks themselves come from
        // direct calls to TmrUpdateTimer.
        form.TmrUpdate->start();
    }

    void retrieve(int count, qint32 size)
    {
        for (int i = 0; i < count; ++i) {
            // Takes the next queued number as a worker would; value(0) yields 0 once the queue is
            // empty.
            const qint32 n = form.Messages->PopPendingBatch(1).value(0);
            auto m = std::make_unique<TPOP3Message>();
            m->Number = n;
            m->Size = size;
            form.Messages->Add(std::move(m));
        }
    }

    void advanceSeconds(double seconds)
    {
        // Example: 3 seconds add 3000 ticks and 3/86400 of a day.
        ticks += quint32(seconds * 1000);
        now += seconds / 86400.0;
    }

    void workerEnds()
    {
        WriteLocker lock(form.Messages->ListLock);
        --form.Messages->ThreadCount;
    }

    QString status() const { return form.StatusPanel1->text(); }
};
} // namespace

class TestProgress : public QObject
{
    Q_OBJECT

private slots:
    void init() { startAsFreshProgram(); }

    void retrievalTextWithoutThenWithEstimate()
    {
        ProgressFixture f;
        f.startRun(TRunMode::rmRetrieve, 500);
        // 12 messages of 3000 bytes make 36000 bytes, shown as 35 KB after dividing by 1024; 12
        // messages in 3 s give 4.0 msg/sec.
        f.retrieve(12, 3000);
        f.advanceSeconds(3);
        f.form.TmrUpdateTimer();
        QVERIFY(f.form.Busy);
        // No estimate during the first 5 s: the text ends in a comma, a blank and three dots.
        QCOMPARE(f.status(), QStringLiteral("12 of 500 messages received (4.0 msg/sec), size: 35 KB, ..."));

        f.advanceSeconds(3); // 6 s: 2.4 % done, (100 / 2.4 - 1) * 6 s = 244 s, shown as 240 s
        f.form.TmrUpdateTimer();
        QCOMPARE(f.status(), QStringLiteral("12 of 500 messages received (2.0 msg/sec), size: 35 KB, Time left: 4 minutes..."));

        // A worker count of zero is what the next tick reads as the end of the run.
        f.workerEnds();
        f.form.TmrUpdateTimer();
        QVERIFY(!f.form.Busy);
        QVERIFY(!f.form.TmrUpdate->isActive());
        // The worker ended with messages left: the end of the run says so.
        QCOMPARE(f.status(), QStringLiteral("Completed, 12 of 500 messages, size: 35 KB, 488 pending."));
        QCOMPARE(f.form.ListView->ItemCount(), 12); // the end of a run sorts and refreshes the view
    }

    void deletionCountsDown()
    {
        ProgressFixture f;
        for (int n = 1; n <= 4; ++n) {
            auto m = std::make_unique<TPOP3Message>();
            m->Number = n;
            m->Size = 1024;
            f.form.Messages->Add(std::move(m));
        }
        f.form.ListView->SortBy(0, true);
        {
            WriteLocker lock(f.form.Messages->ListLock);
            f.form.Messages->LastMode = TRunMode::rmDelete;
            f.form.Messages->AddPendingBatch({1, 3});
            f.form.Messages->RunTotal = 2;
            ++f.form.Messages->ThreadCount;
        }
        f.form.StartTime = f.now;
        f.form.TimeLeft->Reset();
        // Before the run, row 3 holds message 4; after messages 1 and 3 go, only rows 0 and 1
        // remain.
        f.form.SavedIndex = 3;
        // Deletes message 1 as a worker would: three messages of 1024 bytes stay, hence 3 KB, and
        // 1 message in 2 s gives 0.5 msg/sec.
        f.form.Messages->RemoveByNumbers(f.form.Messages->PopPendingBatch(1));
        f.advanceSeconds(2);
        f.form.TmrUpdateTimer();
        QCOMPARE(f.status(), QStringLiteral("1 of 2 messages deleted (0.5 msg/sec), size: 3 KB, ..."));
        f.form.Messages->RemoveByNumbers(f.form.Messages->PopPendingBatch(1));
        f.workerEnds();
        f.form.TmrUpdateTimer();
        QCOMPARE(f.status(), QStringLiteral("Completed, 2 messages, size: 2 KB."));
        // The former current row 3 is gone: the last row becomes the current one.
        QCOMPARE(f.form.ListView->ItemCount(), 2);
        QCOMPARE(f.form.ListView->CurrentRow(), 1);
        QCOMPARE(f.form.ListView->FocusedRow(), 1);
    }

    void emptyMailboxShowsNoProgressThenCompletion()
    {
        ProgressFixture f;
        f.startRun(TRunMode::rmRetrieve, 0);
        // Set by hand so the check below can see that the tick left it untouched.
        f.form.StatusPanel1->setText(QStringLiteral("Retrieving headers..."));
        f.form.TmrUpdateTimer();
        QCOMPARE(f.status(), QStringLiteral("Retrieving headers...")); // nothing queued: no progress text
        f.workerEnds();
        f.form.TmrUpdateTimer();
        QCOMPARE(f.status(), QStringLiteral("Completed, 0 messages, size: 0 B."));
        QCOMPARE(f.form.ListView->CurrentRow(), -1);
    }

    void viewFollowsTheListEveryTwentyTicks()
    {
        ProgressFixture f;
        f.startRun(TRunMode::rmRetrieve, 100);
        f.retrieve(5, 10);
        // The first 19 ticks leave the view empty although five messages were added; the 20th
        // shows them.
        for (int tick = 1; tick < 20; ++tick)
            f.form.TmrUpdateTimer();
        QCOMPARE(f.form.ListView->ItemCount(), 0);
        f.form.TmrUpdateTimer();
        QCOMPARE(f.form.ListView->ItemCount(), 5);
        // Ends the run, as the first test does, so the form is no longer busy.
        f.workerEnds();
        f.form.TmrUpdateTimer();
    }
};

QTEST_MAIN(TestProgress)
#include "tst_progress.moc"
