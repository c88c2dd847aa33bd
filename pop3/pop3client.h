#pragma once

#include "pop3/pop3capabilities.h"
#include "pop3/pop3linechannel.h"
#include "pop3/pop3login.h"
#include "pop3/pop3loginmethod.h"
#include "pop3/pop3reply.h"
#include "pop3/pop3result.h"
#include "pop3/pop3security.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

// Everything needed to open and log in one POP3 session.
struct Pop3ConnectionSettings
{
    QString host;
    int port = 110;          // 1 to 65535
    QString user;            // sent as UTF-8
    QString password;        // sent as UTF-8; with an OAuth2 login method, the access token when accessToken is unset
    Pop3Security security = Pop3Security::None;
    Pop3LoginMethod loginMethod = Pop3LoginMethod::Automatic;
    int connectTimeoutMs = 5000;  // <= 0: the operating system's own limit
    int readTimeoutMs = 120000;   // for each line read and each write
    // Certificate authorities trusted in addition to the system's; for tests.
    QString extraCaFile;
    QString extraCaPath;
    // For the OAuth2 login methods: gives the access token. renew is false before a login, and true
    // once after the server refused the token it gave (expired or revoked), for a new one. Called on
    // the thread that logs in, before anything goes to the server for that login; it may block (a
    // token command, a refresh at the token service). Errors: SignInNeeded, AccessTokenFailed.
    // The token is never logged.
    std::function<Pop3Result<QString>(bool renew)> accessToken;
};

// The answer to a command sent with sendCommandReadMessage(): the verdict of the status line and,
// after "+OK", the lines up to the terminating "." (dot-unstuffed, without line ends, bytes as the
// server sent them). After "-ERR" no lines follow and none are read.
struct Pop3MessageReply
{
    bool positive = false;
    QString statusText; // the text after "+OK"/"-ERR", cleaned with cleanServerText()
    QList<QByteArray> lines;
    bool cut = false;   // the reply passed the bounds: lines hold what was kept (see Pop3Client)
};

// Header and size of one message, as retrieveHeaders() hands them over.
struct Pop3HeaderAndSize
{
    qint32 number = 0;
    // The header block "TOP n 0" gave, dot-unstuffed, each line ending in "\r\n", including the empty
    // line that ends the header when the server sent it. Bounded by Pop3Limits::MaxHeaderBytes. Parse
    // it with MessageHeader::parse() after releasing any lock.
    QByteArray header;
    bool headerCut = false; // the header reply passed the bounds: header holds what was kept
    // The size in octets "LIST n" gave, or -1 when its reply does not parse or names another message,
    // or when it was not asked for.
    qint32 size = 0;
    // Asked for with Pop3HeaderRequest::uniqueId: the id "UIDL n" gave; empty when its reply did not
    // parse or named another number.
    QByteArray uniqueId;
};

// How far ahead of the replies a session writes when the server announced PIPELINING. Commands go
// out through the channel's queue (Pop3LineChannel::queueWrite), so a write never blocks while
// replies wait: the bounds below keep the pipeline full on slow links without letting a Stop or a
// preview wait behind a long stretch of unread replies.
namespace Pop3PipelineLimits {
// Commands written and not yet answered. A link of 100 ms round trip to a server that answers
// 40,000 headers a second needs about 4,000 in flight; 8,192 TOPs answered take about 0.2 s to read
// at 0 ms round trip, which is how long a Stop or a preview may wait for them.
constexpr int MaxCommandsInFlight = 8192;
// Bytes of those commands stay within the connection's send buffer as the operating system sizes it
// (Pop3LineChannel::sendBufferSize()), and never below this.
constexpr qsizetype MinBytesInFlight = 4096;
// Writing resumes once this many commands of the window are free, so that commands leave in
// bunches rather than one small packet per reply.
constexpr int RefillCommands = 256;
} // namespace Pop3PipelineLimits

// What retrieveHeaders() asks for besides each header.
struct Pop3HeaderRequest
{
    bool size = true;      // "LIST n"; without it Pop3HeaderAndSize::size is -1
    bool uniqueId = false; // "UIDL n"
};

