#pragma once

#include "oauth/oauth2flow.h"
#include "pop3/pop3result.h"

#include <QHash>
#include <QString>

#include <functional>
#include <mutex>

struct TPOP3HostInfo;

// The OAuth2 access tokens of the program's accounts, in memory only: for an account that signs in
// in the browser, the last access token with its expiry, renewed with the refresh token (which the
// keyring keeps as the account's password, under AccountPasswordKey) a minute before it expires or
// after the server refused it; for an account with a token command, the command, run for every
// login. Nothing here opens a browser: without a usable refresh token the answer is SignInNeeded.
//
// Threads: thread-safe. source() gives the function that Pop3ConnectionSettings::accessToken calls
// on the thread that logs in; a refresh blocks that thread (a worker, a background check, the
// window's helper thread), never the GUI thread, and one refresh at a time runs per program.
class AccessTokens
{
public:
    static AccessTokens &program();

    // The token source of account, taken as it is now (its refresh token is its SessionPassword).
    std::function<Pop3Result<QString>(bool renew)> source(const TPOP3HostInfo &account);

    // After a sign-in: the tokens for the account with this keyring key.
    void signedIn(const QString &key, const OAuth2Tokens &tokens);
    // Forgets the access token of the key (a new sign-in, a removed account).
    void forget(const QString &key);

    // Told (on the refreshing thread) when the token service gave a new refresh token, to be stored.
    void setRefreshTokenChanged(std::function<void(const QString &key, const QString &refreshToken)> changed);

    // Time-outs; tests shorten them.
    int TokenCommandTimeoutMs = 30000;
    int RefreshTimeoutMs = 30000;
    // How long before its expiry an access token is renewed.
    int RenewAheadSeconds = 60;

private:
    struct Cached
    {
        QString accessToken;
        QDateTime expiresAt;
        QString refreshToken; // the newest, when the service rotated it
    };
    Pop3Result<QString> browserToken(const QString &key, const OAuth2Settings &settings, const QString &refreshToken,
                                     bool renew, QString &lastGiven);

    std::mutex m_mutex;         // guards m_cached and m_refreshTokenChanged
    std::mutex m_refreshMutex;  // one refresh at a time
    QHash<QString, Cached> m_cached;
    std::function<void(const QString &, const QString &)> m_refreshTokenChanged;
};

// The account's OAuth2 settings as its record keeps them.
OAuth2Settings OAuth2SettingsOf(const TPOP3HostInfo &account);
