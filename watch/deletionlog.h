#pragma once

#include <QDateTime>
#include <QFileDevice>
#include <QList>
#include <QString>
#include <QtGlobal>

// One message that background checks deleted on the server by the user's rules.
struct DeletionLogEntry
{
    QDateTime time;
    QString account;
    QString sender;  // as decoded from the header: untrusted
    QString subject; // untrusted
    qint64 size = -1; // octets; -1: unknown
    QString rule;    // the filter's name, or "Blocked"
};

// The log of deletions by rules: a text file in the user's data folder, one line per deletion,
//
//   2026-03-04T09:41:00+01:00<TAB>account<TAB>sender<TAB>subject<TAB>size<TAB>rule
//
// private to its owner (LogPermissions). Each field is kept to one line: line breaks, tabs and other
// control characters become blanks, direction controls show as marks ("[RLO]"), and a field is cut to
// MaxFieldLength characters, so that what a server sends cannot forge lines or hide text. The file
// keeps KeepDays days: each append drops older lines (and lines that are no log line), keeps at most
// MaxBytes with the newest lines, and replaces the file only once the new one was written completely.
//
// Threads: any. Appends of this process are serialised, so checks of several accounts may write at
// once.
class DeletionLog
{
public:
    static constexpr int KeepDays = 30;
    // Below what the program's text viewer shows of a file, so the whole log is seen.
    static constexpr qint64 MaxBytes = 512 * 1024;
    static constexpr qsizetype MaxFieldLength = 200;
    static constexpr QFileDevice::Permissions LogPermissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

    // fileName empty: defaultFileName().
    explicit DeletionLog(const QString &fileName = {});

    // "deletions.log" in the user's data folder for this program (QStandardPaths::AppDataLocation).
    static QString defaultFileName();
    const QString &fileName() const { return m_fileName; }

    // Appends one line per entry, dropping what is older than KeepDays before now. False with *error
    // set when the file could not be written (nothing changed then).
    bool append(const QList<DeletionLogEntry> &entries, const QDateTime &now = QDateTime::currentDateTime(),
                QString *error = nullptr) const;

    // A field as it is written: one line, no tab, no control character, at most maxLength characters
    // (a cut one ends with "…").
    static QString sanitizedField(const QString &text, qsizetype maxLength = MaxFieldLength);
    // The line of one entry, without its line end.
    static QString lineOf(const DeletionLogEntry &entry);

private:
    QString m_fileName;
};
