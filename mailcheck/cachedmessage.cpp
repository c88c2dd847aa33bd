/*
 * Converts between three forms of a message: a retrieved header becomes a list row, a row becomes
 * a header-cache entry, and a cache entry becomes a row again. Rule fields are kept in a shared
 * object only when at least one differs from its default; otherwise RuleFields stays null.
 */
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
    const auto ruleField = [&parsed](QByteArrayView name) {
        // Cut to one character past the bound before BoundedField, so a huge header value is not
        // passed whole, while a longer value still arrives as longer than MaxFieldLength.
        return TPOP3Message::BoundedField(parsed.headerValue(name).left(RuleEngine::MaxFieldLength + 1),
                                          RuleEngine::MaxFieldLength);
    };
    TPOP3RuleFields fields;
    fields.Cc = ruleField("Cc");
    fields.ReplyTo = ruleField("Reply-To");
    fields.ListId = ruleField("List-Id");
    fields.ReturnPath = ruleField("Return-Path");
    const QString spamFlag = parsed.headerValue("X-Spam-Flag").trimmed();
    const QString spamStatus = parsed.headerValue("X-Spam-Status").trimmed();
    // Joined with one space only when both are present: flag "YES" and status "score=5" give "YES
    // score=5"; if one is empty, the other stands alone.
    fields.SpamStatus = TPOP3Message::BoundedField(
        (spamFlag.isEmpty() || spamStatus.isEmpty() ? spamFlag + spamStatus : spamFlag + QLatin1Char(' ') + spamStatus)
            .left(RuleEngine::MaxFieldLength + 1),
        RuleEngine::MaxFieldLength);
    if (fields != TPOP3RuleFields())
        message.RuleFields = std::make_shared<const TPOP3RuleFields>(std::move(fields));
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
    // A case-sensitive substring test on the stored ContentType, so a differently cased type in
    // the header does not count as an attachment.
    entry.HasAttachment = message.ContentType.contains(TPOP3Message::AttachmentContentType, Qt::CaseSensitive);
    if (const TPOP3RuleFields *fields = message.RuleFields.get()) {
        entry.Cc = fields->Cc;
        entry.ReplyTo = fields->ReplyTo;
        entry.ListId = fields->ListId;
        entry.ReturnPath = fields->ReturnPath;
        entry.SpamStatus = fields->SpamStatus;
    }
    // Set even when RuleFields is null, so every entry made here is marked as carrying rule
    // fields, empty ones included.
    entry.HasRuleFields = true;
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
    // Aggregate initialisation, so this order must follow the member order of TPOP3RuleFields.
    TPOP3RuleFields fields{entry.Cc, entry.ReplyTo, entry.ListId, entry.ReturnPath, entry.SpamStatus};
    if (fields != TPOP3RuleFields())
        message->RuleFields = std::make_shared<const TPOP3RuleFields>(std::move(fields));
    return message;
}
