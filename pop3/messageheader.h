#pragma once

#include "base/datakinds.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>

#include <utility>

// The header of one message as the list and the preview show it, read with GMime 3 from the
// bytes a server sent (untrusted). Lines before the first empty line are header fields; lines
// after it are body lines, kept undecoded (no transfer decoding, no MIME parsing). Fields whose
// line cannot be read (no colon, a name with blanks or control characters, a stray continuation
// line) are skipped; nothing in the input makes parsing fail.
//
// Texts are decoded to Unicode: RFC 2047 encoded words in any charset GMime knows, raw 8-bit text
// as UTF-8 when it is valid, else Latin-1. Control characters become blanks.
//
// Threads: parse on any thread; a MessageHeader is a plain value.
class MessageHeader
{
public:
    MessageHeader() = default;

    // A header block such as Pop3Client::retrieveHeaders() hands over, or a whole message.
    // Line ends may be "\r\n" or "\n".
    static MessageHeader parse(QByteArrayView message);
    // The lines of a multi-line reply (Pop3MessageReply::lines): header, empty line, body.
    static MessageHeader fromLines(const QList<QByteArray> &lines);

    // The sender, each address as "Name <addr>" (the name quoted when it holds special
    // characters) or "addr"; several addresses joined with ", ". Unparsable: the decoded text.
    QString from() const;
    // The To and Cc addresses, each rendered as in from().
    QStringList to() const;
    QStringList cc() const;
    QString subject() const;
    // The Date field in local time; 0 when missing or unreadable.
    TDateTime date() const;
    // The Content-Type field as written, unfolded, e.g. "multipart/mixed; boundary=x"; empty when missing.
    QString contentType() const;
    // The first field of that name (any case), unfolded, encoded words decoded; empty when missing.
    QString headerValue(QByteArrayView name) const;
    // The body lines as sent, each decoded as UTF-8 when valid, else as Latin-1.
    QStringList bodyLines() const;

private:
    const QByteArray *rawValue(QByteArrayView name) const;
    static QStringList addresses(const QByteArray *raw);

    QList<std::pair<QByteArray, QByteArray>> m_fields; // name, unfolded raw value
    QList<QByteArray> m_body;
};
