// bench_memorybound: the program's peak memory against a server that announces 10,000,000 messages
// whose headers each carry 1 MiB, with ids of 70 characters. A scripted server on loopback sends the
// whole UIDL listing (about 800 MB), then a header of 1 MiB for every TOP; the workers run as in the
// window (25 sessions of their own, pipelined) for --seconds. No run can fetch ten million headers
// of 1 MiB, so a second phase fills the same list to its row cap with rows whose fields are as long
// as a header may make them, as a finished run would leave it. Prints the peak resident memory
// after each phase (getrusage), which the program must keep within 1 GiB. Headless, no Dovecot.

#include "mailcheck/msgthread.h"
#include "mailcheck/pop3messagelist.h"
#include "mailcheck/uniqueidcheck.h"
#include "pop3/pop3client.h"
#include "pop3/socketlinechannel.h"
#include "support/faultpop3server.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

namespace {
constexpr qint32 Announced = 10'000'000;
constexpr qsizetype HeaderBytes = 1024 * 1024;

double peakMegabytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0; // kilobytes on Linux
}

// The resident memory now, beside the peak: what a phase keeps once its passing work is done.
double residentMegabytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.value(1).toDouble() * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

QByteArray uniqueIdOf(qint32 number)
{
    QByteArray id = QByteArray::number(number);
    return id + QByteArray(70 - id.size(), 'u');
}

// A header of HeaderBytes: the fields the list shows at the length a header may give them, then
// filler lines.
QByteArray bigHeader()
{
    QByteArray header = "From: " + QByteArray(5000, 'f') + " <a@example.org>\r\nTo: " + QByteArray(5000, 't')
                      + "\r\nSubject: " + QByteArray(5000, 's') + "\r\nContent-Type: multipart/mixed; "
                      + QByteArray(5000, 'c') + "\r\n";
    const QByteArray filler = "X-Filler: " + QByteArray(1000, 'x') + "\r\n";
    while (header.size() + filler.size() <= HeaderBytes - 2)
        header += filler;
    return "+OK\r\n" + header + "\r\n.\r\n";
}

void sendListing(FaultSession &s, const std::function<QByteArray(qint32)> &lineOf)
{
    s.send("+OK\r\n");
    QByteArray chunk;
    for (qint32 n = 1; n <= Announced && !s.stopping(); ++n) {
        chunk += lineOf(n);
        if (chunk.size() >= 1 << 20) {
            s.send(chunk);
            chunk.clear();
        }
    }
    s.send(chunk + ".\r\n");
}

FaultPop3Server::Script hugeMailbox()
{
    const QByteArray header = bigHeader();
    return [header](FaultSession &s) {
        if (!s.login({"TOP", "UIDL", "PIPELINING"}))
            return;
        while (const std::optional<QByteArray> command = s.readCommand(600000)) {
            const QByteArrayList words = command->split(' ');
            if (words[0] == "STAT") {
                s.send("+OK 10000000 10485760000000\r\n");
            } else if (words[0] == "UIDL" && words.size() == 1) {
                sendListing(s, [](qint32 n) { return QByteArray::number(n) + ' ' + uniqueIdOf(n) + "\r\n"; });
            } else if (words[0] == "UIDL") {
                s.send("+OK " + words[1] + ' ' + uniqueIdOf(words[1].toInt()) + "\r\n");
            } else if (words[0] == "LIST" && words.size() == 1) {
                sendListing(s, [](qint32 n) { return QByteArray::number(n) + " 1048576\r\n"; });
            } else if (words[0] == "LIST") {
                s.send("+OK " + words[1] + " 1048576\r\n");
            } else if (words[0] == "TOP") {
                s.send(header);
            } else if (words[0] == "QUIT") {
                s.send("+OK\r\n");
                return;
            } else {
                s.send("-ERR\r\n");
            }
        }
    };
}

