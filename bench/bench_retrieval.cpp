// bench_retrieval: how fast one connection reads the header (TOP n 0) and size (LIST n) of every
// message of a large mailbox served by a private Dovecot, through the client's batch as the workers
// use it (pipelined, since Dovecot announces PIPELINING), in plain text or with TLS; and how long
// parsing those headers takes. bench_wire times whole runs of the workers, without TLS. Prints
// figures; needs root and Dovecot like the integration tests.

#include "pop3/messageheader.h"
#include "pop3/pop3client.h"
#include "pop3/socketlinechannel.h"
#include "support/dovecotfixture.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>

namespace {
void report(const char *what, qint64 ns, int count)
{
    // With 2e9 ns and 10000 messages this prints 2.000 s, 5000 per s and 200.0 us each.
    const double seconds = ns / 1e9;
    std::printf("%-28s %9.3f s  %10.0f per s  %8.1f us each\n", what, seconds, count / seconds, ns / 1e3 / count);
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Times the batch of TOP n 0 + LIST n over one POP3 connection."));
    parser.addHelpOption();
    const QCommandLineOption messages(QStringLiteral("messages"), QStringLiteral("Mailbox size (default 10000)."),
                                      QStringLiteral("count"), QStringLiteral("10000"));
    const QCommandLineOption security(QStringLiteral("security"), QStringLiteral("none, starttls or tls (default none)."),
                                      QStringLiteral("mode"), QStringLiteral("none"));
    parser.addOptions({messages, security});
    parser.process(app);

    const QString reason = DovecotFixture::unavailableReason();
    if (!reason.isEmpty()) {
        std::fprintf(stderr, "bench_retrieval: %s\n", qPrintable(reason));
        return 2;
    }
    // Any value other than starttls or tls, including a misspelt one, leaves plain text.
    Pop3Security mode = Pop3Security::None;
    if (parser.value(security) == QLatin1String("starttls"))
        mode = Pop3Security::StartTls;
    else if (parser.value(security) == QLatin1String("tls"))
        mode = Pop3Security::ImplicitTls;

    DovecotFixture::Options options;
    // The size is at least 1 even when the option is 0, negative or not a number.
    options.messageCount = std::max(1, parser.value(messages).toInt());
    DovecotFixture dovecot;
    QString error;
    QElapsedTimer timer;
    // The timer spans writing the mailbox and starting Dovecot, as the following line reports.
    timer.start();
    if (!dovecot.start(options, &error)) {
        std::fprintf(stderr, "bench_retrieval: %s\n", qPrintable(error));
        return 1;
    }
    std::printf("mailbox of %d messages written and Dovecot started in %.2f s\n", options.messageCount,
                timer.nsecsElapsed() / 1e9);

    Pop3Client client(socketChannelFactory());
    client.setSettings(dovecot.settings(mode));
    // Restarted here so the login figure excludes the fixture's start but includes the maildir
    // indexing of the first login.
    timer.restart();
    if (Pop3Result<void> login = client.connectAndLogin(); !login) {
        std::fprintf(stderr, "bench_retrieval: %s\n", qPrintable(login.error().text()));
        return 1;
    }
    const Pop3Result<qint32> count = client.messageCount();
    if (!count) {
        std::fprintf(stderr, "bench_retrieval: %s\n", qPrintable(count.error().text()));
        return 1;
    }
    std::printf("login and STAT (first login indexes the maildir): %.3f s, %d messages\n", timer.nsecsElapsed() / 1e9,
                *count);

    // Every message number from 1 to the STAT count goes into one batch, in order.
    QList<qint32> numbers;
    for (qint32 n = 1; n <= *count; ++n)
        numbers << n;
    QList<QByteArray> headers;
    headers.reserve(*count);
    qint64 totalSize = 0;
    timer.restart();
    // The callback runs once per message; a negative size adds 0, and each header is moved into
    // the list for the parsing pass.
    const Pop3Result<void> retrieved = client.retrieveHeaders(numbers, [&](Pop3HeaderAndSize &&result) {
        totalSize += std::max(result.size, 0);
        headers.append(std::move(result.header));
    });
    if (!retrieved) {
        std::fprintf(stderr, "bench_retrieval: %s\n", qPrintable(retrieved.error().text()));
        return 1;
    }
    // Read before parsing starts, so the retrieval figure holds only network and client time.
    const qint64 retrieval = timer.nsecsElapsed();

    timer.restart();
    int dated = 0;
    for (const QByteArray &header : headers) {
        const MessageHeader parsed = MessageHeader::parse(header);
        // A header counts only when its date is nonzero and it has both a sender and a subject.
        if (parsed.date() != 0 && !parsed.from().isEmpty() && !parsed.subject().isEmpty())
            ++dated;
    }
    const qint64 parsing = timer.nsecsElapsed();
    (void)client.disconnect();

    qint64 headerBytes = 0;
    // Header bytes are summed after both timings, so the sum costs neither figure.
    for (const QByteArray &header : headers)
        headerBytes += header.size();
    std::printf("security: %s; header bytes: %.1f MB; mailbox size: %.1f MB; with date, sender, subject: %d\n",
                qPrintable(parser.value(security)), headerBytes / 1e6, totalSize / 1e6, dated);
    report("batch of TOP n 0 + LIST n", retrieval, *count);
    report("MessageHeader::parse + fields", parsing, *count);
    return 0;
}
