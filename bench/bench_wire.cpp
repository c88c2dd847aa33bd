// bench_wire: whole header retrievals through the worker engine (message list, TMsgThread, POP3 client
// over sockets) against a private Dovecot, directly (0 ms) and through a latency proxy that adds a
// round-trip time, in single and multi session mode. Two references run in the same session on one
// raw connection: "lockstep" sends one multi-line LIST and then one TOP n 0 per message, each after
// the previous reply; "pipelined" sends the same commands without waiting for replies.
//
// Every measured run is a child process of its own (this program started again with --run), so its
// peak memory (VmHWM) is that of the retrieval alone, and a run over the time cap can be killed.
// Dovecot and the proxies live in the parent. Prints each run, then medians. Needs root and Dovecot.

#include "enginelisting.h"
#include "latencyproxy.h"
#include "medianof.h"
#include "rawpop3session.h"

#include "pop3/pop3client.h"
#include "pop3/socketlinechannel.h"
#include "support/dovecotfixture.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <map>

namespace {
// ---- child side: one measured run ----

int runChild(const QString &mode, const QString &host, quint16 port)
{
    // VmRSS is read before any connection, so the growth the parent derives (VmHWM minus this)
    // leaves out what the process already held at start.
    const qint64 baseline = processStatusKilobytes("VmRSS");
    EngineListing result;
    // single and multi both go through the engine and differ only in the one-session flag. Every
    // other mode string takes the raw reference path: pipelined when it equals "pipelined",
    // lock-step otherwise.
    if (mode == QLatin1String("single") || mode == QLatin1String("multi")) {
        result = runEngineListing(host, port, mode == QLatin1String("single"));
    } else {
        const ReferenceRun reference = runReferenceListing(host, port, mode == QLatin1String("pipelined"));
        // The reference run keeps no header cache, so its cached time stays 0.
        result = {reference.seconds, reference.listed, 0};
    }
    // The parent expects exactly five space-separated words, starting with "result", and divides
    // both memory values by 1024 to get MB. Changing this format means changing the parse in main.
    std::printf("result %.6f %d %lld %lld\n", result.seconds, result.listed, processStatusKilobytes("VmHWM"), baseline);
    // A run that listed nothing exits 1, which the parent reports as failed.
    return result.listed > 0 ? 0 : 1;
}

// ---- parent side ----

struct Figures
{
    // The three vectors get one entry per completed run, pushed together, so they stay the same
    // length. An empty seconds means no run completed.
    std::vector<double> seconds;
    std::vector<double> peakMb;
    std::vector<double> growthMb;
    // Overwritten by every completed run, so it holds the last run's count, which is the numerator
    // for msg/s.
    int listed = 0;
    QString note; // "over N s" or an error
};

// Splits on commas, drops empty pieces and trims each one: "0, 20,,100" gives 0, 20, 100. A piece
// that isn't a number becomes 0 through toInt.
QList<int> numberList(const QString &text)
{
    QList<int> numbers;
    for (const QString &part : text.split(QLatin1Char(','), Qt::SkipEmptyParts))
        numbers << part.trimmed().toInt();
    return numbers;
}

// Labels for the printed rows; callers pad them to 27 columns with %-27s.
const char *modeDescription(const QString &mode)
{
    if (mode == QLatin1String("single"))
        return "engine, one session";
    if (mode == QLatin1String("multi"))
        return "engine, multi session";
    if (mode == QLatin1String("lockstep"))
        return "ref: LIST + TOP lock-step";
    return "ref: LIST + TOP pipelined";
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Times whole header retrievals at several round-trip times."));
    parser.addHelpOption();
    const QCommandLineOption messagesOption(QStringLiteral("messages"),
                                            QStringLiteral("Mailbox sizes, comma-separated (default 10000)."),
                                            QStringLiteral("list"), QStringLiteral("10000"));
    const QCommandLineOption rttOption(QStringLiteral("rtt"),
                                       QStringLiteral("Round-trip times in ms, comma-separated (default 0,20,100)."),
                                       QStringLiteral("list"), QStringLiteral("0,20,100"));
    const QCommandLineOption modesOption(
        QStringLiteral("modes"),
        QStringLiteral("Any of single, multi, lockstep, pipelined (default all), comma-separated."),
        QStringLiteral("list"), QStringLiteral("single,multi,lockstep,pipelined"));
    const QCommandLineOption repeatsOption(QStringLiteral("repeats"), QStringLiteral("Runs per case (default 3)."),
                                           QStringLiteral("count"), QStringLiteral("3"));
    const QCommandLineOption capOption(
        QStringLiteral("cap"),
        QStringLiteral("Seconds a run may take; a case over it is not repeated (default 30)."),
        QStringLiteral("seconds"), QStringLiteral("30"));
    const QCommandLineOption runOption(QStringLiteral("run"), QStringLiteral("Internal: one measured run."),
                                       QStringLiteral("mode"));
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Internal: the server's port."),
                                        QStringLiteral("port"));
    parser.addOptions({messagesOption, rttOption, modesOption, repeatsOption, capOption, runOption, portOption});
    parser.process(app);

