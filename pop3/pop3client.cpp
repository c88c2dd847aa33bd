// One file for the whole client, though it passes 600 lines: the session states, the bounded reads
// and the pipelined batch share the private state and the one rule of when the connection closes.

#include "pop3/pop3client.h"

#include "pop3/pop3login.h"
#include "pop3/saslclient.h"

#include <QSet>

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

namespace {
// Status texts that setState hands to the status callback; the %1 and %2 placeholders take the
// host, port or user name.
const char *const StatusConnecting = "Connecting to %1:%2...";
const char *const StatusConnected = "Connected to %1.";
const char *const StatusStartingTls = "Starting TLS...";
const char *const StatusLoggingIn = "Logging in as %1...";
const char *const StatusLoggedIn = "Logged in.";
const char *const StatusDisconnecting = "Disconnecting...";
const char *const StatusDisconnected = "Disconnected.";

// Error detail templates; invalid(), limit() or an explicit arg() fills in the %1 and %2
// placeholders.
const char *const DetailControlCharacters = "%1 contains a line break or NUL character.";
const char *const DetailPortRange = "port %1 is not between 1 and 65535.";
const char *const DetailNotStatusLine = "%1";
const char *const DetailBadStat = "STAT reply \"%1\"";
const char *const DetailTooManyMessages = "the server reports more than %1 messages.";
const char *const DetailReplyTooLarge = "a reply exceeds %1 bytes.";
const char *const DetailStatusLineTooLong = "a status line exceeds %1 bytes.";
const char *const DetailBadUniqueId = "UIDL reply \"%1\"";
const char *const DetailUniqueIdListing = "the UIDL listing names message %1 twice or beyond the %2 messages of the mailbox.";
const char *const DetailUniqueIdTwice = "the UIDL listing gives the id \"%1\" to two messages.";
const char *const DetailUniqueIdTooLong = "the UIDL listing holds an id longer than %1 characters.";
const char *const DetailUniqueIdListingTooLong = "the UIDL listing has more lines than the %1 messages of the mailbox.";
const char *const DetailBadSizeLine = "LIST reply \"%1\"";
const char *const DetailSizeListing = "the LIST listing names message %1 twice or beyond the %2 messages of the mailbox.";
const char *const DetailSizeListingTooLong = "the LIST listing has more lines than the %1 messages of the mailbox.";
const char *const DetailReplyToNothing = "the server sent more than the reply to the last command.";
const char *const DetailSaslFailed = "the authentication was stopped: %1.";
// For SCRAM the exchange is complete only once the server proved that it knows the password.
const char *const DetailSaslUnfinished = "the server accepted the login before the authentication was complete.";
const char *const DetailSaslRounds = "the server sent more than %1 authentication challenges.";
const char *const DetailSaslBase64 = "the server sent an authentication challenge that is not valid base64.";
const char *const DetailSaslUnexpected = "the server sent data where an empty challenge was expected.";
const char *const DetailMethodNotOffered = "the server does not offer the login method %1.";
const char *const DetailOAuth2NeedsTls =
    "OAuth2 logins go only over TLS: choose the security SSL/TLS or STARTTLS for this account.";
const char *const DetailOAuth2NotOffered = "the server offers neither OAUTHBEARER nor XOAUTH2 (login method %1).";
const char *const DetailOAuth2BadToken = "the access token is empty or holds control characters.";
const char *const DetailOAuth2Unfinished = "the server accepted the login before the end of the exchange.";
const char *const DetailOAuth2Refused = "%1 (server: %2)";

// RFC 5034: an AUTH command with its initial response stays within 255 octets.
constexpr qsizetype MaxAuthCommandLength = 255;
// SCRAM needs two challenges and CRAM-MD5 one; a server that goes on is not following the mechanism.
constexpr int MaxSaslRounds = 4;

// A CR, LF or NUL inside a value would end or split the command line it is written into. This is
// tested on the host, user, password and free-form commands before anything is sent.
bool hasLineBreakOrNul(QByteArrayView bytes)
{
    return bytes.contains('\r') || bytes.contains('\n') || bytes.contains('\0');
}

Pop3Error invalid(const char *detail, const QString &what)
{
    return {Pop3ErrorCode::InvalidArgument, QString::fromLatin1(detail).arg(what)};
}

Pop3Error limit(const char *detail, qint64 bound)
{
    return {Pop3ErrorCode::LimitExceeded, QString::fromLatin1(detail).arg(bound)};
}

// A limit error from the channel names the line; say which kind of line it was.
Pop3Error withLineKind(Pop3Error error, const char *detail, qsizetype bound)
{
    // Only a limit error gets the new text. A timeout, a closed connection or any other error
    // passes through unchanged.
    if (error.code == Pop3ErrorCode::LimitExceeded)
        return limit(detail, bound);
    return error;
}
// A line of a SASL exchange that is no status line: a continuation ("+" or "+ base64") in round
// (from 0) gives its decoded challenge; anything else is the protocol error that ends the exchange.
Pop3Result<QByteArray> saslChallengeOf(const QByteArray &line, int round)
{
    // Callers test parseStatusLine first, so every line that reaches here is not a status line.
    // Only "+" or "+ " followed by data counts as a challenge.
    if (line != "+" && !line.startsWith("+ "))
        return Pop3Error{Pop3ErrorCode::ProtocolError, QString::fromLatin1(DetailNotStatusLine).arg(cleanServerText(line))};
    // round starts at 0, so four challenges are answered and a fifth (round 4) ends the exchange.
    if (round >= MaxSaslRounds)
        return Pop3Error{Pop3ErrorCode::ProtocolError, QString::fromLatin1(DetailSaslRounds).arg(MaxSaslRounds)};
    // qMin keeps the slice in range for a bare "+": it slices from 1 and leaves an empty view. For
    // "+ abc" it slices from 2 and leaves "abc".
    std::optional<QByteArray> challenge = decodeStrictBase64(QByteArrayView(line).sliced(qMin(line.size(), 2)));
    if (!challenge)
        return Pop3Error{Pop3ErrorCode::ProtocolError, QString::fromLatin1(DetailSaslBase64)};
    return std::move(*challenge);
}
} // namespace

