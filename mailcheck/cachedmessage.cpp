#include "mailcheck/cachedmessage.h"

#include "pop3/messageheader.h"
#include "pop3/pop3client.h"

TPOP3Message messageOfHeader(const Pop3HeaderAndSize &retrieved)
{
    const MessageHeader parsed = MessageHeader::parse(retrieved.header);
    TPOP3Message message;
    message.Number = retrieved.number;
    // A header may be a megabyte of one field: what a row keeps is bounded.
    message.ContentType = TPOP3Message::BoundedField(parsed.contentType());
    message.From = TPOP3Message::BoundedField(parsed.from());
    message.To = TPOP3Message::BoundedField(parsed.headerValue("To"));
    message.Subject = TPOP3Message::BoundedField(parsed.subject());
    message.Size = retrieved.size;
    message.Date = parsed.date();
    return message;
}

HeaderCacheEntry cacheEntryOf(const TPOP3Message &message)
{
    HeaderCacheEntry entry;
    entry.From = message.From;
    entry.To = message.To;
    entry.Subject = message.Subject;
    entry.ContentType = message.ContentType;
    entry.Date = message.Date;
    entry.Size = message.Size;
    entry.HasAttachment = message.ContentType.contains(TPOP3Message::AttachmentContentType, Qt::CaseSensitive);
    return entry;
}

std::unique_ptr<TPOP3Message> messageOfCacheEntry(qint32 number, const QString &uid, const HeaderCacheEntry &entry)
{
    auto message = std::make_unique<TPOP3Message>();
    message->Number = number;
    message->UniqueId = uid;
    message->From = entry.From;
    message->To = entry.To;
    message->Subject = entry.Subject;
    message->ContentType = entry.ContentType;
    message->Date = entry.Date;
    message->Size = entry.Size;
    return message;
}
