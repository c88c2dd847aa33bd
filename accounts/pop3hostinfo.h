#pragma once

#include "pop3/pop3loginmethod.h"
#include "pop3/pop3security.h"

#include <QString>
#include <QtGlobal>

struct Pop3ConnectionSettings;

// One POP3 account. A plain value: copying copies every field.
struct TPOP3HostInfo
{
    QString Name;
    QString HostName;
    qint32 HostPort = 110;
    QString UserName;
    QString Password;        // stored password, at most 32 characters
    bool OneSession = true;  // true: single session mode; false: multi session mode
    QString SessionPassword; // password of the current connection; never stored
    Pop3Security Security = Pop3Security::None;
    qint32 CheckMinutes = 0; // minutes between background checks, 0 to MaxCheckMinutes; 0: never
    Pop3LoginMethod LoginMethod = Pop3LoginMethod::Automatic;
    // Background checks delete on the server the messages they fetched that a Delete filter or the
    // blocked list of the user's rules names. Off unless the user turned it on.
    bool AutoDelete = false;
    // OAuth2 login methods. OAuth2Browser: the token service and the client the user registered
    // there; the refresh token is the account's Password (kept in the keyring only). OAuth2Command:
    // the command line that prints an access token. Access tokens are never stored.
    QString TokenCommand;
    QString OAuth2AuthorizationUrl;
    QString OAuth2TokenUrl;
    QString OAuth2Scope;
    QString OAuth2ClientId;
    QString OAuth2ClientSecret;

    static constexpr qint32 MaxCheckMinutes = 7 * 24 * 60; // one week
};

// Account names are equal when they are equal after folding only the letters a to z to upper case.
bool SameAccountName(const QString &a, const QString &b);

// Host, port, user name, SessionPassword, security and login method of an account, with the default
// time-outs of the main connection; for an OAuth2 login method, the program's token source
// (AccessTokens) for it.
Pop3ConnectionSettings ConnectionSettings(const TPOP3HostInfo &account);