// One channel is made here and reused for every session; closeChannel and openSession close and
// reopen it.
Pop3Client::Pop3Client(const Pop3ChannelFactory &channelFactory)
    : m_channel(channelFactory())
{
}

// Closes the channel without sending QUIT; disconnect() is the orderly way out.
Pop3Client::~Pop3Client()
{
    m_channel->close();
}

void Pop3Client::setSettings(const Pop3ConnectionSettings &settings)
{
    m_settings = settings;
}

void Pop3Client::setStatusCallback(StatusCallback callback)
{
    m_statusCallback = std::move(callback);
}

Pop3Result<void> Pop3Client::connectAndLogin()
{
    // Closing first resets any earlier session, so the capabilities and greeting below start empty
    // for the new one.
    closeChannel(); // also forgets commands written ahead
    m_capabilities = {};
    m_greeting.clear();
    const QByteArray host = m_settings.host.toUtf8();
    // Every settings check runs before any connection, so bad input fails without network traffic.
    if (hasLineBreakOrNul(host))
        return invalid(DetailControlCharacters, QStringLiteral("The host name"));
    if (hasLineBreakOrNul(m_settings.user.toUtf8()))
        return invalid(DetailControlCharacters, QStringLiteral("The user name"));
    if (hasLineBreakOrNul(m_settings.password.toUtf8()))
        return invalid(DetailControlCharacters, QStringLiteral("The password"));
    if (m_settings.port < 1 || m_settings.port > 65535)
        return invalid(DetailPortRange, QString::number(m_settings.port));
    // U+0001 separates the fields of the OAuth2 initial response, so a user name holding it is
    // refused.
    if (isOAuth2(m_settings.loginMethod) && m_settings.user.contains(QChar(1)))
        return invalid(DetailControlCharacters, QStringLiteral("The user name"));
    // Without TLS the token would travel in clear, so the login fails before connecting.
    if (isOAuth2(m_settings.loginMethod) && m_settings.security == Pop3Security::None)
        return fail({Pop3ErrorCode::LoginFailed, QString::fromLatin1(DetailOAuth2NeedsTls)});

    // Cleared here so that an interrupt() arriving from this point on is seen by openSession's
    // check after open().
    m_interrupted.store(false);
    // The token first: a token command that fails opens no connection.
    m_accessToken.clear();
    if (isOAuth2(m_settings.loginMethod)) {
        // renew is false: the first token request does not ask for a fresh one. Without a token
        // callback the password is used.
        Pop3Result<QString> token = accessToken(false);
        if (!token)
            return fail(token.error());
        m_accessToken = *token;
    }
    // openSession sets m_greeting and m_capabilities, and login() plans its method from both.
    if (Pop3Result<void> opened = openSession(); !opened)
        return opened;
    return login();
}

Pop3Result<void> Pop3Client::openSession()
{
    Pop3Endpoint endpoint;
    endpoint.host = m_settings.host;
    endpoint.port = quint16(m_settings.port);
    // Only ImplicitTls starts with TLS. StartTls connects in plain text and upgrades after the
    // STLS reply below.
    endpoint.implicitTls = m_settings.security == Pop3Security::ImplicitTls;
    endpoint.extraCaFile = m_settings.extraCaFile;
    endpoint.extraCaPath = m_settings.extraCaPath;

    setState(State::Connecting);
    if (Pop3Result<void> opened = m_channel->open(endpoint, m_settings.connectTimeoutMs, m_settings.readTimeoutMs); !opened)
        return fail(opened.error());
    // open() cleared the channel's interrupt: one that came while a login opened its second
    // connection is kept here.
    if (m_interrupted.load())
        return fail({Pop3ErrorCode::Interrupted, {}});
    setState(State::Connected);

    // readStatus already passed its own errors through fail(), so they are returned as they are.
    Pop3Result<Pop3StatusLine> greeting = readStatus();
    if (!greeting)
        return greeting.error();
    // A "-ERR" greeting means the server refuses the session.
    if (!greeting->positive)
        return fail({Pop3ErrorCode::ConnectFailed, cleanServerText(greeting->text)});
    // Kept for APOP, whose digest is built from the timestamp in this greeting.
    m_greeting = greeting->text;

    if (m_settings.security == Pop3Security::StartTls) {
        setState(State::StartingTls);
        Pop3Result<Pop3StatusLine> stls = command("STLS");
        if (!stls)
            return stls.error();
        if (!stls->positive)
            return fail({Pop3ErrorCode::StartTlsRefused, cleanServerText(stls->text)});
        if (Pop3Result<void> secured = m_channel->startTls(m_settings.readTimeoutMs); !secured)
            return fail(secured.error());
        // The greeting came before TLS and is not trusted after it; none follows STLS, so no APOP.
        m_greeting.clear();
    }
    // CAPA is read only after TLS is up in both TLS modes, so the login plan rests on what the
    // server said over the secured link.
    return readCapabilities();
}

