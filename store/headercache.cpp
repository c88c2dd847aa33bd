// The header cache's file: its folder, opening it (a damaged one is set aside), its schema and its
// migration. The account's entries are read and written in headercachequeries.cpp.

#include "store/headercache.h"

#include "store/headercachesql.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QThread>
#include <QVariant>

#include <atomic>
#include <optional>

const QString HeaderCache::FileName = QStringLiteral("headers.sqlite");

using namespace HeaderCacheSql;

namespace {
const QString NoFolderText = QStringLiteral("There is no cache folder for this program.");
const QString FolderFailedText = QStringLiteral("Can't create the header cache folder \"%1\".");
const QString OpenFailedText = QStringLiteral("Can't open the header cache \"%1\": %2");
const QString NewerVersionText = QStringLiteral("The header cache \"%1\" was written by a newer version of this program.");
const QString StillDamagedText = QStringLiteral("The header cache \"%1\" was damaged and can't be made anew.");
const QString SetAsideFailedText = QStringLiteral("The header cache \"%1\" is damaged and can't be set aside.");

constexpr QFile::Permissions OwnerOnlyFile = QFile::ReadOwner | QFile::WriteOwner;
constexpr QFile::Permissions OwnerOnlyFolder = OwnerOnlyFile | QFile::ExeOwner;

// SQLite's primary result codes; the driver reports extended codes, whose low byte is the primary one.
constexpr int SqliteCorrupt = 11;
constexpr int SqliteNotADatabase = 26;
constexpr int SqliteBusy = 5;
constexpr int SqliteLocked = 6;

const QString SchemaStatements[] = {
    QStringLiteral("CREATE TABLE accounts ("
                   " id INTEGER PRIMARY KEY,"
                   " host TEXT NOT NULL,"
                   " port INTEGER NOT NULL,"
                   " user TEXT NOT NULL,"
                   " last_check INTEGER," // ms since 1970 UTC of the last completed check
                   " watched INTEGER," // ms since 1970 UTC of the last background check
                   " UNIQUE (host, port, user))"),
    QStringLiteral("CREATE TABLE headers ("
                   " account INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,"
                   " uid TEXT NOT NULL,"
                   " sender TEXT, recipient TEXT, subject TEXT, content_type TEXT,"
                   " date REAL, size INTEGER, attachment INTEGER,"
                   " unseen INTEGER NOT NULL DEFAULT 0,"
                   " cc TEXT, reply_to TEXT, list_id TEXT, return_path TEXT, spam_status TEXT,"
                   " rule_fields INTEGER NOT NULL DEFAULT 0,"
                   " announced INTEGER NOT NULL DEFAULT 1,"
                   " PRIMARY KEY (account, uid)) WITHOUT ROWID"),
    QStringLiteral("PRAGMA user_version = %1").arg(HeaderCache::SchemaVersion),
};

// Added to version 1 files written before background checks.
const QString BackgroundColumnStatements[] = {
    QStringLiteral("ALTER TABLE accounts ADD COLUMN watched INTEGER"),
    QStringLiteral("ALTER TABLE headers ADD COLUMN unseen INTEGER NOT NULL DEFAULT 0"),
};

// Added to version 1 files written before rules. An entry another version writes leaves rule_fields 0.
const QString RuleColumnStatements[] = {
    QStringLiteral("ALTER TABLE headers ADD COLUMN cc TEXT"),
    QStringLiteral("ALTER TABLE headers ADD COLUMN reply_to TEXT"),
    QStringLiteral("ALTER TABLE headers ADD COLUMN list_id TEXT"),
    QStringLiteral("ALTER TABLE headers ADD COLUMN return_path TEXT"),
    QStringLiteral("ALTER TABLE headers ADD COLUMN spam_status TEXT"),
    QStringLiteral("ALTER TABLE headers ADD COLUMN rule_fields INTEGER NOT NULL DEFAULT 0"),
};

// Added to version 1 files written before the command line left announcements to background checks.
// Entries already there, and those another version writes, count as announced.
const QString AnnouncedColumnStatements[] = {
    QStringLiteral("ALTER TABLE headers ADD COLUMN announced INTEGER NOT NULL DEFAULT 1"),
};

std::atomic<quint64> connectionCounter{0};

bool isDamage(const QSqlError &error)
{
    bool ok = false;
    const int primary = error.nativeErrorCode().toInt(&ok) & 0xFF;
    return ok && (primary == SqliteCorrupt || primary == SqliteNotADatabase);
}

bool isBusy(const QSqlError &error)
{
    bool ok = false;
    const int primary = error.nativeErrorCode().toInt(&ok) & 0xFF;
    return ok && (primary == SqliteBusy || primary == SqliteLocked);
}

} // namespace

