// bench_window: the real main window (offscreen) while it retrieves a large mailbox from a private
// Dovecot. A 15 ms timer notes how late it fires: the longest lateness is the longest time the event
// loop did not run. Meanwhile the user's actions come once a second: a click on a column header (sort
// and refresh) or Select All / clear, each timed. After the run: Select All + Delete, timed from the
// confirmation's answer until the Delete action has queued the messages and started its worker; the
// deletion is then stopped (it only ever touches the private test mailbox).
// --runs N repeats the run, each in a process of its own with an empty header cache, and prints the
// worst and the median lateness over the runs. --million serves the kept large mailbox (see
// make-million-mailbox) instead: per run a first check with an empty header cache, then a re-check of
// the unchanged mailbox from that cache, with each process's peak memory; after the re-check the list
// is sorted by each column (timed until the order shows, with the lateness meanwhile), then Select All
// + Delete; and the cache's bytes per message. Needs root and Dovecot.

#include "largemailbox.h"
#include "latencyproxy.h"
#include "medianof.h"
#include "rawpop3session.h"

#include "desktop/fmwait.h"
#include "support/dovecotfixture.h"
#include "store/headercache.h"
#include "support/mainformdriver.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDialog>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <memory>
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

const char *const programName = "bench_window";

// ---- child side: one measured run in a window of its own ----

struct ChildSettings
{
    QString mode; // "retrieval" (the one-a-second actions), "first" or "recheck" (the large mailbox)
    quint16 port = 0;
    int expected = 0;
    bool single = false;
    int rttMs = 0;
    bool actions = true;
};

// Handles events until done() holds or timeoutMs passed; false on the time-out.
bool handleEventsUntil(const std::function<bool()> &done, int timeoutMs)
{
    QEventLoop loop;
    QTimer check;
    check.setInterval(5);
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (done())
            loop.quit();
    });
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    check.start();
    limit.start(timeoutMs);
    if (!done())
        loop.exec();
    return done();
}

// A message box shown during the run (an error) is printed and closed, so that a failed run ends.
void closeMessageBoxesShown(bool *closedOne)
{
    auto *poll = new QTimer(qApp);
    poll->setInterval(200);
    QObject::connect(poll, &QTimer::timeout, [closedOne] {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible() || dialog->property("benchAnswered").toBool())
            return;
        dialog->setProperty("benchAnswered", true);
        QStringList texts;
        for (const QLabel *label : dialog->findChildren<QLabel *>())
            texts << label->text();
        std::printf("message box during the run: %s\n", qPrintable(texts.join(QLatin1Char(' '))));
        *closedOne = true;
        dialog->done(mrOk);
    });
    poll->start();
}

bool listShownWhole(TMainFormPop3 &form)
{
    return !form.sorting().IsSorting() && form.ListView->ItemCount() == form.Messages->Count();
}