Pop3Result<void> Pop3Client::readCapabilities()
{
    // Reset first, so any early return leaves announced false and every flag off.
    m_capabilities = {};
    Pop3Result<Pop3StatusLine> reply = command("CAPA");
    if (!reply)
        return reply.error();
    if (!reply->positive)
        return {}; // a server without CAPA: the base protocol only
    // The reply is bounded by MaxReplyBytes; readDataLines reads to the end anyway and sets cut
    // when the bound was passed.
    Pop3Result<DataLines> data = readDataLines(Pop3CapabilityLimits::MaxReplyBytes);
    if (!data)
        return data.error();
    // The login method is chosen from this list: a part of it is no ground to log in on.
    if (data->cut)
        return fail(limit(DetailReplyTooLarge, Pop3CapabilityLimits::MaxReplyBytes));
    // parseCapabilities sets announced to true.
    m_capabilities = parseCapabilities(data->lines);
    return {};
}

Pop3Result<void> Pop3Client::login()
{
    setState(State::LoggingIn);
    // True for both ImplicitTls and StartTls.
    const bool secured = m_settings.security != Pop3Security::None;
    // planLogin picks a method and an optional fallback from the settings, the capabilities and
    // the greeting. SaslClient::supports tells it which SASL mechanisms this client can run.
    const Pop3LoginPlan plan =
        planLogin(m_settings.loginMethod, secured, m_capabilities, m_greeting, &SaslClient::supports);
    m_loginMethod = plan.method;
    // OAuth2 logins never use the fallback; a refused token is handled by renewing it instead.
    if (isOAuth2(m_settings.loginMethod))
        return loginWithAccessToken(plan.method);
    if (plan.method.isEmpty())
        return fail({Pop3ErrorCode::LoginFailed,
                      QString::fromLatin1(DetailMethodNotOffered).arg(loginMethodName(m_settings.loginMethod))});
    LoginAnswer answer;
    Pop3Result<void> loggedIn = attemptLogin(plan.method, answer);
    // A fallback is tried only when the server answered with "-ERR" and refusalAllowsFallback
    // accepts its text. A timeout or protocol error sets no refusal and ends the login.
    if (!loggedIn && !plan.fallback.isEmpty() && answer.refusal && refusalAllowsFallback(*answer.refusal)) {
        m_loginMethod = plan.fallback;
        answer = {};
        loggedIn = attemptLogin(plan.fallback, answer);
        // Some servers end the session after a refused login: the fallback then gets a new one.
        if (!loggedIn && loggedIn.error().code == Pop3ErrorCode::ConnectionClosed && !answer.answered) {
            if (Pop3Result<void> reopened = openSession(); !reopened)
                return reopened;
            // openSession left the state at Connected or StartingTls, so the callback is told
            // again that the login is running.
            setState(State::LoggingIn);
            loggedIn = attemptLogin(plan.fallback, answer);
        }
    }
    // fail() closes the channel only when the error's closesConnection() says so.
    if (!loggedIn)
        return fail(loggedIn.error());
    setState(State::LoggedIn);
    return {};
}

Pop3Result<void> Pop3Client::loginWithAccessToken(const QByteArray &mechanism)
{
    // An empty mechanism means planLogin found no OAuth2 mechanism among the offered ones.
    if (mechanism.isEmpty())
        return fail({Pop3ErrorCode::LoginFailed,
                     QString::fromLatin1(DetailOAuth2NotOffered).arg(loginMethodName(m_settings.loginMethod))});
    LoginAnswer answer;
    std::optional<OAuth2Failure> refused;
    Pop3Result<void> loggedIn = loginOAuth2(mechanism, m_accessToken, answer, refused);
    // A refused token may only have expired early, or been revoked: one new token, on the same
    // session, or on a new one when the server closed it.
    if (!loggedIn && refused && refused->tokenRefused && m_settings.accessToken) {
        // renew is true here, asking the callback for a new token rather than the one it gave
        // before.
        Pop3Result<QString> renewed = accessToken(true);
        if (!renewed)
            return fail(renewed.error());
        m_accessToken = *renewed;
        answer = {};
        refused.reset();
        loggedIn = loginOAuth2(mechanism, m_accessToken, answer, refused);
        // The same recovery as in login(): closed with no reply, so reopen once and try the
        // renewed token.
        if (!loggedIn && loggedIn.error().code == Pop3ErrorCode::ConnectionClosed && !answer.answered) {
            if (Pop3Result<void> reopened = openSession(); !reopened)
                return reopened;
            setState(State::LoggingIn);
            loggedIn = loginOAuth2(mechanism, m_accessToken, answer, refused);
        }
    }
    if (!loggedIn)
        return fail(loggedIn.error());
    setState(State::LoggedIn);
    return {};
}

