#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

// One generated message and what a correct client reads from it.
struct GeneratedMessage
{
    QByteArray bytes;    // the message with "\n" line ends, as stored in a maildir file
    QString from;        // as MessageHeader::from() renders it
    QString to;          // as MessageHeader::headerValue("To") gives it
    QString subject;     // decoded
    QDateTime date;      // invalid when the Date field is missing or unreadable
    QString contentType; // the Content-Type field as written
    QString envelopeTo;  // empty when the message has no Envelope-To field
    int bodyLines = 0;

    // Octets as a POP3 server counts them: every line end as "\r\n".
    qint32 size() const { return qint32(bytes.size() + bytes.count('\n')); }
};

// count varied messages, the same for the same count and variant: senders and subjects in encoded
// words of several charsets, plain and multipart/mixed content, missing and malformed dates,
// body lines that start with a dot, and sizes from a few hundred octets to about 200 KB.
QList<GeneratedMessage> generateMessages(int count, quint32 variant = 1);

// One text/plain message with "From", "To: tester@example.org", "Subject", a fixed "Date", the extra
// header fields given (each a whole "Name: value" line) and bodyLines numbered body lines ("Line 1",
// ...). From and subject are plain ASCII, written and read back as they are.
GeneratedMessage simpleMessage(const QByteArray &from, const QByteArray &subject, int bodyLines,
                               const QList<QByteArray> &extraFields = {});