QString HeaderCacheFolder()
{
    const QString folder = QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::CacheLocation));
    const QString shared = QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation));
    // Without an application name both are the user's whole cache folder, which is not ours to delete.
    if (folder.isEmpty() || folder == QLatin1String(".") || folder == shared)
        return {};
    return folder;
}

bool RemoveHeaderCacheFolder()
{
    const QString folder = HeaderCacheFolder();
    if (folder.isEmpty())
        return false;
    QDir dir(folder);
    return !dir.exists() || dir.removeRecursively();
}

HeaderCache::HeaderCache(const QString &folder, int busyTimeoutMs)
    : m_folder(folder),
      m_busyTimeoutMs(busyTimeoutMs),
      m_connectionName(QStringLiteral("HeaderCache-%1").arg(++connectionCounter)),
      m_thread(QThread::currentThread())
{
}

HeaderCache::~HeaderCache()
{
    close();
}

QString HeaderCache::filePath() const
{
    return m_folder.isEmpty() ? QString() : m_folder + QLatin1Char('/') + FileName;
}

void HeaderCache::close()
{
    assertThread();
    m_accountId = 0;
    if (!QSqlDatabase::contains(m_connectionName))
        return;
    QSqlDatabase::database(m_connectionName, false).close();
    QSqlDatabase::removeDatabase(m_connectionName);
}

bool HeaderCache::open(const QString &hostName, qint32 port, const QString &userName, QString *error)
{
    assertThread();
    close();
    m_firstCheck = true;
    m_watched = false;
    if (m_folder.isEmpty()) {
        setError(error, NoFolderText);
        return false;
    }
    // The folder is made the owner's alone when it is made; a mode the user gave it later is theirs.
    if (!QFileInfo(m_folder).isDir()) {
        if (!QDir().mkpath(m_folder) || !QFileInfo(m_folder).isDir()) {
            setError(error, FolderFailedText.arg(m_folder));
            return false;
        }
        QFile::setPermissions(m_folder, OwnerOnlyFolder);
    }

    // Two copies starting at once can meet inside the steps of opening: try again, within the busy
    // timeout, like any other wait for the other copy.
    QElapsedTimer waited;
    waited.start();
    OpenResult result = openFile(hostName, port, userName, error);
    while (result == OpenResult::Busy && waited.elapsed() < m_busyTimeoutMs) {
        close();
        QThread::msleep(20);
        result = openFile(hostName, port, userName, error);
    }
    if (result == OpenResult::Damaged) {
        close();
        if (!setAside(error))
            return false;
        result = openFile(hostName, port, userName, error);
        if (result == OpenResult::Damaged)
            setError(error, StillDamagedText.arg(filePath()));
    }
    if (result != OpenResult::Ok) {
        close();
        return false;
    }
    return true;
}

