/*
 * Loading and saving XML documents whose document element begins with one element per header
 * group. Clear builds the empty skeleton, LoadFromStream replaces it with the parsed document and
 * then fills the groups, and SaveToStream writes the groups back into the document before writing
 * it out. The file class adds opening, atomic replacement through QSaveFile, and the DocProps
 * header check with its user texts.
 */
#include "xmldoc/xmlstream.h"

#include "xmldoc/xmlengine.h"
#include "xmldoc/xmlvalues.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

namespace {
const QString otherDocTypeText = QStringLiteral("File %1 is a \"%2\", and is not supported by this application.");
const QString notDocTypeText = QStringLiteral("File %1 is not a valid \"%2\".");
const QString versionMismatchText = QStringLiteral("Version mismatch for \"%1\"\r%2: version expected %3, found %4");
} // namespace

TXMLStream::TXMLStream()
    : RootName(QStringLiteral("Korvex_XML"))
{
    // Groups is still empty here, so this makes only the document element; derived classes that
    // add groups call Clear again.
    Clear();
}

TXMLStream::~TXMLStream() = default;

void TXMLStream::Clear()
{
    Document = newXMLDocument();
    QDomElement root = GetRoot();
    for (const auto &group : Groups)
        root.appendChild(Document.createElement(group->Name));
}

QDomElement TXMLStream::GetRoot()
{
    QDomElement root = Document.documentElement();
    if (root.isNull()) {
        root = Document.createElement(RootName);
        Document.appendChild(root);
    }
    return root;
}

void TXMLStream::ReadGroups()
{
    const QDomElement root = GetRoot();
    for (const auto &group : Groups)
        group->LoadFromNode(root);
}

void TXMLStream::WriteGroups()
{
    const QDomElement root = GetRoot();
    for (const auto &group : Groups)
        group->SaveToNode(root);
}

bool TXMLStream::LoadFromStream(QIODevice &stream, QString *error)
{
    Clear();
    if (!XMLEngineAvailable(error))
        return false;
    QByteArray bytes;
    // Document is only replaced by parseXMLDocument on success, and the groups are read only after
    // it, so on any failure they keep their previous values.
    if (!readXMLBytes(stream, bytes, error) || !parseXMLDocument(bytes, Document, error)) {
        Clear();
        return false;
    }
    ReadGroups();
    return true;
}

bool TXMLStream::SaveToStream(QIODevice &stream, QString *error)
{
    // The groups are written into Document first, so Document holds their values even when the
    // write below is refused.
    WriteGroups();
    if (!writeXMLDocument(Document, stream, error))
        return false;
    return true;
}

bool TXMLFile::LoadFromFile(const QString &fileName, QString *error)
{
    Clear();
    // Set before any check, so an error text built from FileName names the file that failed to
    // load.
    FileName = fileName;
    QFile file(fileName);
    if (!file.exists()) {
        if (error)
            *error = QStringLiteral("The file does not exist.");
        return false;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return LoadFromStream(file, error);
}

bool TXMLFile::SaveToFile(const QString &fileName, QString *error, QFileDevice::Permissions permissions)
{
    if (!XMLEngineAvailable(error))
        return false;
    // Set before the file is opened, so FileName names this path even when the save fails.
    FileName = fileName;
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    if (permissions && !file.setPermissions(permissions)) {
        if (error)
            *error = file.errorString();
        // Cancelling makes the QSaveFile discard the temporary file, so the existing file stays
        // untouched.
        file.cancelWriting();
        return false;
    }
    if (!SaveToStream(file, error)) {
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

TXMLFileDocProp::TXMLFileDocProp()
{
    auto props = std::make_unique<TXMLDocProps>();
    DocProps = props.get();
    Groups.push_back(std::move(props));
    // Called again now that the group is in Groups, so the new document already holds an empty
    // DocumentProperties element.
    Clear();
}

bool TXMLFileDocProp::CheckDocType(const QString &title, quint16 version, QString *message) const
{
    const bool result = DocProps->IsDocType(title, version);
    if (!result && message)
        *message = DocTypeErrorText(title, version);
    return result;
}

QString TXMLFileDocProp::DocTypeErrorText(const QString &title, quint16 version) const
{
    const QString file = QDir::toNativeSeparators(FileName);
    // For example, a file whose header reads "Filter" when title is "Account" gets the other-type
    // text when the header was found, and the not-valid text when it was absent or had no title;
    // an equal title with a different version gets the version text.
    if (DocProps->Title.compare(title, Qt::CaseInsensitive) != 0) {
        if (DocProps->Found && !DocProps->Title.isEmpty())
            return otherDocTypeText.arg(file, DocProps->Title);
        return notDocTypeText.arg(file, title);
    }
    return versionMismatchText.arg(file, title, XMLVersionText(version), XMLVersionText(DocProps->Version));
}
