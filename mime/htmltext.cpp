/*
 * Turns HTML into readable plain text in one forward pass. htmlToPlainText scans the input and
 * decodes character references with characterReference. It reads href and alt values through
 * attributeValue and hands every character and block boundary to a PlainTextWriter. The writer
 * holds all output state: it collapses white space outside pre, merges line breaks so blocks get
 * at most one empty line between them, and adds a link's target when the link closes. Elements
 * whose content is not text are skipped up to their closing tag, and the writer's result() is
 * taken last.
 */
#include "mime/htmltext.h"

#include <QHash>
#include <QStringBuilder>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <utility>

namespace {
// Elements whose content is not text to read. A document without the closing tag ends there.
constexpr QLatin1StringView SkippedElements[] = {
    QLatin1StringView("script"), QLatin1StringView("style"),  QLatin1StringView("title"),
    QLatin1StringView("template"), QLatin1StringView("object"), QLatin1StringView("iframe"),
    QLatin1StringView("svg"),    QLatin1StringView("math"),   QLatin1StringView("noscript"),
};
// Elements set apart by an empty line, and those that only begin a line of their own.
constexpr QLatin1StringView ParagraphElements[] = {
    QLatin1StringView("p"),  QLatin1StringView("h1"), QLatin1StringView("h2"),         QLatin1StringView("h3"),
    QLatin1StringView("h4"), QLatin1StringView("h5"), QLatin1StringView("h6"),         QLatin1StringView("ul"),
    QLatin1StringView("ol"), QLatin1StringView("dl"), QLatin1StringView("blockquote"), QLatin1StringView("pre"),
    QLatin1StringView("table"),
};
// Entries here and in the lists above are compared with the lower-cased tag name, so each must be
// written in lower case.
constexpr QLatin1StringView LineElements[] = {
    QLatin1StringView("div"),     QLatin1StringView("tr"),      QLatin1StringView("li"),
    QLatin1StringView("dt"),      QLatin1StringView("dd"),      QLatin1StringView("section"),
    QLatin1StringView("article"), QLatin1StringView("header"),  QLatin1StringView("footer"),
    QLatin1StringView("nav"),     QLatin1StringView("aside"),   QLatin1StringView("address"),
    QLatin1StringView("center"),  QLatin1StringView("form"),    QLatin1StringView("fieldset"),
    QLatin1StringView("figure"),  QLatin1StringView("main"),    QLatin1StringView("caption"),
    QLatin1StringView("body"),    QLatin1StringView("html"),    QLatin1StringView("hr"),
};
// A link target longer than this is cut: it is shown, never followed.
constexpr qsizetype MaxLinkTargetLength = 2048;
// Bounds how far characterReference looks past a '&', so each '&' costs at most this many steps. A
// longer named reference is left as text, and a longer numeric one ends at the bound with its
// remaining digits left as text.
constexpr qsizetype MaxEntityLength = 32;

// Compares exactly, case included, against each entry in turn; callers pass a name that is already
// lower case.
template <std::size_t N>
bool isOneOf(QStringView name, const QLatin1StringView (&names)[N])
{
    for (QLatin1StringView candidate : names) {
        if (name == candidate)
            return true;
    }
    return false;
}

// Only these five count as HTML white space; U+00A0 (from "&nbsp;") and other Unicode spaces are
// text and are never collapsed.
bool isHtmlSpace(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r')
           || c == QLatin1Char('\f');
}

// Built once on first use and only read afterwards. Keys are case-sensitive, so "Auml" and "auml"
// are separate entries and "AMP" is not found.
const QHash<QString, char32_t> &namedReferences()
{
    static const QHash<QString, char32_t> table = {
        {QStringLiteral("amp"), U'&'},       {QStringLiteral("lt"), U'<'},         {QStringLiteral("gt"), U'>'},
        {QStringLiteral("quot"), U'"'},      {QStringLiteral("apos"), U'\''},      {QStringLiteral("nbsp"), 0xA0},
        {QStringLiteral("copy"), 0xA9},      {QStringLiteral("reg"), 0xAE},        {QStringLiteral("trade"), 0x2122},
        {QStringLiteral("hellip"), 0x2026},  {QStringLiteral("mdash"), 0x2014},    {QStringLiteral("ndash"), 0x2013},
        {QStringLiteral("lsquo"), 0x2018},   {QStringLiteral("rsquo"), 0x2019},    {QStringLiteral("ldquo"), 0x201C},
        {QStringLiteral("rdquo"), 0x201D},   {QStringLiteral("sbquo"), 0x201A},    {QStringLiteral("bdquo"), 0x201E},
        {QStringLiteral("laquo"), 0xAB},     {QStringLiteral("raquo"), 0xBB},      {QStringLiteral("bull"), 0x2022},
        {QStringLiteral("middot"), 0xB7},    {QStringLiteral("euro"), 0x20AC},     {QStringLiteral("pound"), 0xA3},
        {QStringLiteral("yen"), 0xA5},       {QStringLiteral("cent"), 0xA2},       {QStringLiteral("sect"), 0xA7},
        {QStringLiteral("para"), 0xB6},      {QStringLiteral("deg"), 0xB0},        {QStringLiteral("plusmn"), 0xB1},
        {QStringLiteral("times"), 0xD7},     {QStringLiteral("divide"), 0xF7},     {QStringLiteral("shy"), 0xAD},
        {QStringLiteral("zwnj"), 0x200C},    {QStringLiteral("zwj"), 0x200D},      {QStringLiteral("ensp"), 0x2002},
        {QStringLiteral("emsp"), 0x2003},    {QStringLiteral("thinsp"), 0x2009},   {QStringLiteral("auml"), 0xE4},
        {QStringLiteral("ouml"), 0xF6},      {QStringLiteral("uuml"), 0xFC},       {QStringLiteral("Auml"), 0xC4},
        {QStringLiteral("Ouml"), 0xD6},      {QStringLiteral("Uuml"), 0xDC},       {QStringLiteral("szlig"), 0xDF},
        {QStringLiteral("eacute"), 0xE9},    {QStringLiteral("egrave"), 0xE8},     {QStringLiteral("ecirc"), 0xEA},
        {QStringLiteral("aacute"), 0xE1},    {QStringLiteral("agrave"), 0xE0},     {QStringLiteral("ccedil"), 0xE7},
        {QStringLiteral("ntilde"), 0xF1},    {QStringLiteral("oacute"), 0xF3},     {QStringLiteral("iacute"), 0xED},
        {QStringLiteral("uacute"), 0xFA},    {QStringLiteral("Eacute"), 0xC9},
    };
    return table;
}

// A character reference at html[at] ('&'): the character and the length it took, or none (length 0).
std::pair<char32_t, qsizetype> characterReference(QStringView html, qsizetype at)
{
    // The scan stops at this bound even when the input goes on.
    const qsizetype limit = std::min(html.size(), at + MaxEntityLength);
    qsizetype end = at + 1;
    if (end < limit && html[end] == QLatin1Char('#')) {
        ++end;
        // An 'x' or 'X' after "&#" selects hexadecimal: "&#x41;" reads 4 and 1 as 4*16+1 = 65,
        // 'A', and takes six characters.
        const bool hex = end < limit && (html[end] == QLatin1Char('x') || html[end] == QLatin1Char('X'));
        if (hex)
            ++end;
        const qsizetype digitsStart = end;
        char32_t value = 0;
        bool tooLarge = false;
        // The ASCII test keeps other scripts' digits, which isDigit accepts, out of the number.
        while (end < limit && (hex ? isxdigit(html[end].toLatin1()) : html[end].isDigit())
               && html[end].unicode() < 0x80) {
            // Parsing the single digit in base 16 also gives the right value for decimal digits,
            // because '0' to '9' mean the same in both bases.
            value = value * (hex ? 16 : 10) + char32_t(QStringView(html).sliced(end, 1).toUInt(nullptr, 16));
            // Once past U+10FFFF the value is pinned at 0x110000, so more digits cannot overflow
            // char32_t (0x110000*16+15 still fits), and the pinned value becomes U+FFFD below.
            tooLarge = tooLarge || value > 0x10FFFF;
            if (tooLarge)
                value = 0x110000;
            ++end;
        }
        // A "&#" or "&#x" with no digits is no reference; the caller then writes the '&' as text.
        if (end == digitsStart)
            return {0, 0};
        // The ';' is optional for numeric references: "&#65 " gives 'A' with length 4.
        if (end < html.size() && html[end] == QLatin1Char(';'))
            ++end;
        // Zero, out-of-range and surrogate code points still consume their characters but give
        // U+FFFD, so "&#0;" and "&#xD800;" each become the replacement character.
        if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
            value = 0xFFFD;
        return {value, end - at};
    }
    // Named references take ASCII letters and digits only and need the ';'. "&amp;" gives '&' with
    // length 5, while "&amp " and unknown names give none.
    while (end < limit && html[end].isLetterOrNumber() && html[end].unicode() < 0x80)
        ++end;
    if (end >= html.size() || html[end] != QLatin1Char(';'))
        return {0, 0};
    const auto found = namedReferences().constFind(html.sliced(at + 1, end - at - 1).toString());
    if (found == namedReferences().constEnd())
        return {0, 0};
    return {*found, end + 1 - at};
}

// Copies the text, replacing each reference that characterReference recognises with its character;
// a '&' that starts none is copied unchanged.
QString withReferencesDecoded(QStringView text)
{
    QString result;
    result.reserve(text.size());
    for (qsizetype i = 0; i < text.size();) {
        if (text[i] == QLatin1Char('&')) {
            if (const auto [character, length] = characterReference(text, i); length > 0) {
                const char32_t units[] = {character};
                // fromUcs4 writes a code point above U+FFFF as a surrogate pair.
                result += QString::fromUcs4(units, 1);
                i += length;
                continue;
            }
        }
        result += text[i++];
    }
    return result;
}

// The value of one attribute in the text between a tag's name and its ">", quoted or not, with its
// character references decoded.
QString attributeValue(QStringView attributes, QLatin1StringView name)
{
    // Walks name[=value] pairs left to right and returns the first whose name matches, ignoring
    // case. An attribute with no '=' has an empty value, and when no name matches the result is
    // empty.
    qsizetype i = 0;
    const qsizetype n = attributes.size();
    while (i < n) {
        // A '/' between attributes, as in a self-closing tag, is skipped like white space.
        while (i < n && (isHtmlSpace(attributes[i]) || attributes[i] == QLatin1Char('/')))
            ++i;
        const qsizetype nameStart = i;
        while (i < n && !isHtmlSpace(attributes[i]) && attributes[i] != QLatin1Char('=') && attributes[i] != QLatin1Char('/'))
            ++i;
        const QStringView attributeName = attributes.sliced(nameStart, i - nameStart);
        while (i < n && isHtmlSpace(attributes[i]))
            ++i;
        QStringView value;
        if (i < n && attributes[i] == QLatin1Char('=')) {
            ++i;
            while (i < n && isHtmlSpace(attributes[i]))
                ++i;
            if (i < n && (attributes[i] == QLatin1Char('"') || attributes[i] == QLatin1Char('\''))) {
                const QChar quote = attributes[i];
                // An unclosed quote runs the value to the end of the attribute text.
                qsizetype end = attributes.indexOf(quote, i + 1);
                if (end < 0)
                    end = n;
                value = attributes.sliced(i + 1, end - i - 1);
                i = std::min(n, end + 1);
            } else {
                // An unquoted value runs to the next white space, so it may hold '/', quotes or
                // '='.
                const qsizetype valueStart = i;
                while (i < n && !isHtmlSpace(attributes[i]))
                    ++i;
                value = attributes.sliced(valueStart, i - valueStart);
            }
        }
        if (attributeName.compare(name, Qt::CaseInsensitive) == 0)
            return withReferencesDecoded(value);
        if (attributeName.isEmpty() && i < n)
            ++i; // a stray "=" or quote
    }
    return {};
}

// Collects the output and decides all spacing. Callers pass characters and structural events.
// Outside preformatted text a blank is held back as pending until the next visible character, so
// runs of white space become a single blank and no blank is left at a line end.
class PlainTextWriter
{
public:
    void text(QChar c)
    {
        // Outside pre, white space only marks a blank as pending.
        if (m_preformatted == 0 && isHtmlSpace(c)) {
            m_pendingSpace = true;
            return;
        }
        // A '\r' gets here only inside pre and is dropped, so "\r\n" there gives one line end.
        if (c == QLatin1Char('\r'))
            return;
        // A pending blank is written only between text on the same line, never at the start or
        // right after a line end: "a  \n b" outside pre gives "a b".
        if (m_pendingSpace && !m_out.isEmpty() && !m_out.endsWith(QLatin1Char('\n')))
            m_out += QLatin1Char(' ');
        m_pendingSpace = false;
        m_out += c;
    }
    void text(QStringView s)
    {
        for (QChar c : s)
            text(c);
    }
    // Each UTF-16 unit of the code point then goes through text(QChar), where neither half of a
    // surrogate pair counts as white space.
    void character(char32_t c)
    {
        const char32_t units[] = {c};
        text(QString::fromUcs4(units, 1));
    }
    // Ends the line (and leaves an empty one with count 2), unless as many already end the text.
    void lineBreaks(int count)
    {
        m_pendingSpace = false;
        // Blanks left at the end of the line are dropped before the line ends.
        while (m_out.endsWith(QLatin1Char(' ')))
            m_out.chop(1);
        // Nothing is added to empty output, so blocks at the start of the document leave no
        // leading empty lines.
        if (m_out.isEmpty())
            return;
        // Counts the trailing line ends, up to count. With "a\n" and count 2, present is 1 and one
        // more is added, giving "a\n\n". With "a\n\n" and count 1, nothing is added.
        int present = 0;
        for (qsizetype i = m_out.size() - 1; i >= 0 && m_out[i] == QLatin1Char('\n') && present < count; --i)
            ++present;
        for (; present < count; ++present)
            m_out += QLatin1Char('\n');
    }
    // Unlike lineBreaks this always appends, so "<br><br>" gives two line ends; result() later
    // keeps at most one empty line.
    void lineBreak()
    {
        m_pendingSpace = false;
        m_out += QLatin1Char('\n');
    }
    // Marks a word boundary without writing a blank yet, and does nothing at a line start, so a
    // cell that begins a row is not indented.
    void tagSeparator()
    {
        if (!m_out.isEmpty() && !m_out.endsWith(QLatin1Char('\n')))
            m_pendingSpace = true;
    }

