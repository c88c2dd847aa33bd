// bench_window: the real main window (offscreen) while it retrieves a large mailbox from a private
// Dovecot. A 15 ms timer notes how late it fires: the longest lateness is the longest time the event
// loop did not run. Meanwhile the user's actions come once a second: a click on a column header (sort
// and refresh) or Select All / clear, each timed. After the run: Select All + Delete, timed from the
// confirmation's answer until the Delete action has queued the messages and started its worker; the
// deletion is then stopped (it only ever touches the private test mailbox). Needs root and Dovecot.

#include "latencyproxy.h"

#include "desktop/fmwait.h"
#include "pop3/socketlinechannel.h"
#include "support/dovecotfixture.h"
#include "support/mainformdriver.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDialog>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <tuple>
#include <vector>

namespace {
// The GUI thread's time on a CPU and time spent runnable but waiting for a CPU, in ns
// (/proc/thread-self/schedstat), so that lateness can be told apart: work, a busy machine, or blocking.
std::pair<qint64, qint64> threadSchedStat()
{
    QFile file(QStringLiteral("/proc/thread-self/schedstat"));
    if (!file.open(QIODevice::ReadOnly))
        return {0, 0};
    const QList<QByteArray> fields = file.readAll().split(' ');
    return {fields.value(0).toLongLong(), fields.value(1).toLongLong()};
}

// Fires every interval and keeps the worst lateness it saw.
class LatenessProbe
{
public:
    explicit LatenessProbe(int intervalMs) : m_intervalMs(intervalMs)
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(intervalMs);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
    }
    void start()
    {
        m_clock.start();
        std::tie(m_onCpu, m_waiting) = threadSchedStat();
        m_last = 0;
        m_worst = 0;
        m_over100 = 0;
        m_late.clear();
        m_timer.start();
    }
    void stop() { m_timer.stop(); }
    double worstMs() const { return m_worst / 1e6; }
    double worstAtSeconds() const { return m_worstAt / 1e9; }
    int ticksOver100Ms() const { return m_over100; }
    struct LateTick
    {
        double atSeconds;
        double lateMs;
        double onCpuMs;       // the GUI thread ran
        double waitingCpuMs;  // it was runnable, but every CPU was busy with other work
    };
    // The ticks late by over 100 ms, the latest first dropped beyond 1000.
    const std::vector<LateTick> &lateTicks() const { return m_late; }

private:
    void tick()
    {
        const qint64 now = m_clock.nsecsElapsed();
        const auto [onCpu, waiting] = threadSchedStat();
        const qint64 late = now - m_last - qint64(m_intervalMs) * 1000000;
        if (late > m_worst) {
            m_worst = late;
            m_worstAt = now;
        }
        if (late > 100000000) {
            ++m_over100;
            if (m_late.size() < 1000)
                m_late.push_back({now / 1e9, late / 1e6, (onCpu - m_onCpu) / 1e6, (waiting - m_waiting) / 1e6});
        }
        m_last = now;
        m_onCpu = onCpu;
        m_waiting = waiting;
    }

    int m_intervalMs;
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_worst = 0;
    qint64 m_worstAt = 0;
    int m_over100 = 0;
    qint64 m_onCpu = 0;
    qint64 m_waiting = 0;
    std::vector<LateTick> m_late;
};

struct ActionTimes
{
    double worstMs = 0;
    double totalMs = 0;
    int count = 0;
    void add(double ms)
    {
        worstMs = std::max(worstMs, ms);
        totalMs += ms;
        ++count;
    }
};

void printAction(const char *name, const ActionTimes &times)
{
    if (times.count > 0)
        std::printf("  %-34s %3d times, longest %7.1f ms, mean %7.1f ms\n", name, times.count, times.worstMs,
                    times.totalMs / times.count);
}

