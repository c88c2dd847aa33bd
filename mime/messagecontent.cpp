/*
 * Parses a message with GMime and fills a MessageContent. decode joins the lines, builds a GMime
 * message and walks its MIME tree with ContentReader. The reader takes the first non-attachment
 * text/plain or text/html leaf as the text, preferring plain in multipart/alternative, and lists
 * other parts it reaches as attachments, counting those beyond the bounds. Text bytes are decoded
 * by charset through iconv, with UTF-8 or Windows-1252 as fallbacks, then converted from HTML when
 * needed and cleaned of control characters. When the lines end early, lastLeaf finds the part they
 * end in so it can be marked as cut.
 */
#include "mime/messagecontent.h"

#include "mime/htmltext.h"

#include <QStringDecoder>

// GLib names a struct member "signals", which Qt defines as a keyword macro.
#pragma push_macro("signals")
#undef signals
#include <gmime/gmime.h>
#pragma pop_macro("signals")

#include <cctype>
#include <cerrno>
#include <iconv.h>

#include <memory>
#include <mutex>
#include <optional>

namespace {
// Longest charset name passed to iconv or kept in unknownCharset.
constexpr qsizetype MaxCharsetNameLength = 40;
constexpr qsizetype MaxFileNameLength = 255;
constexpr qsizetype MaxContentTypeLength = 127;
// Used when a part's content type is missing or reads as empty.
const QString FallbackContentType = QStringLiteral("application/octet-stream");

// g_mime_init runs once per process; call_once makes concurrent decode calls wait for it instead
// of racing.
void initMimeParser()
{
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

// Deleter for std::unique_ptr: it releases a GObject with g_object_unref, and GCharFree below
// releases a GLib string with g_free.
struct GObjectUnref
{
    void operator()(void *p) const { g_object_unref(p); }
};
struct GCharFree
{
    void operator()(char *p) const { g_free(p); }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Control characters other than line breaks and tabs become blanks; "\r\n" and "\r" become "\n".
QString readableText(const QString &text)
{
    // Example: "a\r\nb\rc" gives "a\nb\nc". The '\r' of a pair is skipped and the '\n' after it is
    // copied on the next step.
    QString result;
    result.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('\r')) {
            if (i + 1 < text.size() && text[i + 1] == QLatin1Char('\n'))
                continue;
            result += QLatin1Char('\n');
        } else if (c != QLatin1Char('\n') && c != QLatin1Char('\t') && c.category() == QChar::Other_Control) {
            result += QLatin1Char(' ');
        } else {
            result += c;
        }
    }
    return result;
}

// A short text from a header (a file name, a type) fit for one line.
QString lineText(const char *utf8, qsizetype maxLength)
{
    // The text is cut before control, line and paragraph separator characters become blanks and
    // before trimming, so the result can be shorter than maxLength.
    QString text = QString::fromUtf8(utf8).left(maxLength);
    for (QChar &c : text) {
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = QLatin1Char(' ');
    }
    return text.trimmed();
}

std::optional<QString> convertWithIconv(const QByteArray &bytes, const char *charset)
{
    iconv_t converter = iconv_open("UTF-8", charset);
    // A charset iconv does not know gives no result, and the caller then picks a fallback.
    if (converter == iconv_t(-1))
        return std::nullopt;
    // The buffer starts at four output bytes per input byte plus 16, and grow() doubles it while
    // keeping the bytes already written.
    QByteArray out(bytes.size() * 4 + 16, Qt::Uninitialized);
    char *in = const_cast<char *>(bytes.constData());
    size_t inLeft = size_t(bytes.size());
    char *outAt = out.data();
    size_t outLeft = size_t(out.size());
    const auto grow = [&] {
        const qsizetype used = outAt - out.data();
        out.resize(out.size() * 2);
        outAt = out.data() + used;
        outLeft = size_t(out.size() - used);
    };
    while (inLeft > 0) {
        // Any result other than (size_t)-1 means all input was converted.
        if (iconv(converter, &in, &inLeft, &outAt, &outLeft) != size_t(-1))
            break;
        if (errno == E2BIG) {
            grow();
            continue;
        }
        // An invalid or incomplete sequence: one replacement character for its first byte.
        if (outLeft < 3)
            grow();
        // These three bytes are U+FFFD in UTF-8.
        for (const char byte : {'\xEF', '\xBF', '\xBD'})
            *outAt++ = byte;
        outLeft -= 3;
        // Skipping just one byte lets the next iconv call resume at the byte after the bad one; a
        // lone invalid byte in the input gives one U+FFFD.
        ++in;
        --inLeft;
    }
    // Room for the shift sequence that the flush call below may write.
    if (outLeft < 16)
        grow();
    iconv(converter, nullptr, nullptr, &outAt, &outLeft); // the shift back of a stateful charset
    iconv_close(converter);
    // Only the bytes iconv wrote are kept; empty input gives an empty string.
    out.truncate(outAt - out.data());
    return QString::fromUtf8(out);
}

QString utf8OrWindows1252(const QByteArray &bytes)
{
    // The whole buffer is decoded at once. Any invalid sequence sets hasError, and then the whole
    // buffer is read again as Windows-1252.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8(bytes);
    if (!utf8.hasError())
        return text;
    if (std::optional<QString> converted = convertWithIconv(bytes, "WINDOWS-1252"))
        return *converted;
    // A fallback for when iconv lacks Windows-1252: Latin-1 maps every byte to one character.
    return QString::fromLatin1(bytes);
}

// The text of bytes in the charset a part names; *known false when the system does not know it.
QString textInCharset(const QByteArray &bytes, const QByteArray &charsetName, bool *known)
{
    *known = true;
    // Trimming and lower-casing let "UTF-8 " and "Utf8" match the aliases below.
    const QByteArray name = charsetName.trimmed().toLower();
    // The empty name covers a part with no charset parameter.
    static const QByteArrayView readAsUtf8[] = {"", "us-ascii", "ascii", "utf-8", "utf8"};
    for (QByteArrayView alias : readAsUtf8) {
        if (name == alias)
            return utf8OrWindows1252(bytes);
    }
    // If iconv lacks Windows-1252, the name goes on to the check below and is converted as
    // ISO-8859-1 itself.
    if (name == "iso-8859-1" || name == "latin1") {
        if (std::optional<QString> converted = convertWithIconv(bytes, "WINDOWS-1252"))
            return *converted;
    }
    // Only a name of at most MaxCharsetNameLength characters made of letters, digits, '-', '_',
    // '.' or ':' reaches iconv_open; any other name counts as unknown. A plausible name iconv does
    // not know, such as "x-unknown", also ends below with *known false.
    bool plausible = name.size() <= MaxCharsetNameLength;
    for (const char c : name) {
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.' || c == ':'))
            plausible = false;
    }
    if (plausible) {
        if (std::optional<QString> converted = convertWithIconv(bytes, name.constData()))
            return *converted;
    }
    *known = false;
    return utf8OrWindows1252(bytes);
}

// The length of a leaf part's content after transfer decoding; the content itself into *content
// when given.
qint64 decodedContent(GMimePart *part, QByteArray *content)
{
    // A part without content counts as empty.
    GMimeDataWrapper *wrapper = g_mime_part_get_content(part);
    if (!wrapper)
        return 0;
    if (!content) {
        // Without a destination the content is written to a null stream that only counts bytes, so
        // sizing an attachment does not hold its bytes in memory.
        GObjectPtr<GMimeStream> counter(g_mime_stream_null_new());
        g_mime_data_wrapper_write_to_stream(wrapper, counter.get());
        return qint64(GMIME_STREAM_NULL(counter.get())->written);
    }
    GObjectPtr<GMimeStream> memory(g_mime_stream_mem_new());
    g_mime_data_wrapper_write_to_stream(wrapper, memory.get());
    // The bytes are copied out of the memory stream's array while the stream is still alive;
    // GObjectPtr releases it on return.
    GByteArray *bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(memory.get()));
    *content = QByteArray(reinterpret_cast<const char *>(bytes->data), qsizetype(bytes->len));
    return content->size();
}