HeaderCache::OpenResult HeaderCache::openFile(const QString &hostName, qint32 port, const QString &userName,
                                              QString *error)
{
    const QString path = filePath();
    const auto failed = [&](const QString &reason) {
        setError(error, OpenFailedText.arg(path, reason));
        return OpenResult::Failed;
    };

    // SQLite gives the -wal and -shm files the database file's mode, so the file is made before SQLite
    // opens it. NewOnly: another copy of the program may have made it a moment ago.
    QFile file(path);
    if (!file.exists() && !file.open(QIODevice::WriteOnly | QIODevice::NewOnly, OwnerOnlyFile) && !file.exists())
        return failed(file.errorString());
    file.close();
    for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")}) {
        if (QFileInfo::exists(path + suffix))
            QFile::setPermissions(path + suffix, OwnerOnlyFile);
    }

    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
    db.setDatabaseName(path);
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(m_busyTimeoutMs));
    if (!db.open()) {
        // Something we can't open in the file's place goes aside too; a file we could open is kept,
        // since the cause lies elsewhere (no file handles left, for one).
        const QFileInfo info(path);
        const bool unusable = info.exists() && !(info.isFile() && info.isReadable() && info.isWritable());
        if (isBusy(db.lastError())) {
            failed(sqlText(db.lastError()));
            return OpenResult::Busy;
        }
        return isDamage(db.lastError()) || unusable ? OpenResult::Damaged : failed(sqlText(db.lastError()));
    }

    QSqlQuery query(db);
    query.setForwardOnly(true);
    const auto firstValue = [&](const QString &statement, QVariant *value) {
        if (!query.exec(statement))
            return false;
        *value = query.next() ? query.value(0) : QVariant();
        query.finish();
        return true;
    };
    const auto queryFailed = [&] {
        if (isBusy(query.lastError())) {
            failed(sqlText(query.lastError()));
            return OpenResult::Busy;
        }
        return isDamage(query.lastError()) ? OpenResult::Damaged : failed(sqlText(query.lastError()));
    };
    // Runs statements inside the open write transaction; on a failure rolls it back.
    const auto runInWrite = [&](const auto &statements) -> std::optional<OpenResult> {
        for (const QString &statement : statements) {
            if (!query.exec(statement)) {
                const OpenResult result = queryFailed();
                rollbackWrite();
                return result;
            }
        }
        return std::nullopt;
    };

    QVariant value;
    if (!firstValue(QStringLiteral("PRAGMA journal_mode = WAL"), &value))
        return queryFailed();
    // In WAL mode NORMAL loses at most the last transactions on a power failure, never the file.
    if (!query.exec(QStringLiteral("PRAGMA synchronous = NORMAL")))
        return queryFailed();
    if (!firstValue(QStringLiteral("PRAGMA quick_check"), &value))
        return queryFailed();
    if (value.toString() != QLatin1String("ok"))
        return OpenResult::Damaged;

    if (!firstValue(QStringLiteral("PRAGMA user_version"), &value))
        return queryFailed();
    if (value.toInt() > SchemaVersion) {
        setError(error, NewerVersionText.arg(path));
        return OpenResult::Failed;
    }
    if (value.toInt() < SchemaVersion) {
        if (!beginWrite(error))
            return OpenResult::Failed;
        // Read again inside the write lock: another copy may have made the tables meanwhile.
        QVariant tables;
        if (!firstValue(QStringLiteral("PRAGMA user_version"), &value)
            || !firstValue(QStringLiteral("SELECT count(*) FROM sqlite_master"), &tables)) {
            rollbackWrite();
            return queryFailed();
        }
        if (value.toInt() == 0 && tables.toInt() > 0) {
            // Some other database under our name: not ours to change.
            rollbackWrite();
            return OpenResult::Damaged;
        }
        if (value.toInt() == 0) {
            if (const std::optional<OpenResult> failure = runInWrite(SchemaStatements))
                return *failure;
        }
        if (!commitWrite(error))
            return OpenResult::Failed;
    }

    const QString unseenColumn = QStringLiteral("unseen");
    const QString ruleColumn = QStringLiteral("rule_fields");
    const QString announcedColumn = QStringLiteral("announced");
    if (!hasColumn(query, unseenColumn) || !hasColumn(query, ruleColumn) || !hasColumn(query, announcedColumn)) {
        if (!beginWrite(error))
            return OpenResult::Failed;
        // Again inside the write lock: another copy may have added them meanwhile.
        if (!hasColumn(query, unseenColumn)) {
            if (const std::optional<OpenResult> failure = runInWrite(BackgroundColumnStatements))
                return *failure;
        }
        if (!hasColumn(query, ruleColumn)) {
            if (const std::optional<OpenResult> failure = runInWrite(RuleColumnStatements))
                return *failure;
        }
        if (!hasColumn(query, announcedColumn)) {
            if (const std::optional<OpenResult> failure = runInWrite(AnnouncedColumnStatements))
                return *failure;
        }
        if (!commitWrite(error))
            return OpenResult::Failed;
    }

    const QString host = hostName.toLower();
    const auto findAccount = [&] {
        query.prepare(QStringLiteral("SELECT id, last_check, watched FROM accounts WHERE host = ? AND port = ? AND user = ?"));
        query.addBindValue(host);
        query.addBindValue(port);
        query.addBindValue(userName);
        if (!query.exec())
            return false;
        if (query.next()) {
            m_accountId = query.value(0).toLongLong();
            m_firstCheck = query.value(1).isNull();
            m_watched = !query.value(2).isNull();
        }
        query.finish();
        return true;
    };
    if (!findAccount())
        return queryFailed();
    if (m_accountId == 0) {
        if (!beginWrite(error))
            return OpenResult::Failed;
        query.prepare(QStringLiteral("INSERT OR IGNORE INTO accounts (host, port, user) VALUES (?, ?, ?)"));
        query.addBindValue(host);
        query.addBindValue(port);
        query.addBindValue(userName);
        if (!query.exec()) {
            const OpenResult result = queryFailed();
            rollbackWrite();
            return result;
        }
        if (!commitWrite(error))
            return OpenResult::Failed;
        if (!findAccount())
            return queryFailed();
        if (m_accountId == 0)
            return failed(NotOpenText);
    }
    return OpenResult::Ok;
}

