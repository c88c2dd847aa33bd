// bench_sessions: a whole header retrieval run through the worker engine (message list, TMsgThread,
// POP3 client over sockets), as the window starts it, against a private Dovecot: one session, then
// several sessions in parallel. Prints wall time and messages per second. Needs root and Dovecot.

#include "pop3/pop3client.h"
#include "mailcheck/pop3messagelist.h"
#include "pop3/socketlinechannel.h"
#include "support/dovecotfixture.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <cstdio>

namespace {
// Returns true only when every message counted by STAT has been listed; the account always uses
// Dovecot's plain port.
bool runOnce(const DovecotFixture &dovecot, bool oneSession, int repeat)
{
    TPOP3HostInfo account;
    account.HostName = dovecot.host();
    account.HostPort = dovecot.plainPort();
    account.UserName = dovecot.user();
    account.SessionPassword = dovecot.password();
    account.OneSession = oneSession;

    TPOP3MessageList list;
    // Each worker opens its own Pop3Client over a socket, configured from the account it is given.
    list.WorkerConnectionFactory = [](const TPOP3HostInfo &a) {
        auto connection = std::make_unique<Pop3Client>(socketChannelFactory());
        connection->setSettings(Pop3ConnectionSettings::fromAccount(a));
        return connection;
    };
    Pop3Client main(socketChannelFactory());
    main.setSettings(Pop3ConnectionSettings::fromAccount(account));

    QElapsedTimer timer;
    // Started before login, so the wall time covers login, STAT and the whole retrieval.
    timer.start();
    if (auto login = main.connectAndLogin(); !login) {
        std::fprintf(stderr, "bench_sessions: %s\n", qPrintable(login.error().text()));
        return false;
    }
    const auto count = main.messageCount();
    if (!count) {
        std::fprintf(stderr, "bench_sessions: %s\n", qPrintable(count.error().text()));
        return false;
    }
    // The main connection is passed in, and StartWorkers reports through LastError when it fails.
    if (!list.StartWorkers(TRunMode::rmRetrieve, *count, &main, account, true)) {
        std::fprintf(stderr, "bench_sessions: %s\n", qPrintable(list.LastError));
        return false;
    }
    // The window's timer polls the same way; workers free themselves through the event loop.
    for (;;) {
        QCoreApplication::processEvents();
        {
            ReadLocker lock(list.ListLock);
            if (list.ThreadCount == 0)
                break;
        }
        QThread::msleep(5);
    }
    // Read before the disconnect, so QUIT stays out of the figure.
    const double seconds = timer.nsecsElapsed() / 1e9;
    const int listed = list.Count();
    // Sessions are printed as 1 in single mode, otherwise as the main connection plus
    // WorkerCount(count).
    std::printf("%-15s run %d: %6d of %6d listed in %7.3f s, %8.0f messages per second, %2d sessions\n",
                oneSession ? "single session" : "multi session", repeat, listed, int(*count), seconds,
                listed / seconds, oneSession ? 1 : 1 + TPOP3MessageList::WorkerCount(*count));
    (void)main.disconnect();
    return listed == *count;
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Times retrieval runs in single and multi session mode."));
    parser.addHelpOption();
    const QCommandLineOption messages(QStringLiteral("messages"), QStringLiteral("Mailbox size (default 10000)."),
                                      QStringLiteral("count"), QStringLiteral("10000"));
    parser.addOption(messages);
    parser.process(app);

    if (const QString reason = DovecotFixture::unavailableReason(); !reason.isEmpty()) {
        std::fprintf(stderr, "bench_sessions: %s\n", qPrintable(reason));
        return 2;
    }
    DovecotFixture::Options options;
    options.messageCount = std::max(1, parser.value(messages).toInt());
    DovecotFixture dovecot;
    QString error;
    if (!dovecot.start(options, &error)) {
        std::fprintf(stderr, "bench_sessions: %s\n", qPrintable(error));
        return 1;
    }
    // The first login indexes the fresh maildir; keep that out of the figures.
    {
        // The warm-up's results are ignored; it only triggers the indexing.
        Pop3Client warmUp(socketChannelFactory());
        warmUp.setSettings(dovecot.settings());
        (void)warmUp.connectAndLogin();
        (void)warmUp.disconnect();
    }
    bool ok = true;
    for (int repeat = 1; repeat <= 2; ++repeat) {
        // runOnce is called before ok in each &&, so both modes always run even after a failure,
        // and any failure still makes the exit code 1.
        ok = runOnce(dovecot, true, repeat) && ok;
        ok = runOnce(dovecot, false, repeat) && ok;
    }
    return ok ? 0 : 1;
}
