/*
 * Turns a Pop3Error into the sentence shown to the user and decides whether the error left the
 * connection closed. Each code has a fixed English template; templates with %1 get the error's
 * detail through QString::arg, and the rest ignore the detail. closesConnection() lists the codes
 * that keep the connection, so every other code counts as closing it.
 */
#include "pop3/pop3result.h"

namespace {
const char *const TextNotConnected = "Not connected to the server.";
const char *const TextInvalidArgument = "Invalid input: %1";
const char *const TextResolveFailed = "Host not found: %1";
const char *const TextConnectFailed = "Could not connect: %1";
const char *const TextTlsFailed = "Secure connection failed: %1";
const char *const TextStartTlsRefused =
    "The server refused STARTTLS (%1); no user name or password was sent.";
const char *const TextLoginFailed = "Login failed: %1";
const char *const TextServerError = "The server answered: %1";
const char *const TextUnusableReply = "The server's reply can't be used: %1";
const char *const TextTimeout = "The server did not answer in time.";
const char *const TextConnectionClosed = "The server closed the connection.";
const char *const TextProtocolError = "Unexpected reply from the server: %1";
const char *const TextLimitExceeded = "The server's reply is too large: %1";
const char *const TextInterrupted = "The operation was cancelled.";
const char *const TextIoError = "Network error: %1";
const char *const TextSignInNeeded = "Sign-in needed: %1";
const char *const TextAccessTokenFailed = "No access token: %1";

// Fills the first %1 of the Latin-1 template with detail, for example fill(TextLoginFailed, "-ERR
// bad") gives "Login failed: -ERR bad".
QString fill(const char *text, const QString &detail)
{
    return QString::fromLatin1(text).arg(detail);
}
} // namespace

QString Pop3Error::text() const
{
    switch (code) {
    case Pop3ErrorCode::NotConnected:
        // NotConnected, Timeout, ConnectionClosed and Interrupted have no %1 in their templates,
        // so any detail they carry is dropped here.
        return QString::fromLatin1(TextNotConnected);
    case Pop3ErrorCode::InvalidArgument:
        return fill(TextInvalidArgument, detail);
    case Pop3ErrorCode::ResolveFailed:
        return fill(TextResolveFailed, detail);
    case Pop3ErrorCode::ConnectFailed:
        return fill(TextConnectFailed, detail);
    case Pop3ErrorCode::TlsFailed:
        return fill(TextTlsFailed, detail);
    case Pop3ErrorCode::StartTlsRefused:
        return fill(TextStartTlsRefused, detail);
    case Pop3ErrorCode::LoginFailed:
        return fill(TextLoginFailed, detail);
    case Pop3ErrorCode::ServerError:
        return fill(TextServerError, detail);
    case Pop3ErrorCode::UnusableReply:
        return fill(TextUnusableReply, detail);
    case Pop3ErrorCode::Timeout:
        return QString::fromLatin1(TextTimeout);
    case Pop3ErrorCode::ConnectionClosed:
        return QString::fromLatin1(TextConnectionClosed);
    case Pop3ErrorCode::ProtocolError:
        return fill(TextProtocolError, detail);
    case Pop3ErrorCode::LimitExceeded:
        return fill(TextLimitExceeded, detail);
    case Pop3ErrorCode::Interrupted:
        return QString::fromLatin1(TextInterrupted);
    case Pop3ErrorCode::IoError:
        return fill(TextIoError, detail);
    case Pop3ErrorCode::SignInNeeded:
        return fill(TextSignInNeeded, detail);
    case Pop3ErrorCode::AccessTokenFailed:
        return fill(TextAccessTokenFailed, detail);
    }
    // Reached only for a value outside the enumerators, such as one produced by a cast; it falls
    // back to the network-error sentence with the detail.
    return fill(TextIoError, detail);
}

bool Pop3Error::closesConnection() const
{
    // Four codes keep the connection open; any other code, including one added to the enum later,
    // counts as closing it.
    return code != Pop3ErrorCode::ServerError && code != Pop3ErrorCode::UnusableReply
        && code != Pop3ErrorCode::InvalidArgument
        && code != Pop3ErrorCode::NotConnected;
}
