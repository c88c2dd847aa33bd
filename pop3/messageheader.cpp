#include "pop3/messageheader.h"

#include <QDateTime>
#include <QStringDecoder>

// GLib names a struct member "signals", which Qt defines as a keyword macro.
#pragma push_macro("signals")
#undef signals
#include <gmime/gmime.h>
#pragma pop_macro("signals")

#include <iconv.h>

#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace {
// GMime reads a group inside a group by recursion, a level for each colon, so tens of thousands of
// colons overflow the stack. Real address lists have far fewer; longer ones are shown as text.
constexpr qsizetype MaxAddressColons = 1000;

void initGMime()
{
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

struct GFreeDeleter
{
    void operator()(char *p) const { g_free(p); }
};
struct GObjectDeleter
{
    void operator()(void *p) const { g_object_unref(p); }
};

// GMime takes C strings: a NUL inside a value would cut it short, so it becomes a blank.
QByteArray cString(const QByteArray &value)
{
    QByteArray copy = value;
    copy.replace('\0', ' ');
    return copy;
}

// GMime keeps every distinct character set name it meets in a table for the life of the process.
// Encoded words reach it only with one of these names, so memory stays flat whatever names headers
// carry: a name is matched without regard to case, "-" and "_", and an unknown one becomes UTF-8.
QByteArrayView canonicalCharset(QByteArrayView name)
{
    static const QByteArrayView known[] = {
        "us-ascii", "utf-8", "utf-7", "utf-16", "utf-16be", "utf-16le", "utf-32",
        "iso-8859-1", "iso-8859-2", "iso-8859-3", "iso-8859-4", "iso-8859-5", "iso-8859-6", "iso-8859-7",
        "iso-8859-8", "iso-8859-8-i", "iso-8859-9", "iso-8859-10", "iso-8859-11", "iso-8859-13",
        "iso-8859-14", "iso-8859-15", "iso-8859-16", "windows-1250", "windows-1251", "windows-1252",
        "windows-1253", "windows-1254", "windows-1255", "windows-1256", "windows-1257", "windows-1258",
        "windows-874", "cp1250", "cp1251", "cp1252", "cp1253", "cp1254", "cp1255", "cp1256", "cp1257",
        "cp1258", "cp850", "cp852", "cp866", "ibm850", "ibm852", "ibm866", "koi8-r", "koi8-u", "macintosh",
        "gb2312", "gbk", "gb18030", "hz-gb-2312", "big5", "big5-hkscs", "euc-tw", "euc-cn", "euc-jp",
        "iso-2022-jp", "iso-2022-jp-2", "shift_jis", "sjis", "cp932", "windows-31j", "euc-kr",
        "ks_c_5601-1987", "iso-2022-kr", "cp949", "tis-620", "viscii", "iso-2022-cn", "latin1", "ascii",
    };
    const auto folded = [](QByteArrayView text) {
        QByteArray key;
        for (char c : text) {
            if (c != '-' && c != '_')
                key.append(char(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c));
        }
        return key;
    };
    const QByteArray key = folded(name);
    for (QByteArrayView candidate : known) {
        if (folded(candidate) == key)
            return candidate;
    }
    return "utf-8";
}

// Encoded words ("=?charset?Q?...?=", RFC 2047) with their character set names made canonical.
// An RFC 2231 language suffix ("*en") is dropped.
QByteArray withCanonicalCharsets(const QByteArray &raw)
{
    QByteArray result;
    qsizetype copied = 0;
    qsizetype at = 0;
    while ((at = raw.indexOf("=?", at)) >= 0) {
        const qsizetype nameStart = at + 2;
        const qsizetype nameEnd = raw.indexOf('?', nameStart);
        if (nameEnd < 0)
            break;
        at = nameEnd;
        const QByteArrayView charset = QByteArrayView(raw).sliced(nameStart, nameEnd - nameStart);
        const qsizetype star = charset.indexOf('*');
        const QByteArrayView canonical = canonicalCharset(star < 0 ? charset : charset.first(star));
        if (canonical == charset)
            continue;
        result.append(QByteArrayView(raw).sliced(copied, nameStart - copied));
        result.append(canonical);
        copied = nameEnd;
    }
    if (copied == 0)
        return raw;
    result.append(QByteArrayView(raw).sliced(copied));
    return result;
}

QString cleanText(const char *utf8)
{
    QString text = QString::fromUtf8(utf8);
    for (QChar &c : text) {
        if (c.category() == QChar::Other_Control)
            c = QLatin1Char(' ');
    }
    return text;
}

// glibc unloads a charset's converter module when the last descriptor using it closes, and GMime
// opens and closes one for every encoded word: loading and unloading the module each time cost
// more than all the rest of the parsing (about 300 us per header here, mostly unmapping). One
// descriptor kept open for each charset named in encoded words keeps its module loaded. Bounded,
// since the names come from the network; a charset beyond the bound is only slower.
void keepConvertersLoaded(const QByteArray &raw)
{
    constexpr std::size_t MaxKeptCharsets = 64;
    constexpr qsizetype MaxCharsetNameLength = 40;
    static std::mutex mutex;
    static std::set<QByteArray> seen;
    // Held, and never destroyed, so that they stay reachable to the end: a leak checker would report
    // them otherwise.
    static auto *const kept = new std::vector<iconv_t>;
    for (qsizetype start = raw.indexOf("=?"); start >= 0; start = raw.indexOf("=?", start + 2)) {
        const qsizetype end = raw.indexOf('?', start + 2);
        if (end < 0)
            return;
        if (end - start - 2 > MaxCharsetNameLength)
            continue;
        QByteArray charset = raw.mid(start + 2, end - start - 2).toLower();
        if (const qsizetype language = charset.indexOf('*'); language >= 0) // RFC 2231 "charset*lang"
            charset.truncate(language);
        std::lock_guard lock(mutex);
        if (seen.size() >= MaxKeptCharsets || !seen.insert(charset).second)
            continue;
        // Never closed: it exists only to hold the module.
        if (iconv_t converter = iconv_open("UTF-8", g_mime_charset_iconv_name(charset.constData()));
            converter != iconv_t(-1))
            kept->push_back(converter);
    }
}

QString decodeText(const QByteArray &raw)
{
    initGMime();
    const QByteArray canonical = withCanonicalCharsets(raw);
    keepConvertersLoaded(canonical);
    std::unique_ptr<char, GFreeDeleter> decoded(
        g_mime_utils_header_decode_text(nullptr, cString(canonical).constData()));
    return decoded ? cleanText(decoded.get()) : QString();
}

QString bytesToText(const QByteArray &bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8(bytes);
    return utf8.hasError() ? QString::fromLatin1(bytes) : text;
}

// A field name is printable ASCII without blanks and colons (RFC 5322 section 2.2).
bool isFieldName(QByteArrayView name)
{
    if (name.isEmpty())
        return false;
    for (const char c : name) {
        if (c <= ' ' || c > '~' || c == ':')
            return false;
    }
    return true;
}

bool isFoldedLine(QByteArrayView line)
{
    return !line.isEmpty() && (line.front() == ' ' || line.front() == '\t');
}
} // namespace

