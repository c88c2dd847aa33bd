/*
 * Turns check reports into command-line output. checkLine() and listLine() build text lines and
 * checkJson() and checkJsonDocument() build JSON. Both forms use markName() for a verdict's name
 * and the rule that a message is new only when unseen and not counted as junk. Every text field of
 * a text line passes through terminalText(), while JSON takes the strings as they are.
 */
#include "cli/checkoutput.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {
const QString TextCheckLine = QStringLiteral("%1: %2 new, %3 total");
const QString TextJunk = QStringLiteral(", %1 junk");
const QString TextUnreadable = QStringLiteral(", %1 unreadable");
const QString TextErrorLine = QStringLiteral("%1: error: %2");
const QString TextNewMark = QStringLiteral("new");
const QString TextNone = QStringLiteral("-");
const QString TextSizeUnknown = QStringLiteral("?");
const QString DateFormat = QStringLiteral("yyyy-MM-dd HH:mm");

// None maps to an empty string, which callers turn into "-" or JSON null; the trailing return
// covers a value outside the enumerators.
QString markName(RuleVerdict::Kind kind)
{
    switch (kind) {
    case RuleVerdict::Kind::None:
        return {};
    case RuleVerdict::Kind::Friend:
        return QStringLiteral("friend");
    case RuleVerdict::Kind::Blocked:
        return QStringLiteral("blocked");
    case RuleVerdict::Kind::Junk:
        return QStringLiteral("junk");
    case RuleVerdict::Kind::Delete:
        return QStringLiteral("delete");
    }
    return {};
}

bool isDirectionControl(char32_t c)
{
    // Covers the embedding and override controls U+202A to U+202E, the isolates U+2066 to U+2069,
    // the left-to-right and right-to-left marks, and the Arabic letter mark.
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E || c == 0x200F || c == 0x061C;
}

QJsonValue dateJson(const QDateTime &date)
{
    if (!date.isValid())
        return QJsonValue::Null;
    // With the offset, so a reader elsewhere gets the same moment.
    return date.toOffsetFromUtc(date.offsetFromUtc()).toString(Qt::ISODate);
}

QJsonObject messageJson(const ListedMessage &message)
{
    const QString mark = markName(message.verdict.kind);
    return QJsonObject{
        {QStringLiteral("number"), message.number},
        {QStringLiteral("uid"), message.uniqueId},
        {QStringLiteral("from"), message.from},
        {QStringLiteral("to"), message.to},
        {QStringLiteral("subject"), message.subject},
        {QStringLiteral("date"), dateJson(message.date)},
        {QStringLiteral("size"), message.size},
        {QStringLiteral("attachment"), message.hasAttachment},
        {QStringLiteral("new"), message.unseen && !RuleVerdict::countsAsJunk(message.verdict.kind)},
        {QStringLiteral("mark"), mark.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(mark)},
        {QStringLiteral("rule"), message.verdict.rule.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(message.verdict.rule)},
    };
}
} // namespace

QString terminalText(const QString &text)
{
    QString safe;
    safe.reserve(text.size());
    // Working on code points keeps surrogate pairs whole, so each character is judged once;
    // U+1F600, for one, passes through unchanged.
    for (const char32_t c : text.toUcs4()) {
        // Separators become blanks rather than U+FFFD so words stay apart; U+2028 and U+2029 are
        // the Unicode line and paragraph separators.
        if (c == u'\t' || c == u'\n' || c == u'\r' || c == 0x2028 || c == 0x2029)
            safe += QLatin1Char(' ');
        else if (c < 0x20 || (c >= 0x7F && c < 0xA0) || isDirectionControl(c))
            safe += QChar::ReplacementCharacter;
        else
            safe += QString::fromUcs4(&c, 1);
    }
    return safe;
}

QString checkLine(const AccountCheckReport &report)
{
    const QString name = terminalText(report.account);
    // A failed report prints only its name and reason; its counts are not shown.
    if (!report.ok)
        return TextErrorLine.arg(name, terminalText(report.error));
    // Account "Home" with 3 new of 40, 2 junk and no unreadable gives "Home: 3 new, 40 total, 2
    // junk".
    QString line = TextCheckLine.arg(name).arg(report.newCount).arg(report.totalCount);
    if (report.junkCount > 0)
        line += TextJunk.arg(report.junkCount);
    if (report.setAsideCount > 0)
        line += TextUnreadable.arg(report.setAsideCount);
    return line;
}

QString listLine(const ListedMessage &message)
{
    // The mark reads "junk: Newsletters", or just "junk" when the verdict names no rule, and
    // passes through terminalText like the other text fields.
    const QString mark = message.verdict.kind == RuleVerdict::Kind::None
                           ? TextNone
                           : terminalText(message.verdict.rule.isEmpty()
                                              ? markName(message.verdict.kind)
                                              : markName(message.verdict.kind) + QStringLiteral(": ") + message.verdict.rule);
    const QStringList fields{
        QString::number(message.number),
        message.unseen && !RuleVerdict::countsAsJunk(message.verdict.kind) ? TextNewMark : TextNone,
        message.date.isValid() ? message.date.toString(DateFormat) : TextNone,
        message.size >= 0 ? QString::number(message.size) : TextSizeUnknown,
        terminalText(message.from),
        terminalText(message.subject),
        mark,
    };
    // No field can contain a tab after the steps above, so splitting the line on tabs gives back
    // exactly seven fields.
    return fields.join(QLatin1Char('\t'));
}

QJsonObject checkJson(const AccountCheckReport &report)
{
    // A failed report holds only account, ok and error; counts and messages are left out.
    QJsonObject object{{QStringLiteral("account"), report.account}, {QStringLiteral("ok"), report.ok}};
    if (!report.ok) {
        object.insert(QStringLiteral("error"), report.error);
        return object;
    }
    QJsonArray messages;
    // Each message the check chose to list becomes one object; an empty list still gives an empty
    // "messages" array.
    for (const ListedMessage &message : report.listed)
        messages.append(messageJson(message));
    object.insert(QStringLiteral("new"), report.newCount);
    object.insert(QStringLiteral("junk"), report.junkCount);
    object.insert(QStringLiteral("total"), report.totalCount);
    object.insert(QStringLiteral("unreadable"), report.setAsideCount);
    object.insert(QStringLiteral("messages"), messages);
    return object;
}

QByteArray checkJsonDocument(const QList<AccountCheckReport> &reports)
{
    QJsonArray array;
    for (const AccountCheckReport &report : reports)
        array.append(checkJson(report));
    return QJsonDocument(array).toJson(QJsonDocument::Indented);
}