    // A link left open is closed first, so its target is written before the new link's text. White
    // space and control characters are removed from the target so it stays on one line, and the
    // target is capped at MaxLinkTargetLength. An empty href leaves no link open.
    void openLink(const QString &target)
    {
        closeLink();
        QString cleaned;
        for (QChar c : target) {
            if (!isHtmlSpace(c) && c.category() != QChar::Other_Control)
                cleaned += c;
        }
        m_linkTarget = cleaned.left(MaxLinkTargetLength);
        // The link's text is measured from this point in m_out when the link closes.
        m_linkTextStart = m_out.size();
    }
    void closeLink()
    {
        // No link is open, which also covers a stray "</a>".
        if (m_linkTarget.isEmpty())
            return;
        // The target is cleared before anything is written, so a later closeLink, such as the one
        // in result(), does not write it again.
        const QString target = std::exchange(m_linkTarget, QString());
        const QString shown = m_out.mid(m_linkTextStart).trimmed();
        if (shown == target || QString(QStringLiteral("mailto:") + shown) == target)
            return;
        // Outside pre this blank is only pending, so it appears only when the '<' follows text on
        // the same line.
        text(QLatin1Char(' '));
        text(QLatin1Char('<'));
        for (QChar c : target)
            text(c);
        text(QLatin1Char('>'));
    }

