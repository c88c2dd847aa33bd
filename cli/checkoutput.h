#pragma once

#include "watch/accountwatch.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

// What the command line prints of check reports. Header text and server replies are untrusted: in
// text output every control character (an escape sequence would drive the terminal) and every
// direction override becomes U+FFFD, and tabs and line breaks become blanks, so a field can neither
// take another line or column nor change the terminal; JSON escapes them itself. Plain functions,
// any thread.

// A report's line: "NAME: N new, T total" with ", J junk" and ", U unreadable" where they are not 0,
// or "NAME: error: WHY".
QString checkLine(const AccountCheckReport &report);

// One message's line for --list, its fields separated by tabs: number, "new" or "-", date
// ("yyyy-MM-dd HH:mm" local time, "-" when unknown), size ("?" when unknown), sender, subject, and
// the mark with its rule ("Junk: Newsletters"; "-" when unmarked).
QString listLine(const ListedMessage &message);

// A report as one JSON object: account, ok, then error, or new, junk, total, unreadable and the
// report's listed messages.
QJsonObject checkJson(const AccountCheckReport &report);
// Reports as a JSON array, indented, ending with a line break.
QByteArray checkJsonDocument(const QList<AccountCheckReport> &reports);

// text fit for one field of a terminal line, as described above.
QString terminalText(const QString &text);