Pop3Result<QString> Pop3Client::accessToken(bool renew)
{
    // Without a token callback, the password setting is used as the token.
    if (!m_settings.accessToken)
        return m_settings.password;
    Pop3Result<QString> token = m_settings.accessToken(renew);
    // An empty token, or one with any character below a space, is refused here. Errors from the
    // callback itself are returned unchanged.
    if (token && (token->isEmpty() || std::any_of(token->begin(), token->end(), [](QChar c) { return c < u' '; })))
        return Pop3Error{Pop3ErrorCode::AccessTokenFailed, QString::fromLatin1(DetailOAuth2BadToken)};
    return token;
}

// AUTH OAUTHBEARER or XOAUTH2. A refusal comes as a challenge holding the reasons (RFC 7628
// section 3.2.2), which the client answers with the dummy response the mechanism asks for before
// the server sends its "-ERR".
Pop3Result<void> Pop3Client::loginOAuth2(const QByteArray &mechanism, const QString &token, LoginAnswer &answer,
                                         std::optional<OAuth2Failure> &oauth2Failure)
{
    const QByteArray initial =
        oauth2InitialResponse(mechanism, m_settings.user, m_settings.host, m_settings.port, token).toBase64();
    QByteArray authCommand = "AUTH " + mechanism;
    // Tokens pass RFC 5034's 255 octets as a rule: then the response follows the server's empty challenge.
    const bool inCommand = authCommand.size() + 1 + initial.size() <= MaxAuthCommandLength;
    if (inCommand)
        authCommand += ' ' + initial;
    if (Pop3Result<void> sent = sendCommand(authCommand); !sent)
        return sent;
    bool initialSent = inCommand;
    // Each line read ends the exchange as a status line or is a challenge to answer; round counts
    // only the challenges.
    for (int round = 0;; ++round) {
        Pop3Result<QByteArray> line = m_channel->readLine(m_settings.readTimeoutMs, Pop3Limits::MaxStatusLineLength);
        if (!line)
            return fail(withLineKind(line.error(), DetailStatusLineTooLong, Pop3Limits::MaxStatusLineLength));
        // Set as soon as any line arrives, so callers reopen a session only when the server went
        // silent.
        answer.answered = true;
        if (const std::optional<Pop3StatusLine> status = parseStatusLine(*line)) {
            if (!status->positive) {
                answer.refusal = status->text;
                const QString server = cleanServerText(status->text);
                return Pop3Error{Pop3ErrorCode::LoginFailed,
                                 oauth2Failure ? QString::fromLatin1(DetailOAuth2Refused).arg(oauth2Failure->text, server)
                                               : server};
            }
            // "+OK" before the initial response was sent, or after a failure challenge, means the
            // exchange was not finished.
            if (!initialSent || oauth2Failure)
                return fail({Pop3ErrorCode::LoginFailed, QString::fromLatin1(DetailOAuth2Unfinished)});
            return {};
        }
        const Pop3Result<QByteArray> challenge = saslChallengeOf(*line, round);
        if (!challenge)
            return fail(challenge.error());
        QByteArray response;
        // The initial response was held back, so the first challenge must be empty and is answered
        // with it.
        if (!initialSent) {
            if (!challenge->isEmpty())
                return fail({Pop3ErrorCode::ProtocolError, QString::fromLatin1(DetailSaslUnexpected)});
            response = initial;
            initialSent = true;
        } else if (!oauth2Failure) {
            // A challenge after the initial response carries the failure reasons; the dummy
            // response is sent and "-ERR" should follow.
            oauth2Failure = parseOAuth2Failure(*challenge);
            // OAUTHBEARER's dummy response is %x01 (RFC 7628 section 3.2.3); XOAUTH2 takes an empty one.
            response = mechanism == "OAUTHBEARER" ? QByteArray("AQ==") : QByteArray();
        } else {
            // A further challenge after the dummy response is not part of the mechanism.
            return fail({Pop3ErrorCode::ProtocolError, QString::fromLatin1(DetailSaslUnexpected)});
        }
        if (Pop3Result<void> sent = sendCommand(response); !sent)
            return sent;
    }
}

Pop3Result<void> Pop3Client::attemptLogin(const QByteArray &method, LoginAnswer &answer)
{
    // planLogin yields "USER" or "APOP", or else a SASL mechanism name, which goes to loginSasl.
    if (method == "USER")
        return loginUserPass(answer);
    if (method == "APOP")
        return loginApop(answer);
    return loginSasl(method, answer);
}

Pop3Result<void> Pop3Client::loginUserPass(LoginAnswer &answer)
{
    // USER, then PASS, each with its own reply. The first "-ERR" stops the loop and is recorded as
    // the refusal that login() checks for a fallback.
    for (const auto &[name, value] : {std::pair{"USER ", m_settings.user}, std::pair{"PASS ", m_settings.password}}) {
        Pop3Result<Pop3StatusLine> reply = command(QByteArray(name) + value.toUtf8());
        if (!reply)
            return reply.error();
        answer.answered = true;
        if (!reply->positive) {
            answer.refusal = reply->text;
            return Pop3Error{Pop3ErrorCode::LoginFailed, cleanServerText(reply->text)};
        }
    }
    return {};
}

