/*
 * Tests of the POP3 client over real sockets against local endpoints: a fake POP3 server on
 * loopback, a released port, a replaced name lookup, a listener with a full accept queue, and TLS
 * with generated certificates. Most slots build settings with settingsFor, wrap them in a client
 * with clientFor, run connectAndLogin and then compare the error code or text and whether the
 * client is still connected. initTestCase generates two certificate sets into a temporary folder
 * that the TLS slots read, so that folder lives as long as the test object. The interrupt slots
 * call interrupt from a second thread while the test thread is blocked inside a client call.
 */
#include "pop3/pop3client.h"
#include "pop3/socketlinechannel.h"
#include "support/fakepop3server.h"
#include "support/testcertificates.h"

#include <QElapsedTimer>
#include <QSemaphore>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <thread>

#include <arpa/inet.h>
#include <netdb.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// Lets FakePop3Faults serve as a column type in the QTest data tables, which QFETCH needs.
Q_DECLARE_METATYPE(FakePop3Faults)

namespace {
// Fixed credentials user/secret and a 10 s read time-out; only slots that lower the time-out
// expect a time-out error, and security defaults to plain text.
Pop3ConnectionSettings settingsFor(const QString &host, quint16 port, Pop3Security security = Pop3Security::None)
{
    Pop3ConnectionSettings settings;
    settings.host = host;
    settings.port = port;
    settings.user = QStringLiteral("user");
    settings.password = QStringLiteral("secret");
    settings.security = security;
    // interruptBreaksBlockedRead depends on this being longer than its 5 s bound; otherwise a read
    // that ran into its own time-out would pass that check too.
    settings.readTimeoutMs = 10000;
    return settings;
}

// Each client gets its own socket channel factory and is held by unique_ptr, so worker threads can
// capture the pointer and call interrupt on it.
std::unique_ptr<Pop3Client> clientFor(const Pop3ConnectionSettings &settings)
{
    auto client = std::make_unique<Pop3Client>(socketChannelFactory());
    client->setSettings(settings);
    return client;
}

// A port on 127.0.0.1 that refuses connections: bound once, then released.
quint16 closedPort()
{
    // Listening on port 0 lets the system choose a free port; the server closes its listener when
    // it is destroyed on return, so a later connect to that port is refused.
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}
} // namespace

