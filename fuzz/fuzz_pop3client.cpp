// Server bytes in: the reply parsers on every line, then a whole session of the client reading them
// through the line buffer as the program's sessions do: login with or without STLS, CAPA, STAT, the
// UIDL listing, headers with sizes (and ids) in a batch, a preview, deletions in a batch (pipelined
// when the bytes announce it), QUIT. Headers and the preview are parsed as the list and the preview
// window would. The first byte picks STLS (bit 0), the UIDL listing (bit 1) and ids in the batch
// (bit 2).

#include "pop3/messageheader.h"
#include "pop3/pop3capabilities.h"
#include "pop3/pop3client.h"
#include "pop3/pop3reply.h"
#include "support/scriptedchannel.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const bool startTls = data[0] & 1;
    const bool listing = data[0] & 2;
    const bool withUniqueIds = data[0] & 4;
    const QByteArray bytes(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));

    const QList<QByteArray> lines = bytes.split('\n');
    for (const QByteArray &line : lines) {
        (void)parseStatusLine(line);
        (void)parseStrictNumber(line);
        (void)parseStatCount(line);
        (void)parseStatReplyTooLarge(line);
        (void)parseListSize(line);
        if (!isMultiLineEnd(line))
            (void)unstuffLine(line);
        (void)cleanServerText(line);
    }
    (void)parseCapabilities(lines);

    auto script = std::make_shared<ServerScript>();
    script->replies = bytes;
    script->closeAfterReplies = true;
    Pop3Client client(scriptedChannelFactory(script));
    client.setSettings(scriptedSettings(startTls ? Pop3Security::StartTls : Pop3Security::None,
                                        QStringLiteral("user"), QStringLiteral("secret")));
    if (!client.connectAndLogin())
        return 0;
    const Pop3Result<qint32> count = client.messageCount();
    if (listing)
        (void)client.uniqueIdListing(count ? std::min(*count, 8) : 3);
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
        {}, withUniqueIds);
    if (const Pop3Result<Pop3MessageReply> preview = client.sendCommandReadMessage("TOP 3 100"); preview && preview->positive)
        (void)MessageHeader::fromLines(preview->lines).bodyLines();
    (void)client.deleteMessages({1, 2}, [](qint32) {});
    (void)client.disconnect();
    return 0;
}