Pop3Result<void> Pop3Client::loginApop(LoginAnswer &answer)
{
    // Only the user name and this digest of the greeting's timestamp and the password go on the
    // wire.
    const QByteArray digest = apopDigest(*apopTimestamp(m_greeting), m_settings.password);
    Pop3Result<Pop3StatusLine> reply = command("APOP " + m_settings.user.toUtf8() + ' ' + digest);
    if (!reply)
        return reply.error();
    answer.answered = true;
    if (!reply->positive) {
        answer.refusal = reply->text;
        return Pop3Error{Pop3ErrorCode::LoginFailed, cleanServerText(reply->text)};
    }
    return {};
}

// AUTH (RFC 5034). Whether a refusal leads to another method is login()'s choice.
Pop3Result<void> Pop3Client::loginSasl(const QByteArray &mechanism, LoginAnswer &answer)
{
    SaslClient sasl;
    // start() can refuse a mechanism or its inputs; sasl.error() then gives the reason.
    if (!sasl.start(mechanism, m_settings.user, m_settings.password, m_settings.host))
        return fail({Pop3ErrorCode::LoginFailed, QString::fromLatin1(DetailSaslFailed).arg(sasl.error())});
    // Stepping with no input gives the client's first message, which is empty for a mechanism
    // where the server speaks first.
    const SaslClient::StepResult first = sasl.step({});
    if (first.status == SaslClient::StepStatus::Failed)
        return fail({Pop3ErrorCode::LoginFailed, QString::fromLatin1(DetailSaslFailed).arg(sasl.error())});

    // A mechanism that speaks first sends its data with the command when the line stays within
    // RFC 5034's 255 octets; otherwise it goes in answer to the server's first, empty challenge.
    QByteArray authCommand = "AUTH " + mechanism;
    std::optional<QByteArray> pending;
    if (!first.output.isEmpty()) {
        const QByteArray initial = first.output.toBase64();
        // The same 255-octet rule as for OAuth2. A longer initial response waits in pending for
        // the server's first challenge.
        if (authCommand.size() + 1 + initial.size() <= MaxAuthCommandLength)
            authCommand += ' ' + initial;
        else
            pending = initial;
    }
    if (Pop3Result<void> sent = sendCommand(authCommand); !sent)
        return sent;
    for (int round = 0;; ++round) {
        Pop3Result<QByteArray> line = m_channel->readLine(m_settings.readTimeoutMs, Pop3Limits::MaxStatusLineLength);
        if (!line)
            return fail(withLineKind(line.error(), DetailStatusLineTooLong, Pop3Limits::MaxStatusLineLength));
        answer.answered = true;
        if (const std::optional<Pop3StatusLine> status = parseStatusLine(*line)) {
            if (!status->positive) {
                answer.refusal = status->text;
                return Pop3Error{Pop3ErrorCode::LoginFailed, cleanServerText(status->text)};
            }
            // "+OK" before SaslClient saw the exchange through (for SCRAM, the server's proof) is
            // refused.
            if (!sasl.isComplete())
                return fail({Pop3ErrorCode::LoginFailed, QString::fromLatin1(DetailSaslUnfinished)});
            return {};
        }
        const Pop3Result<QByteArray> challenge = saslChallengeOf(*line, round);
        if (!challenge)
            return fail(challenge.error());
        QByteArray answer;
        // The held-back initial response answers only an empty first challenge, and it is sent
        // once.
        if (pending) {
            if (!challenge->isEmpty())
                return fail({Pop3ErrorCode::ProtocolError, QString::fromLatin1(DetailSaslUnexpected)});
            answer = *std::exchange(pending, std::nullopt);
        } else {
            // The decoded challenge feeds the mechanism, and its output is base64-encoded for the
            // wire.
            const SaslClient::StepResult next = sasl.step(*challenge);
            if (next.status == SaslClient::StepStatus::Failed) {
                // Cancel, read the server's verdict, and end the session: the server's data was wrong.
                if (sendCommand("*"))
                    (void)m_channel->readLine(m_settings.readTimeoutMs, Pop3Limits::MaxStatusLineLength);
                return fail({Pop3ErrorCode::LoginFailed, QString::fromLatin1(DetailSaslFailed).arg(sasl.error())});
            }
            answer = next.output.toBase64();
        }
        if (Pop3Result<void> sent = sendCommand(answer); !sent)
            return sent;
    }
}

Pop3Result<qint32> Pop3Client::messageCount()
{
    Pop3Result<Pop3StatusLine> reply = command("STAT");
    if (!reply)
        return reply.error();
    if (!reply->positive)
        return Pop3Error{Pop3ErrorCode::ServerError, cleanServerText(reply->text)};
    // Checked before parsing so that a count too large for the program reports a limit rather than
    // a malformed reply.
    if (parseStatReplyTooLarge(reply->text))
        return fail(limit(DetailTooManyMessages, Pop3Limits::MaxMessageCount));
    const std::optional<qint32> count = parseStatCount(reply->text);
    if (!count)
        return fail({Pop3ErrorCode::ProtocolError,
                     QString::fromLatin1(DetailBadStat).arg(cleanServerText(reply->text))});
    return *count;
}

