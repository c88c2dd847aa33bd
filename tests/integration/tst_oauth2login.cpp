/*
 * Tests OAuth2 logins against a fake token service and a private Dovecot whose password database
 * asks that service about each token. initTestCase starts the provider first, because Dovecot's
 * options need its introspection URL, and then installs a browser opener that requests the
 * authorization URL through a QNetworkAccessManager. The tests cover the browser sign-in, the
 * mechanism chosen, renewal with the refresh token, refusal texts, background checks, token
 * command reuse and failures, and the TLS requirement. init resets m_account for each test;
 * signedIn fills it and registers the tokens with the program-wide AccessTokens, and settingsOf
 * points a copy at a fixture together with its CA file.
 */
#include "accounts/accesstokens.h"
#include "accounts/accountpasswords.h"
#include "accounts/pop3hostinfo.h"
#include "oauth/oauth2flow.h"
#include "pop3/pop3client.h"
#include "pop3/socketlinechannel.h"
#include "support/dovecotfixture.h"
#include "support/fakeoauth2provider.h"
#include "support/realparts.h"
#include "watch/backgroundcheck.h"

#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

// Registers Pop3Security with the meta-type system so it can be a QTest data column.
Q_DECLARE_METATYPE(Pop3Security)

namespace {
// The same client id is given to the fake provider and to providerSettings, so the sign-in and the
// provider agree on it.
const QString ClientId = QStringLiteral("korvex-test-client");
} // namespace