// Presses OK in the program's next message box as soon as it shows; notes when it did.
void answerOkWhenShown(QElapsedTimer *answeredAt)
{
    auto *poll = new QTimer;
    poll->setInterval(2);
    QObject::connect(poll, &QTimer::timeout, [poll, answeredAt] {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (!dialog || dialog->objectName() != QLatin1String("MessageDialog") || !dialog->isVisible())
            return;
        poll->stop();
        poll->deleteLater();
        answeredAt->start();
        dialog->done(mrOk);
    });
    poll->start();
}
} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir settingsHome; // the window stores its column widths: keep them away from the user's
    qputenv("XDG_CONFIG_HOME", settingsHome.path().toLocal8Bit());
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Event-loop lateness of the main window during a retrieval."));
    parser.addHelpOption();
    const QCommandLineOption messagesOption(QStringLiteral("messages"), QStringLiteral("Mailbox size (default 100000)."),
                                            QStringLiteral("count"), QStringLiteral("100000"));
    const QCommandLineOption singleOption(QStringLiteral("single"), QStringLiteral("Single session mode."));
    const QCommandLineOption rttOption(QStringLiteral("rtt"), QStringLiteral("Round-trip time in ms (default 0)."),
                                       QStringLiteral("ms"), QStringLiteral("0"));
    const QCommandLineOption quietOption(QStringLiteral("no-actions"),
                                         QStringLiteral("No sorting or selecting during the run."));
    parser.addOptions({messagesOption, singleOption, rttOption, quietOption});
    parser.process(app);
    startAsFreshProgram();

    if (const QString reason = DovecotFixture::unavailableReason(); !reason.isEmpty()) {
        std::fprintf(stderr, "bench_window: %s\n", qPrintable(reason));
        return 2;
    }
    DovecotFixture::Options options;
    options.messageCount = std::max(1, parser.value(messagesOption).toInt());
    DovecotFixture dovecot;
    QString error;
    if (!dovecot.start(options, &error)) {
        std::fprintf(stderr, "bench_window: %s\n", qPrintable(error));
        return 1;
    }
    {
        Pop3Client warmUp(socketChannelFactory()); // the first login indexes the maildir
        warmUp.setSettings(dovecot.settings());
        (void)warmUp.connectAndLogin();
        (void)warmUp.disconnect();
    }
    LatencyProxy proxy;
    quint16 port = dovecot.plainPort();
    if (const int rtt = parser.value(rttOption).toInt(); rtt > 0) {
        if (!proxy.start(dovecot.host(), port, std::chrono::milliseconds(rtt), &error)) {
            std::fprintf(stderr, "bench_window: %s\n", qPrintable(error));
            return 1;
        }
        port = proxy.port();
    }

    TMainFormPop3 form;
    form.resize(1000, 700);
    form.show();
    QCoreApplication::processEvents();
    form.CurrentAccount = testAccount(dovecot.host(), port, dovecot.user(), dovecot.password(),
                                      parser.isSet(singleOption));

    // The run: started from the event loop, as a click would; ends when the progress timer completed it.
    LatenessProbe probe(15);
    QEventLoop loop;
    QElapsedTimer runClock;
    QTimer endCheck;
    endCheck.setInterval(20);
    bool started = false;
    QObject::connect(&endCheck, &QTimer::timeout, [&] {
        if (started && !form.Busy && !form.TmrUpdate->isActive())
            loop.quit();
    });
    ActionTimes sortTimes, selectAllTimes, clearTimes;
    QTimer actions;
    actions.setInterval(1000);
    int step = 0;
    QObject::connect(&actions, &QTimer::timeout, [&] {
        QElapsedTimer clock;
        clock.start();
        switch (step++ % 4) {
        case 0:
            form.ListView->SortBy(1 + (step / 4) % 5, (step / 4) % 2 == 0); // From, Size, Subject, Date, To
            QCoreApplication::sendPostedEvents();
            sortTimes.add(clock.nsecsElapsed() / 1e6);
            break;
        case 1:
            form.ActSelAll->trigger();
            selectAllTimes.add(clock.nsecsElapsed() / 1e6);
            break;
        case 2:
            form.ListView->selectionModel()->clearSelection();
            clearTimes.add(clock.nsecsElapsed() / 1e6);
            break;
        default:
            break; // a quiet second: the timer's own re-sorts only
        }
    });
    QTimer::singleShot(0, &form, [&] {
        runClock.start();
        started = true;
        form.StartRetrieval(true);
    });
    probe.start();
    endCheck.start();
    if (!parser.isSet(quietOption))
        actions.start();
    loop.exec();
    actions.stop();
    probe.stop();
    const double runSeconds = runClock.nsecsElapsed() / 1e9;
    const int listed = form.Messages->Count();
    std::printf("%d of %d messages listed in %.1f s (%s, %s round trip), window %s\n", listed,
                options.messageCount, runSeconds, parser.isSet(singleOption) ? "single session" : "multi session",
                qPrintable(parser.value(rttOption) + QStringLiteral(" ms")),
                parser.isSet(quietOption) ? "left alone" : "sorted and selected once a second");
    std::printf("event loop: longest lateness of a 15 ms timer %.1f ms (at %.1f s); %d ticks late by over 100 ms\n",
                probe.worstMs(), probe.worstAtSeconds(), probe.ticksOver100Ms());
    std::vector<LatenessProbe::LateTick> worst = probe.lateTicks();
    std::sort(worst.begin(), worst.end(), [](const auto &a, const auto &b) { return a.lateMs > b.lateMs; });
    worst.resize(std::min<std::size_t>(worst.size(), 12));
    std::printf("the worst ticks: lateness = time on a CPU + time waiting for a CPU + time blocked\n");
    for (const LatenessProbe::LateTick &tick : worst)
        std::printf("  late by %7.1f ms at %6.1f s: GUI thread on a CPU %6.1f ms, waiting for a CPU %6.1f ms\n",
                    tick.lateMs, tick.atSeconds, tick.onCpuMs, tick.waitingCpuMs);
    printAction("column click (sort + refresh)", sortTimes);
    printAction("Select All", selectAllTimes);
    printAction("clear selection", clearTimes);

    // Select All + Delete on the whole list.
    {
        QElapsedTimer clock;
        clock.start();
        form.ActSelAll->trigger();
        std::printf("Select All of %d rows: %.1f ms\n", form.ListView->ItemCount(), clock.nsecsElapsed() / 1e6);
    }
    QElapsedTimer answeredAt;
    answerOkWhenShown(&answeredAt);
    form.ActDelete->trigger();
    const double queueing = answeredAt.isValid() ? answeredAt.nsecsElapsed() / 1e6 : -1;
    int queued = 0;
    {
        ReadLocker lock(form.Messages->ListLock);
        queued = form.Messages->PendingCount() + (form.Messages->ThreadCount > 0 ? 1 : 0);
    }
    form.ActStopExecute();
    const bool stopped = waitForRunEnd(form, 60000);
    std::printf("Delete of all rows: queueing %.1f ms from the confirmation to the started worker (about %d queued)%s\n",
                queueing, queued, stopped ? "" : "; the deletion did not stop within 60 s");
    form.ActDisconnectExecute();
    return listed == options.messageCount ? 0 : 1;
}