int runChild(const ChildSettings &settings)
{
    const QString host = QStringLiteral("127.0.0.1");
    LatencyProxy proxy;
    quint16 port = settings.port;
    QString error;
    if (settings.rttMs > 0) {
        if (!proxy.start(host, port, std::chrono::milliseconds(settings.rttMs), &error)) {
            std::fprintf(stderr, "%s: %s\n", programName, qPrintable(error));
            return 1;
        }
        port = proxy.port();
    }
    TMainFormPop3 form;
    form.resize(1000, 700);
    form.show();
    QCoreApplication::processEvents();
    form.CurrentAccount = testAccount(host, port, QStringLiteral("tester"), QStringLiteral("secret"), settings.single);

    // The run: started from the event loop, as a click would; ends when the progress timer completed
    // it and the list shows every row in order.
    LatenessProbe probe(15);
    QEventLoop loop;
    QElapsedTimer runClock;
    QTimer endCheck;
    endCheck.setInterval(5);
    bool started = false;
    ActionTimes sortTimes, sortShownTimes, selectAllTimes, clearTimes;
    QElapsedTimer sortShown; // from a click until its order shows
    QObject::connect(&endCheck, &QTimer::timeout, [&] {
        if (sortShown.isValid() && !form.sorting().IsSorting()) {
            sortShownTimes.add(sortShown.nsecsElapsed() / 1e6);
            sortShown.invalidate();
        }
        if (started && !form.Busy && !form.TmrUpdate->isActive() && listShownWhole(form))
            loop.quit();
    });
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
            if (form.sorting().IsSorting() && !sortShown.isValid())
                sortShown.start();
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
    bool messageBoxShown = false;
    closeMessageBoxesShown(&messageBoxShown);
    QTimer::singleShot(0, &form, [&] {
        runClock.start();
        started = true;
        form.StartRetrieval(true);
    });
    probe.start();
    endCheck.start();
    if (settings.actions && settings.mode == QLatin1String("retrieval"))
        actions.start();
    loop.exec();
    actions.stop();
    probe.stop();
    const double runSeconds = runClock.nsecsElapsed() / 1e9;
    const qint64 peakKbListed = processStatusKilobytes("VmHWM");
    const int listed = form.Messages->Count();
    std::printf("%d of %d messages listed and shown in %.1f s (%s, %d ms round trip, %s), peak memory %.0f MB\n",
                listed, settings.expected, runSeconds, settings.single ? "single session" : "multi session",
                settings.rttMs, qPrintable(settings.mode), peakKbListed / 1024.0);
    std::printf("status: %s\n", qPrintable(form.StatusPanel1->text()));
    std::printf("event loop: longest lateness of a 15 ms timer %.1f ms (at %.1f s); %d ticks late by over 100 ms\n",
                probe.worstMs(), probe.worstAtSeconds(), probe.ticksOver100Ms());
    std::vector<LatenessProbe::LateTick> worst = probe.lateTicks();
    std::sort(worst.begin(), worst.end(), [](const auto &a, const auto &b) { return a.lateMs > b.lateMs; });
    worst.resize(std::min<std::size_t>(worst.size(), 6));
    if (!worst.empty())
        std::printf("the worst ticks: lateness = time on a CPU + time waiting for a CPU + time blocked\n");
    for (const LatenessProbe::LateTick &tick : worst)
        std::printf("  late by %7.1f ms at %6.1f s: GUI thread on a CPU %6.1f ms, waiting for a CPU %6.1f ms\n",
                    tick.lateMs, tick.atSeconds, tick.onCpuMs, tick.waitingCpuMs);
    printAction("column click (GUI thread)", sortTimes);
    printAction("column click until its order shows", sortShownTimes);
    printAction("Select All", selectAllTimes);
    printAction("clear selection", clearTimes);
    const double runWorstMs = probe.worstMs();
    const int runOver100 = probe.ticksOver100Ms();

    // Sorting the whole list by each column, each timed until its order shows.
    double sortWorstMs = 0, sortLateWorstMs = 0;
    if (settings.mode == QLatin1String("recheck")) {
        for (int column = 0; column <= 6; ++column) {
            const bool ascending = !(column == form.ListView->SortColumn() && form.ListView->SortAscending());
            QElapsedTimer clock;
            clock.start();
            probe.start();
            form.ListView->SortBy(column, ascending);
            const double clickMs = clock.nsecsElapsed() / 1e6;
            const bool shown = handleEventsUntil([&] { return listShownWhole(form); }, 600000);
            const double ms = clock.nsecsElapsed() / 1e6;
            probe.stop();
            sortWorstMs = std::max(sortWorstMs, ms);
            sortLateWorstMs = std::max(sortLateWorstMs, probe.worstMs());
            std::printf("sort by column %d %s: order shown after %7.1f ms%s (the click itself %.1f ms); "
                        "longest lateness meanwhile %.1f ms\n",
                        column, ascending ? "ascending " : "descending", ms, shown ? "" : " (not shown)", clickMs,
                        probe.worstMs());
        }
    }

    // Select All + Delete on the whole list.
    double queueing = -1;
    if (settings.mode != QLatin1String("first")) {
        {
            QElapsedTimer clock;
            clock.start();
            form.ActSelAll->trigger();
            std::printf("Select All of %d rows: %.1f ms\n", form.ListView->ItemCount(), clock.nsecsElapsed() / 1e6);
        }
        QElapsedTimer answeredAt;
        answerOkWhenShown(&answeredAt);
        QElapsedTimer deleteClock;
        deleteClock.start();
        form.ActDelete->trigger();
        const double wholeDelete = deleteClock.nsecsElapsed() / 1e6;
        queueing = answeredAt.isValid() ? answeredAt.nsecsElapsed() / 1e6 : -1;
        int queued = 0;
        {
            ReadLocker lock(form.Messages->ListLock);
            queued = form.Messages->PendingCount() + (form.Messages->ThreadCount > 0 ? 1 : 0);
        }
        form.ActStopExecute();
        const bool stopped = waitForRunEnd(form, 60000);
        std::printf("Delete of all rows: queueing %.1f ms from the confirmation to the started worker (about %d "
                    "queued; %.1f ms with the question)%s\n",
                    queueing, queued, wholeDelete, stopped ? "" : "; the deletion did not stop within 60 s");
    }
    form.ActDisconnectExecute();
    std::printf("result %.6f %d %.3f %d %.3f %.3f %lld %.3f %.3f\n", runSeconds, listed, runWorstMs, runOver100,
                sortWorstMs, sortLateWorstMs, peakKbListed, queueing, sortShownTimes.worstMs);
    return listed == settings.expected ? 0 : 1;
}

