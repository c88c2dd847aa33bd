/*
 * Reads and writes single typed values on a Qt DOM tree, kept either as an attribute or as the
 * text of a child element. FindXMLNode walks slash-separated paths for both sides: writers create
 * missing elements, while readers stop at the first missing one and leave the tree unchanged. Each
 * writer passes through WriteXMLText, which filters the text and skips empty values. Each typed
 * reader goes through ReadXMLValue and parses the text itself. The version and date-time
 * formatters have matching parsers here.
 */
#include "xmldoc/xmlvalues.h"

#include <QDateTime>
#include <QRegularExpression>

#include <cmath>

namespace {
bool isXMLChar(char32_t c)
{
    // The ranges follow the XML 1.0 Char production, so the surrogate block and 0xFFFE/0xFFFF are
    // excluded.
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD)
        || (c >= 0x10000 && c <= 0x10FFFF);
}

// Qt's DOM writes attribute values unchecked, so one stray control character would make the whole
// file unreadable.
QString xmlCharactersOnly(const QString &text)
{
    QString result;
    result.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // A well-formed pair always encodes a code point in 0x10000..0x10FFFF, which is allowed,
        // so both units are copied without further checks.
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            result += c;
            result += text.at(++i);
        } else if (!c.isSurrogate() && isXMLChar(c.unicode())) {
            result += c;
        }
    }
    return result;
}

bool isHexDigit(QChar c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}
} // namespace

QDomElement FindXMLNode(const QDomElement &node, const QString &path, bool create)
{
    if (node.isNull() || path.isEmpty())
        return {};
    QStringView rest(path);
    QDomElement current = node;
    while (!rest.isEmpty()) {
        const qsizetype slash = rest.indexOf(u'/');
        const QStringView segment = slash < 0 ? rest : rest.left(slash);
        // With a trailing slash, rest ends up empty, so "a/b/" ends at b just like "a/b".
        rest = slash < 0 ? QStringView() : rest.mid(slash + 1);
        // For "a//b" the walk returns a and ignores b.
        if (segment.isEmpty())
            return current;
        const QString name = segment.toString();
        QDomElement next = current.firstChildElement(name);
        if (next.isNull()) {
            if (!create)
                return {};
            // The new element comes from node's owner document and is appended after any existing
            // children.
            next = current.ownerDocument().createElement(name);
            current.appendChild(next);
        }
        current = next;
    }
    return current;
}

bool WriteXMLText(const QDomElement &node, const QString &name, const QString &text, bool asAttribute)
{
    if (node.isNull() || name.isEmpty())
        return false;
    const QString value = xmlCharactersOnly(text);
    // If nothing remains after filtering, node is left untouched, so an existing attribute or
    // element keeps its old value.
    if (value.isEmpty())
        return true;
    if (asAttribute) {
        // QDomElement is a handle to the shared node, so this copy changes node even though it is
        // passed by const reference.
        QDomElement(node).setAttribute(name, value);
        return true;
    }
    QDomElement element = FindXMLNode(node, name, true);
    // All children are removed, nested elements included, so the element ends up holding only the
    // new text.
    while (!element.firstChild().isNull())
        element.removeChild(element.firstChild());
    element.appendChild(element.ownerDocument().createTextNode(value));
    return true;
}

bool WriteXMLBool(const QDomElement &node, const QString &name, bool value, bool asAttribute)
{
    return WriteXMLText(node, name, value ? QStringLiteral("True") : QStringLiteral("False"), asAttribute);
}

bool WriteXMLInteger(const QDomElement &node, const QString &name, qint32 value, bool asAttribute)
{
    return WriteXMLText(node, name, QString::number(value), asAttribute);
}

bool WriteXMLDateTime(const QDomElement &node, const QString &name, TDateTime value, bool asAttribute)
{
    return WriteXMLText(node, name, XMLDateTimeText(value), asAttribute);
}

bool WriteXMLVersion(const QDomElement &node, const QString &name, quint16 value, bool asAttribute)
{
    return WriteXMLText(node, name, XMLVersionText(value), asAttribute);
}

