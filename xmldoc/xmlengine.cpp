#include "xmldoc/xmlengine.h"

#include <QIODevice>
#include <QStringDecoder>
#include <QTextStream>
#include <QXmlStreamReader>

#include <optional>

namespace {
constexpr int indentWidth = 2;

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

// For a "<" at i that opens a comment or character data: where its end marker starts (-1 when it
// never ends). Nothing for any other tag.
std::optional<qsizetype> skipCommentOrCharacterData(QByteArrayView view, qsizetype i)
{
    const QByteArrayView rest = view.sliced(i);
    if (rest.startsWith("<!--"))
        return view.indexOf("-->", i + 4);
    if (rest.startsWith("<![CDATA["))
        return view.indexOf("]]>", i + 9);
    return std::nullopt;
}

// The checks below look at the bytes as ASCII, which holds only for an encoding that keeps ASCII as
// it is. The reader takes UTF-16 and UTF-32 from a byte order mark or from "<" written in them, which
// both need bytes that UTF-8 text never holds (FE, FF or NUL; XML forbids the character NUL), and any
// other encoding from the XML declaration, which prescan() checks first.
bool utf8Encoded(const QByteArray &bytes, QString *error)
{
    QStringDecoder decoder(QStringConverter::Utf8);
    const QString decoded = decoder.decode(bytes); // decoding is what finds the bytes that are not UTF-8
    if (decoder.hasError() || bytes.contains('\0')) {
        setError(error, QStringLiteral("The document is not encoded in UTF-8, the only encoding read."));
        return false;
    }
    return true;
}

// A document type declaration makes the XML reader parse every declaration in it before anything
// else can refuse the document, and that parse grows quadratically with attribute-list declarations
// (80,000 of them take 40 s). A linear look finds "<!" outside comments and character data first.
bool declarationsAbsent(const QByteArray &bytes, QString *error)
{
    const QByteArrayView view(bytes);
    qsizetype i = 0;
    while ((i = view.indexOf("<!", i)) >= 0) {
        if (const std::optional<qsizetype> after = skipCommentOrCharacterData(view, i)) {
            if ((i = *after) < 0)
                break;
            continue;
        }
        const qsizetype line = view.first(i).count('\n') + 1;
        setError(error, QStringLiteral("Document type declarations are not accepted (line %1).").arg(line));
        return false;
    }
    return true;
}

// The XML reader compares each attribute with all before it in the same element, which takes minutes
// for a quarter of a million attributes. A linear look at the tags counts them first: each "=" outside quotes
// inside a tag starts one.
bool attributesBounded(const QByteArray &bytes, QString *error)
{
    const QByteArrayView view(bytes);
    const qsizetype size = view.size();
    qsizetype i = 0;
    while ((i = view.indexOf('<', i)) >= 0) {
        if (const std::optional<qsizetype> after = skipCommentOrCharacterData(view, i)) {
            if ((i = *after) < 0)
                break;
            continue;
        }
        int attributes = 0;
        char quote = 0;
        for (++i; i < size; ++i) {
            const char c = bytes.at(i);
            if (quote) {
                if (c == quote)
                    quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '=') {
                ++attributes;
            } else if (c == '>' || c == '<') {
                break;
            }
        }
        if (attributes > MaxXMLAttributes) {
            setError(error, QStringLiteral("An element has more than %1 attributes.").arg(MaxXMLAttributes));
            return false;
        }
    }
    return true;
}

// A scan with the stream reader, which builds nothing, so that the DOM is only built from documents
// of bounded shape.
bool prescan(const QByteArray &bytes, QString *error)
{
    QXmlStreamReader reader(bytes);
    reader.setNamespaceProcessing(false);
    int depth = 0;
    qint64 nodes = 0;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartDocument: {
            // Before anything after the declaration is read in the encoding it names.
            const QString encoding = reader.documentEncoding().toString();
            if (!encoding.isEmpty() && encoding.compare(QLatin1String("UTF-8"), Qt::CaseInsensitive) != 0
                && encoding.compare(QLatin1String("US-ASCII"), Qt::CaseInsensitive) != 0) {
                setError(error, QStringLiteral("The document declares the encoding \"%1\"; only UTF-8 is read.")
                                    .arg(encoding));
                return false;
            }
            break;
        }
        case QXmlStreamReader::DTD:
            setError(error, QStringLiteral("Document type declarations are not accepted (line %1).")
                                .arg(reader.lineNumber()));
            return false;
        case QXmlStreamReader::EntityReference:
            setError(error, QStringLiteral("Entity references are not accepted (line %1).")
                                .arg(reader.lineNumber()));
            return false;
        case QXmlStreamReader::StartElement:
            if (++depth > MaxXMLDepth) {
                setError(error, QStringLiteral("Elements are nested deeper than %1 levels (line %2).")
                                    .arg(MaxXMLDepth)
                                    .arg(reader.lineNumber()));
                return false;
            }
            nodes += 1 + reader.attributes().size();
            break;
        case QXmlStreamReader::EndElement:
            --depth;
            break;
        case QXmlStreamReader::Characters:
            // Whitespace between elements (the writer's indentation) makes no node in the DOM.
            if (!reader.isWhitespace())
                ++nodes;
            break;
        case QXmlStreamReader::Comment:
        case QXmlStreamReader::ProcessingInstruction:
            ++nodes;
            break;
        default:
            break;
        }
        if (nodes > MaxXMLNodes) {
            setError(error, QStringLiteral("The document holds more than %1 nodes.").arg(MaxXMLNodes));
            return false;
        }
    }
    if (reader.hasError()) {
        setError(error, QStringLiteral("%1 (line %2, column %3)")
                            .arg(reader.errorString())
                            .arg(reader.lineNumber())
                            .arg(reader.columnNumber()));
        return false;
    }
    return true;
}
// The bounds that parseXMLDocument() holds a document to, for bytes this program made itself.
bool withinReadBounds(const QByteArray &bytes, QString *error)
{
    if (bytes.size() > MaxXMLDocumentBytes) {
        setError(error, QStringLiteral("The document is larger than %1 bytes.").arg(MaxXMLDocumentBytes));
        return false;
    }
    return attributesBounded(bytes, error) && prescan(bytes, error);
}
} // namespace