// ---- parent side ----

QByteArray loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray("?");
}

struct ChildResult
{
    bool ok = false;
    double seconds = 0;
    int listed = 0;
    double worstMs = 0;
    int over100 = 0;
    double sortWorstMs = 0;
    double sortLateWorstMs = 0;
    double peakMb = 0;
    double queueingMs = 0;
    double clickShownWorstMs = 0;
};

// Runs one measured child with its own header cache home and prints what it printed.
ChildResult runMeasuredChild(const QStringList &arguments, const QString &cacheHome, int capSeconds)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), cacheHome);
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), arguments);
    ChildResult result;
    if (!child.waitForFinished(capSeconds * 1000)) {
        child.kill();
        child.waitForFinished(5000);
        std::printf("  over %d s: stopped\n", capSeconds);
        return result;
    }
    for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
        if (!line.startsWith("result ")) {
            if (!line.isEmpty())
                std::printf("  %s\n", line.constData());
            continue;
        }
        const QList<QByteArray> words = line.split(' ');
        if (words.size() != 10)
            continue;
        result = {child.exitCode() == 0, words[1].toDouble(), words[2].toInt(), words[3].toDouble(),
                  words[4].toInt(), words[5].toDouble(), words[6].toDouble(), words[7].toDouble() / 1024,
                  words[8].toDouble(), words[9].toDouble()};
    }
    std::fflush(stdout);
    return result;
}

