#include "pop3/pop3client.h"

#include <QSet>

#include <algorithm>
#include <vector>

namespace {
const char *const StatusConnecting = "Connecting to %1:%2...";
const char *const StatusConnected = "Connected to %1.";
const char *const StatusStartingTls = "Starting TLS...";
const char *const StatusLoggingIn = "Logging in as %1...";
const char *const StatusLoggedIn = "Logged in.";
const char *const StatusDisconnecting = "Disconnecting...";
const char *const StatusDisconnected = "Disconnected.";

const char *const DetailControlCharacters = "%1 contains a line break or NUL character.";
const char *const DetailPortRange = "port %1 is not between 1 and 65535.";
const char *const DetailMessageNumber = "message number %1 is below 1.";
const char *const DetailNotStatusLine = "%1";
const char *const DetailBadStat = "STAT reply \"%1\"";
const char *const DetailTooManyMessages = "the server reports more than %1 messages.";
const char *const DetailReplyTooLarge = "a reply exceeds %1 bytes.";
const char *const DetailTooManyLines = "a reply exceeds %1 lines.";
const char *const DetailStatusLineTooLong = "a status line exceeds %1 bytes.";
const char *const DetailDataLineTooLong = "a line exceeds %1 bytes.";
const char *const DetailBadUniqueId = "UIDL reply \"%1\"";
const char *const DetailUniqueIdListing = "the UIDL listing names message %1 twice or beyond the %2 messages of the mailbox.";
const char *const DetailUniqueIdTwice = "the UIDL listing gives the id \"%1\" to two messages.";
const char *const DetailUniqueIdListingTooLong = "the UIDL listing has more lines than the %1 messages of the mailbox.";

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
    if (error.code == Pop3ErrorCode::LimitExceeded)
        return limit(detail, bound);
    return error;
}
} // namespace

Pop3ConnectionSettings Pop3ConnectionSettings::fromAccount(const TPOP3HostInfo &account)
{
    Pop3ConnectionSettings settings;
    settings.host = account.HostName;
    settings.port = account.HostPort;
    settings.user = account.UserName;
    settings.password = account.SessionPassword;
    settings.security = account.Security;
    return settings;
}

Pop3Client::Pop3Client(const Pop3ChannelFactory &channelFactory)
    : m_channel(channelFactory())
{
}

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
    closeChannel();
    m_capabilities = {};
    m_greeting.clear();
    const QByteArray host = m_settings.host.toUtf8();
    if (hasLineBreakOrNul(host))
        return invalid(DetailControlCharacters, QStringLiteral("The host name"));
    if (hasLineBreakOrNul(m_settings.user.toUtf8()))
        return invalid(DetailControlCharacters, QStringLiteral("The user name"));
    if (hasLineBreakOrNul(m_settings.password.toUtf8()))
        return invalid(DetailControlCharacters, QStringLiteral("The password"));
    if (m_settings.port < 1 || m_settings.port > 65535)
        return invalid(DetailPortRange, QString::number(m_settings.port));

    Pop3Endpoint endpoint;
    endpoint.host = m_settings.host;
    endpoint.port = quint16(m_settings.port);
    endpoint.implicitTls = m_settings.security == TPOP3Security::ImplicitTls;
    endpoint.extraCaFile = m_settings.extraCaFile;
    endpoint.extraCaPath = m_settings.extraCaPath;

    setState(State::Connecting);
    if (Pop3Result<void> opened = m_channel->open(endpoint, m_settings.connectTimeoutMs, m_settings.readTimeoutMs); !opened)
        return fail(opened.error());
    setState(State::Connected);

    Pop3Result<Pop3StatusLine> greeting = readStatus();
    if (!greeting)
        return greeting.error();
    if (!greeting->positive)
        return fail({Pop3ErrorCode::ConnectFailed, cleanServerText(greeting->text)});
    m_greeting = greeting->text;

    if (m_settings.security == TPOP3Security::StartTls) {
        setState(State::StartingTls);
        Pop3Result<Pop3StatusLine> stls = command("STLS");
        if (!stls)
            return stls.error();
        if (!stls->positive)
            return fail({Pop3ErrorCode::StartTlsRefused, cleanServerText(stls->text)});
        if (Pop3Result<void> secured = m_channel->startTls(m_settings.readTimeoutMs); !secured)
            return fail(secured.error());
    }
    if (Pop3Result<void> asked = readCapabilities(); !asked)
        return asked;
    return login();
}

Pop3Result<void> Pop3Client::readCapabilities()
{
    Pop3Result<Pop3StatusLine> reply = command("CAPA");
    if (!reply)
        return reply.error();
    if (!reply->positive)
        return {}; // a server without CAPA: the base protocol only
    Pop3Result<QList<QByteArray>> lines = readDataLines(Pop3CapabilityLimits::MaxReplyBytes);
    if (!lines)
        return lines.error();
    m_capabilities = parseCapabilities(*lines);
    return {};
}