bool ReadXMLValue(const QDomElement &node, const QString &name, QString &text)
{
    text.clear();
    QDomElement holder = node;
    QString valueName = name;
    // Only the last slash splits the name: "a/b/c" reads value c from the element at path a/b.
    if (const qsizetype slash = name.lastIndexOf(u'/'); slash >= 0) {
        holder = FindXMLNode(node, name.left(slash), false);
        valueName = name.mid(slash + 1);
    }
    if (holder.isNull() || valueName.isEmpty())
        return false;
    if (holder.hasAttribute(valueName)) {
        text = holder.attribute(valueName);
        return true;
    }
    const QDomElement element = holder.firstChildElement(valueName);
    if (element.isNull())
        return false;
    // text() joins the text of all descendants.
    text = element.text();
    return true;
}

QString ReadXMLText(const QDomElement &node, const QString &name, const QString &defaultValue)
{
    QString text;
    return ReadXMLValue(node, name, text) ? text : defaultValue;
}

bool ReadXMLBool(const QDomElement &node, const QString &name, bool defaultValue)
{
    const QString text = ReadXMLText(node, name, QString()).trimmed();
    if (text.compare(QStringLiteral("True"), Qt::CaseInsensitive) == 0)
        return true;
    if (text.compare(QStringLiteral("False"), Qt::CaseInsensitive) == 0)
        return false;
    bool ok = false;
    const double number = text.toDouble(&ok);
    // "2" reads as true and "0.0" as false; non-finite numbers and unparsable text give the
    // default.
    return ok && std::isfinite(number) ? number != 0 : defaultValue;
}

qint32 ReadXMLInteger(const QDomElement &node, const QString &name, qint32 defaultValue)
{
    bool ok = false;
    // Empty text, trailing characters or a value outside the qint32 range make toInt fail, so the
    // default is returned.
    const qint32 value = ReadXMLText(node, name, QString()).trimmed().toInt(&ok, 10);
    return ok ? value : defaultValue;
}

TDateTime ReadXMLDateTime(const QDomElement &node, const QString &name)
{
    return ParseXMLDateTime(ReadXMLText(node, name, QString()));
}

quint16 ReadXMLVersion(const QDomElement &node, const QString &name, quint16 defaultValue)
{
    const QString text = ReadXMLText(node, name, QString());
    if (text.size() != 5 || text.at(2) != u'.' || !isHexDigit(text.at(0)) || !isHexDigit(text.at(1))
        || !isHexDigit(text.at(3)) || !isHexDigit(text.at(4))) {
        return defaultValue;
    }
    // The digits were checked above, so these conversions cannot fail.
    const uint major = QStringView(text).left(2).toUInt(nullptr, 16);
    const uint minor = QStringView(text).mid(3).toUInt(nullptr, 16);
    // For "01.0A", major is 1 and minor is 10, which gives 266.
    return quint16(major << 8 | minor);
}

QString XMLVersionText(quint16 version)
{
    if (version == 0)
        return {};
    // arg writes lowercase hexadecimal digits, so 266 becomes "01.0a" before toUpper turns it into
    // "01.0A".
    return QStringLiteral("%1.%2")
        .arg(version >> 8, 2, 16, QLatin1Char('0'))
        .arg(version & 0xFF, 2, 16, QLatin1Char('0'))
        .toUpper();
}

QString XMLDateTimeText(TDateTime value)
{
    if (value == 0)
        return {};
    return fromTDateTime(value).toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss"));
}

TDateTime ParseXMLDateTime(const QString &text)
{
    // Group 5 captures the first time separator and \5 requires the seconds to use the same one:
    // "12:30:15" matches, "12:30.15" does not.
    static const QRegularExpression form(QStringLiteral(
        R"(^\s*(\d{4})-(\d{1,2})-(\d{1,2})(?:\s+(\d{1,2})([:.])(\d{1,2})(?:\5(\d{1,2}))?)?\s*$)"));
    QString blanked = text;
    for (QChar &c : blanked) {
        // T becomes whitespace that \s+ accepts, and a trailing Z is absorbed by \s*; Z does not
        // switch the value to UTC.
        if (c == u'T' || c == u't' || c == u'Z' || c == u'z')
            c = u' ';
    }
    const QRegularExpressionMatch match = form.match(blanked);
    if (!match.hasMatch())
        return 0;
    const QDate date(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
    // Missing time groups capture empty text, which toInt turns into 0, so a date alone means
    // midnight.
    const QTime time(match.captured(4).toInt(), match.captured(6).toInt(), match.captured(7).toInt());
    // Month 13 or hour 25 match the pattern but fail here, giving 0.
    if (!date.isValid() || !time.isValid())
        return 0;
    return toTDateTime(QDateTime(date, time));
}