bool HeaderCache::hasColumn(QSqlQuery &query, const QString &column)
{
    bool found = false;
    if (query.exec(QStringLiteral("PRAGMA table_info(headers)"))) {
        while (query.next())
            found = found || query.value(1).toString() == column;
    }
    query.finish();
    return found;
}

bool HeaderCache::setAside(QString *error)
{
    const QString path = filePath();
    int n = 1;
    while (QFileInfo::exists(path + QStringLiteral(".corrupt-%1").arg(n)))
        ++n;
    const QString aside = path + QStringLiteral(".corrupt-%1").arg(n);
    const QString wal = path + QStringLiteral("-wal");
    const QString shm = path + QStringLiteral("-shm");
    // A write-ahead log left behind would be replayed into the new file: it goes with the old one.
    if (!QFile::rename(path, aside) || (QFileInfo::exists(wal) && !QFile::rename(wal, aside + QStringLiteral("-wal")))
        || (QFileInfo::exists(shm) && !QFile::remove(shm))) {
        setError(error, SetAsideFailedText.arg(path));
        return false;
    }
    qWarning("Header cache %s was damaged; set aside as %s", qPrintable(path), qPrintable(aside));
    // Only the newest damaged copy is kept: each would otherwise stay for good.
    const QString pattern = FileName + QStringLiteral(".corrupt-*");
    for (const QFileInfo &older : QDir(m_folder).entryInfoList({pattern}, QDir::Files | QDir::Hidden)) {
        if (older.absoluteFilePath() != QFileInfo(aside).absoluteFilePath()
            && older.absoluteFilePath() != QFileInfo(aside + QStringLiteral("-wal")).absoluteFilePath())
            QFile::remove(older.absoluteFilePath());
    }
    return true;
}
