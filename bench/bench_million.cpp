// bench_million: a whole header listing of a large mailbox of small everyday messages (by default a
// million, about 1 KB each) served by a private Dovecot at 0 ms: through the worker engine in one
// session (as bench_wire), the same with the header cache being filled (as bench_recheck's first
// check with ids), and the fully pipelined reference on one raw connection. The maildir is written
// and indexed once and kept (see make-million-mailbox); every measured run is a child process of
// its own, so its peak memory (VmHWM) is that of the run alone. Prints each run, then medians, and
// the load before and after. Needs root and Dovecot.

#include "enginelisting.h"
#include "largemailbox.h"
#include "medianof.h"
#include "rawpop3session.h"

#include "store/headercache.h"
#include "support/dovecotfixture.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {
// The address every child connects to; the parent passes only the port.
const char *const host = "127.0.0.1";

// ---- child side: one measured run ----

int runChild(const QString &mode, quint16 port, const QString &cacheFolder)
{
    // Performs one measurement in this process and writes a single line to stdout: "result",
    // seconds, number listed, VmHWM in kB, and cached seconds. The parent expects exactly these
    // five words.
    EngineListing result;
    if (mode == QLatin1String("pipelined")) {
        const ReferenceRun reference = runReferenceListing(QString::fromLatin1(host), port, true);
        // The pipelined reference fills no cache, so its cached seconds are 0.
        result = {reference.seconds, reference.listed, 0};
    } else {
        // Only "single" passes true; "multi" and any other name apart from "pipelined" pass false.
        result = runEngineListing(QString::fromLatin1(host), port, mode == QLatin1String("single"), cacheFolder);
    }
    // VmHWM is read at the end, so it is the peak resident size of this child process alone.
    std::printf("result %.6f %d %lld %.6f\n", result.seconds, result.listed, processStatusKilobytes("VmHWM"),
                result.cachedSeconds);
    // A run that listed nothing exits 1, which the parent reports as failed.
    return result.listed > 0 ? 0 : 1;
}

// ---- parent side ----

const char *modeDescription(const QString &mode)
{
    // Any name other than "single" or "multi" is described as the pipelined reference.
    if (mode == QLatin1String("single"))
        return "engine, one session";
    if (mode == QLatin1String("multi"))
        return "engine, sessions of their own";
    return "ref: LIST + TOP pipelined";
}