Pop3Result<QList<Pop3UniqueIdLine>> Pop3Client::uniqueIdListing(qint32 messageCount, qint32 lowestKept)
{
    Pop3Result<Pop3StatusLine> reply = command("UIDL");
    if (!reply)
        return reply.error();
    if (!reply->positive)
        return Pop3Error{Pop3ErrorCode::ServerError, cleanServerText(reply->text)};
    // Entries numbered below lowestKept are checked but not returned. For example, messageCount 10
    // and lowestKept 8 reserve room for 3 entries (8, 9 and 10).
    lowestKept = std::max(lowestKept, 1);
    const qint32 kept = std::max(messageCount - lowestKept + 1, 0);
    QList<Pop3UniqueIdLine> listing;
    listing.reserve(kept);
    // Indexed by message number; index 0 is never set, and listed[n] marks number n as seen.
    std::vector<bool> listed(size_t(std::max(messageCount, 0)) + 1, false);
    QSet<QByteArray> uids;
    uids.reserve(kept);
    QString unusable;
    qint32 lines = 0;
    for (;;) {
        // Lines are parsed as they come, so a listing of 100,000 ids is never held twice. A line
        // past the bound is cut, and the rest of it dropped as it arrives: an id too long for the
        // program makes the listing unusable, not the session.
        bool cut = false;
        Pop3Result<QByteArray> line =
            m_channel->readLine(m_settings.readTimeoutMs, Pop3Limits::MaxUniqueIdLineLength, &cut);
        if (!line)
            return fail(line.error());
        if (!cut && isMultiLineEnd(*line))
            break;
        // More lines than messages ends the session with a limit error, even after the listing was
        // already found unusable.
        if (++lines > messageCount)
            return fail(limit(DetailUniqueIdListingTooLong, messageCount));
        // After the first problem the rest is only read up to the terminating line, so the next
        // reply is not confused with this listing.
        if (!unusable.isEmpty())
            continue;
        std::optional<Pop3UniqueIdLine> entry = cut ? std::nullopt : parseUniqueIdLine(*line);
        // idStart is 0 when the line has no space; otherwise line->size() - idStart is the id's
        // length.
        const qsizetype idStart = line->indexOf(' ') + 1;
        // An id that is too long gets its own message, apart from a line that is merely malformed.
        if (cut || (!entry && idStart > 0 && line->size() - idStart > Pop3Limits::MaxUniqueIdLength))
            unusable = QString::fromLatin1(DetailUniqueIdTooLong).arg(Pop3Limits::MaxUniqueIdLength);
        else if (!entry)
            unusable = QString::fromLatin1(DetailBadUniqueId).arg(cleanServerText(*line));
        else if (entry->number > messageCount || listed[size_t(entry->number)])
            unusable = QString::fromLatin1(DetailUniqueIdListing).arg(QString::number(entry->number),
                                                                      QString::number(messageCount));
        else if (uids.contains(entry->uid))
            unusable = QString::fromLatin1(DetailUniqueIdTwice).arg(cleanServerText(entry->uid));
        else if (entry->number < lowestKept)
            listed[size_t(entry->number)] = true;
        else {
            listed[size_t(entry->number)] = true;
            uids.insert(entry->uid);
            listing.append(*std::move(entry));
        }
    }
    // Returned without fail(): the listing was read to its end, so the session stays usable.
    if (!unusable.isEmpty())
        return Pop3Error{Pop3ErrorCode::UnusableReply, unusable};
    return listing;
}

Pop3Result<QList<Pop3SizeLine>> Pop3Client::sizeListing(qint32 messageCount, qint32 lowestKept)
{
    Pop3Result<Pop3StatusLine> reply = command("LIST");
    if (!reply)
        return reply.error();
    if (!reply->positive)
        return Pop3Error{Pop3ErrorCode::ServerError, cleanServerText(reply->text)};
    QList<Pop3SizeLine> listing;
    // The same reservation as in uniqueIdListing: the count of numbers from max(lowestKept, 1) to
    // messageCount.
    listing.reserve(std::max(messageCount - std::max(lowestKept, 1) + 1, 0));
    std::vector<bool> listed(size_t(std::max(messageCount, 0)) + 1, false);
    QString unusable;
    qint32 lines = 0;
    for (;;) {
        // As for UIDL: parsed as the lines come, a line past the bound cut and its rest dropped.
        bool cut = false;
        Pop3Result<QByteArray> line = m_channel->readLine(m_settings.readTimeoutMs, Pop3Limits::MaxSizeLineLength, &cut);
        if (!line)
            return fail(line.error());
        if (!cut && isMultiLineEnd(*line))
            break;
        if (++lines > messageCount)
            return fail(limit(DetailSizeListingTooLong, messageCount));
        if (!unusable.isEmpty())
            continue;
        // A cut line is reported as malformed, because its full text never arrived.
        const std::optional<Pop3SizeLine> entry = cut ? std::nullopt : parseSizeLine(*line);
        if (!entry)
            unusable = QString::fromLatin1(DetailBadSizeLine).arg(cleanServerText(*line));
        else if (entry->number > messageCount || listed[size_t(entry->number)])
            unusable = QString::fromLatin1(DetailSizeListing).arg(QString::number(entry->number),
                                                                  QString::number(messageCount));
        else {
            // Marked for every valid entry, so a duplicate below lowestKept is still caught.
            listed[size_t(entry->number)] = true;
            if (entry->number >= lowestKept)
                listing.append(*entry);
        }
    }
    if (!unusable.isEmpty())
        return Pop3Error{Pop3ErrorCode::UnusableReply, unusable};
    return listing;
}

