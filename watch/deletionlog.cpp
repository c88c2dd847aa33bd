/*
 * Keeps the log of rule deletions: sanitizedField makes each field one line, lineOf joins an
 * entry's fields with tabs, and append merges these with the file's tail. append reads at most the
 * last MaxBytes through readTail, keeps the old lines whose leading time parses and lies within
 * KeepDays of now, adds the new lines, drops the oldest until the total fits MaxBytes and writes
 * everything through QSaveFile. A mutex shared by the whole process makes appends take turns.
 */
#include "watch/deletionlog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringList>

#include <deque>

namespace {
const QString LogFileName = QStringLiteral("deletions.log");
const QString NoFolderText = QStringLiteral("The folder %1 could not be made.");
const QString NotAFileText = QStringLiteral("%1 is not a regular file.");
const QString NotWrittenText = QStringLiteral("The deletion log %1 could not be written: %2");

// Appends of this process one after the other: each rewrites the whole file.
QMutex &appendLock()
{
    // A function-local static is made once, even when several threads call at once, so every
    // DeletionLog of the process shares this lock.
    static QMutex lock;
    return lock;
}

// The direction controls, shown as marks so that a field cannot reorder the line around it.
QString directionMark(char16_t c)
{
    switch (c) {
    case 0x061C: return QStringLiteral("[ALM]");
    case 0x200E: return QStringLiteral("[LRM]");
    case 0x200F: return QStringLiteral("[RLM]");
    case 0x202A: return QStringLiteral("[LRE]");
    case 0x202B: return QStringLiteral("[RLE]");
    case 0x202C: return QStringLiteral("[PDF]");
    case 0x202D: return QStringLiteral("[LRO]");
    case 0x202E: return QStringLiteral("[RLO]");
    case 0x2066: return QStringLiteral("[LRI]");
    case 0x2067: return QStringLiteral("[RLI]");
    case 0x2068: return QStringLiteral("[FSI]");
    case 0x2069: return QStringLiteral("[PDI]");
    default: return {};
    }
}

// The time at the start of a log line; invalid when the line is no log line.
QDateTime lineTime(QStringView line)
{
    // A line with no tab, or one that starts with a tab, has no time field and gives an invalid
    // time, which append drops.
    const qsizetype tab = line.indexOf(u'\t');
    return tab <= 0 ? QDateTime() : QDateTime::fromString(line.left(tab).toString(), Qt::ISODate);
}

// The log's last MaxBytes at most, as lines: older ones would be dropped anyway, and a huge file costs
// no more than that.
bool readTail(const QString &fileName, QStringList &lines, QString *error)
{
    const QFileInfo info(fileName);
    if (!info.exists())
        return true;
    if (!info.isFile()) {
        if (error)
            *error = NotAFileText.arg(QDir::toNativeSeparators(fileName));
        return false;
    }
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    // For a 600 KiB file, start is 600 × 1024 − 512 × 1024 = 90112, so exactly the last MaxBytes
    // are read; a smaller file is read from its start.
    const qint64 start = qMax<qint64>(0, file.size() - DeletionLog::MaxBytes);
    file.seek(start);
    QByteArray bytes = file.read(DeletionLog::MaxBytes);
    if (start > 0)
        bytes.remove(0, bytes.indexOf('\n') + 1); // a line cut at the start
    for (const QByteArray &line : bytes.split('\n')) {
        if (!line.isEmpty())
            lines << QString::fromUtf8(line);
    }
    return true;
}
} // namespace

DeletionLog::DeletionLog(const QString &fileName)
    : m_fileName(fileName.isEmpty() ? defaultFileName() : fileName)
{
}

QString DeletionLog::defaultFileName()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).filePath(LogFileName);
}