    void beginPreformatted() { ++m_preformatted; }
    // Clamped at zero, because a negative depth from a stray "</pre>" would count as preformatted
    // for all later text.
    void endPreformatted() { m_preformatted = std::max(0, m_preformatted - 1); }

    // The text with blanks at line ends and runs of empty lines beyond one removed.
    QString result() &&
    {
        // A link still open at the end of the input still gets its target written.
        closeLink();
        QString cleaned;
        cleaned.reserve(m_out.size());
        int newlines = 0;
        for (QChar c : std::as_const(m_out)) {
            if (c == QLatin1Char('\n')) {
                // Blanks and tabs before each line end are dropped.
                while (cleaned.endsWith(QLatin1Char(' ')) || cleaned.endsWith(QLatin1Char('\t')))
                    cleaned.chop(1);
                // Counts consecutive line ends. A third and later one is dropped, and so is any
                // line end before the first text: "a\n\n\n\nb" gives "a\n\nb".
                if (++newlines <= 2 && !cleaned.isEmpty())
                    cleaned += c;
                continue;
            }
            newlines = 0;
            cleaned += c;
        }
        while (cleaned.endsWith(QLatin1Char('\n')) || cleaned.endsWith(QLatin1Char(' ')))
            cleaned.chop(1);
        return cleaned;
    }

private:
    // The raw output; result() tidies it.
    QString m_out;
    // A blank is owed before the next visible character.
    bool m_pendingSpace = false;
    // Depth of open pre elements; white space is kept as it stands while this is above zero.
    int m_preformatted = 0;
    // Target of the open link, or empty when none is open.
    QString m_linkTarget;
    // Index in m_out where the open link's text begins.
    qsizetype m_linkTextStart = 0;
};
} // namespace

