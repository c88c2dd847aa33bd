#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QtGlobal>

// Plain-text address lists, as the Friends and Blocked lists are imported and exported: UTF-8, one
// address ("name@example.org") or domain ("@example.org") per line. Reading skips blank lines and
// lines starting with "#", trims each line and takes the address out of "Name <name@example.org>".
// Input is untrusted: a file is read only up to MaxAddressListBytes, and nothing of a list is used
// when one line of it is wrong. Any thread; nothing here shows a message, the texts are handed back.

// Larger files are refused unread: 100,000 addresses of common length take about 3 MiB.
inline constexpr qsizetype MaxAddressListBytes = 8 * 1024 * 1024;

// Why entry is not one address or "@domain" as the lists hold them (no blanks or control
// characters, at most MaxRuleTextLength characters, one "@" with text on both sides or a leading
// "@" before a domain); empty when it is one. The text starts in lower case, to follow "Line 3: ".
QString addressEntryProblem(QStringView entry);

struct AddressListRead
{
    QStringList addresses; // in the order of the lines, as written (duplicates kept); empty on error
    QString error;         // for the user, naming the line; empty when the list was read
};

// Reads a list from bytes: an error for more than MaxAddressListBytes bytes, text that is not UTF-8,
// a line longer than MaxRuleTextLength characters, an entry addressEntryProblem() refuses, or more
// than MaxRuleAddresses entries. A byte order mark at the start is passed over.
AddressListRead readAddressListText(const QByteArray &bytes);
// Reads the file fileName as readAddressListText() reads bytes; the error names a file that cannot
// be read. Never reads more than MaxAddressListBytes + 1 bytes of it.
AddressListRead readAddressListFile(const QString &fileName);

// existing, followed by those of added not in it yet (letter case ignored, as the rules match),
// each once, in their order.
QStringList mergeAddressLists(const QStringList &existing, const QStringList &added);

// The list as UTF-8 text, one entry per line, each line ended by "\n"; entries are trimmed and empty
// ones left out.
QByteArray addressListText(const QStringList &addresses);
// Writes addressListText(addresses) to fileName, replacing it only once the whole text was written.
// False with *error set when it cannot.
bool writeAddressListFile(const QString &fileName, const QStringList &addresses, QString *error = nullptr);