    // A child started by the parent below does only its one run and returns that run's exit code.
    // Its host is always loopback, and its port comes from --port.
    if (parser.isSet(runOption))
        return runChild(parser.value(runOption), QStringLiteral("127.0.0.1"), quint16(parser.value(portOption).toUInt()));

    // Exits with 2 before any work when the fixture reports it cannot run here, kept apart from
    // the 1 used for failed runs.
    if (const QString reason = DovecotFixture::unavailableReason(); !reason.isEmpty()) {
        std::fprintf(stderr, "bench_wire: %s\n", qPrintable(reason));
        return 2;
    }
    const QList<int> sizes = numberList(parser.value(messagesOption));
    const QList<int> roundTrips = numberList(parser.value(rttOption));
    const QStringList modes = parser.value(modesOption).split(QLatin1Char(','), Qt::SkipEmptyParts);
    // Zero, negative or non-numeric values fall back to 1, so every case gets at least one run and
    // a cap of at least one second.
    const int repeats = std::max(1, parser.value(repeatsOption).toInt());
    const int cap = std::max(1, parser.value(capOption).toInt());
    std::printf("peak = VmHWM of the run's own process (Qt and the engine included); growth = VmHWM minus VmRSS "
                "before connecting\n");

    // One entry per (size, rtt, mode) case, kept even when no run completed, so the medians table
    // can show its note.
    struct Row
    {
        int messages;
        int rtt;
        QString mode;
        Figures figures;
    };
    std::vector<Row> rows;
    // Cleared by a failed run, or by a run that lists a count other than the mailbox's; a timeout
    // alone leaves it set. It decides the exit code.
    bool ok = true;
    for (int size : sizes) {
        DovecotFixture::Options options;
        // A size of 0 or below still gets a one-message mailbox, and this adjusted count is what
        // rows and the listed check compare against.
        options.messageCount = std::max(1, size);
        // One server per mailbox size; it is destroyed at the end of this loop, after all of its
        // round-trip times and modes.
        DovecotFixture dovecot;
        QString error;
        QElapsedTimer setup;
        setup.start();
        if (!dovecot.start(options, &error)) {
            std::fprintf(stderr, "bench_wire: %s\n", qPrintable(error));
            return 1;
        }
        // The first login indexes the fresh maildir; keep that out of the figures.
        {
            Pop3Client warmUp(socketChannelFactory());
            warmUp.setSettings(dovecot.settings());
            (void)warmUp.connectAndLogin();
            (void)warmUp.disconnect();
        }
        // The setup time covers writing the mailbox, starting the server and the warm-up login.
        std::printf("\n%d messages: mailbox written, Dovecot started and indexed in %.1f s\n", options.messageCount,
                    setup.nsecsElapsed() / 1e9);
        std::fflush(stdout);

        for (int rtt : roundTrips) {
            // A new proxy for each round-trip time, started only when rtt is above 0. At 0 ms the
            // child connects straight to the server's plain port.
            LatencyProxy proxy;
            quint16 port = dovecot.plainPort();
            if (rtt > 0) {
                if (!proxy.start(dovecot.host(), dovecot.plainPort(), std::chrono::milliseconds(rtt), &error)) {
                    std::fprintf(stderr, "bench_wire: %s\n", qPrintable(error));
                    return 1;
                }
                port = proxy.port();
            }
            for (const QString &mode : modes) {
                Row row{options.messageCount, rtt, mode, {}};
                // Runs are sequential, so only one child talks to the server at a time.
                for (int repeat = 1; repeat <= repeats; ++repeat) {
                    QProcess child;
                    // The child's stderr passes straight through to ours, while its stdout is
                    // captured for the result line.
                    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
                    // The child is this same executable, given --run and a port: either the
                    // server's or the proxy's.
                    child.start(QCoreApplication::applicationFilePath(),
                                {QStringLiteral("--run"), mode, QStringLiteral("--port"), QString::number(port)});
                    // cap is in seconds and waitForFinished takes ms, so a 30 s cap waits 30000
                    // ms. A run over it is killed, and the remaining repeats of this case are
                    // skipped; runs already done are kept.
                    if (!child.waitForFinished(cap * 1000)) {
                        child.kill();
                        // Waits for the killed process to exit before the next case starts.
                        child.waitForFinished(5000);
                        row.figures.note = QStringLiteral("over %1 s").arg(cap);
                        std::printf("%6d msgs %4d ms  %-27s run %d: over %d s, skipped\n", row.messages, rtt,
                                    modeDescription(mode), repeat, cap);
                        std::fflush(stdout);
                        break;
                    }
                    // Output such as "result 2.500000 10000 81920 61440" splits into five words.
                    const QList<QByteArray> words = child.readAllStandardOutput().trimmed().split(' ');
                    // A failed run also ends its case, but unlike a timeout it marks the whole
                    // benchmark as failed.
                    if (child.exitCode() != 0 || words.size() != 5 || words[0] != "result") {
                        row.figures.note = QStringLiteral("failed");
                        ok = false;
                        std::printf("%6d msgs %4d ms  %-27s run %d: failed\n", row.messages, rtt, modeDescription(mode),
                                    repeat);
                        break;
                    }
                    const double seconds = words[1].toDouble();
                    row.figures.listed = words[2].toInt();
                    row.figures.seconds.push_back(seconds);
                    // kB to MB: an 81920 kB peak is 80 MB, and with a 61440 kB baseline the growth
                    // is 20 MB.
                    row.figures.peakMb.push_back(words[3].toDouble() / 1024);
                    row.figures.growthMb.push_back((words[3].toDouble() - words[4].toDouble()) / 1024);
                    // For example, 10000 listed in 2.5 s prints 4000 msg/s.
                    std::printf("%6d msgs %4d ms  %-27s run %d: %6d listed in %8.3f s, %8.0f msg/s, peak %6.1f MB\n",
                                row.messages, rtt, modeDescription(mode), repeat, row.figures.listed, seconds,
                                row.figures.listed / seconds, row.figures.peakMb.back());
                    std::fflush(stdout);
                    // A run that didn't list the whole mailbox makes the exit code 1, while its
                    // figures are still kept.
                    if (row.figures.listed != options.messageCount)
                        ok = false;
                }
                // The row is stored whether its runs completed, timed out or failed.
                rows.push_back(row);
            }
        }
    }