Pop3Result<Pop3MessageReply> Pop3Client::sendCommandReadMessage(QByteArrayView commandLine)
{
    // sendCommand appends the CRLF, so a line break in the text would smuggle in a second command.
    if (hasLineBreakOrNul(commandLine))
        return invalid(DetailControlCharacters, QStringLiteral("The command"));
    Pop3Result<Pop3StatusLine> status = command(commandLine);
    if (!status)
        return status.error();
    Pop3MessageReply reply;
    reply.positive = status->positive;
    reply.statusText = cleanServerText(status->text);
    // Only a positive reply carries data lines; a cut reply comes back with cut set and its
    // beginning kept.
    if (reply.positive) {
        Pop3Result<DataLines> data = readDataLines(Pop3Limits::MaxReplyBytes);
        if (!data)
            return data.error();
        reply.lines = std::move(data->lines);
        reply.cut = data->cut;
    }
    return reply;
}

Pop3Result<void> Pop3Client::disconnect()
{
    // With no open channel there is nothing to quit; the state is still set so the callback hears
    // Disconnected.
    if (!m_channel->isOpen()) {
        setState(State::Disconnected);
        return {};
    }
    setState(State::Disconnecting);
    // An error from QUIT returns here; whether the channel is closed then depends on fail() inside
    // command().
    Pop3Result<Pop3StatusLine> reply = command("QUIT");
    if (!reply)
        return reply.error();
    // Closed even after "-ERR", since the session is over either way.
    closeChannel();
    if (!reply->positive)
        return Pop3Error{Pop3ErrorCode::ServerError, cleanServerText(reply->text)};
    return {};
}

void Pop3Client::close()
{
    closeChannel();
}

void Pop3Client::interrupt()
{
    // The flag is stored before the channel is interrupted. open() clears the channel's own
    // interrupt, and openSession checks this flag after it.
    m_interrupted.store(true);
    m_channel->interrupt();
}

Pop3Result<void> Pop3Client::sendListingCommandsAhead()
{
    if (!m_channel->isOpen())
        return Pop3Error{Pop3ErrorCode::NotConnected, {}};
    // Without PIPELINING nothing is written ahead, and each listing command later goes out on its
    // own.
    if (!m_capabilities.pipelining)
        return {};
    // Replies to an earlier batch are read away first, so the new batch's replies arrive in order.
    if (Pop3Result<void> dropped = dropRepliesSentAhead(); !dropped)
        return dropped;
    if (Pop3Result<void> written = writeCommands("STAT\r\nUIDL\r\nLIST\r\n", false); !written)
        return written;
    // sendCommand takes the first entry only when the next command has the same text. Calling
    // messageCount, then uniqueIdListing, then sizeListing reads these replies; any other command
    // drops them first.
    m_sentAhead = {"STAT", "UIDL", "LIST"};
    return {};
}

Pop3Result<void> Pop3Client::dropRepliesSentAhead()
{
    while (!m_sentAhead.isEmpty()) {
        // Replies come in the order the commands were written, so each one is read and dropped in
        // that order.
        const QByteArray command = m_sentAhead.takeFirst();
        Pop3Result<Pop3StatusLine> status = readStatus();
        if (!status)
            return status.error();
        // UIDL and LIST answer with a listing when positive: read to its end, nothing kept.
        if (status->positive && command != "STAT") {
            // A bound of 0 keeps no line; the listing is still read up to its terminating line.
            if (Pop3Result<DataLines> data = readDataLines(0); !data)
                return data.error();
        }
    }
    return {};
}

Pop3Result<void> Pop3Client::sendCommand(QByteArrayView commandLine)
{
    if (!m_channel->isOpen())
        return Pop3Error{Pop3ErrorCode::NotConnected, {}};
    if (!m_sentAhead.isEmpty()) {
        // The text must match exactly: "STAT" matches, "LIST 3" does not. A mismatch drops every
        // remaining reply before the new command is written.
        if (m_sentAhead.first() == commandLine) {
            m_sentAhead.removeFirst();
            return {}; // written already: its reply is on its way
        }
        if (Pop3Result<void> dropped = dropRepliesSentAhead(); !dropped)
            return dropped;
    }
    QByteArray line;
    line.reserve(commandLine.size() + 2);
    line.append(commandLine).append("\r\n");
    // The pending replies were dropped above, so no unread bytes should remain when this line is
    // written.
    return writeCommands(line, false);
}