// Each pass of the loop consumes one character, one reference, a comment or a whole tag, so i only
// moves forward through the input.
QString htmlToPlainText(QStringView html)
{
    PlainTextWriter writer;
    const qsizetype n = html.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = html[i];
        // A '&' that starts no reference is written as text.
        if (c == QLatin1Char('&')) {
            const auto [character, length] = characterReference(html, i);
            if (length > 0) {
                writer.character(character);
                i += length;
            } else {
                writer.text(c);
                ++i;
            }
            continue;
        }
        if (c != QLatin1Char('<')) {
            writer.text(c);
            ++i;
            continue;
        }
        // A comment runs to the first "-->" after it; an unclosed comment hides the rest of the
        // input.
        if (html.sliced(i).startsWith(QLatin1StringView("<!--"))) {
            const qsizetype end = html.indexOf(QLatin1StringView("-->"), i + 4);
            i = end < 0 ? n : end + 3;
            continue;
        }
        qsizetype j = i + 1;
        const bool closing = j < n && html[j] == QLatin1Char('/');
        if (closing)
            ++j;
        // "<!DOCTYPE ...>" and "<?xml ...?>" are dropped up to their first '>'.
        if (j < n && !closing && (html[j] == QLatin1Char('!') || html[j] == QLatin1Char('?'))) {
            const qsizetype end = html.indexOf(QLatin1Char('>'), j);
            i = end < 0 ? n : end + 1;
            continue;
        }
        const qsizetype nameStart = j;
        const auto isAsciiLetter = [](QChar c) { return c.unicode() < 0x80 && c.isLetter(); };
        // A tag name starts with an ASCII letter, followed by ASCII letters or digits: "<h1>"
        // gives "h1", and "<3" is no tag.
        while (j < n && html[j].unicode() < 0x80 && (isAsciiLetter(html[j]) || (j > nameStart && html[j].isDigit())))
            ++j;
        if (j == nameStart) {
            writer.text(c); // a "<" that starts no tag is text
            ++i;
            continue;
        }
        // Lower-casing lets "<P>" and "<BR>" match the lists.
        const QString name = html.sliced(nameStart, j - nameStart).toString().toLower();
        // The tag ends at the first ">" outside a quoted attribute value; a tag the input cuts off is
        // dropped.
        qsizetype end = j;
        QChar previous;
        while (end < n && html[end] != QLatin1Char('>')) {
            const QChar here = html[end];
            // A quote counts only when it follows '=', ignoring blanks. So `<a title = "x>y">`
            // ends at the last '>', while in `<a b'c>` the quote does not hide the '>'.
            if ((here == QLatin1Char('"') || here == QLatin1Char('\'')) && previous == QLatin1Char('=')) {
                const qsizetype quoteEnd = html.indexOf(here, end + 1);
                end = quoteEnd < 0 ? n : quoteEnd + 1;
                previous = here;
                continue;
            }
            if (!isHtmlSpace(here))
                previous = here;
            ++end;
        }
        if (end >= n)
            break;
        // The attribute text is everything between the name and the '>', including a trailing '/'.
        const QStringView attributes = html.sliced(j, end - j);
        i = end + 1;

        // The content jumps to the next "</name", ignoring case. That closing tag then goes
        // through the chain below, where no branch matches it, so it adds nothing.
        if (!closing && isOneOf(name, SkippedElements)) {
            const qsizetype closeTag = html.indexOf(QString(QStringLiteral("</") + name), i, Qt::CaseInsensitive);
            i = closeTag < 0 ? n : closeTag;
            continue;
        }
        // Only the names tested here have an effect. Any other tag, such as b or span, adds
        // nothing, not even a blank: "a<b>c</b>" gives "ac". A br breaks the line whether it is
        // opening or closing.
        if (name == QLatin1StringView("br")) {
            writer.lineBreak();
        } else if (name == QLatin1StringView("a")) {
            if (closing)
                writer.closeLink();
            else
                writer.openLink(attributeValue(attributes, QLatin1StringView("href")));
        } else if (name == QLatin1StringView("img") && !closing) {
            // White space in the alt text is simplified to single blanks; an image with no alt
            // text adds nothing.
            const QString alternative = attributeValue(attributes, QLatin1StringView("alt")).simplified();
            if (!alternative.isEmpty()) {
                writer.tagSeparator();
                writer.text(QString(QStringLiteral("[image: ") + alternative + QLatin1Char(']')));
            }
        } else if (name == QLatin1StringView("td") || name == QLatin1StringView("th")) {
            // Cells are set apart by one blank: "<td>a</td><td>b</td>" gives "a b".
            writer.tagSeparator();
        } else if (isOneOf(name, ParagraphElements)) {
            // Both the opening and the closing tag call this, which sets the block apart from the
            // text before and after it. lineBreaks merges them, so "</p><p>" still gives one empty
            // line.
            writer.lineBreaks(2);
            if (name == QLatin1StringView("pre"))
                closing ? writer.endPreformatted() : writer.beginPreformatted();
        } else if (isOneOf(name, LineElements)) {
            writer.lineBreaks(1);
            // The bullet goes at the start of the line this li has just begun.
            if (name == QLatin1StringView("li") && !closing)
                writer.text(QStringLiteral("\u2022 "));
            else if (name == QLatin1StringView("hr")) {
                // An hr tag, opening or closing, writes a rule on a line of its own.
                writer.text(QStringLiteral("----"));
                writer.lineBreaks(1);
            }
        }
    }
    // result() closes a link left open and tidies line ends.
    return std::move(writer).result();
}
