#pragma once

#include <QAnyStringView>
#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QtGlobal>

#include <optional>

// Pure parsing of POP3 replies: bytes in, value out, no I/O and no state. Every input here comes
// from the network and is untrusted.

// Bounds on what the client accepts from a server. A status line or listing that breaks one of them
// ends the connection with Pop3ErrorCode::LimitExceeded; a multi-line reply is cut to them instead
// (see Pop3Client).
namespace Pop3Limits {
// A status line ("+OK ..." / "-ERR ..."), without its line end. RFC 2449 allows 512 octets.
constexpr qsizetype MaxStatusLineLength = 2048;
// One line of a multi-line reply, without its line end. RFC 5322 allows 998 octets; real mail
// breaks that now and then, so the bound is generous.
constexpr qsizetype MaxDataLineLength = 64 * 1024;
// All lines of a header reply (TOP n 0), counting two octets per line end.
constexpr qsizetype MaxHeaderBytes = 1024 * 1024;
// All lines of any other multi-line reply (the preview's TOP n 100), counting line ends.
constexpr qsizetype MaxReplyBytes = 8 * 1024 * 1024;
// Lines of any multi-line reply.
constexpr int MaxReplyLines = 200000;
// The message count a STAT reply may report.
constexpr qint32 MaxMessageCount = 10000000;
// Characters of server text that reach the user (see cleanServerText).
constexpr qsizetype MaxServerTextLength = 200;
// A unique id (UIDL): RFC 1939 allows 1 to 70 characters from 0x21 to 0x7E.
constexpr qsizetype MaxUniqueIdLength = 70;
// A line of a "UIDL" listing: a message number of at most 10 digits, a blank and the id.
constexpr qsizetype MaxUniqueIdLineLength = 10 + 1 + MaxUniqueIdLength;
// A line of a "LIST" listing: a message number, a blank and a size, perhaps followed by a blank and
// text RFC 1939 leaves open.
constexpr qsizetype MaxSizeLineLength = 256;
} // namespace Pop3Limits

// A status line split into its verdict and the text after "+OK " or "-ERR ".
struct Pop3StatusLine
{
    bool positive = false;
    QByteArray text;
};

// "+OK" or "-ERR", alone or followed by a space and text. Anything else (other case, "+OKAY",
// a leading blank) is not a status line: nullopt.
[[nodiscard]] std::optional<Pop3StatusLine> parseStatusLine(QByteArrayView line);

// A decimal number of ASCII digits only: no sign, no blanks, at most 18 digits, so that it always
// fits a qint64. Empty input, any other character and longer input give nullopt.
[[nodiscard]] std::optional<qint64> parseStrictNumber(QByteArrayView digits);

// The message count from the text of a positive STAT reply ("count octets", perhaps followed by
// a blank and more text): both words strict numbers separated by one blank. A count above Pop3Limits::MaxMessageCount gives nullopt too;
// parseStatReplyTooLarge() tells that case apart.
[[nodiscard]] std::optional<qint32> parseStatCount(QByteArrayView statusText);
[[nodiscard]] bool parseStatReplyTooLarge(QByteArrayView statusText);

// The size from the text of a positive "LIST n" reply ("n size"): the second word as a strict
// number, or -1 when there is no second word, it is not a number or it does not fit 32 bits.
[[nodiscard]] qint32 parseListSize(QByteArrayView statusText);

// One line of a multi-line reply: whether it is the terminating ".", and the line with a leading
// dot removed (dot-unstuffing, RFC 1939 section 3).
[[nodiscard]] bool isMultiLineEnd(QByteArrayView line);
[[nodiscard]] QByteArrayView unstuffLine(QByteArrayView line);

// Server text made fit to show: decoded as UTF-8 (invalid bytes become U+FFFD), control,
// line-separator and invisible formatting characters (such as bidirectional overrides) replaced
// by a blank, trimmed, and cut to Pop3Limits::MaxServerTextLength characters with "..." appended
// when it was longer.
[[nodiscard]] QString cleanServerText(QByteArrayView text);

// A message number and its unique id, as one line of a "UIDL" listing or the text of a positive
// "UIDL n" reply gives them.
struct Pop3UniqueIdLine
{
    qint32 number = 0;
    QByteArray uid;

    friend bool operator==(const Pop3UniqueIdLine &, const Pop3UniqueIdLine &) = default;
};

// A unique id as RFC 1939 allows it: 1 to Pop3Limits::MaxUniqueIdLength characters from 0x21 to
// 0x7E. The one test of an id, for the bytes a server sent and for the text the program keeps.
[[nodiscard]] bool isValidUniqueId(QAnyStringView uid);

// "n uid": n a strict number from 1 to Pop3Limits::MaxMessageCount, one blank, and a uid that
// isValidUniqueId. Anything else (more words, other blanks, a longer id) gives nullopt.
[[nodiscard]] std::optional<Pop3UniqueIdLine> parseUniqueIdLine(QByteArrayView line);

// A message number and its size in octets, as one line of a "LIST" listing gives them.
struct Pop3SizeLine
{
    qint32 number = 0;
    qint32 size = 0;

    friend bool operator==(const Pop3SizeLine &, const Pop3SizeLine &) = default;
};

// "n size", perhaps followed by a blank and more text: both strict numbers, the number from 1 to
// Pop3Limits::MaxMessageCount, the size fitting 32 bits. Anything else gives nullopt.
[[nodiscard]] std::optional<Pop3SizeLine> parseSizeLine(QByteArrayView line);