QString contentTypeOf(GMimeObject *object)
{
    GMimeContentType *type = g_mime_object_get_content_type(object);
    if (!type)
        return FallbackContentType;
    // The string GMime returns is released with g_free; the type is cut to MaxContentTypeLength,
    // made one line and lower-cased.
    std::unique_ptr<char, GCharFree> mimeType(g_mime_content_type_get_mime_type(type));
    const QString text = mimeType ? lineText(mimeType.get(), MaxContentTypeLength).toLower() : QString();
    return text.isEmpty() ? FallbackContentType : text;
}

bool isAttachment(GMimeObject *object)
{
    // Only an explicit attachment disposition counts; a part that is inline or has no disposition
    // is not an attachment.
    GMimeContentDisposition *disposition = g_mime_object_get_content_disposition(object);
    return disposition && g_mime_content_disposition_is_attachment(disposition);
}

bool isTextOf(GMimeObject *object, const char *subtype)
{
    GMimeContentType *type = g_mime_object_get_content_type(object);
    // The GMIME_IS_PART test keeps multiparts and message parts out even when their type claims to
    // be text.
    return GMIME_IS_PART(object) && type && g_mime_content_type_is_type(type, "text", subtype);
}

// Fills the MessageContent it is given in place, walking the tree depth first in part order.
// m_cutPart is the part lastLeaf found, or null when the lines are complete.
class ContentReader
{
public:
    explicit ContentReader(MessageContent &content, GMimeObject *cutPart) : m_content(content), m_cutPart(cutPart) {}

