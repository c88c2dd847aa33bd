/*
 * Compares account names with only ASCII letters folded, and turns an account into the settings a
 * POP3 connection is made with; for an OAuth2 login method the settings carry an access-token
 * source from AccessTokens::program() and no password.
 */
#include "accounts/pop3hostinfo.h"

#include "accounts/accesstokens.h"
#include "pop3/pop3client.h"

namespace {
char16_t foldAsciiLetter(char16_t c)
{
    return (c >= u'a' && c <= u'z') ? char16_t(c - u'a' + u'A') : c;
}
} // namespace

// Each UTF-16 unit must match after folding a to z up: "Ann" matches "ANN", but "é" and "É"
// differ, and names of different length never match.
bool SameAccountName(const QString &a, const QString &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (foldAsciiLetter(a[i].unicode()) != foldAsciiLetter(b[i].unicode()))
            return false;
    }
    return true;
}

Pop3ConnectionSettings ConnectionSettings(const TPOP3HostInfo &account)
{
    Pop3ConnectionSettings settings;
    settings.host = account.HostName;
    settings.port = account.HostPort;
    settings.user = account.UserName;
    settings.password = account.SessionPassword;
    settings.security = account.Security;
    settings.loginMethod = account.LoginMethod;
    if (isOAuth2(account.LoginMethod)) {
        settings.password.clear(); // the refresh token never goes to the server
        settings.accessToken = AccessTokens::program().source(account);
    }
    return settings;
}
