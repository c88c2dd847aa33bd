#pragma once

#include "xmldoc/xmlgroup.h"

#include <QDomDocument>
#include <QDomElement>
#include <QFileDevice>
#include <QString>

class QIODevice;
class TXMLDocProps;

// An XML document whose document element holds the header groups (first, in list order) followed by
// the application's content. Loading takes untrusted input: see parseXMLDocument for what is refused.
// GUI thread only; nothing here shows a message, texts for the user are handed back.
class TXMLStream
{
public:
    TXMLStream();
    virtual ~TXMLStream();
    TXMLStream(const TXMLStream &) = delete;
    TXMLStream &operator=(const TXMLStream &) = delete;

    QString RootName; // name of the document element of a new document
    QDomDocument Document;
    TXMLGroupList Groups;

    // Replaces the document by a new one holding the document element and an empty element per group.
    // The groups keep their values.
    void Clear();
    // The document element, made (named RootName) when the document has none.
    QDomElement GetRoot();
    void ReadGroups();
    void WriteGroups();

    // Replaces the document by the one read from stream and reads the groups from it. On failure the
    // document is cleared, the groups keep their values, and *error says why.
    virtual bool LoadFromStream(QIODevice &stream, QString *error = nullptr);
    // Writes the groups into the document, then the document into stream (UTF-8, standalone).
    virtual bool SaveToStream(QIODevice &stream, QString *error = nullptr);
};

// A document bound to a file.
class TXMLFile : public TXMLStream
{
public:
    QString FileName; // the path last given to LoadFromFile or SaveToFile

    // False, with *error set, when the file is missing, cannot be read, is refused or is not
    // well-formed XML; the document is then cleared.
    bool LoadFromFile(const QString &fileName, QString *error = nullptr);
    // Writes to a temporary file beside fileName that replaces it only once everything was written,
    // so a failed or interrupted save leaves the previous file as it was. False, with *error set, when
    // the file cannot be written. Non-empty permissions are given to the new file before it takes
    // the name; otherwise it keeps those of the file it replaces, or gets the umask's when new.
    bool SaveToFile(const QString &fileName, QString *error = nullptr, QFileDevice::Permissions permissions = {});
};

// A file with the standard header: a TXMLDocProps group that names the document's type and version.
class TXMLFileDocProp : public TXMLFile
{
public:
    TXMLFileDocProp();

    TXMLDocProps *DocProps; // owned by Groups

    // Whether the header read names document type title in this version. When not, and message is
    // given, *message receives DocTypeErrorText(title, version).
    bool CheckDocType(const QString &title, quint16 version, QString *message = nullptr) const;
    // The error message for a file that is not document type title in this version, for a message box.
    QString DocTypeErrorText(const QString &title, quint16 version) const;
};
