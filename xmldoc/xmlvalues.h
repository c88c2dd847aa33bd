#pragma once

#include "base/datakinds.h"

#include <QDomElement>
#include <QString>
#include <QtGlobal>

// Typed access to single values below an element, either as attributes of the element or as child
// elements holding the value as text. A null QDomElement stands for "no element". Values read here
// come from files the user may have edited by hand: every reader falls back to its default.
//
// Encodings:
//   text       the text itself
//   boolean    "True" / "False"; read: either word in any letter case, or a number (0 false, else true)
//   integer    decimal digits, "-" before a negative value
//   date-time  yyyy-MM-ddTHH:mm:ss in local time; read: "T" and "Z" in either case count as blanks,
//              the date is year-month-day, the time hours:minutes[:seconds] (":" or "." between them);
//              0 means no date and is never written
//   version    two hexadecimal digits of the major number, ".", two of the minor ("01.00" is 256);
//              read: exactly five characters, hexadecimal digits in either case; 0 is never written
// Empty values are never written, so the reader's default stands for them.

// Walks a "/"-separated path of child element names below node and returns the element reached.
// A segment names the first child element of exactly that name. With create, missing elements are
// appended; without, a missing segment gives a null element. An empty segment (a path starting with
// "/" or holding "//") ends the walk at the element reached so far.
QDomElement FindXMLNode(const QDomElement &node, const QString &path, bool create);

// Writers: false when node is null or name is empty, true otherwise. A child element is found or
// made with FindXMLNode (name may be a path) and its content replaced. Characters that XML 1.0
// cannot carry (most control characters, unpaired surrogates) are left out of the written text.
bool WriteXMLText(const QDomElement &node, const QString &name, const QString &text, bool asAttribute);
bool WriteXMLBool(const QDomElement &node, const QString &name, bool value, bool asAttribute);
bool WriteXMLInteger(const QDomElement &node, const QString &name, qint32 value, bool asAttribute);
bool WriteXMLDateTime(const QDomElement &node, const QString &name, TDateTime value, bool asAttribute);
bool WriteXMLVersion(const QDomElement &node, const QString &name, quint16 value, bool asAttribute);

// Finds the value called name (the part before a last "/" is a path to the element that holds it):
// an attribute of that name wins over the text of the first child element of that name.
bool ReadXMLValue(const QDomElement &node, const QString &name, QString &text);
QString ReadXMLText(const QDomElement &node, const QString &name, const QString &defaultValue);
bool ReadXMLBool(const QDomElement &node, const QString &name, bool defaultValue);
qint32 ReadXMLInteger(const QDomElement &node, const QString &name, qint32 defaultValue);
TDateTime ReadXMLDateTime(const QDomElement &node, const QString &name); // 0 when missing or unreadable
quint16 ReadXMLVersion(const QDomElement &node, const QString &name, quint16 defaultValue);

// "%2.2X.%2.2X" of the major and minor number; empty for 0.
QString XMLVersionText(quint16 version);

// The date-time text of a value, empty for 0, and its reverse (0 for an empty or unreadable text).
QString XMLDateTimeText(TDateTime value);
TDateTime ParseXMLDateTime(const QString &text);