class TestSocketLineChannel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The certificate folders and the generated files live under m_folder, which must exist
        // before anything else here.
        QVERIFY(m_folder.isValid());
        QString error;
        QVERIFY2(QDir(m_folder.path()).mkdir(QStringLiteral("good")) && QDir(m_folder.path()).mkdir(QStringLiteral("wrong")),
                 "folders");
        QVERIFY2(makeTestCertificates(m_folder.filePath(QStringLiteral("good")),
                                      {QStringLiteral("DNS:localhost"), QStringLiteral("IP:127.0.0.1")}, &m_good, &error),
                 qPrintable(error));
        // The wrong set names only wrong.example, so both mismatch rows fail verification, by IP
        // address and by host name.
        QVERIFY2(makeTestCertificates(m_folder.filePath(QStringLiteral("wrong")), {QStringLiteral("DNS:wrong.example")},
                                      &m_wrong, &error),
                 qPrintable(error));
    }

    void sessionOverRealSocket_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("ipv6");
        QTest::newRow("IPv4 address") << QStringLiteral("127.0.0.1") << false;
        QTest::newRow("host name resolved") << QStringLiteral("localhost") << false;
        QTest::newRow("IPv6 address") << QStringLiteral("::1") << true;
    }

    void sessionOverRealSocket()
    {
        QFETCH(QString, host);
        QFETCH(bool, ipv6);
        FakePop3Server server(FakePop3Server::sampleMessages(3));
        // A system without that loopback address, such as one without IPv6, skips the row instead
        // of failing it.
        if (!server.start(ipv6 ? QHostAddress::LocalHostIPv6 : QHostAddress::LocalHost))
            QSKIP("cannot listen on this loopback address");
        auto client = clientFor(settingsFor(host, server.port()));
        QVERIFY2(client->connectAndLogin().ok(), "login");
        QCOMPARE(client->messageCount().value(), 3);
        QList<Pop3HeaderAndSize> retrieved;
        // Asks for message 2 only; the callback receives each header and size by move and here
        // collects them.
        QVERIFY(client->retrieveHeaders({2}, [&](Pop3HeaderAndSize &&h) { retrieved << std::move(h); }).ok());
        QCOMPARE(retrieved.size(), 1);
        QVERIFY(retrieved[0].header.contains("Subject: Message 2\r\n"));
        // mailbox() is zero-based while POP3 numbers start at 1, so index 1 is message 2.
        QCOMPARE(retrieved[0].size, server.mailbox().at(1).size());
        const Pop3Result<Pop3MessageReply> preview = client->sendCommandReadMessage("TOP 1 100");
        QVERIFY(preview.ok() && preview->positive);
        // A body line that begins with a dot is sent dot-stuffed under POP3, so finding it with a
        // single dot shows the client removed the extra dot.
        QVERIFY(preview->lines.contains(".starts with a dot"));
        // POP3 applies deletions only at QUIT, so the mailbox shrinks from 3 to 2 only after
        // disconnect.
        QVERIFY(client->deleteMessages({1}, [](qint32) {}).ok());
        QVERIFY(client->disconnect().ok());
        QCOMPARE(server.mailbox().size(), 2);
    }

    void connectFailures_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("code");
        QTest::newRow("refused port") << QStringLiteral("127.0.0.1") << int(Pop3ErrorCode::ConnectFailed);
        // The .invalid top-level name is reserved and never resolves, so this row fails at name
        // resolution before the port matters.
        QTest::newRow("unknown host") << QStringLiteral("no-such-host.invalid") << int(Pop3ErrorCode::ResolveFailed);
    }

    void connectFailures()
    {
        QFETCH(QString, host);
        QFETCH(int, code);
        auto client = clientFor(settingsFor(host, closedPort()));
        const Pop3Result<void> result = client->connectAndLogin();
        QVERIFY(!result.ok());
        QCOMPARE(int(result.error().code), code);
        if (code == int(Pop3ErrorCode::ConnectFailed))
            QCOMPARE(result.error().text(), QStringLiteral("Could not connect: Connection refused"));
        // A failed connect leaves the client disconnected.
        QVERIFY(!client->isConnected());
    }

    // A name lookup that hangs (an unreachable name server) ends with the connect time-out or an
    // interrupt; it does not hold the caller until the lookup gives up by itself.
    void hangingNameLookup_data()
    {
        QTest::addColumn<int>("connectTimeoutMs");
        QTest::addColumn<bool>("interrupt");
        QTest::addColumn<int>("code");
        // A 200 ms connect time-out against a lookup that blocks for up to 20 s must end as
        // ResolveFailed.
        QTest::newRow("connect time-out") << 200 << false << int(Pop3ErrorCode::ResolveFailed);
        // With no time-out at all (0), only the interrupt can end the call.
        QTest::newRow("interrupt, no time-out") << 0 << true << int(Pop3ErrorCode::Interrupted);
    }

    void hangingNameLookup()
    {
        QFETCH(int, connectTimeoutMs);
        QFETCH(bool, interrupt);
        QFETCH(int, code);
        // Static because the replacement lookup is a lambda without captures, which can reach only
        // static or global state.
        static QSemaphore release;
        static std::atomic<bool> ended;
        // The static keeps its value between data rows, so each row resets it.
        ended = false;
        // The replacement blocks until released, or for at most 20 s, and then reports EAI_AGAIN,
        // a temporary lookup failure.
        SocketLineChannel::setNameLookupForTesting([](const char *, const char *, const addrinfo *, addrinfo **) {
            release.tryAcquire(1, 20000);
            ended = true;
            return EAI_AGAIN;
        });
        Pop3ConnectionSettings settings = settingsFor(QStringLiteral("mail.example"), 110);
        settings.connectTimeoutMs = connectTimeoutMs;
        auto client = clientFor(settings);
        std::thread interrupter;
        if (interrupt)
            interrupter = std::thread([&client] {
                // The 100 ms delay gives connectAndLogin time to enter the blocked lookup before
                // the interrupt arrives.
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                client->interrupt();
            });
        const Pop3Result<void> result = client->connectAndLogin();
        // Read at once after the call returns: it must still be false, proving the call came back
        // while the lookup was still blocked.
        const bool lookupHadEnded = ended;
        if (interrupter.joinable())
            interrupter.join();
        // Unblocks the lookup still running on its own thread; QTRY_VERIFY then waits for it to
        // finish before the replacement is removed.
        release.release();
        QTRY_VERIFY(ended.load());
        SocketLineChannel::setNameLookupForTesting(nullptr);
        QVERIFY(!lookupHadEnded);
        QVERIFY(!result.ok());
        QCOMPARE(int(result.error().code), code);
        if (!interrupt)
            QVERIFY2(result.error().text().endsWith(QStringLiteral("the name lookup took longer than 200 ms.")),
                     qPrintable(result.error().text()));
    }

    void connectTimeOut()
    {
        // A listener with a full accept queue drops further connection attempts unanswered.
        const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Port 0 in the address lets bind pick a free loopback port; getsockname then writes the
        // chosen port back into address.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        QVERIFY(::bind(listener, reinterpret_cast<sockaddr *>(&address), length) == 0);
        // A backlog of 0 gives the smallest accept queue; the listener never calls accept.
        QVERIFY(::listen(listener, 0) == 0);
        QVERIFY(::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) == 0);
        // The filler's nonblocking connect takes the only place in the queue, so the client's
        // attempt gets no answer.
        const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ::connect(filler, reinterpret_cast<sockaddr *>(&address), length);

        // sin_port is in network byte order and is converted back for the settings.
        Pop3ConnectionSettings settings = settingsFor(QStringLiteral("127.0.0.1"), ntohs(address.sin_port));
        settings.connectTimeoutMs = 300;
        settings.readTimeoutMs = 300;
        auto client = clientFor(settings);
        // The sockets are closed only after the attempt, so the queue stays full during it.
        const Pop3Result<void> result = client->connectAndLogin();
        ::close(filler);
        ::close(listener);
        QVERIFY(!result.ok());
        // If the system accepted the connection anyway, the client then waits in vain for a
        // greeting and fails with Timeout instead, so the row is skipped.
        if (result.error().code == Pop3ErrorCode::Timeout)
            QSKIP("this system accepted the connection beyond the listen queue");
        QCOMPARE(result.error().text(), QStringLiteral("Could not connect: no answer within 300 ms."));
    }

    // Faults of a live server end the session with the right error, and never with a hang.
    void serverFaults_data()
    {
        QTest::addColumn<FakePop3Faults>("faults");
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("result");
        QTest::addColumn<bool>("connectedAfter");

        FakePop3Faults stall;
        // The server gives no answer to TOP 2, so the 300 ms read time-out must end the session.
        stall.stallOn = "TOP 2";
        QTest::newRow("stall past the read time-out")
            << stall << QStringLiteral("top 2") << QStringLiteral("The server did not answer in time.") << false;
        FakePop3Faults drop;
        drop.dropMidTop = 2;
        QTest::newRow("drop in the middle of a reply")
            << drop << QStringLiteral("top 2") << QStringLiteral("The server closed the connection.") << false;
        FakePop3Faults unterminated;
        unterminated.unterminatedTop = 2;
        // A line beyond the bound is cut; the rest of the reply must still arrive in time.
        QTest::newRow("line without end beyond the bound")
            << unterminated << QStringLiteral("top 2") << QStringLiteral("The server did not answer in time.") << false;
        FakePop3Faults topError;
        topError.errOnTop = 2;
        QTest::newRow("negative TOP keeps the session")
            << topError << QStringLiteral("top 2") << QStringLiteral("The server answered: no such message") << true;
        FakePop3Faults badList;
        badList.badListFor = 2;
        // A size that is not a number comes back as -1 while the session stays up.
        QTest::newRow("LIST size not a number") << badList << QStringLiteral("list 2") << QStringLiteral("-1") << true;
        FakePop3Faults deleError;
        deleError.errOnDele = 2;
        QTest::newRow("negative DELE") << deleError << QStringLiteral("dele 2")
                                       << QStringLiteral("The server answered: cannot delete") << true;
        FakePop3Faults lying;
        // STAT reports 5 messages while the mailbox holds 3, so asking for message 5 gets a
        // negative reply.
        lying.statCount = 5;
        QTest::newRow("STAT count beyond the mailbox")
            << lying << QStringLiteral("top 5") << QStringLiteral("The server answered: no such message") << true;
        FakePop3Faults dropAfter;
        dropAfter.dropAfterCommands = 4; // CAPA, USER, PASS, STAT
        QTest::newRow("drop after four commands")
            << dropAfter << QStringLiteral("top 2") << QStringLiteral("The server closed the connection.") << false;
    }

    void serverFaults()
    {
        QFETCH(FakePop3Faults, faults);
        QFETCH(QString, operation);
        QFETCH(QString, result);
        QFETCH(bool, connectedAfter);
        FakePop3Server server(FakePop3Server::sampleMessages(3), faults);
        QVERIFY(server.start());
        Pop3ConnectionSettings settings = settingsFor(QStringLiteral("127.0.0.1"), server.port());
        // Lowered to 300 ms so the rows that stall or cut a line end quickly.
        settings.readTimeoutMs = 300;
        auto client = clientFor(settings);
        QVERIFY(client->connectAndLogin().ok());
        QVERIFY(client->messageCount().ok());

        // Header and size go through the batch: "top n" names the header, "list n" the size.
        QString actual;
        if (operation.startsWith(QLatin1String("top ")) || operation.startsWith(QLatin1String("list "))) {
            const bool header = operation.startsWith(QLatin1String("top "));
            // Only the last character of the operation gives the message number, so it works for
            // single digits: "top 5" asks for message 5.
            const Pop3Result<void> r = client->retrieveHeaders({operation.back().digitValue()}, [&](Pop3HeaderAndSize &&h) {
                actual = header ? QString::fromLatin1(h.header) : QString::number(h.size);
            });
            // On failure the error text replaces whatever the callback wrote.
            if (!r)
                actual = r.error().text();
        } else {
            // Every other operation goes through DELE of message 2, whatever number the row names.
            const Pop3Result<void> r = client->deleteMessages({2}, [](qint32) {});
            actual = r ? QStringLiteral("ok") : r.error().text();
        }
        QCOMPARE(actual, result);
        // Errors the session survives, such as negative replies, keep it connected; time-outs and
        // dropped connections close it.
        QCOMPARE(client->isConnected(), connectedAfter);
    }

    void interruptBreaksBlockedRead()
    {
        FakePop3Faults faults;
        // STAT stalls, so messageCount blocks for the full 10 s read time-out unless interrupted.
        faults.stallOn = "STAT";
        FakePop3Server server(FakePop3Server::sampleMessages(1), faults);
        QVERIFY(server.start());
        auto client = clientFor(settingsFor(QStringLiteral("127.0.0.1"), server.port())); // 10 s read time-out
        QVERIFY(client->connectAndLogin().ok());

        QElapsedTimer timer;
        timer.start();
        // Interrupts after 100 ms from a second thread while the test thread is blocked reading.
        std::thread stopper([&client] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            client->interrupt();
        });
        const Pop3Result<qint32> count = client->messageCount();
        stopper.join();
        QVERIFY(!count.ok());
        QCOMPARE(count.error().code, Pop3ErrorCode::Interrupted);
        QVERIFY2(timer.elapsed() < 5000, "the read waited for its time-out instead of the interrupt");
        // An interrupted read closes the connection.
        QVERIFY(!client->isConnected());

        // The next connection starts without the old interrupt.
        QVERIFY(client->connectAndLogin().ok());
    }

    void interruptBeforeReadIsNotLost()
    {
        FakePop3Server server(FakePop3Server::sampleMessages(1));
        QVERIFY(server.start());
        auto client = clientFor(settingsFor(QStringLiteral("127.0.0.1"), server.port()));
        QVERIFY(client->connectAndLogin().ok());
        // The interrupt comes before any read starts; the next command still fails at once as
        // Interrupted.
        client->interrupt();
        QCOMPARE(client->messageCount().error().code, Pop3ErrorCode::Interrupted);
    }

    void manySessionsAtOnce()
    {
        FakePop3Server server(FakePop3Server::sampleMessages(20));
        QVERIFY(server.start());
        std::vector<std::thread> sessions;
        std::atomic<int> headers{0};
        // Six threads each open their own session and ask for all 20 headers.
        for (int i = 0; i < 6; ++i) {
            sessions.emplace_back([&] {
                auto client = clientFor(settingsFor(QStringLiteral("127.0.0.1"), server.port()));
                // A thread whose login fails returns early, so the totals below would fall short.
                if (!client->connectAndLogin().ok())
                    return;
                QList<qint32> numbers;
                for (int n = 1; n <= 20; ++n)
                    numbers << n;
                (void)client->retrieveHeaders(numbers, [&](Pop3HeaderAndSize &&) { ++headers; });
                client->close();
            });
        }
        for (std::thread &t : sessions)
            t.join();
        // 6 sessions times 20 messages gives 120 headers counted through the atomic.
        QCOMPARE(headers.load(), 6 * 20);
        QCOMPARE(server.sessionCount(), 6);
    }

    void refusedSecondSession()
    {
        FakePop3Faults faults;
        // The server keeps the first session open and refuses a second login while it lasts.
        faults.refuseSecondSession = true;
        FakePop3Server server(FakePop3Server::sampleMessages(1), faults);
        QVERIFY(server.start());
        auto first = clientFor(settingsFor(QStringLiteral("127.0.0.1"), server.port()));
        auto second = clientFor(settingsFor(QStringLiteral("127.0.0.1"), server.port()));
        QVERIFY(first->connectAndLogin().ok());
        const Pop3Result<void> refused = second->connectAndLogin();
        QVERIFY(!refused.ok());
        // The server's negative reply to the login, with its response code, is passed on after the
        // "Login failed: " prefix.
        QCOMPARE(refused.error().text(), QStringLiteral("Login failed: [IN-USE] Mailbox is locked by another session."));
    }

    // TLS: the certificate must come from a trusted authority and name the host; when anything
    // fails before login, the server never sees a user name or password.
    void tls_data()
    {
        QTest::addColumn<int>("security");
        QTest::addColumn<bool>("serverTls");
        QTest::addColumn<bool>("wrongHost");
        QTest::addColumn<bool>("trustCa");
        QTest::addColumn<bool>("inject");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("result");
        QTest::addColumn<QList<QByteArray>>("serverSaw");

        const int startTls = int(Pop3Security::StartTls);
        const int implicit = int(Pop3Security::ImplicitTls);
        const QString ip = QStringLiteral("127.0.0.1");
        const QString name = QStringLiteral("localhost");
        // After STARTTLS the client sends CAPA again inside TLS before USER, PASS and STAT.
        const QList<QByteArray> loggedIn{"STLS", "CAPA", "USER user", "PASS secret", "STAT"};
        // A session that fails after STLS shows that no USER or PASS line reached the server.
        const QList<QByteArray> stlsOnly{"STLS"};

        QTest::newRow("STARTTLS, certificate for the IP address")
            << startTls << true << false << true << false << ip << QStringLiteral("ok") << loggedIn;
        QTest::newRow("STARTTLS, certificate for the host name")
            << startTls << true << false << true << false << name << QStringLiteral("ok") << loggedIn;
        QTest::newRow("implicit TLS") << implicit << true << false << true << false << ip << QStringLiteral("ok")
                                      << QList<QByteArray>{"CAPA", "USER user", "PASS secret", "STAT"};
        QTest::newRow("STARTTLS, certificate for another host")
            << startTls << true << true << true << false << ip
            << QStringLiteral("Secure connection failed: certificate verification failed: IP address mismatch")
            << stlsOnly;
        QTest::newRow("STARTTLS, host name not in the certificate")
            << startTls << true << true << true << false << name
            << QStringLiteral("Secure connection failed: certificate verification failed: hostname mismatch")
            << stlsOnly;
        QTest::newRow("STARTTLS, untrusted authority")
            << startTls << true << false << false << false << ip
            << QStringLiteral("Secure connection failed: certificate verification failed: unable to get local issuer certificate")
            << stlsOnly;
        // With implicit TLS the handshake comes first, so a failed verification leaves the server
        // with no command at all.
        QTest::newRow("implicit TLS, untrusted authority")
            << implicit << true << false << false << false << ip
            << QStringLiteral("Secure connection failed: certificate verification failed: unable to get local issuer certificate")
            << QList<QByteArray>{};
        // The server has no TLS configured, so it refuses STLS and the client stops before sending
        // credentials.
        QTest::newRow("STLS not offered")
            << startTls << false << false << true << false << ip
            << QStringLiteral("The server refused STARTTLS (TLS not available); no user name or password was sent.")
            << stlsOnly;
        QTest::newRow("plain text injected after STLS")
            << startTls << true << false << true << true << ip
            << QStringLiteral("Unexpected reply from the server: the server sent data before TLS started.") << stlsOnly;
    }

    void tls()
    {
        QFETCH(int, security);
        QFETCH(bool, serverTls);
        QFETCH(bool, wrongHost);
        QFETCH(bool, trustCa);
        QFETCH(bool, inject);
        QFETCH(QString, host);
        QFETCH(QString, result);
        QFETCH(QList<QByteArray>, serverSaw);

        FakePop3Faults faults;
        faults.injectAfterStls = inject;
        FakePop3Server server(FakePop3Server::sampleMessages(2), faults);
        // wrongHost picks the certificate set that names only wrong.example.
        const TestCertificates &certificates = wrongHost ? m_wrong : m_good;
        if (serverTls)
            server.setTls(certificates.certFile, certificates.keyFile, security == int(Pop3Security::ImplicitTls));
        QVERIFY(server.start());
        Pop3ConnectionSettings settings = settingsFor(host, server.port(), Pop3Security(security));
        // Without the test authority the chain fails verification with "unable to get local issuer
        // certificate".
        if (trustCa)
            settings.extraCaFile = certificates.caFile;
        auto client = clientFor(settings);
        const Pop3Result<void> login = client->connectAndLogin();
        QCOMPARE(login.ok() ? QStringLiteral("ok") : login.error().text(), result);
        if (login.ok())
            QCOMPARE(client->messageCount().value(), 2);
        client->close();
        // QTRY_COMPARE waits because the server records commands on its own thread and may still
        // be handling the last one.
        QTRY_COMPARE(server.commands(), serverSaw);
    }

    // OpenSSL's own socket BIO would raise SIGPIPE here and end the program. Qt Network ignores
    // SIGPIPE once it makes a socket (the fake server does), so the test restores the default.
    void writeAfterServerClosedTlsIsAnError()
    {
        FakePop3Faults faults;
        // The server ends the session after the first command, here the NOOP.
        faults.dropAfterCommands = 1;
        FakePop3Server server(FakePop3Server::sampleMessages(1), faults);
        server.setTls(m_good.certFile, m_good.keyFile, true);
        QVERIFY(server.start());
        SocketLineChannel channel;
        Pop3Endpoint endpoint;
        endpoint.host = QStringLiteral("127.0.0.1");
        endpoint.port = server.port();
        endpoint.implicitTls = true;
        endpoint.extraCaFile = m_good.caFile;
        // The channel is opened directly with implicit TLS, below Pop3Client.
        QVERIFY(channel.open(endpoint, 5000, 5000).ok());
        QCOMPARE(channel.readLine(5000, 100).value(), QByteArray("+OK fake POP3 ready"));
        QVERIFY(channel.write("NOOP\r\n", 5000).ok());
        QVERIFY(channel.readLine(5000, 100).ok());
        // Waits until the server has closed its side before writing again.
        QTRY_COMPARE(server.activeSessions(), 0);
        // Restores the default action so that a SIGPIPE would end the test process instead of
        // passing unseen.
        const sighandler_t previous = ::signal(SIGPIPE, SIG_DFL);
        Pop3Result<void> written;
        // The first writes after the peer closed may still succeed because the kernel buffers
        // them; an error shows on a later write, so up to 20 writes are tried 10 ms apart.
        for (int i = 0; i < 20 && written.ok(); ++i) {
            written = channel.write("NOOP\r\n", 5000);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::signal(SIGPIPE, previous);
        QVERIFY(!written.ok());
    }

private:
    // Owns the certificate files read by the TLS slots; it is removed with the test object.
    QTemporaryDir m_folder;
    // Certificate set naming localhost and 127.0.0.1.
    TestCertificates m_good;
    // Certificate set naming only wrong.example.
    TestCertificates m_wrong;
};

QTEST_GUILESS_MAIN(TestSocketLineChannel)
#include "tst_socketlinechannel.moc"
