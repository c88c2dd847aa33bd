#pragma once

#include <QString>
#include <QtGlobal>

// How a connection to the account's server is secured.
enum class TPOP3Security {
    None,        // plain text
    StartTls,    // STLS on the plain port, then login
    ImplicitTls, // TLS from the first byte (usually port 995)
};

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
    TPOP3Security Security = TPOP3Security::None;
    qint32 CheckMinutes = 0; // minutes between background checks, 0 to MaxCheckMinutes; 0: never

    static constexpr qint32 MaxCheckMinutes = 7 * 24 * 60; // one week
};

// Account names are equal when they are equal after folding only the letters a to z to upper case.
bool SameAccountName(const QString &a, const QString &b);
