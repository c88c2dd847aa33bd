// bench_windowmemory: the memory of the real main window (offscreen) while it lists a large mailbox
// from a private Dovecot with a fresh header cache (a first check, which writes every header to it),
// in single and multi session mode, while the user sorts and selects once a second. Each run is a
// child process of its own, so its peak (VmHWM) is the run's alone and not that of the generated
// mailbox, which the parent holds to serve it. A child prints where its memory went: the window
// before the run (Qt's baseline), the heap at the peak (in use, and freed but kept by the
// allocator), the rest of the process there (code, thread stacks, mappings), and after the run
// the bytes each listed row holds. The parent prints medians and the load. Needs root and Dovecot.

#include "medianof.h"
#include "rawpop3session.h"

#include "mailcheck/pop3messagelist.h"
#include "pop3/socketlinechannel.h"
#include "support/dovecotfixture.h"
#include "support/mainformdriver.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <malloc.h>

namespace {
struct HeapFigures
{
    qint64 inUseKb = 0;  // allocated and not freed
    qint64 freeKb = 0;   // freed, kept by the allocator's arenas
};

HeapFigures heapNow()
{
    const struct mallinfo2 info = mallinfo2();
    return {qint64((info.uordblks + info.hblkhd) / 1024), qint64(info.fordblks / 1024)};
}

// Samples the process every 20 ms from a thread of its own and keeps the figures of the moment
// its resident size was highest.
class PeakSampler
{
public:
    struct Sample
    {
        qint64 rssKb = 0;
        HeapFigures heap;
        qint64 threads = 0;
    };
    void start()
    {
        m_thread = std::thread([this] {
            while (!m_stop.load()) {
                Sample sample{processStatusKilobytes("VmRSS"), heapNow(), processStatusKilobytes("Threads")};
                {
                    std::lock_guard lock(m_mutex);
                    if (sample.rssKb > m_peak.rssKb)
                        m_peak = sample;
                    m_maxThreads = std::max(m_maxThreads, sample.threads);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    }
    void stop()
    {
        m_stop = true;
        m_thread.join();
    }
    Sample peak()
    {
        std::lock_guard lock(m_mutex);
        return m_peak;
    }
    qint64 maxThreads()
    {
        std::lock_guard lock(m_mutex);
        return m_maxThreads;
    }

private:
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    Sample m_peak;
    qint64 m_maxThreads = 0;
};

// Heap bytes the listed rows hold, each block counted once (strings are shared between rows and
// the list's id tables).
struct RowBytes
{
    qint64 rows = 0;
    qint64 structs = 0;    // the rows themselves
    qint64 texts = 0;      // From, To, Subject, Content-Type
    qint64 ids = 0;        // unique ids
    qint64 ruleFields = 0; // the fields only rules look at, with their block
    qint64 ruleRows = 0;   // rows that carry them
    qint64 textsTight = 0; // the texts, were each block no larger than its characters need
};

qint64 blockBytes(const void *block, QSet<const void *> &seen)
{
    if (!block || seen.contains(block))
        return 0;
    seen.insert(block);
    return qint64(malloc_usable_size(const_cast<void *>(block)));
}

// What malloc gives for a string block of exactly its characters.
qint64 tightStringBytes(const QString &text)
{
    if (!const_cast<QString &>(text).data_ptr().d_ptr())
        return 0;
    const qint64 request = qint64(sizeof(QArrayData)) + 2 * (text.size() + 1);
    return std::max<qint64>(24, (request + 8 + 15) / 16 * 16 - 8);
}

qint64 stringBytes(const QString &text, QSet<const void *> &seen)
{
    return blockBytes(const_cast<QString &>(text).data_ptr().d_ptr(), seen);
}

RowBytes measureRows(TPOP3MessageList &list)
{
    RowBytes bytes;
    QSet<const void *> seen;
    ReadLocker lock(list.ListLock);
    seen.reserve(list.Count() * 6);
    for (const auto &row : list.Rows()) {
        ++bytes.rows;
        bytes.structs += blockBytes(row.get(), seen);
        for (const QString *text : {&row->From, &row->To, &row->Subject, &row->ContentType}) {
            const qint64 held = stringBytes(*text, seen);
            bytes.texts += held;
            bytes.textsTight += held ? tightStringBytes(*text) : 0;
        }
        bytes.ids += stringBytes(row->UniqueId, seen);
        if (const TPOP3RuleFields *fields = row->RuleFields.get()) {
            ++bytes.ruleRows;
            // make_shared: one block holds the count and the fields; its start is not the fields'.
            bytes.ruleFields += qint64(sizeof(TPOP3RuleFields)) + 32;
            for (const QString *text :
                 {&fields->Cc, &fields->ReplyTo, &fields->ListId, &fields->ReturnPath, &fields->SpamStatus})
                bytes.ruleFields += stringBytes(*text, seen);
        }
    }
    return bytes;
}

double mb(qint64 kb)
{
    return kb / 1024.0;
}

// ---- child side: one measured run ----

int runChild(quint16 port, const QString &user, const QString &password, bool single, int expected, bool withActions)
{
    QTemporaryDir home; // settings and a fresh header cache: every run is a first check
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toLocal8Bit());
    qputenv("XDG_CACHE_HOME", (home.path() + QStringLiteral("/cache")).toLocal8Bit());
    int argc = 1;
    char name[] = "bench_windowmemory";
    char *argv[] = {name, nullptr};
    QApplication app(argc, argv);
    startAsFreshProgram();

    std::map<QString, qint64> figures;
    figures[QStringLiteral("start")] = processStatusKilobytes("VmRSS");
    auto form = std::make_unique<TMainFormPop3>();
    form->resize(1000, 700);
    form->show();
    QCoreApplication::processEvents();
    const qint64 windowKb = processStatusKilobytes("VmRSS");
    const HeapFigures windowHeap = heapNow();

    PeakSampler sampler;
    sampler.start();
    form->CurrentAccount = testAccount(QStringLiteral("127.0.0.1"), port, user, password, single);
    // The user's actions once a second, as bench_window makes them: a click on a column header, Select
    // All, clearing the selection.
    QTimer actions;
    int step = 0;
    QObject::connect(&actions, &QTimer::timeout, [&] {
        switch (step++ % 3) {
        case 0:
            form->ListView->SortBy(1 + (step / 3) % 5, (step / 3) % 2 == 0);
            break;
        case 1:
            form->ActSelAll->trigger();
            break;
        default:
            form->ListView->selectionModel()->clearSelection();
            break;
        }
    });
    if (withActions)
        actions.start(1000);
    form->StartRetrieval(true);
    const bool ok = waitForRunEnd(*form, 600000);
    actions.stop();
    form->ListView->SortBy(3, true); // by subject: a sort's own memory counts too
    QCoreApplication::processEvents();
    sampler.stop();
    const qint64 hwmKb = processStatusKilobytes("VmHWM");
    const qint64 endKb = processStatusKilobytes("VmRSS");
    const HeapFigures endHeap = heapNow();
    const PeakSampler::Sample peak = sampler.peak();
    const int listed = form->Messages->Count();
    const RowBytes rows = measureRows(*form->Messages);
    malloc_trim(0);
    const qint64 trimmedKb = processStatusKilobytes("VmRSS");
    // What the session keeps besides the rows (the tables of unique ids, the queue), and what
    // stays once it ended.
    form->Messages->Clear();
    const HeapFigures withoutRows = heapNow();
    form->ActDisconnectExecute();
    const HeapFigures disconnected = heapNow();

    std::printf("  %d of %d listed%s; peak (VmHWM) %.1f MB, at the end %.1f MB (%.1f MB after malloc_trim)\n",
                listed, expected, ok ? "" : " (the run did not end)", mb(hwmKb), mb(endKb), mb(trimmedKb));
    std::printf("  window before the run: %.1f MB resident, of it heap %.1f MB (%.1f MB kept free)\n", mb(windowKb),
                mb(windowHeap.inUseKb), mb(windowHeap.freeKb));
    std::printf("  at the sampled peak %.1f MB: heap in use %.1f MB, heap kept free %.1f MB, the rest %.1f MB "
                "(code, stacks, mappings); %lld threads (at most %lld)\n",
                mb(peak.rssKb), mb(peak.heap.inUseKb), mb(peak.heap.freeKb),
                mb(peak.rssKb - peak.heap.inUseKb - peak.heap.freeKb), peak.threads, sampler.maxThreads());
    std::printf("  at the end: heap in use %.1f MB, kept free %.1f MB\n", mb(endHeap.inUseKb), mb(endHeap.freeKb));
    std::printf("  heap in use without the rows, the session still open: %.1f MB; after Disconnect %.1f MB\n",
                mb(withoutRows.inUseKb), mb(disconnected.inUseKb));
    const double perRow = rows.rows ? 1.0 / double(rows.rows) : 0;
    std::printf("  rows: %lld, heap bytes each: row %.0f, texts %.0f (%.0f with blocks of their length), id %.0f, "
                "rule fields %.0f (on %lld rows); all rows %.1f MB\n",
                rows.rows, rows.structs * perRow, rows.texts * perRow, rows.textsTight * perRow, rows.ids * perRow, rows.ruleFields * perRow,
                rows.ruleRows, (rows.structs + rows.texts + rows.ids + rows.ruleFields) / 1048576.0);
    std::printf("result %lld %lld %lld %lld %lld %lld %d\n", hwmKb, windowKb, peak.heap.inUseKb, peak.heap.freeKb,
                peak.rssKb - peak.heap.inUseKb - peak.heap.freeKb,
                rows.rows ? (rows.structs + rows.texts + rows.ids + rows.ruleFields) / rows.rows : 0, listed);
    std::fflush(stdout);
    form.reset();
    return ok && listed == expected ? 0 : 1;
}

QByteArray loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray("?");
}
} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    for (int i = 1; i + 6 < argc; ++i) {
        if (QByteArray(argv[i]) == "--child")
            return runChild(quint16(QByteArray(argv[i + 1]).toUInt()), QString::fromLocal8Bit(argv[i + 2]),
                            QString::fromLocal8Bit(argv[i + 3]), QByteArray(argv[i + 4]) == "single",
                            QByteArray(argv[i + 5]).toInt(), QByteArray(argv[i + 6]) == "actions");
    }
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Memory of the main window listing a large mailbox."));
    parser.addHelpOption();
    const QCommandLineOption messagesOption(QStringLiteral("messages"), QStringLiteral("Mailbox size (default 100000)."),
                                            QStringLiteral("count"), QStringLiteral("100000"));
    const QCommandLineOption runsOption(QStringLiteral("runs"), QStringLiteral("Runs of each mode (default 3)."),
                                        QStringLiteral("count"), QStringLiteral("3"));
    const QCommandLineOption modesOption(QStringLiteral("modes"),
                                         QStringLiteral("Comma-separated: single, multi (default both)."),
                                         QStringLiteral("modes"), QStringLiteral("single,multi"));
    const QCommandLineOption quietOption(QStringLiteral("no-actions"),
                                         QStringLiteral("No sorting or selecting during the run."));
    parser.addOptions({messagesOption, runsOption, modesOption, quietOption});
    parser.process(app);