Pop3Result<void> Pop3Client::login()
{
    setState(State::LoggingIn);
    for (const auto &[name, value] : {std::pair{"USER ", m_settings.user}, std::pair{"PASS ", m_settings.password}}) {
        Pop3Result<Pop3StatusLine> reply = command(QByteArray(name) + value.toUtf8());
        if (!reply)
            return reply.error();
        if (!reply->positive)
            return fail({Pop3ErrorCode::LoginFailed, cleanServerText(reply->text)});
    }
    setState(State::LoggedIn);
    return {};
}

Pop3Result<qint32> Pop3Client::messageCount()
{
    Pop3Result<Pop3StatusLine> reply = command("STAT");
    if (!reply)
        return reply.error();
    if (!reply->positive)
        return Pop3Error{Pop3ErrorCode::ServerError, cleanServerText(reply->text)};
    if (parseStatReplyTooLarge(reply->text))
        return fail(limit(DetailTooManyMessages, Pop3Limits::MaxMessageCount));
    const std::optional<qint32> count = parseStatCount(reply->text);
    if (!count)
        return fail({Pop3ErrorCode::ProtocolError,
                     QString::fromLatin1(DetailBadStat).arg(cleanServerText(reply->text))});
    return *count;
}

Pop3Result<QList<Pop3UniqueIdLine>> Pop3Client::uniqueIdListing(qint32 messageCount)
{
    Pop3Result<Pop3StatusLine> reply = command("UIDL");
    if (!reply)
        return reply.error();
    if (!reply->positive)
        return Pop3Error{Pop3ErrorCode::ServerError, cleanServerText(reply->text)};
    QList<Pop3UniqueIdLine> listing;
    listing.reserve(std::max(messageCount, 0));
    std::vector<bool> listed(size_t(std::max(messageCount, 0)) + 1, false);
    QSet<QByteArray> uids;
    uids.reserve(std::max(messageCount, 0));
    QString unusable;
    qint32 lines = 0;
    for (;;) {
        // Lines are parsed as they come, so a listing of 100,000 ids is never held twice.
        Pop3Result<QByteArray> line = m_channel->readLine(m_settings.readTimeoutMs, Pop3Limits::MaxUniqueIdLineLength);
        if (!line)
            return fail(withLineKind(line.error(), DetailDataLineTooLong, Pop3Limits::MaxUniqueIdLineLength));
        if (isMultiLineEnd(*line))
            break;
        if (++lines > messageCount)
            return fail(limit(DetailUniqueIdListingTooLong, messageCount));
        if (!unusable.isEmpty())
            continue;
        std::optional<Pop3UniqueIdLine> entry = parseUniqueIdLine(*line);
        if (!entry)
            unusable = QString::fromLatin1(DetailBadUniqueId).arg(cleanServerText(*line));
        else if (entry->number > messageCount || listed[size_t(entry->number)])
            unusable = QString::fromLatin1(DetailUniqueIdListing).arg(QString::number(entry->number),
                                                                      QString::number(messageCount));
        else if (uids.contains(entry->uid))
            unusable = QString::fromLatin1(DetailUniqueIdTwice).arg(cleanServerText(entry->uid));
        else {
            listed[size_t(entry->number)] = true;
            uids.insert(entry->uid);
            listing.append(*std::move(entry));
        }
    }
    if (!unusable.isEmpty())
        return Pop3Error{Pop3ErrorCode::ServerError, unusable};
    return listing;
}

Pop3Result<QByteArray> Pop3Client::uniqueId(qint32 number)
{
    Pop3Result<Pop3StatusLine> reply = numberedCommand("UIDL %1", number);
    if (!reply)
        return reply.error();
    if (!reply->positive)
        return Pop3Error{Pop3ErrorCode::ServerError, cleanServerText(reply->text)};
    std::optional<Pop3UniqueIdLine> entry = parseUniqueIdLine(reply->text);
    if (!entry || entry->number != number)
        return fail({Pop3ErrorCode::ProtocolError, QString::fromLatin1(DetailBadUniqueId).arg(cleanServerText(reply->text))});
    return std::move(entry->uid);
}

Pop3Result<QByteArray> Pop3Client::retrieveHeader(qint32 number)
{
    Pop3Result<Pop3StatusLine> reply = numberedCommand("TOP %1 0", number);
    if (!reply)
        return reply.error();
    if (!reply->positive)
        return Pop3Error{Pop3ErrorCode::ServerError, cleanServerText(reply->text)};
    Pop3Result<QList<QByteArray>> lines = readDataLines(Pop3Limits::MaxHeaderBytes);
    if (!lines)
        return lines.error();
    QByteArray header;
    for (const QByteArray &line : *lines)
        header += line + "\r\n";
    return header;
}