QByteArray loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    // Falls back to "?" when /proc/loadavg cannot be read.
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray("?");
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("bench_million"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Times a whole header listing of a large kept mailbox."));
    parser.addHelpOption();
    const QCommandLineOption messagesOption(QStringLiteral("messages"), QStringLiteral("Mailbox size (default 1000000)."),
                                            QStringLiteral("count"), QStringLiteral("1000000"));
    const QCommandLineOption variantOption(QStringLiteral("variant"), QStringLiteral("Variant of the contents (default 1)."),
                                        QStringLiteral("number"), QStringLiteral("1"));
    const QCommandLineOption rootOption(QStringLiteral("root"),
                                        QStringLiteral("Folder of kept mailboxes (default %1).").arg(LargeMailbox::defaultRoot()),
                                        QStringLiteral("folder"), LargeMailbox::defaultRoot());
    const QCommandLineOption modesOption(QStringLiteral("modes"),
                                         QStringLiteral("Any of single, multi, pipelined (default all), comma-separated."),
                                         QStringLiteral("list"), QStringLiteral("single,multi,pipelined"));
    const QCommandLineOption repeatsOption(QStringLiteral("repeats"), QStringLiteral("Runs per mode (default 3)."),
                                           QStringLiteral("count"), QStringLiteral("3"));
    const QCommandLineOption capOption(QStringLiteral("cap"),
                                       QStringLiteral("Seconds a run may take; a mode over it is not repeated (default 1800)."),
                                       QStringLiteral("seconds"), QStringLiteral("1800"));
    const QCommandLineOption runOption(QStringLiteral("run"), QStringLiteral("Internal: one measured run."),
                                       QStringLiteral("mode"));
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Internal: the server's port."),
                                        QStringLiteral("port"));
    const QCommandLineOption cacheOption(QStringLiteral("cache-folder"), QStringLiteral("Internal: the cache's folder."),
                                         QStringLiteral("folder"));
    parser.addOptions({messagesOption, variantOption, rootOption, modesOption, repeatsOption, capOption, runOption,
                       portOption, cacheOption});
    parser.process(app);

    // With --run set, this process is a child: it skips the Dovecot check, mailbox preparation and
    // server start.
    if (parser.isSet(runOption))
        return runChild(parser.value(runOption), quint16(parser.value(portOption).toUInt()), parser.value(cacheOption));

    // Exit status 2 marks a missing prerequisite, as distinct from a failed run (1).
    if (const QString reason = DovecotFixture::unavailableReason(); !reason.isEmpty()) {
        std::fprintf(stderr, "bench_million: %s\n", qPrintable(reason));
        return 2;
    }
    // SkipEmptyParts drops empty items such as the one in "single,,multi"; modes run in the order
    // given.
    const QStringList modes = parser.value(modesOption).split(QLatin1Char(','), Qt::SkipEmptyParts);
    const int repeats = std::max(1, parser.value(repeatsOption).toInt());
    const int cap = std::max(1, parser.value(capOption).toInt());
    std::printf("load before: %s\n", loadAverage().constData());

    LargeMailbox::Contents contents;
    contents.count = std::max(1, parser.value(messagesOption).toInt());
    // A value that is not a number gives variant 0.
    contents.variant = parser.value(variantOption).toUInt();
    LargeMailbox mailbox(LargeMailbox::folderFor(parser.value(rootOption), contents), contents);
    LargeMailbox::Figures figures;
    QString error;
    if (!mailbox.prepare(&figures, &error)) {
        std::fprintf(stderr, "bench_million: %s\n", qPrintable(error));
        return 1;
    }
    // A negative writeSeconds prints "(kept)" in place of the write and index times.
    std::printf("%d messages in %s: %.1f MB of messages, %.2f GB on disk%s\n", figures.files,
                qPrintable(mailbox.maildir()), figures.fileBytes / 1e6, figures.diskBytes / 1e9,
                figures.writeSeconds < 0 ? " (kept)"
                                         : qPrintable(QStringLiteral(" (written in %1 s, indexed in %2 s)")
                                                          .arg(figures.writeSeconds, 0, 'f', 1)
                                                          .arg(figures.indexSeconds, 0, 'f', 1)));

    DovecotFixture dovecot;
    QElapsedTimer setup;
    setup.start();
    if (!dovecot.start(mailbox.dovecotOptions(), &error)) {
        std::fprintf(stderr, "bench_million: %s\n", qPrintable(error));
        return 1;
    }
    // Dovecot's first session after its start opens the kept index; keep that out of the figures.
    {
        // The warm-up's outcome is ignored; it only has to have happened before any timing.
        RawPop3Session warmUp;
        (void)(warmUp.open(dovecot.host(), dovecot.plainPort()) && warmUp.send("QUIT\r\n") && warmUp.positive());
    }
    // This time covers both the start of Dovecot and the warm-up session.
    std::printf("Dovecot started and its first login done in %.1f s\n", setup.nsecsElapsed() / 1e9);
    // Flushing before the long child runs keeps these lines ahead of the child stderr forwarded to
    // this process.
    std::fflush(stdout);

    QTemporaryDir scratch;
    // One Row per mode, with one vector element per completed run. listed holds the last run's
    // count, and note says why repeats stopped.
    struct Row
    {
        QString mode;
        std::vector<double> seconds, peakMb, cachedSeconds, cacheBytesPerMessage;
        int listed = 0;
        QString note;
    };
    std::vector<Row> rows;
    bool ok = true;
    for (const QString &mode : modes) {
        Row row{mode, {}, {}, {}, {}, 0, {}};
        for (int repeat = 1; repeat <= repeats; ++repeat) {
            // Folders cache-1, cache-2 and so on are reused by every mode, which is why each is
            // deleted once its run is measured.
            const QString cacheFolder = scratch.filePath(QStringLiteral("cache-%1").arg(repeat));
            QProcess child;
            // The child's stderr passes straight through, while stdout is captured for the result
            // line.
            child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            child.start(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("--run"), mode, QStringLiteral("--port"), QString::number(dovecot.plainPort()),
                         QStringLiteral("--cache-folder"), cacheFolder});
            // The cap is given in seconds; the default 1800 waits up to 1,800,000 ms. A timeout
            // kills the child and stops the mode's repeats but does not clear ok, so the runs
            // before it still count.
            if (!child.waitForFinished(cap * 1000)) {
                child.kill();
                child.waitForFinished(5000);
                row.note = QStringLiteral("over %1 s").arg(cap);
                std::printf("%-40s run %d: over %d s, not repeated\n", modeDescription(mode), repeat, cap);
                std::fflush(stdout);
                break;
            }
            const QList<QByteArray> words = child.readAllStandardOutput().trimmed().split(' ');
            // Any nonzero exit, wrong word count or missing "result" tag marks the mode as failed
            // and makes the exit status 1.
            if (child.exitCode() != 0 || words.size() != 5 || words[0] != "result") {
                row.note = QStringLiteral("failed");
                ok = false;
                std::printf("%-40s run %d: failed\n", modeDescription(mode), repeat);
                break;
            }
            const double seconds = words[1].toDouble();
            row.listed = words[2].toInt();
            row.seconds.push_back(seconds);
            // Converts kB to the printed unit by dividing by 1024; for example, 524288 kB prints
            // as 512.
            row.peakMb.push_back(words[3].toDouble() / 1024);
            // The rate is listed / seconds; for example, 1000000 listed in 250 s prints 4000
            // msg/s.
            std::printf("%-40s run %d: %7d listed in %8.2f s, %7.0f msg/s, peak %7.1f MB", modeDescription(mode), repeat,
                        row.listed, seconds, row.listed / seconds, row.peakMb.back());
            if (mode != QLatin1String("pipelined")) {
                const qint64 cacheBytes = QFileInfo(cacheFolder + QLatin1Char('/') + HeaderCache::FileName).size();
                row.cachedSeconds.push_back(words[4].toDouble());
                // std::max keeps the divisor at 1 or more.
                row.cacheBytesPerMessage.push_back(double(cacheBytes) / std::max(1, row.listed));
                std::printf(", cache written at %.2f s: %.1f MB, %.0f bytes a message", row.cachedSeconds.back(),
                            cacheBytes / 1e6, row.cacheBytesPerMessage.back());
                QDir(cacheFolder).removeRecursively();
            }
            std::printf("\n");
            std::fflush(stdout);
            // A run that listed fewer messages than the mailbox holds is still recorded, but the
            // program exits 1.
            if (row.listed != contents.count)
                ok = false;
        }
        rows.push_back(row);
    }

    std::printf("\nmedians, %d messages at 0 ms (peak = VmHWM of the run's process)\n", contents.count);
    for (const Row &row : rows) {
        // A mode with no completed run prints only its note.
        if (row.seconds.empty()) {
            std::printf("%-40s %s\n", modeDescription(row.mode), qPrintable(row.note));
            continue;
        }
        const double wall = medianOf(row.seconds);
        // The rate uses the median time and the last run's listed count.
        std::printf("%-40s %8.2f s %7.0f msg/s, peak %7.1f MB", modeDescription(row.mode), wall, row.listed / wall,
                    medianOf(row.peakMb));
        if (!row.cachedSeconds.empty())
            std::printf(", cache written at %.2f s, %.0f bytes a message", medianOf(row.cachedSeconds),
                        medianOf(row.cacheBytesPerMessage));
        // A note such as "over 1800 s" follows the run count.
        std::printf("  (%zu runs)%s\n", row.seconds.size(),
                    row.note.isEmpty() ? "" : qPrintable(QStringLiteral(", then ") + row.note));
    }
    std::printf("load after: %s\n", loadAverage().constData());
    // Returns 0 only when every started run finished normally and listed the whole mailbox;
    // timeouts alone do not change it.
    return ok ? 0 : 1;
}
