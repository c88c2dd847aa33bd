#pragma once

#include "oauth/oauth2flow.h"
#include "pop3/pop3result.h"

#include <QHash>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

struct TPOP3HostInfo;

// The OAuth2 access tokens of the program's accounts, in memory only: for an account that signs in
// in the browser, the last access token with its expiry, renewed with the refresh token (which the
// keyring keeps as the account's password, under AccountPasswordKey) a minute before it expires or
// after the server refused it; for an account with a token command, the token it printed last,
// reused for TokenCommandReuseSeconds (so the sessions of one check run the command once) unless a
// login refused it, which runs the command again. Tokens are never logged nor written anywhere.
// Nothing here opens a browser: without a usable refresh token the answer is SignInNeeded.
//
// Threads: thread-safe. source() gives the function that Pop3ConnectionSettings::accessToken calls
// on the thread that logs in; a refresh or a token command blocks that thread (a worker, a
// background check, the window's helper thread), never the GUI thread. One refresh at a time runs
// per program, and one token command at a time per account.
class AccessTokens
{
public:
    static AccessTokens &program();

    // The token source of account, taken as it is now (its refresh token is its SessionPassword).
    std::function<Pop3Result<QString>(bool renew)> source(const TPOP3HostInfo &account);

    // After a sign-in: the tokens for the account with this keyring key.
    void signedIn(const QString &key, const OAuth2Tokens &tokens);
    // Forgets the access tokens of the key (a new sign-in, a removed account).
    void forget(const QString &key);

    // Told (on the refreshing thread) when the token service gave a new refresh token, to be stored.
    void setRefreshTokenChanged(std::function<void(const QString &key, const QString &refreshToken)> changed);

    // Time-outs; tests shorten them.
    int TokenCommandTimeoutMs = 30000;
    int RefreshTimeoutMs = 30000;
    // How long before its expiry an access token is renewed.
    int RenewAheadSeconds = 60;
    // How long a token command's token serves further logins of its account.
    int TokenCommandReuseSeconds = 300;

private:
    struct Cached
    {
        QString accessToken;
        QDateTime expiresAt;
        QString refreshToken; // the newest, when the service rotated it
    };
    struct CommandToken
    {
        QString command; // that printed it
        QString accessToken;
        std::chrono::steady_clock::time_point takenAt;
    };
    Pop3Result<QString> browserToken(const QString &key, const OAuth2Settings &settings, const QString &refreshToken,
                                     bool renew, QString &lastGiven);
    Pop3Result<QString> commandToken(const QString &key, const QString &command, bool renew, QString &lastGiven);

    std::mutex m_mutex;         // guards m_cached, m_commandTokens, m_commandRuns and m_refreshTokenChanged
    std::mutex m_refreshMutex;  // one refresh at a time
    QHash<QString, Cached> m_cached;
    QHash<QString, CommandToken> m_commandTokens;
    QHash<QString, std::shared_ptr<std::mutex>> m_commandRuns; // one command at a time per key
    std::function<void(const QString &, const QString &)> m_refreshTokenChanged;
};

// The account's OAuth2 settings as its record keeps them.
OAuth2Settings OAuth2SettingsOf(const TPOP3HostInfo &account);
