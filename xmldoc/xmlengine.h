#pragma once

#include <QByteArray>
#include <QDomDocument>
#include <QString>

class QIODevice;

// The few document-level operations the XML document layer needs, mapped onto Qt's DOM in one place:
// new document, load from untrusted bytes, write with the standard declaration. Element access goes
// through QDomElement directly (xmlvalues.h).

// Limits for reading a document. Account files stay far below them; a file beyond them is refused
// before it can take much time or memory.
inline constexpr qint64 MaxXMLDocumentBytes = 8 * 1024 * 1024;
inline constexpr int MaxXMLDepth = 64;
inline constexpr qint64 MaxXMLNodes = 250000; // elements, attributes, texts, comments
inline constexpr int MaxXMLAttributes = 64;     // per element

// Whether Qt's DOM can make documents. Tested once per run, whatever the outcome.
// When it cannot and message is given, *message receives XMLEngineMissingText().
bool XMLEngineAvailable(QString *message = nullptr);

// The text to show the user when XMLEngineAvailable() is false.
QString XMLEngineMissingText();

// A new empty document; the DOM makes its storage with the first node.
QDomDocument newXMLDocument();

// Reads a whole document from device (from its start when it can seek), at most MaxXMLDocumentBytes.
// False with *error set when the device cannot be read, delivers fewer bytes than its size, or holds more.
bool readXMLBytes(QIODevice &device, QByteArray &bytes, QString *error = nullptr);

// Parses untrusted bytes into document. Refuses, before the DOM is built, bytes that are not UTF-8 (a
// UTF-8 byte order mark is fine) or whose declaration names an encoding other than UTF-8 or US-ASCII,
// any document type declaration (so no entity is expanded and nothing external is read), entity
// references, nesting deeper than MaxXMLDepth, more than MaxXMLNodes nodes and elements with more
// than MaxXMLAttributes attributes.
// False with *error set on any refusal or XML error.
bool parseXMLDocument(const QByteArray &bytes, QDomDocument &document, QString *error = nullptr);

// Replaces the document's XML declaration by version 1.0, encoding UTF-8, standalone yes (double
// quotes), and writes it UTF-8 encoded, indented, one element per line. A document that
// parseXMLDocument() would refuse (too large, too many nodes or attributes, too deep) is not written.
// False with *error set when it was refused or writing failed.
bool writeXMLDocument(QDomDocument &document, QIODevice &device, QString *error = nullptr);