// A blocking POP3 client (RFC 1939) over a line channel made by an injected factory.
//
// Threads: not thread-safe. One thread at a time calls it; for the main connection the callers
// serialise through TPOP3MessageList::ConnectionLock. interrupt() and isConnected() may be called
// from any thread.
//
// Errors: every operation returns a Pop3Result. A negative reply ("-ERR") to a command after login
// is Pop3ErrorCode::ServerError and leaves the connection open. Any other failure (time-out, lost
// connection, malformed reply, a status line or listing beyond Pop3Limits) closes the connection
// before returning: the client never reads on after a framing error. Pop3Error::text() gives the
// user's text.
//
// All replies are untrusted: numbers are parsed strictly, every line and reply is bounded by
// Pop3Limits, and server texts pass through cleanServerText() before they reach a Pop3Error.
// A multi-line reply (a header, a preview, the capabilities) that passes its bounds is not an error:
// each line is kept up to Pop3Limits::MaxDataLineLength bytes, the reply up to its byte bound and
// Pop3Limits::MaxReplyLines lines, and the rest is read to the terminating "." and thrown away, so
// the connection stays in step. Once a reply passed a bound, the rest of it must arrive within one
// read time-out (the settings' readTimeoutMs) as a whole, or the reply fails with Timeout.
class Pop3Client
{
public:
    enum class State {
        Disconnected,
        Connecting,  // opening the TCP connection (and TLS for implicit TLS)
        Connected,   // transport open, reading the greeting
        StartingTls, // STLS sent, TLS handshake
        LoggingIn,   // USER and PASS, APOP or AUTH
        LoggedIn,    // ready for commands
        Disconnecting,
    };
    // Called on every change of state with a short text for the status bar ("Connecting to
    // host:110...", "Disconnected."). It runs on the thread that called the operation causing the
    // change, which may be a worker thread: a GUI receiver must queue it to its own thread.
    // It must not call back into this client.
    using StatusCallback = std::function<void(State state, const QString &text)>;

    explicit Pop3Client(const Pop3ChannelFactory &channelFactory);
    ~Pop3Client(); // closes the connection without QUIT
    Pop3Client(const Pop3Client &) = delete;
    Pop3Client &operator=(const Pop3Client &) = delete;

    // Used by the next connectAndLogin().
    void setSettings(const Pop3ConnectionSettings &settings);
    void setStatusCallback(StatusCallback callback);

    // Opens the connection, reads the greeting, sends STLS and starts TLS when the settings ask for
    // StartTls, asks for the server's capabilities with CAPA (on the secured connection, since what
    // came before TLS is not trusted), then logs in with the login method of the settings (see
    // loginMethod()). An open connection is closed first (without QUIT).
    // With StartTls, a negative answer to STLS (StartTlsRefused) or a failed handshake or
    // certificate check (TlsFailed) ends the connection before the user name is sent.
    // With an OAuth2 login method the access token is had first (the settings' accessToken), so a
    // failing source opens no connection, and an account without TLS is refused before that. A
    // token the server refuses as expired or revoked is renewed once (accessToken(true)) and tried
    // again; the server's reasons (RFC 7628) are given in words in the LoginFailed detail.
    // Errors: InvalidArgument (CR, LF or NUL in host, user or password; port out of range),
    // ResolveFailed, ConnectFailed (also for a negative greeting), TlsFailed, StartTlsRefused,
    // LoginFailed, SignInNeeded and AccessTokenFailed (from accessToken), and the transport errors.
    Pop3Result<void> connectAndLogin();

    // What the server announced in answer to CAPA during the last connectAndLogin(); nothing when
    // it does not know the command.
    const Pop3Capabilities &capabilities() const { return m_capabilities; }
    // The login method of the last login attempt, chosen after CAPA as planLogin() (pop3login.h)
    // says: "SCRAM-SHA-256", "SCRAM-SHA-1", "CRAM-MD5", "OAUTHBEARER", "XOAUTH2" (SASL, RFC 5034),
    // "APOP", "PLAIN" (SASL) or "USER" (USER and PASS); empty when the server does not offer the method the settings ask for,
    // which is LoginFailed naming the method. A refused login is LoginFailed, with one exception: when
    // Automatic chose APOP or CRAM-MD5 on a connection without TLS and the server refused it with
    // [AUTH] or without a response code, the plan's fallback (USER and PASS, or PLAIN) is tried once,
    // on the same connection, or on a new one when the server closed it.
    const QByteArray &loginMethod() const { return m_loginMethod; }

    // Whether the session is logged in and open.
    bool isConnected() const { return m_state.load() == State::LoggedIn; }

    // "STAT": the number of messages. A count above Pop3Limits::MaxMessageCount is LimitExceeded.
    Pop3Result<qint32> messageCount();

    // Writes "STAT", "UIDL" and "LIST" at once when the server announced PIPELINING, so that
    // messageCount(), uniqueIdListing() and sizeListing() called next, in that order, read replies
    // already on their way: two round trips fewer before the first header. Does nothing otherwise.
    // Any other command first reads and drops the replies to those not asked for, so the session
    // stays in step.
    Pop3Result<void> sendListingCommandsAhead();