QString DeletionLog::sanitizedField(const QString &text, qsizetype maxLength)
{
    QString clean;
    clean.reserve(qMin(text.size(), maxLength + 8));
    // Collecting stops once clean is longer than maxLength + 8, so a huge field costs little; the
    // cut below sets the final length.
    for (qsizetype i = 0; i < text.size() && clean.size() <= maxLength + 8; ++i) {
        const QChar c = text.at(i);
        // A valid surrogate pair is copied whole, and a lone surrogate of either kind becomes
        // U+FFFD, so no field holds a lone surrogate.
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            clean += c;
            clean += text.at(++i);
        } else if (c.isSurrogate()) {
            clean += QChar::ReplacementCharacter;
        } else if (const QString mark = directionMark(c.unicode()); !mark.isEmpty()) {
            clean += mark;
        } else if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator
                   || c == QChar(0x85)) {
            clean += u' ';
        } else {
            clean += c;
        }
    }
    clean = clean.simplified();
    if (clean.size() <= maxLength)
        return clean;
    // With maxLength 200 the result is 199 characters plus the ellipsis. The cut moves back one
    // when it would split a surrogate pair, and maxLength 0 gives the ellipsis alone.
    qsizetype cut = qMax<qsizetype>(maxLength - 1, 0);
    if (cut > 0 && clean.at(cut - 1).isHighSurrogate())
        --cut;
    return clean.left(cut) + QChar(u'…');
}

QString DeletionLog::lineOf(const DeletionLogEntry &entry)
{
    // With the offset from UTC, so that a line stays unambiguous across a change of time or zone.
    const QDateTime time = entry.time.toOffsetFromUtc(entry.time.offsetFromUtc());
    return QStringList{time.toString(Qt::ISODate), sanitizedField(entry.account), sanitizedField(entry.sender),
                       sanitizedField(entry.subject),
                       entry.size >= 0 ? QString::number(entry.size) : QStringLiteral("?"), sanitizedField(entry.rule)}
        .join(u'\t');
}

bool DeletionLog::append(const QList<DeletionLogEntry> &entries, const QDateTime &now, QString *error) const
{
    // Held through both the read and the replace, so two appends of this process cannot both read
    // the same old file and lose each other's lines.
    const QMutexLocker lock(&appendLock());
    const auto failed = [&](const QString &reason) {
        if (error)
            *error = NotWrittenText.arg(QDir::toNativeSeparators(m_fileName), reason);
        return false;
    };
    const QFileInfo info(m_fileName);
    if (!info.dir().exists()) {
        if (!QDir().mkpath(info.absolutePath()))
            return failed(NoFolderText.arg(QDir::toNativeSeparators(info.absolutePath())));
        QFile::setPermissions(info.absolutePath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    QStringList old;
    QString reason;
    if (!readTail(m_fileName, old, &reason))
        return failed(reason);

    const QDateTime oldest = now.addDays(-KeepDays);
    std::deque<QByteArray> lines;
    qint64 bytes = 0;
    const auto add = [&](const QString &line) {
        lines.push_back(line.toUtf8() + '\n');
        bytes += lines.back().size();
    };
    for (const QString &line : std::as_const(old)) {
        if (const QDateTime time = lineTime(line); time.isValid() && time >= oldest)
            add(line);
    }
    for (const DeletionLogEntry &entry : entries)
        add(lineOf(entry));
    // Lines are dropped from the front, oldest first: with 510 KiB kept and 4 KiB new, front lines
    // go until at most 512 KiB remain.
    while (bytes > MaxBytes && !lines.empty()) {
        bytes -= lines.front().size();
        lines.pop_front();
    }

    // QSaveFile writes a temporary file and replaces m_fileName only at commit(), so a failure
    // before that leaves the old log as it was.
    QSaveFile file(m_fileName);
    if (!file.open(QIODevice::WriteOnly))
        return failed(file.errorString());
    file.setPermissions(LogPermissions);
    for (const QByteArray &line : lines)
        file.write(line);
    if (!file.commit())
        return failed(file.errorString());
    return true;
}