    if (const QString reason = DovecotFixture::unavailableReason(); !reason.isEmpty()) {
        std::fprintf(stderr, "bench_windowmemory: %s\n", qPrintable(reason));
        return 2;
    }
    DovecotFixture::Options options;
    options.messageCount = std::max(1, parser.value(messagesOption).toInt());
    DovecotFixture dovecot;
    QString error;
    if (!dovecot.start(options, &error)) {
        std::fprintf(stderr, "bench_windowmemory: %s\n", qPrintable(error));
        return 1;
    }
    {
        Pop3Client warmUp(socketChannelFactory()); // the first login indexes the maildir
        warmUp.setSettings(dovecot.settings());
        (void)warmUp.connectAndLogin();
        (void)warmUp.disconnect();
    }
    const QByteArray loadBefore = loadAverage();
    const int runs = std::max(1, parser.value(runsOption).toInt());
    const QStringList modes = parser.value(modesOption).split(QLatin1Char(','), Qt::SkipEmptyParts);
    std::map<QString, std::vector<std::vector<double>>> results; // by mode: the runs' result fields
    bool allListed = true;
    for (int run = 1; run <= runs; ++run) {
        for (const QString &mode : modes) {
            std::printf("%s session, run %d:\n", qPrintable(mode), run);
            std::fflush(stdout);
            QProcess child;
            child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            child.start(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("--child"), QString::number(dovecot.plainPort()), dovecot.user(),
                         dovecot.password(), mode, QString::number(options.messageCount),
                         parser.isSet(quietOption) ? QStringLiteral("quiet") : QStringLiteral("actions")});
            child.waitForFinished(-1);
            for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
                if (line.startsWith("result ")) {
                    std::vector<double> fields;
                    for (const QByteArray &field : line.mid(7).split(' '))
                        fields.push_back(field.toDouble());
                    results[mode].push_back(fields);
                } else if (!line.isEmpty()) {
                    std::printf("%s\n", line.constData());
                }
            }
            allListed = allListed && child.exitCode() == 0;
            std::fflush(stdout);
        }
    }
    std::printf("\nmedians of %d runs, %d messages (MB; per row in bytes):\n", runs, options.messageCount);
    std::printf("  %-8s %9s %9s %12s %12s %12s %9s\n", "mode", "VmHWM", "window", "heap in use", "heap free",
                "rest", "row");
    for (const QString &mode : modes) {
        const auto median = [&](std::size_t field) {
            std::vector<double> values;
            for (const std::vector<double> &fields : results[mode])
                values.push_back(fields.size() > field ? fields[field] : 0);
            return medianOf(values);
        };
        std::printf("  %-8s %9.1f %9.1f %12.1f %12.1f %12.1f %9.0f\n", qPrintable(mode), median(0) / 1024,
                    median(1) / 1024, median(2) / 1024, median(3) / 1024, median(4) / 1024, median(5));
    }
    std::printf("load before: %s\nload after:  %s\n", loadBefore.constData(), loadAverage().constData());
    return allListed ? 0 : 1;
}
