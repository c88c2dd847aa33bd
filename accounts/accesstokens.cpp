/*
 * Hands each account's login a function that yields an OAuth2 access token, and caches the tokens
 * in memory under the account's keyring key. source() picks the kind of token by login method and
 * captures the account's settings as they are at that moment. Each call of the returned function
 * goes either to browserToken, which refreshes through the token service, or to commandToken,
 * which runs the account's token command. Both share m_mutex for the caches. browserToken also
 * holds m_refreshMutex for its whole run, and commandToken holds a mutex per key, so logins that
 * come at once wait and reuse one result.
 */
#include "accounts/accesstokens.h"

#include "accounts/accountpasswords.h"
#include "accounts/pop3hostinfo.h"
#include "oauth/tokencommand.h"


// A function-local static: it is built on the first call, once for the program, and its
// construction is thread-safe.
AccessTokens &AccessTokens::program()
{
    static AccessTokens tokens;
    return tokens;
}

OAuth2Settings OAuth2SettingsOf(const TPOP3HostInfo &account)
{
    return {QUrl(account.OAuth2AuthorizationUrl), QUrl(account.OAuth2TokenUrl), account.OAuth2Scope,
            account.OAuth2ClientId, account.OAuth2ClientSecret};
}

std::function<Pop3Result<QString>(bool renew)> AccessTokens::source(const TPOP3HostInfo &account)
{
    // What this copy of the source gave last (each client's settings hold a copy of their own): a
    // renewal replaces it only if no other login renewed it meanwhile.
    if (account.LoginMethod == Pop3LoginMethod::OAuth2Command) {
        // The key, the command and an empty lastGiven are captured by value, so later edits of
        // account do not reach this function; mutable lets lastGiven change from call to call.
        return [this, key = AccountPasswordKey(account), command = account.TokenCommand,
                lastGiven = QString()](bool renew) mutable { return commandToken(key, command, renew, lastGiven); };
    }
    // The SessionPassword captured here is only a fallback refresh token: browserToken prefers a
    // rotated one cached under the key.
    return [this, key = AccountPasswordKey(account), settings = OAuth2SettingsOf(account),
            refreshToken = account.SessionPassword, lastGiven = QString()](bool renew) mutable {
        return browserToken(key, settings, refreshToken, renew, lastGiven);
    };
}

Pop3Result<QString> AccessTokens::browserToken(const QString &key, const OAuth2Settings &settings,
                                               const QString &refreshToken, bool renew, QString &lastGiven)
{
    // A token serves unless it is empty, is the one this caller had refused (renew with it as
    // lastGiven), or expires within RenewAheadSeconds; an invalid expiresAt means no known expiry,
    // so the token serves. Example: with 60 s and an expiry at 12:00:30 UTC checked at 11:59:45,
    // 11:59:45 + 60 = 12:00:45 is not before the expiry, so the token is renewed.
    const auto usable = [&](const Cached &cached) {
        if (cached.accessToken.isEmpty() || (renew && cached.accessToken == lastGiven))
            return false;
        return !cached.expiresAt.isValid()
            || QDateTime::currentDateTimeUtc().addSecs(RenewAheadSeconds) < cached.expiresAt;
    };
    // Held across the network refresh, so a login waiting here then finds the token the first one
    // cached and reuses it.
    std::lock_guard refreshing(m_refreshMutex);
    Cached cached;
    {
        std::lock_guard lock(m_mutex);
        // A copy is taken under m_mutex, which is released before the slow refresh.
        cached = m_cached.value(key);
    }
    if (usable(cached))
        return lastGiven = cached.accessToken;
    // A refresh token rotated by an earlier refresh wins over the one captured in source().
    const QString newestRefreshToken = cached.refreshToken.isEmpty() ? refreshToken : cached.refreshToken;
    Pop3Result<OAuth2Tokens> tokens = refreshOAuth2Tokens(settings, newestRefreshToken, RefreshTimeoutMs);
    if (!tokens)
        return tokens.error();
    // The callback is copied under the lock and called after it is released, so it can call back
    // into this object without deadlocking on m_mutex.
    std::function<void(const QString &, const QString &)> changed;
    {
        std::lock_guard lock(m_mutex);
        Cached &entry = m_cached[key];
        entry.accessToken = tokens->accessToken;
        entry.expiresAt = tokens->expiresAt;
        // An empty refresh token means the service kept the old one: the cached one stays and
        // nobody is told.
        if (!tokens->refreshToken.isEmpty()) {
            entry.refreshToken = tokens->refreshToken;
            changed = m_refreshTokenChanged;
        }
    }
    if (changed)
        changed(key, tokens->refreshToken);
    return lastGiven = tokens->accessToken;
}

Pop3Result<QString> AccessTokens::commandToken(const QString &key, const QString &command, bool renew,
                                               QString &lastGiven)
{
    // The per-key mutex is copied out under m_mutex, so the wait below does not hold m_mutex.
    std::shared_ptr<std::mutex> runs;
    {
        std::lock_guard lock(m_mutex);
        std::shared_ptr<std::mutex> &slot = m_commandRuns[key];
        if (!slot)
            slot = std::make_shared<std::mutex>();
        runs = slot;
    }
    // The sessions of a check that log in at once wait for one run and share its token.
    std::lock_guard running(*runs);
    {
        std::lock_guard lock(m_mutex);
        const CommandToken cached = m_commandTokens.value(key);
        // A steady clock, so changes of the wall clock neither stretch nor cut reuse. Example:
        // with 300 s, a token taken 299 s ago is fresh and one taken 300 s ago is not.
        const bool fresh = std::chrono::steady_clock::now() - cached.takenAt < std::chrono::seconds(TokenCommandReuseSeconds);
        // Reused only when the same command printed it (the account's command may have changed),
        // it is not empty, it is fresh, and it is not the token this caller's login just had
        // refused.
        if (cached.command == command && !cached.accessToken.isEmpty() && fresh
            && !(renew && cached.accessToken == lastGiven))
            return lastGiven = cached.accessToken;
        // Removed before the run, so a failed run leaves no old token for the next login.
        m_commandTokens.remove(key);
    }
    Pop3Result<QString> token = runTokenCommand(command, TokenCommandTimeoutMs);
    // A failure is returned without caching anything, so the next login runs the command again.
    if (!token)
        return token;
    std::lock_guard lock(m_mutex);
    m_commandTokens.insert(key, {command, *token, std::chrono::steady_clock::now()});
    return lastGiven = *token;
}

void AccessTokens::signedIn(const QString &key, const OAuth2Tokens &tokens)
{
    std::lock_guard lock(m_mutex);
    // Replaces the whole entry, including any rotated refresh token, with the tokens of the new
    // sign-in.
    m_cached[key] = {tokens.accessToken, tokens.expiresAt, tokens.refreshToken};
}

void AccessTokens::forget(const QString &key)
{
    std::lock_guard lock(m_mutex);
    // Only the two caches are cleared; the key's command mutex stays in m_commandRuns.
    m_cached.remove(key);
    m_commandTokens.remove(key);
}

void AccessTokens::setRefreshTokenChanged(std::function<void(const QString &, const QString &)> changed)
{
    std::lock_guard lock(m_mutex);
    m_refreshTokenChanged = std::move(changed);
}
