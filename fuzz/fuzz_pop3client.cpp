// Server bytes in: the reply parsers on every line, then a whole session of the client reading them
// through the line buffer as the program's sessions do: login with or without STLS, CAPA, STAT, the
// UIDL and LIST listings, headers with sizes (and ids) in a batch, a preview, deletions in a batch
// (pipelined when the bytes announce it), QUIT. Headers and the preview are parsed as the list and the
// preview window would.
//
// The input: one byte of switches, one byte with the number of cut points (its low six bits), three
// bytes (big-endian) per cut point with its distance from the one before, then the server's bytes.
// The server's bytes arrive as a socket gives them: one piece per read, the pieces ending at the cut
// points, so a line, a line end or a cut line's rest may be split across reads, and a read after a
// command may find only part of its reply. Switches: bit 0 STLS, bit 1 the UIDL listing, bit 2 ids in
// the batch, bit 3 the LIST listing, bit 4 no sizes in the batch.
//
// The inputs stored in fuzz/corpus/pop3client reach each bound of Pop3Limits and
// Pop3CapabilityLimits; scripts/fuzz raises libFuzzer's input limit above the 1 MiB header bound
// for them.

#include "pop3/messageheader.h"
#include "pop3/pop3capabilities.h"
#include "pop3/pop3client.h"
#include "pop3/pop3reply.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace {
// The server's side of a connection: the bytes in pieces, read one piece at a time.
struct PiecewiseServer
{
    QByteArrayView bytes;
    std::vector<qsizetype> pieceEnds; // ascending, each inside bytes, the last one bytes.size()
    size_t nextPiece = 0;
    qsizetype delivered = 0;
};

// A line channel over the pieces, reading as SocketLineChannel reads: a piece is appended to the line
// buffer only when the buffer holds no complete line, and STLS is refused while unread bytes wait. A
// channel opened again (the login's fallback) goes on with the bytes still to come.
class PiecewiseChannel : public Pop3LineChannel
{
public:
    explicit PiecewiseChannel(std::shared_ptr<PiecewiseServer> server) : m_server(std::move(server)) {}

    Pop3Result<void> open(const Pop3Endpoint &, int, int) override
    {
        m_buffer.clear();
        m_open = true;
        return {};
    }

    Pop3Result<void> startTls(int) override
    {
        if (!m_buffer.isEmpty())
            return Pop3Error{Pop3ErrorCode::ProtocolError, QStringLiteral("plain text before TLS")};
        return {};
    }

    void close() override { m_open = false; }
    bool isOpen() const override { return m_open; }

    Pop3Result<void> write(QByteArrayView, int) override
    {
        if (!m_open)
            return Pop3Error{Pop3ErrorCode::NotConnected, {}};
        return {};
    }

    Pop3Result<QByteArray> readLine(int, qsizetype maxLength, bool *cut = nullptr) override
    {
        if (!m_open)
            return Pop3Error{Pop3ErrorCode::NotConnected, {}};
        QByteArray line;
        for (;;) {
            const LineBuffer::Status status =
                cut ? m_buffer.takeLineCutting(maxLength, &line, cut) : m_buffer.takeLine(maxLength, &line);
            switch (status) {
            case LineBuffer::Status::Line:
                return line;
            case LineBuffer::Status::TooLong:
                return Pop3Error{Pop3ErrorCode::LimitExceeded, QStringLiteral("line too long")};
            case LineBuffer::Status::NeedMore:
                break;
            }
            PiecewiseServer &server = *m_server;
            if (server.nextPiece >= server.pieceEnds.size())
                return Pop3Error{Pop3ErrorCode::ConnectionClosed, {}};
            const qsizetype end = server.pieceEnds[server.nextPiece++];
            m_buffer.append(server.bytes.sliced(server.delivered, end - server.delivered));
            server.delivered = end;
        }
    }

    // What a piece brought beyond the line asked for came before the next command, as bytes the
    // socket holds do.
    bool hasUnreadBytes() override { return m_open && !m_buffer.isEmpty(); }

    void interrupt() override {}

private:
    std::shared_ptr<PiecewiseServer> m_server;
    LineBuffer m_buffer;
    bool m_open = false;
};

Pop3ConnectionSettings fuzzSettings(bool startTls)
{
    Pop3ConnectionSettings settings;
    settings.host = QStringLiteral("mail.example");
    settings.port = 110;
    settings.user = QStringLiteral("user");
    settings.password = QStringLiteral("secret");
    settings.security = startTls ? Pop3Security::StartTls : Pop3Security::None;
    return settings;
}

// The pure parsers on each line of the first 64 KiB: the rest of a large input, there to reach the
// client's bounds, would only make each run slower.
void parseEachLine(QByteArrayView bytes)
{
    const QList<QByteArray> lines = bytes.first(std::min<qsizetype>(bytes.size(), 64 * 1024)).toByteArray().split('\n');
    for (const QByteArray &line : lines) {
        (void)parseStatusLine(line);
        (void)parseStrictNumber(line);
        (void)parseStatCount(line);
        (void)parseStatReplyTooLarge(line);
        (void)parseListSize(line);
        (void)parseUniqueIdLine(line);
        (void)parseSizeLine(line);
        if (!isMultiLineEnd(line))
            (void)unstuffLine(line);
        (void)cleanServerText(line);
    }
    (void)parseCapabilities(lines);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const uint8_t switches = data[0];
    const size_t cutCount = data[1] & 0x3f;
    size_t offset = 2;
    if (size - offset < 3 * cutCount)
        return 0;
    const uint8_t *cuts = data + offset;
    offset += 3 * cutCount;

    auto server = std::make_shared<PiecewiseServer>();
    server->bytes = QByteArrayView(reinterpret_cast<const char *>(data + offset), qsizetype(size - offset));
    qsizetype at = 0;
    for (size_t i = 0; i < cutCount; ++i) {
        const qsizetype distance = qsizetype(cuts[3 * i]) << 16 | qsizetype(cuts[3 * i + 1]) << 8 | cuts[3 * i + 2];
        at += distance;
        if (distance > 0 && at < server->bytes.size())
            server->pieceEnds.push_back(at);
    }
    server->pieceEnds.push_back(server->bytes.size());

    parseEachLine(server->bytes);

    Pop3Client client([server] { return std::make_unique<PiecewiseChannel>(server); });
    client.setSettings(fuzzSettings(switches & 1));
    if (!client.connectAndLogin())
        return 0;
    const Pop3Result<qint32> count = client.messageCount();
    const qint32 listed = count ? std::min(*count, 8) : 3;
    if (switches & 2)
        (void)client.uniqueIdListing(listed);
    if (switches & 8)
        (void)client.sizeListing(listed);
    (void)client.retrieveHeaders(
        {1, 2, 3},
        [](Pop3HeaderAndSize &&result) {
            const MessageHeader parsed = MessageHeader::parse(result.header);
            (void)parsed.from();
            (void)parsed.subject();
            (void)parsed.headerValue("To");
            (void)parsed.contentType();
            (void)parsed.date();
        },
        {}, {.size = !(switches & 16), .uniqueId = bool(switches & 4)});
    if (const Pop3Result<Pop3MessageReply> preview = client.sendCommandReadMessage("TOP 3 100"); preview && preview->positive)
        (void)MessageHeader::fromLines(preview->lines).bodyLines();
    (void)client.deleteMessages({1, 2}, [](qint32) {});
    (void)client.disconnect();
    return 0;
}