    void read(GMimeObject *object, int depth)
    {
        // A part deeper than MaxNesting is counted as not listed, and nothing inside it is
        // visited.
        if (depth > MessageContent::MaxNesting) {
            ++m_content.partsNotListed;
            return;
        }
        if (GMIME_IS_MULTIPART(object)) {
            GMimeMultipart *multipart = GMIME_MULTIPART(object);
            const int count = g_mime_multipart_get_count(multipart);
            GMimeContentType *type = g_mime_object_get_content_type(object);
            // Only the preferred version is read, one level deeper; the other versions are neither
            // read nor listed. An alternative with no parts goes through the empty loop below and
            // adds nothing.
            if (type && g_mime_content_type_is_type(type, "multipart", "alternative") && count > 0) {
                read(preferredAlternative(multipart, count), depth + 1);
                return;
            }
            for (int i = 0; i < count; ++i)
                read(g_mime_multipart_get_part(multipart, i), depth + 1);
            return;
        }
        // The text is taken only while none has been chosen yet; later text parts, and attached
        // messages, go to the attachment list.
        if (m_content.textKind == MessageContent::TextKind::None && !isAttachment(object)
            && (isTextOf(object, "plain") || isTextOf(object, "html"))) {
            readText(GMIME_PART(object));
            return;
        }
        list(object);
    }

private:
    static GMimeObject *preferredAlternative(GMimeMultipart *multipart, int count)
    {
        // text/plain is looked for across all parts before text/html; when neither is present, the
        // first part is read, and it may be a multipart in turn.
        for (const char *subtype : {"plain", "html"}) {
            for (int i = 0; i < count; ++i) {
                GMimeObject *part = g_mime_multipart_get_part(multipart, i);
                if (isTextOf(part, subtype) && !isAttachment(part))
                    return part;
            }
        }
        return g_mime_multipart_get_part(multipart, 0);
    }

