/*
 * Builds deterministic test mailboxes. generateMessages walks message numbers from 1 and picks
 * each header variant by the number's remainder against a fixed period, while an Lcg seeded with
 * the variant supplies body lengths and line padding. Each message carries its raw bytes and,
 * beside them, the values a correct parser should read back, so tests can compare the two.
 * rfc5322Date writes the Date field from a UTC instant in one of a few zone offsets. simpleMessage
 * builds one plain message with a fixed To and Date for narrower tests.
 */
#include "support/mailgenerator.h"

#include <QTimeZone>

namespace {
// Pairs raw header text with the UTF-8 text a decoder should produce from it; the tables below are
// indexed by message number modulo their size.
struct EncodedText
{
    const char *encoded;
    const char *decoded; // UTF-8
};

// Encoded words whose decoded text is known, one per charset.
const EncodedText subjects[] = {
    {"Plain report", "Plain report"},
    {"=?UTF-8?B?R3LDvMOfZQ==?=", "Grüße"},
    {"=?iso-8859-1?q?caf=E9_cr=E8me?=", "café crème"},
    {"=?KOI8-R?B?8NLJ18XU?=", "Привет"},
    {"=?ISO-2022-JP?B?GyRCJEskWyRzJDQbKEI=?=", "にほんご"},
    {"=?gb2312?B?1tDOxA==?=", "中文"},
    {"=?windows-1252?Q?=80_offer?=", "€ offer"},
    {"A long subject that the sender folded\n onto a second line", "A long subject that the sender folded onto a second line"},
};

// The first entry has an empty encoded text, which generateMessages reads as no display name: the
// From field is then the bare address, as for messages 5, 10, 15 and so on.
const EncodedText names[] = {
    {"", ""},
    {"Ann Example", "Ann Example"},
    {"=?ISO-8859-1?Q?J=F6rg_M=FCller?=", "Jörg Müller"},
    {"=?UTF-8?B?w5xsaQ==?=", "Üli"},
    {"\"Doe, John\"", "\"Doe, John\""},
};

const char *const weekdays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// Offsets in minutes from UTC, picked by i % 4; negatives are written with '-', and 330 gives a
// zone off the whole hour, written +0530.
const int zoneMinutes[] = {0, 120, -420, 330};

QByteArray number(qint64 n)
{
    return QByteArray::number(n);
}

QByteArray twoDigits(int n)
{
    // Pads single digits to two, so 7 becomes "07"; longer numbers pass unchanged.
    return QByteArray::number(n).rightJustified(2, '0');
}

// RFC 5322 date of the given UTC time, written in the given zone.
QByteArray rfc5322Date(const QDateTime &utc, int offsetMinutes)
{
    // Converts before reading fields, so date and time are local to the written zone: for message
    // 1, 01:01:11 UTC with 120 minutes gives "Wed, 1 Jan 2020 03:01:11 +0200".
    const QDateTime local = utc.toOffsetFromUtc(offsetMinutes * 60);
    const QDate d = local.date();
    const QTime t = local.time();
    const int absolute = std::abs(offsetMinutes);
    // dayOfWeek() runs from 1 (Monday) to 7 and month() from 1 to 12, hence the minus one; the day
    // of the month is not padded.
    return QByteArray(weekdays[d.dayOfWeek() - 1]) + ", " + number(d.day()) + ' ' + months[d.month() - 1] + ' '
         + number(d.year()) + ' ' + twoDigits(t.hour()) + ':' + twoDigits(t.minute()) + ':' + twoDigits(t.second())
         + ' ' + (offsetMinutes < 0 ? '-' : '+') + twoDigits(absolute / 60) + twoDigits(absolute % 60);
}

// A small deterministic generator (the numbers of Numerical Recipes' LCG), so that the same variant
// gives the same mailbox on every machine.
class Lcg
{
public:
    explicit Lcg(quint32 variant) : m_state(variant) {}
    quint32 next()
    {
        // Wraps modulo 2^32 because quint32 is unsigned; the low bits of such a generator repeat
        // in short cycles, so next() drops the low eight. With variant 1 the first state is
        // 1015568748 and next() returns 3967065.
        m_state = m_state * 1664525u + 1013904223u;
        return m_state >> 8;
    }

private:
    quint32 m_state;
};
} // namespace

