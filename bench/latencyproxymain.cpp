// latency-proxy: adds a round-trip time between a POP3 client and a loopback server, for trying the
// program by hand: latency-proxy --port 1110 --rtt 20, then connect to the port it prints.
// Runs until interrupted (Ctrl+C or SIGTERM).

#include "latencyproxy.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <csignal>
#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Forwards 127.0.0.1:<free port> to a loopback server with a delay."));
    parser.addHelpOption();
    const QCommandLineOption hostOption(QStringLiteral("host"), QStringLiteral("Target address (default 127.0.0.1)."),
                                        QStringLiteral("address"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Target port."), QStringLiteral("port"));
    const QCommandLineOption rttOption(QStringLiteral("rtt"), QStringLiteral("Round-trip time in ms (default 20)."),
                                       QStringLiteral("ms"), QStringLiteral("20"));
    parser.addOptions({hostOption, portOption, rttOption});
    parser.process(app);
    const uint port = parser.value(portOption).toUInt();
    if (port == 0 || port > 65535)
        parser.showHelp(1);

    // The proxy's thread inherits the blocked signals, so only sigwait below sees them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    LatencyProxy proxy;
    QString error;
    if (!proxy.start(parser.value(hostOption), quint16(port),
                     std::chrono::milliseconds(parser.value(rttOption).toInt()), &error)) {
        std::fprintf(stderr, "latency-proxy: %s\n", qPrintable(error));
        return 1;
    }
    std::printf("127.0.0.1:%u forwards to %s:%u with %d ms round trip\n", proxy.port(),
                qPrintable(parser.value(hostOption)), port, parser.value(rttOption).toInt());
    std::fflush(stdout);
    int signal = 0;
    sigwait(&stopSignals, &signal);
    proxy.stop();
    std::printf("%d connections served\n", proxy.acceptedConnections());
    return 0;
}
