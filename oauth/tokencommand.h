#pragma once

#include "pop3/pop3result.h"

#include <QString>

// The user's token command: a command line stored with the account that prints an OAuth2 access
// token. It is split into words as QProcess::splitCommand() documents (blanks separate, double quotes
// group, a tripled quote is a literal one) and started without a shell, on the calling thread, which
// it blocks for timeoutMs at most (then it is killed).
//
// The first line of its standard output is the token. A failure (not started, time-out, exit status
// other than 0, nothing printed) is AccessTokenFailed, naming the exit status and up to 500
// characters of its standard error. The token itself never appears in an error.
inline constexpr int TokenCommandTimeoutMs = 30000;
[[nodiscard]] Pop3Result<QString> runTokenCommand(const QString &commandLine, int timeoutMs = TokenCommandTimeoutMs);