    // "UIDL": the unique id of every message (RFC 1939), in the order the server lists them.
    // messageCount is the count STAT gave in this session; a listing of more lines is LimitExceeded,
    // so it stays bounded by the mailbox. A negative reply (a server without UIDL) is ServerError.
    // A listing that can't be used (a line that does not parse, an id longer than RFC 1939 allows or
    // not printable, a number above messageCount or named twice, an id given twice) is
    // UnusableReply: it is read to its end first, so the connection stays open and in step and the
    // caller can go on without unique ids. Only the lines of numbers from lowestKept on are kept and
    // checked for ids given twice, so that a caller that lists the newest messages alone holds their
    // ids alone; every line is still read and parsed.
    Pop3Result<QList<Pop3UniqueIdLine>> uniqueIdListing(qint32 messageCount, qint32 lowestKept = 1);

    // "LIST": the size of every message, in the order the server lists them, bounded and checked
    // as uniqueIdListing is. A line that does not parse, or a number above messageCount or named
    // twice, makes the listing UnusableReply, read to its end with the session kept in step.
    // As there, only the lines of numbers from lowestKept on are kept.
    Pop3Result<QList<Pop3SizeLine>> sizeListing(qint32 messageCount, qint32 lowestKept = 1);

    // Batches. When the server announced PIPELINING (RFC 2449), a batch keeps commands in flight
    // within Pop3PipelineLimits and reads the replies strictly in command order; otherwise it works in
    // lock-step, one command and its reply after the other. Each number whose replies all arrived
    // whole and positive is handed to the callback at once, in batch order.
    //
    // stopRequested (optional) is asked between replies, before the commands of a further number
    // are written: once it says yes, nothing more is sent, and the replies of what was sent are still
    // read and handed over. After the first negative reply nothing more is sent either; the replies
    // already on their way are read, the positive ones handed over, and the ServerError is returned
    // with the connection open and in step. Any other error closes the connection (as for every
    // operation) and ends the batch at once. Numbers not handed to the callback were not done: not
    // sent, refused, or unanswered. A number below 1 fails the batch with InvalidArgument before
    // anything of its list is sent.
    //
    // moreNumbers (optional) is asked when every number so far was sent: what it gives joins the
    // batch, so that a long run keeps its pipeline full from one part to the next; an empty list
    // ends the batch's numbers. A number below 1 in it ends the batch as above, with the numbers sent
    // before it read.
    //
    // The callbacks run on the calling thread while the batch goes on (under any lock the caller
    // holds); they must not call back into this client.
    using StopPredicate = std::function<bool()>;
    using MoreNumbers = std::function<QList<qint32>()>;

    // "TOP n 0" for each number, and "LIST n" and "UIDL n" as request asks: header and size as
    // Pop3HeaderAndSize says (a session's own numbers need not be another's).
    // onFailed (optional) names each number the batch failed on, with the error: a number with a
    // negative reply, and the number whose replies were being read when an error ended the batch.
    using FailureCallback = std::function<void(qint32 number, const Pop3Error &error)>;
    Pop3Result<void> retrieveHeaders(const QList<qint32> &numbers,
                                     const std::function<void(Pop3HeaderAndSize &&result)> &onRetrieved,
                                     const StopPredicate &stopRequested = {}, Pop3HeaderRequest request = {},
                                     const FailureCallback &onFailed = {}, const MoreNumbers &moreNumbers = {});

    // "DELE n" for each number; onDeleted(n) for each one the server accepted. The server removes the
    // messages only when the session ends with disconnect().
    Pop3Result<void> deleteMessages(const QList<qint32> &numbers, const std::function<void(qint32 number)> &onDeleted,
                                    const StopPredicate &stopRequested = {});

    // Sends one command line (without line end; CR, LF and NUL are refused) and reads a reply that
    // is multi-line when positive, such as "TOP n 100" for a preview. A negative reply is not an
    // error here: the caller examines Pop3MessageReply::positive. Cut to Pop3Limits::MaxReplyBytes
    // and Pop3Limits::MaxReplyLines.
    Pop3Result<Pop3MessageReply> sendCommandReadMessage(QByteArrayView command);

    // "QUIT", then closes. The server carries out this session's deletions on QUIT; a negative
    // reply (some deletions failed) is returned as ServerError after the connection was closed.
    // Does nothing when not connected.
    Pop3Result<void> disconnect();

    // Closes without QUIT (a worker's own connection at the end of its run): the server discards
    // this session's deletions.
    void close();

