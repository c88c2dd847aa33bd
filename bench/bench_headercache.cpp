// bench_headercache: how fast the header cache stores and finds the entries of a large mailbox, and how
// big its file grows. Entries have realistic field lengths (sender ~30 characters, subject ~50,
// recipient ~30) and Dovecot-style unique ids. Prints the median of several runs, each on a new file.

#include "medianof.h"
#include "store/headercache.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <map>

namespace {
// The name pools hold 8 and 6 entries to match n % 8 and n % 6 in entryOf; because 8 and 6 share a
// factor, the name and surname pairs repeat every 24 entries.
const char *const Names[] = {"Anna", "Bert", "Carla", "Dieter", "Elif", "Frank", "Greta", "Hakan"};
const char *const Surnames[] = {"Schneider", "Okonkwo", "Lindqvist", "Moreau", "Yamamoto", "Kowalski"};
// Twelve words, matching the % 12 in entryOf.
const char *const Words[] = {"quarterly", "report", "meeting", "invoice", "update", "holiday",
                             "project", "review", "schedule", "question", "about", "the"};

QString uidOf(int n)
{
    // Builds a 16-character id from n as eight zero-padded hex digits, followed by eight hex
    // digits that are the same for every id. For example, n = 26 starts with "0000001a". Ids
    // therefore stay unique and sort in n order for every non-negative int.
    return QStringLiteral("%1%2").arg(n, 8, 16, QLatin1Char('0')).arg(0x5f3a2b1c, 8, 16, QLatin1Char('0'));
}

// The entry depends only on n, so every run stores identical data and the timings compare like
// with like.
HeaderCacheEntry entryOf(int n)
{
    HeaderCacheEntry entry;
    const QString name = QString::fromLatin1(Names[n % 8]);
    const QString surname = QString::fromLatin1(Surnames[n % 6]);
    entry.From = QStringLiteral("%1 %2 <%3@example.org>").arg(name, surname, name.toLower());
    entry.To = QStringLiteral("team-%1@lists.example.org").arg(n % 1000);
    QString subject = QStringLiteral("Re:");
    // Appends words until the subject is at least 50 characters long. The index steps by 7 modulo
    // 12, and since 7 and 12 share no factor it reaches all twelve words. For n = 0 this gives
    // "Re: quarterly review meeting question update the project", which stops at 56 characters.
    for (int i = 0; subject.size() < 50; ++i)
        subject += QLatin1Char(' ') + QString::fromLatin1(Words[(n + i * 7) % 12]);
    entry.Subject = subject;
    entry.ContentType = n % 5 == 0 ? QStringLiteral("multipart/mixed") : QStringLiteral("text/plain");
    entry.HasAttachment = n % 5 == 0;
    // Date rises by 0.01 per entry; for example, n = 250 gives 45002.5.
    entry.Date = 45000 + n / 100.0;
    // Size runs from 2000 to 51999 and repeats every 50000 entries.
    entry.Size = 2000 + n % 50000;
    return entry;
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Times the header cache with a large mailbox."));
    parser.addHelpOption();
    const QCommandLineOption messagesOption(QStringLiteral("messages"), QStringLiteral("Entries (default 100000)."),
                                            QStringLiteral("count"), QStringLiteral("100000"));
    const QCommandLineOption batchOption(QStringLiteral("batch"), QStringLiteral("Entries per transaction (default 500)."),
                                         QStringLiteral("count"), QStringLiteral("500"));
    const QCommandLineOption runsOption(QStringLiteral("runs"), QStringLiteral("Runs (default 5)."),
                                        QStringLiteral("count"), QStringLiteral("5"));
    parser.addOptions({messagesOption, batchOption, runsOption});
    parser.process(app);
    // toInt gives 0 for text that is not a number, and std::max then raises it to 1, as it does
    // for zero or negative input.
    const int messages = std::max(1, parser.value(messagesOption).toInt());
    const int batchSize = std::max(1, parser.value(batchOption).toInt());
    const int runs = std::max(1, parser.value(runsOption).toInt());

    // Ids and entries are generated once, before any timer starts, so building them is never part
    // of the figures.
    QStringList uids;
    std::vector<std::pair<QString, HeaderCacheEntry>> entries;
    for (int n = 0; n < messages; ++n) {
        uids << uidOf(n);
        entries.emplace_back(uids.back(), entryOf(n));
    }
    // The server after a day: the oldest 1 % went away.
    const QSet<QString> onServer(uids.begin() + messages / 100, uids.end());

    // Each key begins with a digit and a space so that std::map prints the phases in order; mid(2)
    // strips that prefix when printing.
    std::map<QString, std::vector<double>> seconds;
    std::vector<double> fileSizes;
    // Prints the failing step and returns 1, which main hands back as its exit status.
    const auto fail = [](const char *what, const QString &error) {
        std::fprintf(stderr, "bench_headercache: %s: %s\n", what, qPrintable(error));
        return 1;
    };
    for (int run = 0; run < runs; ++run) {
        // Each run gets a new empty folder, so every run starts from a new file; the folder is
        // deleted at the end of the iteration.
        QTemporaryDir dir;
        QString error;
        QElapsedTimer timer;
        {
            // This cache lives only inside the braces. It is destroyed before the file size is
            // read and before the second cache opens the same file.
            HeaderCache cache(dir.path());
            timer.start();
            if (!cache.open(QStringLiteral("pop.example.org"), 110, QStringLiteral("anna"), &error))
                return fail("open", error);
            seconds[QStringLiteral("1 open new file")].push_back(timer.nsecsElapsed() / 1e9);
            timer.start();
            // Stores in slices of batchSize entries. For example, 1050 entries with batch 500 give
            // slices of 500, 500 and 50.
            for (size_t start = 0; start < entries.size(); start += batchSize) {
                // std::min stops the last slice at the end of the vector.
                const auto end = entries.begin() + std::min(entries.size(), start + batchSize);
                if (!cache.store({entries.begin() + start, end}, &error))
                    return fail("store", error);
            }
            seconds[QStringLiteral("2 store all in batches")].push_back(timer.nsecsElapsed() / 1e9);
        }
        fileSizes.push_back(QFileInfo(dir.filePath(HeaderCache::FileName)).size());

        HeaderCache cache(dir.path());
        timer.start();
        if (!cache.open(QStringLiteral("pop.example.org"), 110, QStringLiteral("anna"), &error))
            return fail("open", error);
        seconds[QStringLiteral("3 open full file (quick check)")].push_back(timer.nsecsElapsed() / 1e9);
        timer.start();
        const auto found = cache.lookup(uids, &error);
        seconds[QStringLiteral("4 look up all ids")].push_back(timer.nsecsElapsed() / 1e9);
        // Every stored id must be found; fewer results count as a failure.
        if (found.size() != messages)
            return fail("lookup", error);
        timer.start();
        // The set holds every stored id, so nothing is removed; this times the check alone.
        if (!cache.retainOnly(QSet<QString>(uids.begin(), uids.end()), &error))
            return fail("retainOnly", error);
        seconds[QStringLiteral("5 retainOnly, none gone")].push_back(timer.nsecsElapsed() / 1e9);
        timer.start();
        // onServer lacks the first messages / 100 ids; with the default 100000 entries, 1000 are
        // removed.
        if (!cache.retainOnly(onServer, &error))
            return fail("retainOnly", error);
        seconds[QStringLiteral("6 retainOnly, 1 % gone")].push_back(timer.nsecsElapsed() / 1e9);
        timer.start();
        // Asks for all ids after the removal. The run passes only if the result has exactly as
        // many entries as onServer.
        if (cache.lookupRetaining(QSet<QString>(uids.begin(), uids.end()), &error).size() != onServer.size())
            return fail("lookupRetaining", error);
        seconds[QStringLiteral("7 lookupRetaining, none gone")].push_back(timer.nsecsElapsed() / 1e9);
    }

    std::printf("%d entries, %d per transaction, median of %d runs\n", messages, batchSize, runs);
    // Each phase prints the median of its per-run values.
    for (const auto &[what, values] : seconds)
        std::printf("%-34s %8.3f s\n", qPrintable(what.mid(2)), medianOf(values));
    const double size = medianOf(fileSizes);
    // Also prints the median file size divided by the entry count.
    std::printf("%-34s %8.1f MB  (%.0f bytes per message)\n", "file size after closing", size / 1e6,
                size / messages);
    return 0;
}