    void readText(GMimePart *part)
    {
        QByteArray bytes;
        decodedContent(part, &bytes);
        bool known = true;
        const char *charset = g_mime_object_get_content_type_parameter(GMIME_OBJECT(part), "charset");
        // A missing charset parameter becomes an empty name, which is read as UTF-8.
        const QString decoded = textInCharset(bytes, charset ? QByteArray(charset) : QByteArray(), &known);
        if (!known)
            m_content.unknownCharset = lineText(charset, MaxCharsetNameLength);
        const bool html = isTextOf(GMIME_OBJECT(part), "html");
        // HTML is converted first, and readableText then also turns any "\r" line ends into "\n".
        QString text = readableText(html ? htmlToPlainText(decoded) : decoded);
        // The cap is counted in UTF-16 units after conversion.
        if (text.size() > MessageContent::MaxTextLength) {
            text.truncate(MessageContent::MaxTextLength);
            m_content.textShortened = true;
        }
        m_content.text = std::move(text);
        m_content.textKind = html ? MessageContent::TextKind::Html : MessageContent::TextKind::Plain;
        m_content.textCut = GMIME_OBJECT(part) == m_cutPart;
    }

    void list(GMimeObject *object)
    {
        // At most MaxListedParts entries are kept; each part beyond that only raises the count.
        if (m_content.attachments.size() >= MessageContent::MaxListedParts) {
            ++m_content.partsNotListed;
            return;
        }
        MessageAttachment attachment;
        attachment.contentType = contentTypeOf(object);
        attachment.cut = object == m_cutPart;
        if (GMIME_IS_PART(object)) {
            if (const char *name = g_mime_part_get_filename(GMIME_PART(object)))
                attachment.fileName = lineText(name, MaxFileNameLength);
            // The size is counted without copying the content.
            attachment.size = decodedContent(GMIME_PART(object), nullptr);
        } else if (GMIME_IS_MESSAGE_PART(object)) {
            if (const char *name = g_mime_object_get_content_disposition_parameter(object, "filename"))
                attachment.fileName = lineText(name, MaxFileNameLength);
            // An attached message is sized as its full serialized form, headers included, written
            // to a counting null stream.
            if (GMimeMessage *message = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object))) {
                GObjectPtr<GMimeStream> counter(g_mime_stream_null_new());
                g_mime_object_write_to_stream(GMIME_OBJECT(message), nullptr, counter.get());
                attachment.size = qint64(GMIME_STREAM_NULL(counter.get())->written);
            }
        }
        m_content.attachments.append(std::move(attachment));
    }

    MessageContent &m_content;
    GMimeObject *m_cutPart;
};

// The part the end of the lines falls into: the last part of each multipart, down to a part that
// is not one.
GMimeObject *lastLeaf(GMimeObject *object)
{
    // The walk follows the last child at each level and stops at the same depth bound as
    // ContentReader. An empty multipart gives null, and then no part is marked as cut.
    for (int depth = 0; object && GMIME_IS_MULTIPART(object) && depth <= MessageContent::MaxNesting; ++depth) {
        const int count = g_mime_multipart_get_count(GMIME_MULTIPART(object));
        if (count == 0)
            return nullptr;
        object = g_mime_multipart_get_part(GMIME_MULTIPART(object), count - 1);
    }
    return object;
}
} // namespace

MessageContent MessageContent::decode(const QList<QByteArray> &lines, bool messageCut)
{
    MessageContent content;
    content.messageCut = messageCut;
    initMimeParser();
    // Joining with '\n' and adding one at the end gives each line back its line end.
    QByteArray data = lines.join('\n');
    data.append('\n');
    GObjectPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(data.constData(), size_t(data.size())));
    data.clear();
    GObjectPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    GObjectPtr<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), nullptr));
    // A message GMime cannot build gives content with only messageCut set.
    if (!message)
        return content;
    GMimeObject *body = g_mime_message_get_mime_part(message.get());
    if (!body)
        return content;
    // The cut part is looked for only when the lines end before the message does.
    ContentReader reader(content, messageCut ? lastLeaf(body) : nullptr);
    reader.read(body, 0);
    return content;
}