Pop3Result<void> Pop3Client::writeCommands(QByteArrayView lines, bool repliesAwaited)
{
    // Bytes that came when no reply was awaited answer no command (a bare "." inside a reply, a
    // reply sent twice): read on, they would be taken for the answers to these commands.
    if (!repliesAwaited && m_channel->hasUnreadBytes())
        return fail({Pop3ErrorCode::ProtocolError, QString::fromLatin1(DetailReplyToNothing)});
    // Queued, not waited for: what the server does not take yet leaves while its replies are read.
    if (Pop3Result<void> written = m_channel->queueWrite(lines); !written)
        return fail(written.error());
    return {};
}

Pop3Result<Pop3StatusLine> Pop3Client::readStatus()
{
    // A line longer than MaxStatusLineLength becomes a limit error that names a status line.
    Pop3Result<QByteArray> line = m_channel->readLine(m_settings.readTimeoutMs, Pop3Limits::MaxStatusLineLength);
    if (!line)
        return fail(withLineKind(line.error(), DetailStatusLineTooLong, Pop3Limits::MaxStatusLineLength));
    std::optional<Pop3StatusLine> status = parseStatusLine(*line);
    if (!status)
        return fail({Pop3ErrorCode::ProtocolError,
                     QString::fromLatin1(DetailNotStatusLine).arg(cleanServerText(*line))});
    return *std::move(status);
}

Pop3Result<Pop3Client::DataLines> Pop3Client::readDataLines(qsizetype maxBytes)
{
    using Clock = std::chrono::steady_clock;
    DataLines data;
    qsizetype bytes = 0;
    bool full = false; // no further line is kept, so that what is kept is the reply's beginning
    std::optional<Clock::time_point> deadline; // for the rest of a reply that passed a bound
    for (;;) {
        const Clock::time_point lineStart = Clock::now();
        int timeoutMs = m_settings.readTimeoutMs;
        if (deadline) {
            // Rounded up, so 0.4 ms left counts as 1 ms rather than as a timeout.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - lineStart).count();
            if (left <= 0)
                return fail({Pop3ErrorCode::Timeout, {}});
            timeoutMs = int(left);
        }
        bool lineCut = false;
        Pop3Result<QByteArray> line = m_channel->readLine(timeoutMs, Pop3Limits::MaxDataLineLength, &lineCut);
        if (!line)
            return fail(line.error());
        if (!lineCut && isMultiLineEnd(*line))
            return data;
        // Each line counts its length plus 2 for CRLF. For example, with maxBytes 16384 and bytes
        // 16380, a 3-byte line gives 16385 and sets full. Once set, full stays set.
        full = full || bytes + line->size() + 2 > maxBytes || data.lines.size() >= Pop3Limits::MaxReplyLines;
        if (!full) {
            bytes += line->size() + 2;
            // unstuffLine removes the dot-stuffing, so a sent "..x" is kept as ".x".
            data.lines.append(unstuffLine(*line).toByteArray());
        }
        if ((lineCut || full) && !data.cut) {
            // From the line that first passed a bound, the rest of the reply must arrive within
            // one read timeout; with a timeout of 0 no deadline is set.
            data.cut = true;
            if (m_settings.readTimeoutMs > 0)
                deadline = lineStart + std::chrono::milliseconds(m_settings.readTimeoutMs);
        }
    }
}

Pop3Result<Pop3StatusLine> Pop3Client::command(QByteArrayView commandLine)
{
    // When the command was written ahead, sendCommand writes nothing and only its reply is read.
    if (Pop3Result<void> sent = sendCommand(commandLine); !sent)
        return sent.error();
    return readStatus();
}

Pop3Error Pop3Client::fail(Pop3Error error)
{
    // Only errors that closesConnection() marks end the session; a server "-ERR" or an unusable
    // listing leaves it open.
    if (error.closesConnection())
        closeChannel();
    return error;
}

void Pop3Client::closeChannel()
{
    // Also true while the state is not Disconnected, so an interrupted connect still reports
    // Disconnected. A second close reports nothing.
    const bool wasOpen = m_channel->isOpen() || m_state.load() != State::Disconnected;
    m_channel->close();
    // The replies still expected belonged to the closed connection.
    m_sentAhead.clear();
    if (wasOpen)
        setState(State::Disconnected);
}

void Pop3Client::setState(State state)
{
    // The state is stored even when no callback is set.
    m_state.store(state);
    if (!m_statusCallback)
        return;
    QString text;
    switch (state) {
    case State::Disconnected:
        text = QString::fromLatin1(StatusDisconnected);
        break;
    case State::Connecting:
        text = QString::fromLatin1(StatusConnecting).arg(m_settings.host, QString::number(m_settings.port));
        break;
    case State::Connected:
        text = QString::fromLatin1(StatusConnected).arg(m_settings.host);
        break;
    case State::StartingTls:
        text = QString::fromLatin1(StatusStartingTls);
        break;
    case State::LoggingIn:
        text = QString::fromLatin1(StatusLoggingIn).arg(m_settings.user);
        break;
    case State::LoggedIn:
        text = QString::fromLatin1(StatusLoggedIn);
        break;
    case State::Disconnecting:
        text = QString::fromLatin1(StatusDisconnecting);
        break;
    }
    m_statusCallback(state, text);
}
