/*
 * Parses POP3 replies without state: status lines, STAT and LIST counts and sizes, UIDL and LIST
 * listing lines, dot-stuffed data lines, and server text prepared for display. Every number goes
 * through parseStrictNumber(), and word splitting goes through splitWords(). STAT parsing shares
 * one raw count, so the too-large case can be told apart from a malformed reply. cleanServerText()
 * bounds both the bytes it decodes and the characters it returns.
 */
#include "pop3/pop3reply.h"

#include <algorithm>
#include <limits>

namespace {
// Eighteen nines (999999999999999999) is below the qint64 maximum of about 9.22e18, so value * 10
// + digit can never overflow.
constexpr qsizetype maxDigits = 18; // 10^18 - 1 < 2^63

// Splits "first rest" at the first space; both parts must be non-empty for a pair.
bool splitWords(QByteArrayView text, QByteArrayView *first, QByteArrayView *rest)
{
    const qsizetype space = text.indexOf(' ');
    if (space < 0) {
        *first = text;
        *rest = {};
        return false;
    }
    *first = text.first(space);
    *rest = text.sliced(space + 1);
    return true;
}

// "3 120 extra" gives 3; "3" alone or "3 x" gives nullopt. The count is returned unbounded so both
// STAT parsers can apply the limit in their own way.
std::optional<qint64> statCount(QByteArrayView statusText)
{
    QByteArrayView count;
    QByteArrayView rest;
    if (!splitWords(statusText, &count, &rest))
        return std::nullopt;
    QByteArrayView octets;
    QByteArrayView ignored;
    splitWords(rest, &octets, &ignored);
    const std::optional<qint64> messages = parseStrictNumber(count);
    if (!messages || !parseStrictNumber(octets))
        return std::nullopt;
    return messages;
}

// These overloads give the generic lambda in isValidUniqueId() an unsigned code for both QChar and
// char elements. Going through uchar makes a byte at or above 0x80 large rather than negative, so
// it fails the 0x7E bound.
unsigned codeOf(QChar c)
{
    return c.unicode();
}

unsigned codeOf(char c)
{
    return uchar(c);
}

bool isUnshowable(QChar c)
{
    switch (c.category()) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return false;
    }
}
} // namespace

std::optional<Pop3StatusLine> parseStatusLine(QByteArrayView line)
{
    static constexpr QByteArrayView ok("+OK");
    static constexpr QByteArrayView err("-ERR");
    QByteArrayView rest;
    Pop3StatusLine status;
    if (line.startsWith(ok)) {
        status.positive = true;
        rest = line.sliced(ok.size());
    } else if (line.startsWith(err)) {
        rest = line.sliced(err.size());
    } else {
        return std::nullopt;
    }
    // "+OKAY" leaves "AY", which does not start with a space and is refused. "-ERR  x" keeps " x",
    // so only one space is removed.
    if (!rest.isEmpty()) {
        if (rest.front() != ' ')
            return std::nullopt;
        rest = rest.sliced(1);
    }
    status.text = rest.toByteArray();
    return status;
}

// Leading zeros are accepted: "007" gives 7.
std::optional<qint64> parseStrictNumber(QByteArrayView digits)
{
    if (digits.isEmpty() || digits.size() > maxDigits)
        return std::nullopt;
    qint64 value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

std::optional<qint32> parseStatCount(QByteArrayView statusText)
{
    const std::optional<qint64> count = statCount(statusText);
    if (!count || *count > Pop3Limits::MaxMessageCount)
        return std::nullopt;
    return qint32(*count);
}

bool parseStatReplyTooLarge(QByteArrayView statusText)
{
    const std::optional<qint64> count = statCount(statusText);
    return count && *count > Pop3Limits::MaxMessageCount;
}

qint32 parseListSize(QByteArrayView statusText)
{
    QByteArrayView number;
    QByteArrayView rest;
    // The first word is not checked here; parseSizeLine() checks it itself. For "1 2000 x", the
    // result is 2000.
    if (!splitWords(statusText, &number, &rest))
        return -1;
    QByteArrayView size;
    QByteArrayView ignored;
    splitWords(rest, &size, &ignored);
    const std::optional<qint64> value = parseStrictNumber(size);
    if (!value || *value > std::numeric_limits<qint32>::max())
        return -1;
    return qint32(*value);
}

bool isValidUniqueId(QAnyStringView uid)
{
    if (uid.isEmpty() || uid.size() > Pop3Limits::MaxUniqueIdLength)
        return false;
    return uid.visit([](auto text) {
        return std::all_of(text.begin(), text.end(), [](auto c) { return codeOf(c) >= 0x21 && codeOf(c) <= 0x7E; });
    });
}

std::optional<Pop3UniqueIdLine> parseUniqueIdLine(QByteArrayView line)
{
    QByteArrayView number;
    QByteArrayView uid;
    // The id is all the text after the first space. A second blank in it is below 0x21 and fails
    // isValidUniqueId(), which is how extra words are refused.
    if (!splitWords(line, &number, &uid) || !isValidUniqueId(uid))
        return std::nullopt;
    const std::optional<qint64> value = parseStrictNumber(number);
    if (!value || *value < 1 || *value > Pop3Limits::MaxMessageCount)
        return std::nullopt;
    return Pop3UniqueIdLine{qint32(*value), uid.toByteArray()};
}

std::optional<Pop3SizeLine> parseSizeLine(QByteArrayView line)
{
    QByteArrayView number;
    QByteArrayView rest;
    if (!splitWords(line, &number, &rest))
        return std::nullopt;
    const std::optional<qint64> value = parseStrictNumber(number);
    if (!value || *value < 1 || *value > Pop3Limits::MaxMessageCount)
        return std::nullopt;
    // Splits the whole line again to read its second word as the size.
    const qint32 size = parseListSize(line);
    if (size < 0)
        return std::nullopt;
    return Pop3SizeLine{qint32(*value), size};
}

bool isMultiLineEnd(QByteArrayView line)
{
    return line == QByteArrayView(".");
}

QByteArrayView unstuffLine(QByteArrayView line)
{
    // ".." becomes "."; the lone "." must be tested with isMultiLineEnd() before unstuffing.
    return line.startsWith('.') ? line.sliced(1) : line;
}

QString cleanServerText(QByteArrayView text)
{
    // Cut the bytes first: the decoded text never needs more than this many bytes, and a
    // hostile server cannot make us decode megabytes for a 200-character message.
    const qsizetype byteBound = Pop3Limits::MaxServerTextLength * 4 + 4;
    const bool cutBytes = text.size() > byteBound;
    QString decoded = QString::fromUtf8(text.first(std::min(text.size(), byteBound)));
    for (QChar &c : decoded) {
        if (isUnshowable(c))
            c = QLatin1Char(' ');
    }
    // Runs after the replacement, so the blanks that replaced unshowable characters are trimmed
    // and collapsed with the others.
    decoded = decoded.simplified();
    if (cutBytes || decoded.size() > Pop3Limits::MaxServerTextLength) {
        qsizetype cut = std::min(decoded.size(), Pop3Limits::MaxServerTextLength);
        // Stops a cut from leaving half a surrogate pair. An emoji at indices 199 and 200 moves
        // the cut to 199.
        if (cut > 0 && decoded.at(cut - 1).isHighSurrogate())
            --cut;
        decoded.truncate(cut);
        decoded += QLatin1String("...");
    }
    return decoded;
}