// OAuth2 logins against a private Dovecot whose OAuth2 password database asks a local token service
// (FakeOAuth2Provider) about every token; the test plays the browser by following the redirects.
class TestOAuth2Login : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Without a usable Dovecot every test is skipped with the fixture's reason.
        if (const QString reason = DovecotFixture::unavailableReason(); !reason.isEmpty())
            POP3_SKIP_WITHOUT_REAL_PART(qPrintable(reason));
        QVERIFY(m_folder.isValid());
        m_provider = std::make_unique<FakeOAuth2Provider>(ClientId, QStringLiteral("tester"));
        QVERIFY(m_provider->start());
        DovecotFixture::Options options;
        options.messageCount = 5;
        // The shared server offers both mechanisms; rows that need only one start a fixture of
        // their own.
        options.authMechanisms = QStringLiteral("oauthbearer xoauth2");
        options.oauth2IntrospectionUrl = m_provider->url(QStringLiteral("/introspect"));
        QString error;
        QVERIFY2(m_dovecot.start(options, &error), qPrintable(error));
        useHonestBrowser();
        // Bounds how long a refresh may wait on the token service, so a broken refresh fails the
        // test instead of stalling it.
        AccessTokens::program().RefreshTimeoutMs = 5000;
    }

    // Removes the opener installed by useHonestBrowser, whose lambda captures this test object.
    void cleanupTestCase() { OAuth2SignIn::setBrowserOpener({}); }

    // Each test starts from a default account, so login method, token command or tokens from one
    // test do not carry into the next.
    void init() { m_account = {}; }

    // The browser sign-in: PKCE and the state pass the provider's checks, the code becomes tokens,
    // and the access token logs in with OAUTHBEARER without a refresh.
    void signInThenLogin()
    {
        OAuth2SignIn signIn(providerSettings());
        QSignalSpy succeeded(&signIn, &OAuth2SignIn::succeeded);
        QSignalSpy failed(&signIn, &OAuth2SignIn::failed);
        signIn.start(QStringLiteral("tester"));
        // Waits for either outcome; the provider's own error list becomes the message, so a
        // refusal shows the provider's reason.
        QTRY_VERIFY2_WITH_TIMEOUT(!succeeded.isEmpty() || !failed.isEmpty(),
                                  qPrintable(m_provider->errors().join(u'\n')), 15000);
        QVERIFY2(failed.isEmpty(), qPrintable(failed.value(0).value(0).toString() + m_provider->errors().join(u'\n')));
        QCOMPARE(m_browserOpened.size(), 1);
        // The URL handed to the browser: its query must ask for an S256 code challenge and
        // redirect to a listener on the loopback host.
        const QUrlQuery asked(m_browserOpened.first());
        QCOMPARE(asked.queryItemValue(QStringLiteral("code_challenge_method")), QStringLiteral("S256"));
        QVERIFY(QUrl(asked.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded)).host()
                == QStringLiteral("127.0.0.1"));
        const OAuth2Tokens tokens = succeeded.first().first().value<OAuth2Tokens>();
        QVERIFY(!tokens.accessToken.isEmpty());
        QVERIFY(!tokens.refreshToken.isEmpty());
        QVERIFY(tokens.expiresAt > QDateTime::currentDateTimeUtc());
        // Exactly one code exchange took place at the provider.
        QCOMPARE(m_provider->signIns(), 1);

        // The login must use the stored access token as it is, so the refresh count must not
        // change.
        signedIn(tokens);
        const int refreshesBefore = m_provider->refreshes();
        Pop3Client client(socketChannelFactory());
        client.setSettings(settingsOf(m_account));
        const Pop3Result<void> login = client.connectAndLogin();
        QVERIFY2(login, qPrintable(login.error().text() + u'\n' + m_dovecot.log()));
        QCOMPARE(client.loginMethod(), QByteArray("OAUTHBEARER"));
        QCOMPARE(*client.messageCount(), 5);
        QCOMPARE(m_provider->refreshes(), refreshesBefore);
    }

    // A state of another sign-in is refused, whatever code it carries.
    void signInRefusesAnotherState()
    {
        // A browser that swaps the state parameter for "forged" before following the URL; unlike
        // the honest one, it does not record the URL.
        OAuth2SignIn::setBrowserOpener([this](const QUrl &url) {
            QUrl forged(url);
            QUrlQuery query(url);
            query.removeQueryItem(QStringLiteral("state"));
            query.addQueryItem(QStringLiteral("state"), QStringLiteral("forged"));
            forged.setQuery(query);
            QNetworkReply *reply = m_browser.get(QNetworkRequest(forged));
            connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
            return true;
        });
        OAuth2SignIn signIn(providerSettings());
        QSignalSpy succeeded(&signIn, &OAuth2SignIn::succeeded);
        QSignalSpy failed(&signIn, &OAuth2SignIn::failed);
        const int signInsBefore = m_provider->signIns();
        signIn.start();
        QTRY_VERIFY_WITH_TIMEOUT(!failed.isEmpty(), 15000);
        QCOMPARE(failed.first().first().toString(),
                 QStringLiteral("the browser's answer does not belong to this sign-in (its state differs)."));
        QVERIFY(succeeded.isEmpty());
        // The provider's sign-in count is unchanged: the refused answer led to no code exchange.
        QCOMPARE(m_provider->signIns(), signInsBefore);
        useHonestBrowser();
    }

    // OAUTHBEARER where the server offers it, XOAUTH2 where it offers that alone; over SSL/TLS and
    // STARTTLS; the token from a token command.
    void mechanisms_data()
    {
        // An empty mechanisms value means the shared server, which offers both; any other value
        // starts a server offering just that mechanism.
        QTest::addColumn<QString>("mechanisms");
        QTest::addColumn<Pop3Security>("security");
        QTest::addColumn<QByteArray>("method");
        QTest::newRow("OAUTHBEARER over SSL/TLS")
            << QString() << Pop3Security::ImplicitTls << QByteArray("OAUTHBEARER");
        QTest::newRow("OAUTHBEARER after STARTTLS")
            << QString() << Pop3Security::StartTls << QByteArray("OAUTHBEARER");
        QTest::newRow("XOAUTH2 where the server offers it alone")
            << QStringLiteral("xoauth2") << Pop3Security::ImplicitTls << QByteArray("XOAUTH2");
    }

    void mechanisms()
    {
        QFETCH(QString, mechanisms);
        QFETCH(Pop3Security, security);
        QFETCH(QByteArray, method);

        // Declared unstarted so that it lives through the test; server points at it only when this
        // row needs its own mechanisms.
        DovecotFixture own;
        DovecotFixture *server = &m_dovecot;
        if (!mechanisms.isEmpty()) {
            DovecotFixture::Options options;
            options.messageCount = 5;
            options.authMechanisms = mechanisms;
            options.oauth2IntrospectionUrl = m_provider->url(QStringLiteral("/introspect"));
            QString error;
            QVERIFY2(own.start(options, &error), qPrintable(error));
            server = &own;
        }
        m_account.LoginMethod = Pop3LoginMethod::OAuth2Command;
        // The script prints a token issued directly by the provider; printf with %s writes it
        // literally, inside single quotes in the shell.
        m_account.TokenCommand = tokenScript(QStringLiteral("printf '%s\\n' '%1'").arg(m_provider->issueTokens().accessToken));
        Pop3Client client(socketChannelFactory());
        client.setSettings(settingsOf(m_account, security, server));
        const Pop3Result<void> login = client.connectAndLogin();
        QVERIFY2(login, qPrintable(login.error().text() + u'\n' + server->log()));
        QCOMPARE(client.loginMethod(), method);
        QCOMPARE(*client.messageCount(), 5);
        // Dovecot logs the mechanism it used, which must be the one the client reports.
        QVERIFY(server->log().contains(QStringLiteral("method=") + QString::fromLatin1(method)));
    }

    // An access token the server refuses as expired before its time is renewed with the refresh
    // token and tried again; one about to expire is renewed before the login.
    void expiredTokenRenewed_data()
    {
        QTest::addColumn<bool>("expiredAtServer");
        QTest::addColumn<int>("secondsLeft");
        // A token with an hour left locally but expired at the provider, so only the server's
        // refusal triggers the renewal.
        QTest::newRow("refused by the server as expired") << true << 3600;
        // Thirty seconds left, so the token counts as about to expire and the client renews it
        // before logging in.
        QTest::newRow("about to expire") << false << 30;
    }

    void expiredTokenRenewed()
    {
        QFETCH(bool, expiredAtServer);
        QFETCH(int, secondsLeft);

        const FakeOAuth2Provider::Issued issued = m_provider->issueTokens();
        // The expiry given here is the one the client judges by; in both rows exactly one refresh
        // is expected.
        signedIn({issued.accessToken, issued.refreshToken, QDateTime::currentDateTimeUtc().addSecs(secondsLeft)});
        if (expiredAtServer)
            m_provider->expireAccessTokens();
        const int refreshesBefore = m_provider->refreshes();
        Pop3Client client(socketChannelFactory());
        client.setSettings(settingsOf(m_account));
        const Pop3Result<void> login = client.connectAndLogin();
        QVERIFY2(login, qPrintable(login.error().text() + u'\n' + m_dovecot.log() + m_provider->errors().join(u'\n')));
        QCOMPARE(m_provider->refreshes(), refreshesBefore + 1);
        // The renewed token serves the next login without another refresh.
        Pop3Client second(socketChannelFactory());
        second.setSettings(settingsOf(m_account));
        QVERIFY(second.connectAndLogin());
        QCOMPARE(m_provider->refreshes(), refreshesBefore + 1);
    }

    // Dovecot's refusal of an expired token (its JSON challenge, answered with the dummy response)
    // is shown in words, and the session ends in step, with the server's final "-ERR".
    void refusedTokenExplained_data()
    {
        QTest::addColumn<QString>("mechanisms");
        QTest::newRow("OAUTHBEARER") << QString();
        QTest::newRow("XOAUTH2") << QStringLiteral("xoauth2");
    }

    void refusedTokenExplained()
    {
        QFETCH(QString, mechanisms);
        DovecotFixture own;
        DovecotFixture *server = &m_dovecot;
        if (!mechanisms.isEmpty()) {
            DovecotFixture::Options options;
            options.messageCount = 1;
            options.authMechanisms = mechanisms;
            options.oauth2IntrospectionUrl = m_provider->url(QStringLiteral("/introspect"));
            QString error;
            QVERIFY2(own.start(options, &error), qPrintable(error));
            server = &own;
        }
        const QString expired = m_provider->issueTokens().accessToken;
        m_provider->expireAccessTokens();
        // Settings come straight from the fixture, not from an account, so there is no refresh
        // token or command to renew with; the expired token is passed as the password.
        Pop3ConnectionSettings settings = server->settings(Pop3Security::ImplicitTls);
        settings.loginMethod = Pop3LoginMethod::OAuth2Command;
        settings.password = expired; // no token source: nothing to renew
        Pop3Client client(socketChannelFactory());
        client.setSettings(settings);
        const Pop3Result<void> login = client.connectAndLogin();
        QVERIFY(!login);
        // Only the prefix is compared, because the server's own words follow it.
        QVERIFY2(login.error().text().startsWith(QStringLiteral(
                     "Login failed: the server refused the access token (invalid_token): it has expired or was "
                     "revoked (server: ")),
                 qPrintable(login.error().text()));
    }

    // A revoked refresh token: no login, and the user is asked to sign in again.
    void revokedRefreshTokenAsksForSignIn()
    {
        const FakeOAuth2Provider::Issued issued = m_provider->issueTokens();
        signedIn({issued.accessToken, issued.refreshToken, QDateTime::currentDateTimeUtc().addSecs(3600)});
        // The access token is refused at the server and the refresh token is refused by the token
        // service, so the login cannot recover.
        m_provider->expireAccessTokens();
        m_provider->revokeRefreshTokens();
        Pop3Client client(socketChannelFactory());
        client.setSettings(settingsOf(m_account));
        const Pop3Result<void> login = client.connectAndLogin();
        QVERIFY(!login);
        QCOMPARE(login.error().code, Pop3ErrorCode::SignInNeeded);
        QCOMPARE(login.error().text(), QStringLiteral("Sign-in needed: the token service refused the stored sign-in "
                                                      "(invalid_grant); sign in again from the account dialog."));
        // The failed renewal must also leave the client disconnected.
        QVERIFY(!client.isConnected());
    }

    // A background check renews an expired token without the user, and never opens a browser: when
    // the renewal is refused, its report (the tray's text) says that a sign-in is needed.
    void backgroundCheck_data()
    {
        QTest::addColumn<bool>("revoked");
        QTest::addColumn<QString>("error");
        // The expected report error for each row; an empty one means the check must report
        // success.
        QTest::newRow("expired token renewed") << false << QString();
        QTest::newRow("refresh token revoked") << true
            << QStringLiteral("Connection to '127.0.0.1' failed: Sign-in needed: the token service refused the stored "
                              "sign-in (invalid_grant); sign in again from the account dialog.");
    }

    void backgroundCheck()
    {
        QFETCH(bool, revoked);
        QFETCH(QString, error);
        const FakeOAuth2Provider::Issued issued = m_provider->issueTokens();
        signedIn({issued.accessToken, issued.refreshToken, QDateTime::currentDateTimeUtc().addSecs(3600)});
        m_provider->expireAccessTokens();
        if (revoked)
            m_provider->revokeRefreshTokens();
        // The browser count before the check; it must be the same afterwards, so the background
        // check opened no browser.
        const qsizetype browserOpenings = m_browserOpened.size();
        QTemporaryDir cache;
        // The check gets its own temporary cache folder for this row.
        BackgroundCheck check(socketChannelFactory(), cache.path());
        const AccountCheckReport report = check.run(QStringLiteral("Cloud"), settingsOf(m_account));
        // The log's last 3000 characters are shown on failure, to keep the message short.
        QVERIFY2(report.error == error, qPrintable(report.error + u'\n' + m_dovecot.log().right(3000)));
        QCOMPARE(report.ok, error.isEmpty());
        QCOMPARE(m_browserOpened.size(), browserOpenings);
    }

    // A token command's token serves the logins that follow (the sessions of one check) while it is
    // fresh; a login that the server refuses as expired runs the command once more.
    void tokenCommandTokenReused_data()
    {
        QTest::addColumn<int>("reuseSeconds");
        QTest::addColumn<bool>("expiredAfterFirst");
        // The number of command runs after three logins: a fresh token is reused, a server refusal
        // causes one more run, and a reuse window of zero runs the command for every login.
        QTest::addColumn<int>("runs"); // after three logins
        QTest::newRow("a fresh token serves every login") << 300 << false << 1;
        QTest::newRow("a refused token runs the command once more") << 300 << true << 2;
        QTest::newRow("an older token is not reused") << 0 << false << 3;
    }

    void tokenCommandTokenReused()
    {
        QFETCH(int, reuseSeconds);
        QFETCH(bool, expiredAfterFirst);
        QFETCH(int, runs);
        // m_scripts only grows, and tokenScript below raises it once per row, so each row gets its
        // own token and run files.
        const QString tokenFile = m_folder.filePath(QStringLiteral("token-%1").arg(m_scripts));
        const QString runsFile = m_folder.filePath(QStringLiteral("runs-%1").arg(m_scripts));
        // Writes the token the script prints; it returns false if the file cannot be opened or
        // written.
        const auto hand = [&](const QString &token) {
            QFile file(tokenFile);
            return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(token.toUtf8() + '\n') > 0;
        };
        QVERIFY(hand(m_provider->issueTokens().accessToken));
        m_account.LoginMethod = Pop3LoginMethod::OAuth2Command;
        // Each run appends one line to the runs file before printing the token, so the line count
        // equals the number of runs.
        m_account.TokenCommand = tokenScript(QStringLiteral("echo run >> '%1'; cat '%2'").arg(runsFile, tokenFile));
        // A program-wide setting; it is set back to 300 once the logins are done.
        AccessTokens::program().TokenCommandReuseSeconds = reuseSeconds;
        for (int login = 0; login < 3; ++login) {
            Pop3Client client(socketChannelFactory());
            client.setSettings(settingsOf(m_account));
            const Pop3Result<void> loggedIn = client.connectAndLogin();
            QVERIFY2(loggedIn, qPrintable(loggedIn.error().text() + u'\n' + m_dovecot.log().right(2000)));
            // After the first login the held token is expired and a new one is handed out, so the
            // second login is refused, runs the command again and picks up the new token.
            if (login == 0 && expiredAfterFirst) {
                m_provider->expireAccessTokens();
                QVERIFY(hand(m_provider->issueTokens().accessToken));
            }
        }
        AccessTokens::program().TokenCommandReuseSeconds = 300;
        QFile ran(runsFile);
        QVERIFY(ran.open(QIODevice::ReadOnly));
        // Counting newlines counts the command runs.
        QCOMPARE(ran.readAll().count('\n'), runs);
    }

    // A token command that fails or hangs: no login is tried, and the user reads why.
    void tokenCommandFails_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("error");
        // The helper's stderr line must be quoted in the error after its exit status.
        QTest::newRow("fails") << QStringLiteral("echo 'helper: account locked' >&2; exit 2")
                               << QStringLiteral("ended with exit status 2. It said: helper: account locked");
        // exec makes sleep take the shell's place, so the timeout stops the sleeping process
        // itself.
        QTest::newRow("hangs") << QStringLiteral("exec sleep 30")
                               << QStringLiteral("did not finish within 0.5 seconds.");
    }

    void tokenCommandFails()
    {
        QFETCH(QString, script);
        QFETCH(QString, error);
        // 500 ms, which appears as "0.5 seconds" in the hang row; it is set back to 30000 after
        // the login.
        AccessTokens::program().TokenCommandTimeoutMs = 500;
        m_account.LoginMethod = Pop3LoginMethod::OAuth2Command;
        m_account.TokenCommand = tokenScript(script);
        Pop3Client client(socketChannelFactory());
        client.setSettings(settingsOf(m_account));
        QElapsedTimer clock;
        clock.start();
        const Pop3Result<void> login = client.connectAndLogin();
        AccessTokens::program().TokenCommandTimeoutMs = 30000;
        QVERIFY(!login);
        QCOMPARE(login.error().code, Pop3ErrorCode::AccessTokenFailed);
        QVERIFY2(login.error().text().endsWith(error), qPrintable(login.error().text()));
        // Ending within 5 s shows that the hang was cut by the timeout, not by waiting 30 s for
        // the sleep.
        QVERIFY(clock.elapsed() < 5000);
    }

    // Without TLS the token is never asked for and nothing is sent.
    void refusedWithoutTls()
    {
        m_account.LoginMethod = Pop3LoginMethod::OAuth2Command;
        // The script creates a marker file; its absence afterwards proves that the command never
        // ran.
        m_account.TokenCommand = tokenScript(QStringLiteral("touch '%1'; echo token")
                                                 .arg(m_folder.filePath(QStringLiteral("command-ran"))));
        Pop3Client client(socketChannelFactory());
        // Security None sends the client to the fixture's plain port.
        client.setSettings(settingsOf(m_account, Pop3Security::None));
        const Pop3Result<void> login = client.connectAndLogin();
        QVERIFY(!login);
        QCOMPARE(login.error().text(), QStringLiteral("Login failed: OAuth2 logins go only over TLS: choose the "
                                                      "security SSL/TLS or STARTTLS for this account."));
        QVERIFY(!QFile::exists(m_folder.filePath(QStringLiteral("command-ran"))));
    }