Pop3Result<qint32> Pop3Client::messageSize(qint32 number)
{
    Pop3Result<Pop3StatusLine> reply = numberedCommand("LIST %1", number);
    if (!reply)
        return reply.error();
    if (!reply->positive)
        return Pop3Error{Pop3ErrorCode::ServerError, cleanServerText(reply->text)};
    return parseListSize(reply->text);
}

Pop3Result<void> Pop3Client::deleteMessage(qint32 number)
{
    Pop3Result<Pop3StatusLine> reply = numberedCommand("DELE %1", number);
    if (!reply)
        return reply.error();
    if (!reply->positive)
        return Pop3Error{Pop3ErrorCode::ServerError, cleanServerText(reply->text)};
    return {};
}

Pop3Result<Pop3MessageReply> Pop3Client::sendCommandReadMessage(QByteArrayView commandLine)
{
    if (hasLineBreakOrNul(commandLine))
        return invalid(DetailControlCharacters, QStringLiteral("The command"));
    Pop3Result<Pop3StatusLine> status = command(commandLine);
    if (!status)
        return status.error();
    Pop3MessageReply reply;
    reply.positive = status->positive;
    reply.statusText = cleanServerText(status->text);
    if (reply.positive) {
        Pop3Result<QList<QByteArray>> lines = readDataLines(Pop3Limits::MaxReplyBytes);
        if (!lines)
            return lines.error();
        reply.lines = std::move(lines).value();
    }
    return reply;
}

Pop3Result<void> Pop3Client::disconnect()
{
    if (!m_channel->isOpen()) {
        setState(State::Disconnected);
        return {};
    }
    setState(State::Disconnecting);
    Pop3Result<Pop3StatusLine> reply = command("QUIT");
    if (!reply)
        return reply.error();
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
    m_channel->interrupt();
}

Pop3Result<void> Pop3Client::sendCommand(QByteArrayView commandLine)
{
    if (!m_channel->isOpen())
        return Pop3Error{Pop3ErrorCode::NotConnected, {}};
    QByteArray line;
    line.reserve(commandLine.size() + 2);
    line.append(commandLine).append("\r\n");
    if (Pop3Result<void> written = m_channel->write(line, m_settings.readTimeoutMs); !written)
        return fail(written.error());
    return {};
}

Pop3Result<Pop3StatusLine> Pop3Client::readStatus()
{
    Pop3Result<QByteArray> line = m_channel->readLine(m_settings.readTimeoutMs, Pop3Limits::MaxStatusLineLength);
    if (!line)
        return fail(withLineKind(line.error(), DetailStatusLineTooLong, Pop3Limits::MaxStatusLineLength));
    std::optional<Pop3StatusLine> status = parseStatusLine(*line);
    if (!status)
        return fail({Pop3ErrorCode::ProtocolError,
                     QString::fromLatin1(DetailNotStatusLine).arg(cleanServerText(*line))});
    return *std::move(status);
}

Pop3Result<QList<QByteArray>> Pop3Client::readDataLines(qsizetype maxBytes)
{
    QList<QByteArray> lines;
    qsizetype bytes = 0;
    for (;;) {
        Pop3Result<QByteArray> line = m_channel->readLine(m_settings.readTimeoutMs, Pop3Limits::MaxDataLineLength);
        if (!line)
            return fail(withLineKind(line.error(), DetailDataLineTooLong, Pop3Limits::MaxDataLineLength));
        if (isMultiLineEnd(*line))
            return lines;
        bytes += line->size() + 2;
        if (bytes > maxBytes)
            return fail(limit(DetailReplyTooLarge, maxBytes));
        if (lines.size() >= Pop3Limits::MaxReplyLines)
            return fail(limit(DetailTooManyLines, Pop3Limits::MaxReplyLines));
        lines.append(unstuffLine(*line).toByteArray());
    }
}

Pop3Result<Pop3StatusLine> Pop3Client::command(QByteArrayView commandLine)
{
    if (Pop3Result<void> sent = sendCommand(commandLine); !sent)
        return sent.error();
    return readStatus();
}

Pop3Result<Pop3StatusLine> Pop3Client::numberedCommand(const char *pattern, qint32 number)
{
    if (number < 1)
        return invalid(DetailMessageNumber, QString::number(number));
    return command(QString::fromLatin1(pattern).arg(number).toLatin1());
}

Pop3Error Pop3Client::fail(Pop3Error error)
{
    if (error.closesConnection())
        closeChannel();
    return error;
}

void Pop3Client::closeChannel()
{
    const bool wasOpen = m_channel->isOpen() || m_state.load() != State::Disconnected;
    m_channel->close();
    if (wasOpen)
        setState(State::Disconnected);
}

void Pop3Client::setState(State state)
{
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