bool XMLEngineAvailable(QString *message)
{
    static const bool available = [] {
        QDomDocument probe = newXMLDocument();
        return !probe.createElement(QStringLiteral("probe")).isNull();
    }();
    if (!available && message)
        *message = XMLEngineMissingText();
    return available;
}

QString XMLEngineMissingText()
{
    return QStringLiteral("XML engine not available. Please contact customer support for more information.");
}

QDomDocument newXMLDocument()
{
    return QDomDocument();
}

bool readXMLBytes(QIODevice &device, QByteArray &bytes, QString *error)
{
    bytes.clear();
    if (!device.isReadable()) {
        setError(error, QStringLiteral("The document cannot be read."));
        return false;
    }
    if (!device.isSequential() && !device.seek(0)) {
        setError(error, device.errorString());
        return false;
    }
    const qint64 expected = device.isSequential() ? -1 : device.size();
    if (expected > MaxXMLDocumentBytes) {
        setError(error, QStringLiteral("The document is larger than %1 bytes.").arg(MaxXMLDocumentBytes));
        return false;
    }
    // One byte more than allowed tells a device that grows or reports no size apart from a full one.
    bytes = device.read(MaxXMLDocumentBytes + 1);
    if (bytes.size() > MaxXMLDocumentBytes) {
        bytes.clear();
        setError(error, QStringLiteral("The document is larger than %1 bytes.").arg(MaxXMLDocumentBytes));
        return false;
    }
    if (expected >= 0 && bytes.size() < expected) {
        bytes.clear();
        setError(error, QStringLiteral("The document could not be read completely."));
        return false;
    }
    return true;
}

bool parseXMLDocument(const QByteArray &bytes, QDomDocument &document, QString *error)
{
    if (!utf8Encoded(bytes, error) || !declarationsAbsent(bytes, error) || !attributesBounded(bytes, error)
        || !prescan(bytes, error))
        return false;
    QDomDocument parsed = newXMLDocument();
    QString message;
    int line = 0;
    int column = 0;
    if (!parsed.setContent(bytes, false, &message, &line, &column)) {
        setError(error, QStringLiteral("%1 (line %2, column %3)").arg(message).arg(line).arg(column));
        return false;
    }
    document = parsed;
    return true;
}

bool writeXMLDocument(QDomDocument &document, QIODevice &device, QString *error)
{
    // A document read back keeps its declaration as the parser rebuilt it, with single quotes.
    const QDomNode first = document.firstChild();
    if (first.isProcessingInstruction() && first.nodeName() == QStringLiteral("xml"))
        document.removeChild(first);
    document.insertBefore(document.createProcessingInstruction(
                              QStringLiteral("xml"),
                              QStringLiteral("version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"")),
                          document.firstChild());
    QByteArray bytes;
    {
        QTextStream stream(&bytes);
        stream.setEncoding(QStringConverter::Utf8);
        document.save(stream, indentWidth, QDomNode::EncodingFromDocument);
    }
    // What is written must load again: a document beyond the reader's bounds is not written at all,
    // so the file it would replace stays as it was.
    QString refusal;
    if (!withinReadBounds(bytes, &refusal)) {
        setError(error, QStringLiteral("The document is too large to be read back: %1").arg(refusal));
        return false;
    }
    if (device.write(bytes) != bytes.size()) {
        setError(error, device.errorString());
        return false;
    }
    return true;
}
