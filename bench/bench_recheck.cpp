// bench_recheck: a mailbox check with unique ids and the header cache, through the code the window
// uses (UniqueIdCheck, message list, workers, POP3 client over sockets), against a private Dovecot.
// Times, from connecting to the completed list: the first check without ids and cache (as before
// them), the first check that fills the cache, and re-checks of the unchanged mailbox. Prints
// medians and the cache file's size. --rtt adds a round trip through a proxy. Needs root and Dovecot.

#include "store/headercache.h"
#include "mailcheck/pop3messagelist.h"
#include "mailcheck/uniqueidcheck.h"
#include "pop3/pop3client.h"
#include "pop3/socketlinechannel.h"
#include "support/dovecotfixture.h"

#include "latencyproxy.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <optional>

namespace {
// WithoutIds never reads the listing, so prepare is handed an empty optional; FillingCache and
// Recheck both read it and differ only in the cache folder that main passes to check.
enum class Kind { WithoutIds, FillingCache, Recheck };

const char *kindName(Kind kind)
{
    switch (kind) {
    case Kind::WithoutIds: return "first check, no ids, no cache";
    case Kind::FillingCache: return "first check, filling the cache";
    case Kind::Recheck: return "re-check, unchanged mailbox";
    }
    // Reached only for a value outside the three enumerators, which then prints with an empty
    // label.
    return "";
}

// Seconds at the end of each step of a check.
struct Steps
{
    // Each field is taken from the same timer as the check's total, so the steps are cumulative; a
    // field stays 0 when check returns before reaching it.
    double login = 0, stat = 0, listing = 0, prepared = 0;
};

// One check as the window runs it; seconds from connecting to the completed list, or -1.
double check(Steps &steps, const DovecotFixture &dovecot, quint16 port, bool oneSession, Kind kind,
             const QString &cacheFolder)
{
    // The port comes from the caller rather than the fixture, so with --rtt the account points at
    // the proxy instead of Dovecot.
    TPOP3HostInfo account;
    account.HostName = dovecot.host();
    account.HostPort = port;
    account.UserName = dovecot.user();
    account.SessionPassword = dovecot.password();
    account.OneSession = oneSession;

    TPOP3MessageList list;
    // Every worker opens its own Pop3Client over a socket, configured from the account it is
    // given.
    list.WorkerConnectionFactory = [](const TPOP3HostInfo &a) {
        auto connection = std::make_unique<Pop3Client>(socketChannelFactory());
        connection->setSettings(ConnectionSettings(a));
        return connection;
    };
    // The cache lives in this folder; main later looks for HeaderCache::FileName inside it to
    // report the cache file's size.
    UniqueIdCheck ids(cacheFolder);
    Pop3Client main(socketChannelFactory());
    main.setSettings(ConnectionSettings(account));

    QElapsedTimer timer;
    // The timer starts before connecting, so login, STAT, the listing and the cache lookup are all
    // inside the measured seconds.
    timer.start();
    if (auto login = main.connectAndLogin(); !login) {
        std::fprintf(stderr, "bench_recheck: %s\n", qPrintable(login.error().text()));
        return -1;
    }
    steps.login = timer.nsecsElapsed() / 1e9;
    const auto count = main.messageCount();
    // A failed STAT returns -1 without a message, unlike a failed login.
    if (!count)
        return -1;
    steps.stat = timer.nsecsElapsed() / 1e9;
    std::optional<MainListing> listing;
    if (kind != Kind::WithoutIds) {
        auto read = UniqueIdCheck::readListing(main, *count);
        if (!read)
            return -1;
        listing = std::move(read).value();
    }
    steps.listing = timer.nsecsElapsed() / 1e9;
    // The time up to here is printed as "listed from cache".
    const bool queued = ids.prepare(list, account, *count, listing);
    steps.prepared = timer.nsecsElapsed() / 1e9;
    if (!ids.cacheProblem().isEmpty())
        std::fprintf(stderr, "bench_recheck: %s\n", qPrintable(ids.cacheProblem()));
    // Workers are skipped only when prepare returned true and nothing is pending; otherwise
    // StartWorkers retrieves, and its last argument is true only when prepare returned false.
    if (!(queued && list.PendingCount() == 0)
        && !list.StartWorkers(TRunMode::rmRetrieve, *count, &main, account, !queued)) {
        std::fprintf(stderr, "bench_recheck: %s\n", qPrintable(list.LastError));
        return -1;
    }
    // The window's timer: every 250 ms completed messages go into the cache.
    QElapsedTimer tick;
    tick.start();
    // processEvents runs before each look at ThreadCount so workers can finish through the event
    // loop; the count is read under the list's read lock, and the loop sleeps 5 ms between polls.
    for (;;) {
        QCoreApplication::processEvents();
        {
            ReadLocker lock(list.ListLock);
            if (list.ThreadCount == 0)
                break;
        }
        if (tick.elapsed() >= 250) {
            // Completed messages are handed to the cache at most every 250 ms, as the window does.
            ids.storeCompleted(list);
            tick.restart();
        }
        QThread::msleep(5);
    }
    // Called before the timer is read, so the last write of the cache counts toward the check's
    // seconds.
    ids.finishRetrieval(list);
    const double seconds = timer.nsecsElapsed() / 1e9;
    (void)main.disconnect();
    // A list short of the STAT count is a failed run, not a timing.
    if (list.Count() != *count) {
        std::fprintf(stderr, "bench_recheck: %d of %d listed\n", list.Count(), int(*count));
        return -1;
    }
    return seconds;
}

// Takes a copy and sorts it; an even count picks the upper middle, so {1, 2, 3, 4} gives 3. An
// empty list, when every run of a kind failed, gives 0.
double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values[values.size() / 2];
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("bench_recheck"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Times checks with and without the header cache."));
    parser.addHelpOption();
    const QCommandLineOption messages(QStringLiteral("messages"), QStringLiteral("Mailbox size (default 100000)."),
                                      QStringLiteral("count"), QStringLiteral("100000"));
    const QCommandLineOption repeats(QStringLiteral("repeat"), QStringLiteral("Runs of each kind (default 3)."),
                                     QStringLiteral("count"), QStringLiteral("3"));
    const QCommandLineOption single(QStringLiteral("single-session"), QStringLiteral("One session instead of several."));
    const QCommandLineOption rtt(QStringLiteral("rtt"), QStringLiteral("Round trip added by a proxy, in ms (default 0)."),
                                 QStringLiteral("ms"), QStringLiteral("0"));
    parser.addOptions({messages, repeats, single, rtt});
    parser.process(app);

    // Exit code 2 separates "cannot run here" from a failed benchmark, which returns 1.
    if (const QString reason = DovecotFixture::unavailableReason(); !reason.isEmpty()) {
        std::fprintf(stderr, "bench_recheck: %s\n", qPrintable(reason));
        return 2;
    }
    // Text that isn't a number converts to 0 and is raised to 1, as is any value below 1.
    const int count = std::max(1, parser.value(messages).toInt());
    const int runs = std::max(1, parser.value(repeats).toInt());
    const bool oneSession = parser.isSet(single);
    DovecotFixture::Options options;
    for (int i = 1; i <= count; ++i)
        options.messages.append(simpleMessage("sender" + QByteArray::number(i % 500) + "@example.org",
                                              "Message " + QByteArray::number(i), i % 7));
    DovecotFixture dovecot;
    QString error;
    if (!dovecot.start(options, &error)) {
        std::fprintf(stderr, "bench_recheck: %s\n", qPrintable(error));
        return 1;
    }
    // The first login indexes the fresh maildir; keep that out of the figures.
    {
        Pop3Client warmUp(socketChannelFactory());
        warmUp.setSettings(dovecot.settings());
        (void)warmUp.connectAndLogin();
        (void)warmUp.disconnect();
    }

    LatencyProxy proxy;
    quint16 port = dovecot.plainPort();
    const int roundTripMs = std::max(0, parser.value(rtt).toInt());
    // The proxy is started only for a positive round trip; the checks then connect to its port
    // instead of Dovecot's.
    if (roundTripMs > 0) {
        if (!proxy.start(dovecot.host(), port, std::chrono::milliseconds(roundTripMs), &error)) {
            std::fprintf(stderr, "bench_recheck: %s\n", qPrintable(error));
            return 1;
        }
        port = proxy.port();
    }

    QTemporaryDir scratch;
    bool ok = true;
    // FillingCache must run before Recheck, which reads the cache that the last FillingCache run
    // wrote.
    for (Kind kind : {Kind::WithoutIds, Kind::FillingCache, Kind::Recheck}) {
        QList<double> seconds;
        for (int run = 1; run <= runs; ++run) {
            // Each first check fills an empty cache of its own; the re-checks use the last one.
            const QString cacheFolder = scratch.filePath(QStringLiteral("filled-%1").arg(kind == Kind::Recheck ? runs : run));
            Steps steps;
            const double s = check(steps, dovecot, port, oneSession, kind, cacheFolder);
            // A failed run makes the exit code 1 and is left out of the median.
            if (s < 0) {
                ok = false;
                continue;
            }
            seconds << s;
            std::printf("%-32s run %d: %8.3f s (logged in %.3f, STAT %.3f, UIDL %.3f, listed from cache %.3f)\n",
                        kindName(kind), run, s, steps.login, steps.stat, steps.listing, steps.prepared);
            std::fflush(stdout);
        }
        // The count printed is of successful runs only, which may be fewer than requested.
        std::printf("%-32s median of %d: %8.3f s (%d messages, %s, %d ms round trip)\n", kindName(kind),
                    int(seconds.size()), median(seconds), count, oneSession ? "single session" : "multi session",
                    roundTripMs);
    }
    // The size is read from the folder the re-checks used; QFileInfo reports 0 when the file is
    // absent.
    const qint64 cacheBytes = QFileInfo(scratch.filePath(QStringLiteral("filled-%1/").arg(runs)) + HeaderCache::FileName).size();
    std::printf("cache file for %d messages: %.1f MB\n", count, cacheBytes / 1e6);
    return ok ? 0 : 1;
}
