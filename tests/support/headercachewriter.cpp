// headercache-writer FOLDER FIRST COUNT BATCH: opens the header cache in FOLDER for one fixed account
// and stores the entries "uid-FIRST" to "uid-(FIRST+COUNT-1)" in batches of BATCH, as a copy of the
// program would during a check. Exit code 0 when every write succeeded; otherwise the error on stderr.
// Tests run two at once against the same file.

#include "store/headercache.h"

#include <QCoreApplication>
#include <QStringList>

#include <algorithm>
#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 5) {
        std::fprintf(stderr, "usage: headercache-writer FOLDER FIRST COUNT BATCH\n");
        return 2;
    }
    const int first = args.at(2).toInt();
    const int count = args.at(3).toInt();
    const int batch = std::max(1, args.at(4).toInt());

    HeaderCache cache(args.at(1));
    QString error;
    if (!cache.open(QStringLiteral("pop.example.org"), 110, QStringLiteral("shared"), &error)) {
        std::fprintf(stderr, "open: %s\n", qPrintable(error));
        return 1;
    }
    for (int start = first; start < first + count; start += batch) {
        std::vector<std::pair<QString, HeaderCacheEntry>> entries;
        for (int n = start; n < std::min(start + batch, first + count); ++n) {
            HeaderCacheEntry entry;
            entry.Subject = QStringLiteral("Message %1").arg(n);
            entry.Size = n;
            entries.emplace_back(QStringLiteral("uid-%1").arg(n), entry);
        }
        if (!cache.store(entries, &error)) {
            std::fprintf(stderr, "store: %s\n", qPrintable(error));
            return 1;
        }
        // Readers run between the writes, as the list fills while workers store.
        if (cache.lookup({entries.front().first}, &error).size() != 1) {
            std::fprintf(stderr, "lookup: %s\n", qPrintable(error));
            return 1;
        }
    }
    return cache.recordCompletedCheck(&error) ? 0 : (std::fprintf(stderr, "record: %s\n", qPrintable(error)), 1);
}