QList<GeneratedMessage> generateMessages(int count, quint32 variant)
{
    QList<GeneratedMessage> messages;
    messages.reserve(count);
    Lcg random(variant);
    // A fixed UTC start keeps the dates independent of the machine's zone.
    const QDateTime start(QDate(2020, 1, 1), QTime(0, 0), QTimeZone::utc());
    for (int i = 1; i <= count; ++i) {
        GeneratedMessage m;
        const QByteArray n = number(i);
        QByteArray header;

        // Header choices cycle with different periods (5 names, 3 To forms, 4 for Cc, 5 for
        // Envelope-To, 8 subjects, 7 and 11 for dates), so the combinations vary across a mailbox.
        const EncodedText &name = names[i % std::size(names)];
        const QByteArray address = "sender" + n + "@example.org";
        // The From field and m.from come from the same choice; m.from holds the decoded name with
        // the address in angle brackets.
        header += "From: " + (name.encoded[0] ? QByteArray(name.encoded) + " <" + address + '>' : address) + '\n';
        m.from = name.encoded[0] ? QString::fromUtf8(name.decoded) + QStringLiteral(" <") + QString::fromLatin1(address)
                                       + QLatin1Char('>')
                                 : QString::fromLatin1(address);

        const QByteArray to = i % 3 == 0 ? "Tester <tester@example.org>, other@example.org" : "tester@example.org";
        header += "To: " + to + '\n';
        m.to = QString::fromLatin1(to);
        if (i % 4 == 1) {
            // The Cc field is only written, not recorded among the expected values.
            header += "Cc: =?UTF-8?B?w5xsaQ==?= <uli@example.org>\n";
        }
        if (i % 5 == 2) {
            header += "Envelope-To: tester@example.org\n";
            m.envelopeTo = QStringLiteral("tester@example.org");
        }

        const EncodedText &subject = subjects[i % std::size(subjects)];
        // The message number is appended to both the raw and the decoded subject, so each subject
        // is unique; the folded entry gets it after its continuation line.
        header += "Subject: " + QByteArray(subject.encoded) + ' ' + n + '\n';
        m.subject = QString::fromUtf8(subject.decoded) + QLatin1Char(' ') + QString::fromLatin1(n);

        // The missing-date case is tested first, so a number divisible by both 7 and 11, such as
        // 77, has no Date field, while 22 gets the unreadable one. Both leave m.date invalid.
        if (i % 7 == 0) {
            // no Date field
        } else if (i % 11 == 0) {
            header += "Date: sometime last week\n";
        } else {
            // Message i is i * 3671 seconds after the start, so dates grow with the number, and
            // since 3671 is just over an hour the time of day shifts as well.
            const QDateTime when = start.addSecs(qint64(i) * 3671);
            header += "Date: " + rfc5322Date(when, zoneMinutes[i % std::size(zoneMinutes)]) + '\n';
            m.date = when;
        }
        header += "Message-ID: <" + n + ".generated@example.org>\nMIME-Version: 1.0\n";

        // Mostly short bodies, every 50th message large.
        const int lines = i % 50 == 0 ? 3000 + int(random.next() % 1000) : 3 + int(random.next() % 60);
        // random.next() is called once for the line count and once per line not starting with a
        // dot, in this order; changing these calls changes every later message of the same
        // variant.
        QByteArray body;
        for (int line = 1; line <= lines; ++line) {
            // Every ninth line starts with ".", which POP3 requires the server to byte-stuff on
            // the wire and the client to unstuff.
            if (line % 9 == 0)
                body += ".line " + number(line) + " starts with a dot\n";
            else
                body += "Line " + number(line) + " of message " + n + ": " + QByteArray(int(random.next() % 50), 'x') + '\n';
        }

        // Every fourth message becomes multipart/mixed, wrapping the text body as its first part
        // and adding a base64 attachment.
        if (i % 4 == 0) {
            const QByteArray boundary = "=_boundary_" + n;
            // The expected content type is the unfolded value, while the header writes it folded
            // onto a continuation line.
            m.contentType = QString::fromLatin1("multipart/mixed; boundary=\"" + boundary + '"');
            header += "Content-Type: multipart/mixed;\n boundary=\"" + boundary + "\"\n";
            QByteArray parts = "This is a multi-part message in MIME format.\n--" + boundary
                             + "\nContent-Type: text/plain; charset=us-ascii\n\n" + body + "--" + boundary
                             + "\nContent-Type: application/octet-stream; name=\"data.bin\"\n"
                               "Content-Transfer-Encoding: base64\n\n";
            // Each row encodes 57 bytes into 76 base64 characters, giving 20 attachment lines.
            for (int row = 0; row < 20; ++row)
                parts += QByteArray(57, char('a' + row)).toBase64() + '\n';
            body = parts + "--" + boundary + "--\n";
        } else {
            m.contentType = QStringLiteral("text/plain; charset=utf-8");
            header += "Content-Type: text/plain; charset=utf-8\n";
        }
        // Counts the lines of the final body, so for multipart messages the preamble, boundary
        // lines and part headers are included.
        m.bodyLines = int(body.count('\n'));
        // The empty line separates the header from the body.
        m.bytes = header + '\n' + body;
        messages.append(m);
    }
    return messages;
}

// Extra fields go after Date and before Content-Type; a content-type or envelope-to field also
// sets the expected value, with names matched case-insensitively and a later duplicate winning.
GeneratedMessage simpleMessage(const QByteArray &from, const QByteArray &subject, int bodyLines,
                               const QList<QByteArray> &extraFields)
{
    GeneratedMessage m;
    m.from = QString::fromLatin1(from);
    m.to = QStringLiteral("tester@example.org");
    m.subject = QString::fromLatin1(subject);
    m.date = QDateTime(QDate(2006, 1, 2), QTime(15, 4, 5), QTimeZone::utc());
    m.contentType = QStringLiteral("text/plain; charset=us-ascii");
    QByteArray header = "From: " + from + "\nTo: tester@example.org\nSubject: " + subject
                      + "\nDate: Mon, 2 Jan 2006 15:04:05 +0000\n";
    bool hasContentType = false;
    for (const QByteArray &field : extraFields) {
        header += field + '\n';
        const qsizetype colon = field.indexOf(':');
        const QByteArray name = field.left(colon).toLower();
        if (name == "content-type") {
            m.contentType = QString::fromLatin1(field.mid(colon + 1).trimmed());
            hasContentType = true;
        } else if (name == "envelope-to") {
            m.envelopeTo = QString::fromLatin1(field.mid(colon + 1).trimmed());
        }
    }
    // The default Content-Type is added only when no extra field gave one, so the header never has
    // two.
    if (!hasContentType)
        header += "Content-Type: " + m.contentType.toLatin1() + '\n';
    QByteArray body;
    for (int line = 1; line <= bodyLines; ++line)
        body += "Line " + number(line) + '\n';
    m.bodyLines = bodyLines;
    m.bytes = header + '\n' + body;
    return m;
}