void printSpread(const char *name, const std::vector<double> &values, const char *unit)
{
    if (values.empty())
        return;
    std::printf("  %-46s worst %9.1f %s, median %9.1f %s\n", name, *std::max_element(values.begin(), values.end()),
                unit, medianOf(values), unit);
}
} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) // offscreen unless told otherwise (xvfb-run: watch it)
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir settingsHome; // the window stores its column widths: keep them away from the user's
    qputenv("XDG_CONFIG_HOME", settingsHome.path().toLocal8Bit());
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Event-loop lateness of the main window during a retrieval."));
    parser.addHelpOption();
    const QCommandLineOption messagesOption(QStringLiteral("messages"),
                                            QStringLiteral("Mailbox size (default 100000; with --million 1000000)."),
                                            QStringLiteral("count"));
    const QCommandLineOption singleOption(QStringLiteral("single"), QStringLiteral("Single session mode."));
    const QCommandLineOption rttOption(QStringLiteral("rtt"), QStringLiteral("Round-trip time in ms (default 0)."),
                                       QStringLiteral("ms"), QStringLiteral("0"));
    const QCommandLineOption quietOption(QStringLiteral("no-actions"),
                                         QStringLiteral("No sorting or selecting during the run."));
    const QCommandLineOption runsOption(QStringLiteral("runs"), QStringLiteral("Measured runs (default 1)."),
                                        QStringLiteral("count"), QStringLiteral("1"));
    const QCommandLineOption millionOption(QStringLiteral("million"),
                                           QStringLiteral("The kept large mailbox: first check, re-check from the "
                                                          "header cache, sorting by each column, Select All + Delete."));
    const QCommandLineOption rootOption(QStringLiteral("root"),
                                        QStringLiteral("Folder of kept mailboxes (default %1).").arg(LargeMailbox::defaultRoot()),
                                        QStringLiteral("folder"), LargeMailbox::defaultRoot());
    const QCommandLineOption capOption(QStringLiteral("cap"), QStringLiteral("Seconds a run may take (default 1800)."),
                                       QStringLiteral("seconds"), QStringLiteral("1800"));
    const QCommandLineOption runOption(QStringLiteral("run"), QStringLiteral("Internal: one measured run."),
                                       QStringLiteral("mode"));
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Internal: the server's port."),
                                        QStringLiteral("port"));
    parser.addOptions({messagesOption, singleOption, rttOption, quietOption, runsOption, millionOption, rootOption,
                       capOption, runOption, portOption});
    parser.process(app);
    startAsFreshProgram();

    const bool million = parser.isSet(millionOption);
    const int expected =
        std::max(1, parser.isSet(messagesOption) ? parser.value(messagesOption).toInt() : (million ? 1000000 : 100000));
    if (parser.isSet(runOption)) {
        ChildSettings settings{parser.value(runOption), quint16(parser.value(portOption).toUInt()), expected,
                               parser.isSet(singleOption), parser.value(rttOption).toInt(), !parser.isSet(quietOption)};
        return runChild(settings);
    }

    if (const QString reason = DovecotFixture::unavailableReason(); !reason.isEmpty()) {
        std::fprintf(stderr, "%s: %s\n", programName, qPrintable(reason));
        return 2;
    }
    std::printf("load before: %s\n", loadAverage().constData());
    QString error;
    DovecotFixture dovecot;
    std::unique_ptr<LargeMailbox> mailbox;
    if (million) {
        LargeMailbox::Contents contents;
        contents.count = expected;
        mailbox = std::make_unique<LargeMailbox>(LargeMailbox::folderFor(parser.value(rootOption), contents), contents);
        LargeMailbox::Figures figures;
        if (!mailbox->prepare(&figures, &error) || !dovecot.start(mailbox->dovecotOptions(), &error)) {
            std::fprintf(stderr, "%s: %s\n", programName, qPrintable(error));
            return 1;
        }
    } else {
        DovecotFixture::Options options;
        options.messageCount = expected;
        if (!dovecot.start(options, &error)) {
            std::fprintf(stderr, "%s: %s\n", programName, qPrintable(error));
            return 1;
        }
    }
    {
        // The first login indexes a generated maildir, or opens the kept index: not part of the figures.
        RawPop3Session warmUp;
        (void)(warmUp.open(dovecot.host(), dovecot.plainPort()) && warmUp.send("QUIT\r\n") && warmUp.positive());
    }

    QStringList common{QStringLiteral("--port"), QString::number(dovecot.plainPort()), QStringLiteral("--messages"),
                       QString::number(expected), QStringLiteral("--rtt"), parser.value(rttOption)};
    if (parser.isSet(singleOption))
        common << QStringLiteral("--single");
    if (parser.isSet(quietOption))
        common << QStringLiteral("--no-actions");
    const int runs = std::max(1, parser.value(runsOption).toInt());
    const int cap = std::max(1, parser.value(capOption).toInt());
    std::vector<double> worst, over100, clickShown, queueing, firstSeconds, firstPeak, recheckSeconds, recheckPeak,
        sortWorst, sortLate, cacheBytes;
    bool ok = true;
    for (int run = 1; run <= runs; ++run) {
        QTemporaryDir cacheHome;
        if (!million) {
            std::printf("run %d:\n", run);
            const ChildResult result = runMeasuredChild(QStringList{QStringLiteral("--run"), QStringLiteral("retrieval")}
                                                            + common, cacheHome.path(), cap);
            ok = ok && result.ok;
            if (!result.ok)
                continue;
            worst.push_back(result.worstMs);
            over100.push_back(result.over100);
            clickShown.push_back(result.clickShownWorstMs);
            queueing.push_back(result.queueingMs);
            continue;
        }
        std::printf("run %d, first check (empty header cache):\n", run);
        const ChildResult first =
            runMeasuredChild(QStringList{QStringLiteral("--run"), QStringLiteral("first")} + common, cacheHome.path(), cap);
        const QString cacheFile =
            cacheHome.filePath(QStringLiteral("%1/%2").arg(QCoreApplication::applicationName(), HeaderCache::FileName));
        const qint64 bytes = QFileInfo(cacheFile).size();
        std::printf("  header cache: %.1f MB, %.0f bytes a message\n", bytes / 1e6, double(bytes) / expected);
        std::printf("run %d, re-check of the unchanged mailbox:\n", run);
        const ChildResult recheck = runMeasuredChild(QStringList{QStringLiteral("--run"), QStringLiteral("recheck")}
                                                         + common, cacheHome.path(), cap);
        ok = ok && first.ok && recheck.ok;
        if (!first.ok || !recheck.ok) {
            const QStringList log = dovecot.log().split(QLatin1Char('\n'));
            std::printf("Dovecot's log ends:\n%s\n", qPrintable(log.mid(std::max<qsizetype>(0, log.size() - 15)).join(QLatin1Char('\n'))));
            continue;
        }
        firstSeconds.push_back(first.seconds);
        firstPeak.push_back(first.peakMb);
        cacheBytes.push_back(double(bytes) / expected);
        recheckSeconds.push_back(recheck.seconds);
        recheckPeak.push_back(recheck.peakMb);
        worst.push_back(std::max(first.worstMs, recheck.worstMs));
        sortWorst.push_back(recheck.sortWorstMs);
        sortLate.push_back(recheck.sortLateWorstMs);
        queueing.push_back(recheck.queueingMs);
    }
    std::printf("over %d run(s) of %d messages at %s ms round trip:\n", runs, expected, qPrintable(parser.value(rttOption)));
    printSpread("longest lateness of the event loop", worst, "ms");
    printSpread("ticks late by over 100 ms", over100, "   ");
    printSpread("column click until its order shows", clickShown, "ms");
    printSpread("first check to the complete list", firstSeconds, "s ");
    printSpread("peak memory of the first check", firstPeak, "MB");
    printSpread("header cache bytes a message", cacheBytes, "B ");
    printSpread("re-check from the cache to the filled list", recheckSeconds, "s ");
    printSpread("peak memory of the re-check", recheckPeak, "MB");
    printSpread("slowest sort of the whole list", sortWorst, "ms");
    printSpread("longest lateness while sorting", sortLate, "ms");
    printSpread("Select All + Delete queueing", queueing, "ms");
    std::printf("load after: %s\n", loadAverage().constData());
    return ok ? 0 : 1;
}