    std::printf("\nmedians (wall time over the completed runs; peak = VmHWM of the run's process)\n");
    std::printf("%8s %6s  %-27s %10s %10s %9s %9s\n", "messages", "rtt", "mode", "wall s", "msg/s", "peak MB",
                "growth MB");
    for (const Row &row : rows) {
        // With no completed run, only the note ("failed" or "over N s") is printed, in the wall
        // column.
        if (row.figures.seconds.empty()) {
            std::printf("%8d %4d ms  %-27s %10s\n", row.messages, row.rtt, modeDescription(row.mode),
                        qPrintable(row.figures.note));
            continue;
        }
        // Each column is its own median, so peak and growth may come from different runs than the
        // wall time. msg/s divides the last run's count by the median wall time.
        const double wall = medianOf(row.figures.seconds);
        // A case cut short by the cap shows its completed run count, followed by ", then over N
        // s".
        std::printf("%8d %4d ms  %-27s %10.3f %10.0f %9.1f %9.1f  (%zu runs)%s\n", row.messages, row.rtt,
                    modeDescription(row.mode), wall, row.figures.listed / wall, medianOf(row.figures.peakMb),
                    medianOf(row.figures.growthMb), row.figures.seconds.size(),
                    row.figures.note.isEmpty() ? "" : qPrintable(QStringLiteral(", then ") + row.figures.note));
    }
    return ok ? 0 : 1;
}