constexpr int ReadTimeoutMs = 120000;
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("bench_memorybound"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Peak memory against a mailbox of ten million 1 MiB headers."));
    parser.addHelpOption();
    const QCommandLineOption seconds(QStringLiteral("seconds"), QStringLiteral("Time the workers run (default 30)."),
                                     QStringLiteral("seconds"), QStringLiteral("30"));
    parser.addOption(seconds);
    parser.process(app);

    FaultPop3Server server(hugeMailbox());
    if (!server.start()) {
        std::fprintf(stderr, "bench_memorybound: the server did not start\n");
        return 1;
    }
    QTemporaryDir cacheFolder;
    TPOP3HostInfo account;
    account.HostName = QStringLiteral("127.0.0.1");
    account.HostPort = server.port();
    account.UserName = QStringLiteral("user");
    account.OneSession = false;
    TPOP3MessageList list;
    list.WorkerConnectionFactory = [&server](const TPOP3HostInfo &) {
        auto connection = std::make_unique<Pop3Client>(socketChannelFactory());
        connection->setSettings(server.clientSettings(ReadTimeoutMs));
        return connection;
    };
    UniqueIdCheck ids(cacheFolder.path());
    Pop3Client main(socketChannelFactory());
    main.setSettings(server.clientSettings(ReadTimeoutMs));

    std::printf("at start                          peak %7.0f MiB, now %7.0f MiB\n", peakMegabytes(), residentMegabytes());
    QElapsedTimer timer;
    timer.start();
    if (auto login = main.connectAndLogin(); !login) {
        std::fprintf(stderr, "bench_memorybound: %s\n", qPrintable(login.error().text()));
        return 1;
    }
    const Pop3Result<qint32> count = main.messageCount();
    if (!count) {
        std::fprintf(stderr, "bench_memorybound: %s\n", qPrintable(count.error().text()));
        return 1;
    }
    QString unusable;
    auto listing = UniqueIdCheck::readListing(main, *count, &unusable);
    if (!listing) {
        std::fprintf(stderr, "bench_memorybound: %s\n", qPrintable(listing.error().text()));
        return 1;
    }
    const qsizetype idsKept = listing->has_value() ? (*listing)->ids.size() : 0;
    std::printf("UIDL and LIST read                peak %7.0f MiB, now %7.0f MiB\n", peakMegabytes(), residentMegabytes());
    const bool queued = ids.prepare(list, account, *count, *listing, unusable);
    listing = std::optional<MainListing>(); // as the window lets it go once the run starts
    std::printf("UIDL of %d ids read, %lld kept    peak %7.0f MiB, now %7.0f MiB  (%.1f s)\n", int(*count), qint64(idsKept),
                peakMegabytes(), residentMegabytes(), timer.nsecsElapsed() / 1e9);
    if (!list.StartWorkers(TRunMode::rmRetrieve, *count, &main, account, !queued)) {
        std::fprintf(stderr, "bench_memorybound: %s\n", qPrintable(list.LastError));
        return 1;
    }
    QElapsedTimer run;
    run.start();
    QElapsedTimer tick;
    tick.start();
    while (run.elapsed() < parser.value(seconds).toInt() * 1000) {
        QCoreApplication::processEvents();
        if (tick.elapsed() >= 250) {
            ids.storeCompleted(list);
            tick.restart();
        }
        QThread::msleep(5);
    }
    const int received = list.Count();
    list.StopAndWait();
    ids.finishRetrieval(list);
    std::printf("%d headers of 1 MiB in %.0f s    peak %7.0f MiB, now %7.0f MiB  (%d workers)\n", received, run.elapsed() / 1e3,
                peakMegabytes(), residentMegabytes(), TPOP3MessageList::WorkerCount(*count));

    // What a finished run leaves: the list at its row cap, every row with fields as long as a header
    // gives them (the list cuts them to its budget, then its cap).
    const QString field = QString(TPOP3Message::MaxFieldLength, u'w');
    for (qint32 number = list.Count() + 1; number <= TPOP3MessageList::MaxRows; ++number) {
        auto message = std::make_unique<TPOP3Message>();
        message->Number = number;
        message->Size = qint32(HeaderBytes);
        // Copies of their own while the list keeps whole fields; past its budget it makes its own.
        for (QString *text : {&message->From, &message->To, &message->Subject, &message->ContentType})
            *text = number <= 10000 ? QString(field.constData(), field.size()) : field;
        message->UniqueId = QString::fromLatin1(uniqueIdOf(number));
        list.Add(std::move(message));
        // As the window's timer does four times a second; the wait stands for the network, which
        // brings rows far slower than the cache stores them.
        if (number % 10000 == 0) {
            ids.storeCompleted(list);
            ids.waitForCache();
        }
    }
    ids.finishRetrieval(list);
    std::printf("list filled to %d rows              peak %7.0f MiB, now %7.0f MiB  (%lld not listed, text of %lld not kept)\n",
                list.Count(), peakMegabytes(), residentMegabytes(), list.NotListedCount(), list.TextNotKeptCount());
    (void)main.disconnect();
    return 0;
}
