#pragma once

#include <QString>

#include <optional>
#include <utility>
#include <variant>

// What went wrong in the POP3 layer. The code says what kind of failure it was; whether the
// connection is still usable afterwards follows from it (see closesConnection()).
enum class Pop3ErrorCode {
    NotConnected,      // an operation was asked for without an open connection
    InvalidArgument,   // the program's own input was refused before anything was sent (CR/LF in a name, number < 1)
    ResolveFailed,     // the host name could not be resolved
    ConnectFailed,     // no TCP connection (refused, unreachable, connect time-out)
    TlsFailed,         // TLS handshake or certificate verification failed
    StartTlsRefused,   // the server answered STLS negatively; nothing else was sent
    LoginFailed,       // the server refused the login, or does not offer the login method asked for
    ServerError,       // a negative reply ("-ERR") to a command; the connection stays open
    UnusableReply,     // a positive reply whose content can't be used; read to its end, the connection stays open
    Timeout,           // the server did not answer within the read time-out
    ConnectionClosed,  // the server closed the connection
    ProtocolError,     // a reply that is not POP3 (bad status line, unterminated reply, bad number)
    LimitExceeded,     // a reply broke one of the limits in pop3reply.h
    Interrupted,       // another thread called interrupt()
    IoError,           // the operating system reported an error on the socket
    // OAuth2 logins, before anything was sent: no access token could be had.
    SignInNeeded,      // the user must sign in (again) in the browser: nothing stored, or the refresh was refused
    AccessTokenFailed, // the token command failed, or the token service could not be reached
};

// A failure: its kind plus a detail (the server's cleaned reply text, or the system's or TLS
// library's words). text() builds the sentence shown to the user; the detail alone is never shown.
struct Pop3Error
{
    Pop3ErrorCode code = Pop3ErrorCode::IoError;
    QString detail;

    // The user's text, for example "Login failed: -ERR [AUTH] Authentication failed.".
    QString text() const;

    // Whether the client closed the connection because of this error. Only ServerError (a
    // negative reply), InvalidArgument and NotConnected leave the connection as it was; after
    // any other error the position in the reply stream is unknown, so the client never reads on.
    bool closesConnection() const;
};

// The result of a POP3 operation: a value or a Pop3Error. A small stand-in for C++23 std::expected.
template <typename T>
class [[nodiscard]] Pop3Result
{
public:
    Pop3Result(T value) : m_data(std::in_place_index<0>, std::move(value)) {}
    Pop3Result(Pop3Error error) : m_data(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return m_data.index() == 0; }
    explicit operator bool() const { return ok(); }

    // Only valid when ok().
    const T &value() const & { return std::get<0>(m_data); }
    T &value() & { return std::get<0>(m_data); }
    T &&value() && { return std::get<0>(std::move(m_data)); }
    const T &operator*() const & { return value(); }
    const T *operator->() const { return &value(); }

    // Only valid when !ok().
    const Pop3Error &error() const { return std::get<1>(m_data); }

private:
    std::variant<T, Pop3Error> m_data;
};

template <>
class [[nodiscard]] Pop3Result<void>
{
public:
    Pop3Result() = default;
    Pop3Result(Pop3Error error) : m_error(std::move(error)) {}

    bool ok() const { return !m_error.has_value(); }
    explicit operator bool() const { return ok(); }
    const Pop3Error &error() const { return *m_error; }

private:
    std::optional<Pop3Error> m_error;
};
