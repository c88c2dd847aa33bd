// bench_setaside: what setting many messages aside costs, as when a server refuses every TOP. Each
// message fails twice in batches of 256, the way the workers end their batches; prints the median time
// of several runs per mailbox size and how it grows with the size (about 10 for ten times the
// messages when the cost is linear, about 100 when it is quadratic).

#include "mailcheck/pop3messagelist.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {
constexpr int Batch = 256;

double setAsideMs(qint32 messages)
{
    TPOP3MessageList list;
    std::vector<qint32> numbers(static_cast<size_t>(messages));
    for (qint32 n = 0; n < messages; ++n)
        numbers[size_t(n)] = messages - n; // lowest taken first
    list.QueueForRetrieval(numbers);
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        const QList<qint32> batch = list.PopPendingBatch(Batch);
        if (batch.isEmpty())
            break;
        list.EndBatch(int(batch.size()) - 1, batch, batch, QStringLiteral("refused"));
    }
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    if (list.FailedCount() != messages)
        std::fprintf(stderr, "only %d of %d set aside\n", list.FailedCount(), messages);
    return ms;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    constexpr int Runs = 5;
    double previous = 0;
    for (qint32 messages : {10'000, 100'000}) {
        std::vector<double> times;
        for (int run = 0; run < Runs; ++run)
            times.push_back(setAsideMs(messages));
        const double ms = median(times);
        std::printf("%7d messages set aside: %9.1f ms (median of %d)", messages, ms, Runs);
        if (previous > 0)
            std::printf(", %.1f times the smaller mailbox", ms / previous);
        std::printf("\n");
        previous = ms;
    }
    return 0;
}