private:
    // The browser: follows the authorization page's redirect back to the program's listener.
    void useHonestBrowser()
    {
        // Records each URL and requests it; the provider's answer leads back to the program's
        // listener, and each reply deletes itself when finished.
        OAuth2SignIn::setBrowserOpener([this](const QUrl &url) {
            m_browserOpened << url;
            QNetworkReply *reply = m_browser.get(QNetworkRequest(url));
            connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
            return true;
        });
    }

    OAuth2Settings providerSettings() const
    {
        // Authorization and token URLs from the provider, the "mail" scope and the shared client
        // id; the last field is left empty.
        return {m_provider->url(QStringLiteral("/authorize")), m_provider->url(QStringLiteral("/token")),
                QStringLiteral("mail"), ClientId, {}};
    }

    // The account signed in with these tokens, as the dialog leaves it: the refresh token as its
    // password, the access token with the program's tokens.
    void signedIn(const OAuth2Tokens &tokens)
    {
        // The account as the dialog leaves it: browser login with the provider's URLs, scope and
        // client id.
        m_account.LoginMethod = Pop3LoginMethod::OAuth2Browser;
        const OAuth2Settings settings = providerSettings();
        m_account.OAuth2AuthorizationUrl = settings.authorizationUrl.toString();
        m_account.OAuth2TokenUrl = settings.tokenUrl.toString();
        m_account.OAuth2Scope = settings.scope;
        m_account.OAuth2ClientId = settings.clientId;
        // The refresh token is stored both as the saved password and as the session password.
        m_account.Password = m_account.SessionPassword = tokens.refreshToken;
        // The server is filled in before the key is made below, so the key matches the one the
        // client derives from settingsOf's copy of the same account.
        fillServer(m_account, Pop3Security::ImplicitTls, &m_dovecot);
        AccessTokens::program().signedIn(AccountPasswordKey(m_account), tokens);
    }

    void fillServer(TPOP3HostInfo &account, Pop3Security security, const DovecotFixture *server)
    {
        account.HostName = server->host();
        // Only ImplicitTls uses the TLS port; StartTls and None both use the plain port.
        account.HostPort = security == Pop3Security::ImplicitTls ? server->tlsPort() : server->plainPort();
        account.UserName = server->user();
        account.Security = security;
    }

    // Takes the account by value, so m_account is not changed; with no server given, the shared
    // fixture is used.
    Pop3ConnectionSettings settingsOf(TPOP3HostInfo account, Pop3Security security = Pop3Security::ImplicitTls,
                                      const DovecotFixture *server = nullptr)
    {
        server = server ? server : &m_dovecot;
        fillServer(account, security, server);
        Pop3ConnectionSettings settings = ConnectionSettings(account);
        // The fixture's CA file is handed to the client so it can check the fixture's certificate.
        settings.extraCaFile = server->caFile();
        settings.readTimeoutMs = 10000;
        return settings;
    }

    // A token command: a script in the test's folder, its path quoted as the account keeps it.
    QString tokenScript(const QString &body)
    {
        // The counter keeps script names unique; the space in the name is why the returned command
        // quotes the path.
        const QString path = m_folder.filePath(QStringLiteral("token helper %1").arg(++m_scripts));
        QFile file(path);
        // On failure the command is empty, and the test then fails at its login.
        if (!file.open(QIODevice::WriteOnly))
            return {};
        file.write("#!/bin/sh\n" + body.toUtf8() + '\n');
        file.close();
        // Owner read, write and execute, so the shell can run the script.
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return QStringLiteral("\"%1\"").arg(path);
    }

    // Holds the scripts and token files of all tests and is removed with the test object.
    QTemporaryDir m_folder;
    // Created in initTestCase, once the skip check has passed.
    std::unique_ptr<FakeOAuth2Provider> m_provider;
    DovecotFixture m_dovecot;
    QNetworkAccessManager m_browser;
    QList<QUrl> m_browserOpened;
    TPOP3HostInfo m_account;
    // Number of scripts written so far; it gives each script and file a unique name.
    int m_scripts = 0;
};

// No QApplication is needed: the tests use only network and core classes.
QTEST_GUILESS_MAIN(TestOAuth2Login)
#include "tst_oauth2login.moc"
