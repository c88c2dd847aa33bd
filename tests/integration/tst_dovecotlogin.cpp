/*
 * Checks the POP3 client's login method choice against a real Dovecot server that a fixture starts
 * fresh for each test row, with the mechanisms, security and password handling the row asks for.
 * After each login the test compares the method the client reports with what Dovecot wrote to its
 * log, polling the log because it is written asynchronously. For rows that expect USER and PASS, a
 * one-session loopback proxy on its own thread sits between client and server. The proxy removes
 * the server's "SASL" lines, so the client sees no mechanism offered.
 */
#include "pop3/pop3client.h"
#include "pop3/socketlinechannel.h"
#include "support/dovecotfixture.h"
#include "support/realparts.h"

#include <QRegularExpression>
#include <QtTest>

// These declarations let QTest columns and QFETCH hold the two enum types directly, as
// hashedPassword_data does.
Q_DECLARE_METATYPE(Pop3Security)
Q_DECLARE_METATYPE(Pop3LoginMethod)

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace {
// Passes one session between the client and Dovecot on 127.0.0.1, dropping the "SASL" line from
// what the server sends, so that the server offers no SASL mechanism at all.
class SaslHidingProxy
{
public:
    // Shutting down the listener makes a blocked accept in serve return with an error, so the join
    // cannot hang. The descriptor is closed only after the join, so the thread never uses a closed
    // descriptor. If start was never called, nothing here runs.
    ~SaslHidingProxy()
    {
        if (m_listener >= 0)
            ::shutdown(m_listener, SHUT_RDWR);
        if (m_thread.joinable())
            m_thread.join();
        if (m_listener >= 0)
            ::close(m_listener);
    }

    // Listens on a free loopback port and returns it (0 on failure).
    quint16 start(quint16 serverPort)
    {
        // If socket fails it returns -1, so bind fails too and start returns 0.
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port stays 0, so the kernel picks a free one, which getsockname reads back below.
        socklen_t length = sizeof address;
        if (::bind(m_listener, reinterpret_cast<sockaddr *>(&address), length) != 0 || ::listen(m_listener, 1) != 0
            || ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            return 0;
        // The thread starts only after listen, so a client connecting before accept runs waits in
        // the backlog of one.
        m_thread = std::thread([this, serverPort] { serve(serverPort); });
        return ntohs(address.sin_port);
    }

private:
    void serve(quint16 serverPort)
    {
        // Only a single connection is served. An accept made to fail by the destructor's shutdown
        // ends the thread here.
        const int client = ::accept(m_listener, nullptr, nullptr);
        if (client < 0)
            return;
        const int server = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(serverPort);
        // If Dovecot cannot be reached, both sockets are closed and the client sees the connection
        // end.
        if (::connect(server, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) {
            QByteArray fromServer;
            // Both ends are watched. Ten seconds without traffic on either, or a poll error, ends
            // the relay.
            pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            char buffer[4096];
            while (::poll(fds, 2, 10000) > 0) {
                // Only one side is read per wake-up, the client when both are ready. The other
                // side stays readable and is served on the next poll.
                const bool clientSide = fds[0].revents != 0;
                const ssize_t n = ::read(clientSide ? client : server, buffer, sizeof buffer);
                // A read of 0 or an error on either side ends the whole session.
                if (n <= 0)
                    break;
                // Client bytes go to the server unchanged, without being split into lines.
                if (clientSide) {
                    (void)::write(server, buffer, size_t(n));
                    continue;
                }
                // Server bytes are collected and forwarded only as whole lines, so a line split
                // across reads is judged once complete. For example, "+OK\r\nSAS" forwards
                // "+OK\r\n" and keeps "SAS"; a following "L PLAIN\r\n" completes "SASL PLAIN\r\n",
                // which is dropped.
                fromServer.append(buffer, n);
                qsizetype end;
                while ((end = fromServer.indexOf('\n')) >= 0) {
                    const QByteArray line = fromServer.left(end + 1);
                    fromServer.remove(0, end + 1);
                    // Any line starting with "SASL" is dropped, wherever it comes, which removes
                    // the mechanism list from the CAPA reply.
                    if (!line.startsWith("SASL"))
                        (void)::write(client, line.constData(), size_t(line.size()));
                }
            }
        }
        ::close(server);
        ::close(client);
    }

    // -1 marks that no socket was made, which the destructor checks.
    int m_listener = -1;
    std::thread m_thread;
};
} // namespace

// The login methods against a real server: Dovecot announces the mechanisms it is configured with and
// logs the one each login used ("method=", USER and PASS showing as PLAIN).
class TestDovecotLogin : public QObject
{
    Q_OBJECT

private slots:
    // When Dovecot cannot be run here, the whole test case is skipped with the fixture's reason.
    void initTestCase()
    {
        const QString reason = DovecotFixture::unavailableReason();
        if (!reason.isEmpty())
            POP3_SKIP_WITHOUT_REAL_PART(qPrintable(reason));
    }

    void strongestMethod_data()
    {
        QTest::addColumn<QString>("mechanisms");
        // Security is kept as an int in this table and cast back to Pop3Security when fetched.
        QTest::addColumn<int>("security");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("logged");
        const int none = int(Pop3Security::None);
        // mechanisms configures Dovecot, method is what the client must report choosing, and
        // logged is the name Dovecot writes after "method=".
        QTest::newRow("SCRAM-SHA-256 among all") << QStringLiteral("plain login cram-md5 scram-sha-256") << none
                                                 << QByteArray("SCRAM-SHA-256") << QStringLiteral("SCRAM-SHA-256");
        QTest::newRow("SCRAM-SHA-256 over STARTTLS")
            << QStringLiteral("plain login cram-md5 scram-sha-256") << int(Pop3Security::StartTls)
            << QByteArray("SCRAM-SHA-256") << QStringLiteral("SCRAM-SHA-256");
        QTest::newRow("CRAM-MD5 where SCRAM is off") << QStringLiteral("plain login cram-md5") << none
                                                     << QByteArray("CRAM-MD5") << QStringLiteral("CRAM-MD5");
        QTest::newRow("APOP before PLAIN when the greeting has a time stamp")
            << QStringLiteral("plain apop") << none << QByteArray("APOP") << QStringLiteral("APOP");
        // Dovecot runs USER and PASS through its PLAIN mechanism, which it then always announces; the
        // proxy takes the SASL line out of its CAPA reply.
        QTest::newRow("USER and PASS where nothing else is offered")
            << QStringLiteral("plain") << none << QByteArray("USER") << QStringLiteral("PLAIN");
    }

    void strongestMethod()
    {
        QFETCH(QString, mechanisms);
        QFETCH(int, security);
        QFETCH(QByteArray, method);
        QFETCH(QString, logged);

        DovecotFixture dovecot;
        DovecotFixture::Options options;
        options.messageCount = 3;
        options.authMechanisms = mechanisms;
        QString error;
        QVERIFY2(dovecot.start(options, &error), qPrintable(error));
        // settings points at the fixture's server; only the port may be redirected below.
        Pop3ConnectionSettings settings = dovecot.settings(Pop3Security(security));
        SaslHidingProxy proxy;
        // The proxy is started only for the USER row; otherwise it holds no socket and its
        // destructor does nothing.
        if (method == "USER")
            settings.port = proxy.start(settings.port);
        // A port of 0 means the proxy could not listen.
        QVERIFY(settings.port != 0);
        Pop3Client client(socketChannelFactory());
        client.setSettings(settings);
        const Pop3Result<void> login = client.connectAndLogin();
        // The error text is read only when login failed, and the server log is appended to help
        // diagnose the failure.
        QVERIFY2(login, qPrintable(login ? QString() : login.error().text() + u'\n' + dovecot.log()));
        QCOMPARE(client.loginMethod(), method);
        const Pop3Result<qint32> count = client.messageCount();
        QVERIFY(count);
        QCOMPARE(*count, 3);
        QVERIFY(client.disconnect());
        // The trailing comma anchors the method name, so "PLAIN" cannot match a longer name.
        QTRY_VERIFY2(dovecot.log().contains(QStringLiteral("Login: user=<tester>, method=%1,").arg(logged)),
                     qPrintable(dovecot.log()));
    }

    // Dovecot with apop enabled stamps every greeting, but with the password kept hashed it cannot
    // check APOP. Automatic without TLS then logs in with USER and PASS after the refused APOP; an
    // explicit APOP stays refused; inside TLS Automatic never tries APOP.
    void hashedPassword_data()
    {
        // These columns use the enum types directly, which needs the metatype declarations at the
        // top.
        QTest::addColumn<Pop3Security>("security");
        QTest::addColumn<Pop3LoginMethod>("requested");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<bool>("apopTried");
        QTest::addColumn<bool>("loggedIn");
        QTest::newRow("Automatic: APOP, then USER and PASS")
            << Pop3Security::None << Pop3LoginMethod::Automatic << QByteArray("USER") << true << true;
        QTest::newRow("explicit APOP is not replaced")
            << Pop3Security::None << Pop3LoginMethod::Apop << QByteArray("APOP") << true << false;
        QTest::newRow("Automatic over STARTTLS: PLAIN at once")
            << Pop3Security::StartTls << Pop3LoginMethod::Automatic << QByteArray("PLAIN") << false << true;
    }

    void hashedPassword()
    {
        QFETCH(Pop3Security, security);
        QFETCH(Pop3LoginMethod, requested);
        QFETCH(QByteArray, method);
        QFETCH(bool, apopTried);
        QFETCH(bool, loggedIn);

        DovecotFixture dovecot;
        DovecotFixture::Options options;
        options.messageCount = 2;
        options.authMechanisms = QStringLiteral("plain login apop");
        // With the password stored hashed, Dovecot still stamps the greeting for APOP but cannot
        // verify it.
        options.hashedPassword = true;
        // logLoginAttempts makes Dovecot log each AUTH line, which the checks at the end search.
        options.logLoginAttempts = true;
        QString error;
        QVERIFY2(dovecot.start(options, &error), qPrintable(error));
        Pop3ConnectionSettings settings = dovecot.settings(security);
        settings.loginMethod = requested;
        Pop3Client client(socketChannelFactory());
        client.setSettings(settings);
        const Pop3Result<void> login = client.connectAndLogin();
        // loginMethod is compared even when login failed: it reports the method last tried.
        QCOMPARE(client.loginMethod(), method);
        const QString loggedInLine = QStringLiteral("Login: user=<tester>, method=PLAIN,");
        if (loggedIn) {
            QVERIFY2(login, qPrintable(login ? QString() : login.error().text() + u'\n' + dovecot.log()));
            const Pop3Result<qint32> count = client.messageCount();
            QVERIFY(count);
            QCOMPARE(*count, 2);
            QVERIFY(client.disconnect());
            QTRY_VERIFY2(dovecot.log().contains(loggedInLine), qPrintable(dovecot.log()));
        } else {
            QVERIFY(!login);
            // The server's refusal must reach the user verbatim after the client's prefix.
            QCOMPARE(login.error().text(), QStringLiteral("Login failed: [AUTH] Authentication failed."));
            QTRY_VERIFY2(dovecot.log().contains(QStringLiteral("auth failed, 1 attempts")), qPrintable(dovecot.log()));
        }
        // Each attempt is logged as "client in: AUTH<tab>n<tab>MECHANISM<tab>..." (USER and PASS as PLAIN).
        const QString log = dovecot.log();
        // A missing entry gives -1, so these positions double as presence flags.
        const qsizetype apopAt = log.indexOf(QStringLiteral("\tAPOP\t"));
        const qsizetype plainAt = log.indexOf(QStringLiteral("\tPLAIN\t"));
        QVERIFY2((apopAt >= 0) == apopTried, qPrintable(log));
        QVERIFY2((plainAt >= 0) == loggedIn, qPrintable(log));
        QVERIFY2(log.contains(loggedInLine) == loggedIn, qPrintable(log));
        // The order must be APOP refused, then PLAIN tried, then the success line.
        if (apopTried && loggedIn)
            QVERIFY2(apopAt < plainAt && plainAt < log.indexOf(loggedInLine), qPrintable(log));
    }

    // A wrong password ends in one clear error after one attempt: no weaker method, no second try.
    void wrongPasswordFailsOnce_data()
    {
        QTest::addColumn<QString>("mechanisms");
        QTest::addColumn<QByteArray>("method");
        QTest::newRow("SCRAM-SHA-256") << QStringLiteral("plain login cram-md5 scram-sha-256")
                                       << QByteArray("SCRAM-SHA-256");
        QTest::newRow("USER and PASS") << QStringLiteral("plain") << QByteArray("USER");
    }

    void wrongPasswordFailsOnce()
    {
        QFETCH(QString, mechanisms);
        QFETCH(QByteArray, method);

        DovecotFixture dovecot;
        DovecotFixture::Options options;
        options.messageCount = 1;
        options.authMechanisms = mechanisms;
        QString error;
        QVERIFY2(dovecot.start(options, &error), qPrintable(error));
        Pop3ConnectionSettings settings = dovecot.settings();
        // A wrong password makes every method fail on the first try.
        settings.password = QStringLiteral("not the password");
        SaslHidingProxy proxy;
        if (method == "USER")
            settings.port = proxy.start(settings.port);
        QVERIFY(settings.port != 0);
        Pop3Client client(socketChannelFactory());
        client.setSettings(settings);
        const Pop3Result<void> login = client.connectAndLogin();
        QVERIFY(!login);
        // The failure must be classed as a login failure, not a connection or protocol error.
        QCOMPARE(login.error().code, Pop3ErrorCode::LoginFailed);
        QVERIFY2(login.error().text().startsWith(QStringLiteral("Login failed: ")), qPrintable(login.error().text()));
        QCOMPARE(client.loginMethod(), method);
        // After the failed login the client has disconnected.
        QVERIFY(!client.isConnected());
        // The client has returned, so a second attempt would be in the log with the first.
        QTRY_VERIFY2(dovecot.log().contains(QStringLiteral("auth failed")), qPrintable(dovecot.log()));
        const QString log = dovecot.log();
        // Both counts must be 1: one failed attempt reported, and no further failure line from a
        // retry.
        QCOMPARE(log.count(QRegularExpression(QStringLiteral("auth failed, 1 attempts"))), 1);
        QCOMPARE(log.count(QStringLiteral("auth failed")), 1);
    }
};

// The test needs no GUI, so it uses a core application with no window system.
QTEST_GUILESS_MAIN(TestDovecotLogin)
#include "tst_dovecotlogin.moc"
