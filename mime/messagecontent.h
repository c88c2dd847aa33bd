#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// A part beside the text (an attachment, an inline image, an attached message) as far as the
// fetched lines reach it.
struct MessageAttachment
{
    QString fileName;    // as the part names itself, decoded; empty when it gives none
    QString contentType; // "type/subtype" in lower case, "application/octet-stream" when unreadable
    qint64 size = 0;     // octets after transfer decoding, of what arrived
    bool cut = false;    // the lines end inside it: size counts only what arrived
};

// What a message says, ready to read as plain text: the text of its first text part, decoded from
// its transfer encoding and charset (HTML made into plain text, see htmlToPlainText), and the parts
// beside it. Read with GMime from the lines a server sent (untrusted); nothing in them makes decoding
// fail, and nothing here ever becomes markup: every text is for a plain-text view.
//
// The first text part is the first text/plain or text/html part that is not an attachment, where a
// multipart/alternative gives its text/plain version in preference to its HTML one; the other
// versions of an alternative are not listed. Every other part is listed in the attachments.
//
// Bounds: at most MaxTextLength characters of text (textShortened), MaxListedParts parts listed, and
// parts nested deeper than MaxNesting levels are not looked into (partsNotListed counts both).
// Control characters other than line breaks and tabs become blanks, line ends become "\n".
//
// Charsets: a part's charset is converted with the system's converters (iconv). One that is missing
// or US-ASCII, and one that the system does not know (unknownCharset names it), is read as UTF-8
// when the bytes are valid UTF-8, else as Windows-1252. ISO-8859-1 is read as Windows-1252, which
// senders mean by it. Bytes that are invalid in their charset become U+FFFD.
//
// Threads: decode on any thread; a MessageContent is a plain value.
struct MessageContent
{
    static constexpr qsizetype MaxTextLength = 4 * 1024 * 1024;
    static constexpr int MaxListedParts = 500;
    static constexpr int MaxNesting = 64;

    enum class TextKind { None, Plain, Html };

    // lines: the message, or its beginning, as a multi-line reply gives it (header, empty line,
    // body; dot-unstuffed, without line ends). messageCut: the lines end before the message does
    // (a "TOP n 100" that may go on, or a reply cut at the client's bounds); the part they end in
    // is then marked as cut.
    static MessageContent decode(const QList<QByteArray> &lines, bool messageCut);

    QString text;
    TextKind textKind = TextKind::None;
    bool textCut = false;       // the lines end inside the text part
    bool textShortened = false; // the text was longer than MaxTextLength and is cut there
    // The charset the text part names when the system does not know it (printable ASCII, at most
    // 40 characters); empty otherwise.
    QString unknownCharset;
    QList<MessageAttachment> attachments;
    int partsNotListed = 0;
    bool messageCut = false;
};