    // Thread-safe: abandons the connection. A blocked read or write fails at once with
    // Interrupted and the connection closes; if nothing is blocked, the next operation fails the
    // same way. Stays in force until the next connectAndLogin(), so call it only to give the
    // connection up (for example to stop a worker that waits for a stalled server).
    void interrupt();

private:
    // The protocol steps. Commands and replies are separate so that several commands could be
    // written before their replies are read; replies are always read in command order.
    Pop3Result<void> sendCommand(QByteArrayView command);
    // Reads and drops the replies to commands written ahead and not asked for.
    Pop3Result<void> dropRepliesSentAhead();
    // Writes command lines; with no reply awaited (repliesAwaited false), bytes that already came
    // are a ProtocolError and nothing is written.
    Pop3Result<void> writeCommands(QByteArrayView lines, bool repliesAwaited);
    Pop3Result<Pop3StatusLine> readStatus();
    struct DataLines
    {
        QList<QByteArray> lines;
        bool cut = false;
    };
    // The lines of a multi-line reply up to its ".", cut to maxBytes (counting two octets per line
    // end) and the line bounds of Pop3Limits as the class comment says.
    Pop3Result<DataLines> readDataLines(qsizetype maxBytes);
    Pop3Result<Pop3StatusLine> command(QByteArrayView command);

    // One command of a batch: its line and, for a reply that is multi-line when positive, the
    // bound of its data; 0 for a one-line reply.
    struct BatchCommand
    {
        QByteArray line;
        qsizetype maxDataBytes = 0;
    };
    // The replies to the commands of one number, in command order.
    struct BatchReply
    {
        Pop3StatusLine status;
        DataLines data;
    };
    // The engine of the batches: commandsFor(n) gives the commands for number n, onAnswered(n,
    // replies) receives them once all arrived whole and positive; onFailed and moreNumbers as
    // retrieveHeaders() says.
    // numbers grows by what moreNumbers gives.
    Pop3Result<void> runBatch(QList<qint32> &numbers,
                              const std::function<QList<BatchCommand>(qint32 number)> &commandsFor,
                              const std::function<void(qint32 number, QList<BatchReply> &&replies)> &onAnswered,
                              const StopPredicate &stopRequested, const FailureCallback &onFailed = {},
                              const MoreNumbers &moreNumbers = {});

    // Opens the channel, reads the greeting, starts TLS with STLS when asked, and reads CAPA.
    Pop3Result<void> openSession();
    Pop3Result<void> readCapabilities();
    Pop3Result<void> login();
    Pop3Result<void> loginWithAccessToken(const QByteArray &mechanism);
    // What the server said to one login attempt: whether it answered at all, and its refusal
    // ("-ERR" reply text, as sent).
    struct LoginAnswer
    {
        bool answered = false;
        std::optional<QByteArray> refusal;
    };
    // One attempt with a method named as loginMethod() names it. A refusal is returned as
    // LoginFailed with the connection still open, so that login() can try its fallback on it.
    Pop3Result<void> attemptLogin(const QByteArray &method, LoginAnswer &answer);
    Pop3Result<void> loginUserPass(LoginAnswer &answer);
    Pop3Result<void> loginApop(LoginAnswer &answer);
    Pop3Result<void> loginSasl(const QByteArray &mechanism, LoginAnswer &answer);
    // OAUTHBEARER or XOAUTH2 with token; a refused token also sets oauth2Failure.
    Pop3Result<void> loginOAuth2(const QByteArray &mechanism, const QString &token, LoginAnswer &answer,
                                 std::optional<OAuth2Failure> &oauth2Failure);
    Pop3Result<QString> accessToken(bool renew);
    // Closes after a fatal error; returns the error for a one-line "return fail(...)".
    Pop3Error fail(Pop3Error error);
    void closeChannel();
    void setState(State state);

    std::unique_ptr<Pop3LineChannel> m_channel;
    Pop3ConnectionSettings m_settings;
    StatusCallback m_statusCallback;
    Pop3Capabilities m_capabilities;
    QByteArray m_greeting; // the text after "+OK", as sent: APOP reads its time stamp from it
    QByteArray m_loginMethod;
    QString m_accessToken; // of this login only
    QList<QByteArray> m_sentAhead; // commands written ahead whose replies were not read, in order
    std::atomic<State> m_state{State::Disconnected};
    // Set by interrupt() until the next connectAndLogin(): opening a channel clears the channel's own
    // flag, so a login that opens a second connection checks this one after opening it.
    std::atomic<bool> m_interrupted{false};
};
