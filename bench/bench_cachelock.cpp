// bench_cachelock: the real main window (offscreen) connecting to an account whose messages the
// header cache knows, while another process holds the cache's write lock for --hold ms (as a
// background check or a second copy of the program would). A 10 ms timer notes how late it fires:
// the longest lateness is the longest time the event loop did not run during Connect, from the
// start to the completed list. Beside it, in the same run, a reference: the cache calls a Connect
// made on the GUI thread before the cache had a thread of its own (open with its quick check,
// lookupRetaining, markAllSeen, a store, recordCompletedCheck), run on the GUI thread while the lock
// is held. Prints medians over --repeats. Serves the mailbox from the fake test server; needs no root.

#include "medianof.h"
#include "mailcheck/uniqueidcheck.h"
#include "store/headercache.h"
#include "support/cachelockholder.h"
#include "support/fakepop3server.h"
#include "support/mainformdriver.h"

#include <QAction>
#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {
// Fires every 10 ms and keeps the worst lateness it saw.
class LatenessProbe
{
public:
    LatenessProbe()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(IntervalMs);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            m_worst = std::max(m_worst, now - m_last - qint64(IntervalMs) * 1000000);
            m_last = now;
        });
    }
    void start()
    {
        m_clock.start();
        m_last = 0;
        m_worst = 0;
        m_timer.start();
    }
    double stop()
    {
        m_timer.stop();
        return m_worst / 1e6;
    }

private:
    static constexpr int IntervalMs = 10;
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_worst = 0;
};

// Another process holding the cache's write lock: this program started again with --hold-lock.
bool startHolder(QProcess &holder, const QString &path, int holdMs)
{
    holder.start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--hold-lock"), path, QString::number(holdMs)});
    if (!holder.waitForStarted(5000))
        return false;
    while (!holder.canReadLine()) {
        if (!holder.waitForReadyRead(5000))
            return false;
    }
    return holder.readLine().trimmed() == "held";
}

double loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().split(' ').value(0).toDouble() : 0;
}
} // namespace

int main(int argc, char *argv[])
{
    if (argc == 4 && qstrcmp(argv[1], "--hold-lock") == 0) {
        QCoreApplication app(argc, argv);
        return holdCacheWriteLock(QString::fromLocal8Bit(argv[2]), QByteArray(argv[3]).toInt(), [] {
                   std::printf("held\n");
                   std::fflush(stdout);
               })
                   ? 0
                   : 1;
    }

    // A private home: the cache, settings and window positions of this run only.
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_CACHE_HOME", (home.path() + QStringLiteral("/.cache")).toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/.config")).toLocal8Bit());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/.local/share")).toLocal8Bit());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("bench_cachelock"));
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({QStringLiteral("messages"), QStringLiteral("Messages in the mailbox."), QStringLiteral("N"),
                      QStringLiteral("2000")});
    parser.addOption({QStringLiteral("hold"), QStringLiteral("How long the other process holds the lock."),
                      QStringLiteral("MS"), QStringLiteral("3000")});
    parser.addOption({QStringLiteral("repeats"), QStringLiteral("Connects of each kind."), QStringLiteral("K"),
                      QStringLiteral("5")});
    parser.process(app);
    const int messages = parser.value(QStringLiteral("messages")).toInt();
    const int holdMs = parser.value(QStringLiteral("hold")).toInt();
    const int repeats = std::max(1, parser.value(QStringLiteral("repeats")).toInt());

    FakePop3Faults faults;
    faults.uidl = true;
    faults.announcePipelining = true;
    FakePop3Server server(FakePop3Server::sampleMessages(messages), faults);
    if (!server.start()) {
        std::fprintf(stderr, "bench_cachelock: the test server does not start\n");
        return 1;
    }
    const TPOP3HostInfo account = fakeAccount(server, true);
    const QString cacheFile = HeaderCacheFolder() + QLatin1Char('/') + HeaderCache::FileName;

    TMainFormPop3 form;
    // The first check fills the cache; every Connect after it lists from the cache.
    if (!listMailbox(form, account)) {
        std::fprintf(stderr, "bench_cachelock: the first check failed\n");
        return 1;
    }
    form.ActDisconnect->trigger();
    form.UniqueIds->waitForCache();
    QSet<QString> ids;
    {
        ReadLocker lock(form.Messages->ListLock);
        for (int i = 1; const TPOP3Message *m = form.Messages->Get(i); ++i)
            ids.insert(m->UniqueId);
    }

    LatenessProbe probe;
    std::vector<double> windowLate, windowConnect, referenceLate;
    for (int round = 0; round < repeats; ++round) {
        // The window's Connect while the lock is held.
        QProcess holder;
        if (!startHolder(holder, cacheFile, holdMs)) {
            std::fprintf(stderr, "bench_cachelock: the lock holder failed\n");
            return 1;
        }
        QElapsedTimer connect;
        connect.start();
        probe.start();
        const bool listed = listMailbox(form, account) && form.ListView->ItemCount() == messages;
        windowLate.push_back(probe.stop());
        windowConnect.push_back(connect.nsecsElapsed() / 1e6);
        form.ActDisconnect->trigger();
        holder.waitForFinished(holdMs + 10000);
        form.UniqueIds->waitForCache();
        if (!listed) {
            std::fprintf(stderr, "bench_cachelock: Connect did not list the mailbox\n");
            return 1;
        }

        // The reference: the same cache calls on the GUI thread.
        if (!startHolder(holder, cacheFile, holdMs)) {
            std::fprintf(stderr, "bench_cachelock: the lock holder failed\n");
            return 1;
        }
        QEventLoop loop;
        QString error;
        QTimer::singleShot(20, [&] {
            HeaderCache cache;
            if (!cache.open(account.HostName, account.HostPort, account.UserName, &error))
                return loop.quit();
            const QHash<QString, HeaderCacheEntry> found = cache.lookupRetaining(ids, &error);
            std::vector<std::pair<QString, HeaderCacheEntry>> one;
            if (!found.isEmpty())
                one.emplace_back(found.begin().key(), found.begin().value());
            if (error.isEmpty())
                (void)(cache.markAllSeen(&error) && cache.store(one, &error) && cache.recordCompletedCheck(&error));
            QTimer::singleShot(50, &loop, &QEventLoop::quit);
        });
        probe.start();
        loop.exec();
        referenceLate.push_back(probe.stop());
        holder.waitForFinished(holdMs + 10000);
        if (!error.isEmpty())
            std::fprintf(stderr, "bench_cachelock: reference: %s\n", qPrintable(error));
    }

    std::printf("bench_cachelock: %d messages listed from the cache, lock held %d ms by another process, %d repeats, "
                "load average %.2f\n",
                messages, holdMs, repeats, loadAverage());
    std::printf("  window Connect:   longest event-loop lateness, median %8.1f ms (worst %8.1f); "
                "Connect to completed list, median %8.1f ms\n",
                medianOf(windowLate), *std::max_element(windowLate.begin(), windowLate.end()), medianOf(windowConnect));
    std::printf("  reference (cache calls on the GUI thread): lateness, median %8.1f ms (worst %8.1f)\n",
                medianOf(referenceLate), *std::max_element(referenceLate.begin(), referenceLate.end()));
    return 0;
}