MessageHeader MessageHeader::parse(QByteArrayView message)
{
    QList<QByteArray> lines;
    qsizetype start = 0;
    while (start < message.size()) {
        qsizetype end = message.indexOf('\n', start);
        const qsizetype next = end < 0 ? message.size() : end + 1;
        if (end < 0)
            end = message.size();
        QByteArrayView line = message.sliced(start, end - start);
        if (line.endsWith('\r'))
            line.chop(1);
        lines.append(line.toByteArray());
        start = next;
    }
    return fromLines(lines);
}

MessageHeader MessageHeader::fromLines(const QList<QByteArray> &lines)
{
    MessageHeader header;
    qsizetype i = 0;
    bool lastFieldValid = false;
    for (; i < lines.size() && !lines[i].isEmpty(); ++i) {
        const QByteArray &line = lines[i];
        if (isFoldedLine(line)) {
            // Unfolding removes only the line break (RFC 5322 section 2.2.3).
            if (lastFieldValid)
                header.m_fields.last().second += line;
            continue;
        }
        const qsizetype colon = line.indexOf(':');
        QByteArrayView name = colon < 0 ? QByteArrayView() : QByteArrayView(line).first(colon);
        while (!name.isEmpty() && (name.back() == ' ' || name.back() == '\t'))
            name.chop(1); // "Subject :" is obsolete syntax but still seen
        lastFieldValid = isFieldName(name);
        if (lastFieldValid)
            header.m_fields.append({name.toByteArray(), line.mid(colon + 1)});
    }
    for (auto &field : header.m_fields)
        field.second = field.second.trimmed();
    if (i < lines.size())
        header.m_body = lines.mid(i + 1);
    return header;
}

const QByteArray *MessageHeader::rawValue(QByteArrayView name) const
{
    for (const auto &field : m_fields) {
        if (field.first.compare(name, Qt::CaseInsensitive) == 0)
            return &field.second;
    }
    return nullptr;
}

QStringList MessageHeader::addresses(const QByteArray *raw)
{
    if (!raw || raw->isEmpty())
        return {};
    if (raw->count(':') > MaxAddressColons)
        return {decodeText(*raw)};
    initGMime();
    const QByteArray canonical = withCanonicalCharsets(*raw);
    keepConvertersLoaded(canonical);
    std::unique_ptr<InternetAddressList, GObjectDeleter> list(
        internet_address_list_parse(nullptr, cString(canonical).constData()));
    if (!list)
        return {decodeText(*raw)};
    QStringList rendered;
    for (int i = 0; i < internet_address_list_length(list.get()); ++i) {
        std::unique_ptr<char, GFreeDeleter> text(
            internet_address_to_string(internet_address_list_get_address(list.get(), i), nullptr, FALSE));
        rendered.append(cleanText(text.get()));
    }
    return rendered;
}

QString MessageHeader::from() const
{
    return addresses(rawValue("From")).join(QStringLiteral(", "));
}

QStringList MessageHeader::to() const
{
    return addresses(rawValue("To"));
}

QStringList MessageHeader::cc() const
{
    return addresses(rawValue("Cc"));
}

QString MessageHeader::subject() const
{
    const QByteArray *raw = rawValue("Subject");
    return raw ? decodeText(*raw) : QString();
}

TDateTime MessageHeader::date() const
{
    const QByteArray *raw = rawValue("Date");
    if (!raw)
        return 0;
    initGMime();
    GDateTime *parsed = g_mime_utils_header_decode_date(cString(*raw).constData());
    if (!parsed)
        return 0;
    const qint64 ms = g_date_time_to_unix(parsed) * 1000 + g_date_time_get_microsecond(parsed) / 1000;
    g_date_time_unref(parsed);
    return toTDateTime(QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC)); // the instant; shown in local time
}

QString MessageHeader::contentType() const
{
    const QByteArray *raw = rawValue("Content-Type");
    return raw ? cleanText(cString(*raw).constData()) : QString();
}

QString MessageHeader::headerValue(QByteArrayView name) const
{
    const QByteArray *raw = rawValue(name);
    return raw ? decodeText(*raw) : QString();
}

QStringList MessageHeader::bodyLines() const
{
    QStringList lines;
    lines.reserve(m_body.size());
    for (const QByteArray &line : m_body)
        lines.append(bytesToText(line));
    return lines;
}
