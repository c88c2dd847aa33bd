// The account's entries in the header cache: lookups, writes and removals, each write one
// transaction. Opening the file, its schema and its migration are in headercache.cpp.

#include "store/headercache.h"

#include "pop3/pop3reply.h"
#include "store/headercachesql.h"

#include <QDateTime>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>

using namespace HeaderCacheSql;

namespace {
// %1 takes sqlText() of the failing statement's error. Every write path (beginWrite, commitWrite
// and the write loops) reports with this text; reads report with ReadFailedText.
const QString WriteFailedText = QStringLiteral("Can't write the header cache: %1");
const QString ReadFailedText = QStringLiteral("Can't read the header cache: %1");

// Unique ids per IN list of a lookup; SQLite allows 32766 parameters per statement.
constexpr int LookupChunk = 500;

// entryOf() reads the columns by position in this order: uid at 0, sender to unseen at 1 to 8, the
// five rule fields at 9 to 13, rule_fields at 14 and announced at 15. A column added or moved here
// must be matched there.
const QString EntryColumns = QStringLiteral("uid, sender, recipient, subject, content_type, date, size, attachment, unseen,"
                                             " cc, reply_to, list_id, return_path, spam_status, rule_fields, announced");

// What rules see of a field is bounded tighter than what the list shows.
QString boundedRuleField(QString text)
{
    // Cuts to MaxRuleFieldLength (1024) UTF-16 units. If the cut leaves a lone high surrogate at
    // the end, that half character goes too. Example: a 1025-unit text whose last character takes
    // units 1023 and 1024 (from 0) is cut to 1024 units, ending in the high surrogate, and then
    // chopped to 1023. The same bound runs when an entry is stored and when it is read, so a
    // longer value in the file never reaches the caller.
    if (text.size() > HeaderCache::MaxRuleFieldLength) {
        text.truncate(HeaderCache::MaxRuleFieldLength);
        if (text.back().isHighSurrogate())
            text.chop(1);
    }
    return text;
}
// Ends in an open parenthesis. lookup() appends inList(n), which supplies the n id placeholders
// and the closing parenthesis; the first placeholder, before the list, is the account.
const QString SelectColumns = QStringLiteral("SELECT ") + EntryColumns + QStringLiteral(" FROM headers WHERE account = ? AND uid IN (");

// Same cut as boundedRuleField(), at MaxFieldLength (4096): a high surrogate left last by the cut
// is dropped, so no half character is stored or returned.
QString bounded(QString text)
{
    if (text.size() > HeaderCache::MaxFieldLength) {
        text.truncate(HeaderCache::MaxFieldLength);
        if (text.back().isHighSurrogate())
            text.chop(1);
    }
    return text;
}

// Reads the row the query stands on, by the positions of EntryColumns. Column 0 (uid) is left to
// the caller, who uses it as the hash key. Integer flags count as true when they are not 0.
HeaderCacheEntry entryOf(const QSqlQuery &query)
{
    HeaderCacheEntry entry;
    entry.From = bounded(query.value(1).toString());
    entry.To = bounded(query.value(2).toString());
    entry.Subject = bounded(query.value(3).toString());
    entry.ContentType = bounded(query.value(4).toString());
    entry.Date = query.value(5).toDouble();
    entry.Size = query.value(6).toInt();
    entry.HasAttachment = query.value(7).toInt() != 0;
    entry.Unseen = query.value(8).toInt() != 0;
    entry.Cc = boundedRuleField(query.value(9).toString());
    entry.ReplyTo = boundedRuleField(query.value(10).toString());
    entry.ListId = boundedRuleField(query.value(11).toString());
    entry.ReturnPath = boundedRuleField(query.value(12).toString());
    entry.SpamStatus = boundedRuleField(query.value(13).toString());
    entry.HasRuleFields = query.value(14).toInt() != 0;
    entry.Announced = query.value(15).toInt() != 0;
    return entry;
}

// Keeps the order of uids and any duplicates. Ids that isValidUniqueId rejects are dropped without
// an error, so a list of invalid ids only leads callers to write nothing and return true.
QStringList validUids(const QStringList &uids)
{
    QStringList valid;
    valid.reserve(uids.size());
    for (const QString &uid : uids) {
        if (isValidUniqueId(uid))
            valid << uid;
    }
    return valid;
}

// Placeholders for count ids, closed with the parenthesis that SelectColumns leaves open:
// inList(3) gives "?,?,?)", six characters within the seven reserved. lookup() calls it only with
// a count of 1 or more.
QString inList(int count)
{
    QString list = QStringLiteral("?");
    list.reserve(2 * count + 1);
    for (int i = 1; i < count; ++i)
        list += QStringLiteral(",?");
    return list + QLatin1Char(')');
}
} // namespace

// Every write path starts here. On failure no transaction is open, so callers return at once
// without rollbackWrite().
bool HeaderCache::beginWrite(QString *error)
{
    // IMMEDIATE takes the write lock at once, so waiting for another writer goes through the busy
    // timeout instead of failing when a read would have to become a write.
    QSqlQuery query(QSqlDatabase::database(m_connectionName, false));
    if (query.exec(QStringLiteral("BEGIN IMMEDIATE")))
        return true;
    setError(error, WriteFailedText.arg(sqlText(query.lastError())));
    return false;
}

// SQLite can leave the transaction open after a failed COMMIT. rollbackWrite() ends it, so the
// next write's BEGIN IMMEDIATE doesn't fail inside a leftover transaction.
bool HeaderCache::commitWrite(QString *error)
{
    QSqlQuery query(QSqlDatabase::database(m_connectionName, false));
    if (query.exec(QStringLiteral("COMMIT")))
        return true;
    setError(error, WriteFailedText.arg(sqlText(query.lastError())));
    rollbackWrite();
    return false;
}

// The result is not checked: this runs only on paths that already report an error, and nothing is
// left to undo if it fails.
void HeaderCache::rollbackWrite()
{
    QSqlQuery(QSqlDatabase::database(m_connectionName, false)).exec(QStringLiteral("ROLLBACK"));
}

// Stores the current time in milliseconds since the epoch in last_check. The time is a plain
// number, so arg() puts it into the statement text, and the account id stays the only bound
// parameter, as updateAccount() binds it.
bool HeaderCache::recordCompletedCheck(QString *error)
{
    return updateAccount({QStringLiteral("UPDATE accounts SET last_check = %1 WHERE id = ?")
                              .arg(QDateTime::currentMSecsSinceEpoch())},
                         error);
}

// "unseen <> 0" keeps rows that are already seen out of the update, so only rows that change are
// written.
bool HeaderCache::markAllSeen(QString *error)
{
    return updateAccount({QStringLiteral("UPDATE headers SET unseen = 0 WHERE account = ? AND unseen <> 0")}, error);
}

// One UPDATE for each valid uid, all in one transaction; a uid with no row, or a row already seen,
// changes nothing.
bool HeaderCache::markSeen(const QStringList &uids, QString *error)
{
    return updateUids(QStringLiteral("UPDATE headers SET unseen = 0 WHERE account = ? AND uid = ? AND unseen <> 0"), uids,
                      error);
}

// "announced = 0" leaves rows already announced alone; a uid the account has no row for matches
// nothing.
bool HeaderCache::markAnnounced(const QStringList &uids, QString *error)
{
    return updateUids(QStringLiteral("UPDATE headers SET announced = 1 WHERE account = ? AND uid = ? AND announced = 0"),
                      uids, error);
}

// Invalid ids are dropped first. When none are left, also for an empty list, no transaction is
// begun and the call returns true.
bool HeaderCache::updateUids(const QString &statement, const QStringList &uids, QString *error)
{
    assertThread();
    if (!isOpen()) {
        setError(error, NotOpenText);
        return false;
    }
    const QStringList valid = validUids(uids);
    return valid.isEmpty() || writeForEachUid(statement, valid, error);
}

// One SELECT of the account's rows with unseen set, read once and so forward-only. An empty result
// means no such rows, a cache that is not open, or a failed read: only *error tells these apart.
QHash<QString, HeaderCacheEntry> HeaderCache::unseenEntries(QString *error)
{
    assertThread();
    QHash<QString, HeaderCacheEntry> found;
    if (!isOpen()) {
        setError(error, NotOpenText);
        return found;
    }
    QSqlQuery query(QSqlDatabase::database(m_connectionName, false));
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT ") + EntryColumns + QStringLiteral(" FROM headers WHERE account = ? AND unseen <> 0"));
    query.addBindValue(m_accountId);
    if (!query.exec()) {
        setError(error, ReadFailedText.arg(sqlText(query.lastError())));
        return {};
    }
    while (query.next())
        found.insert(query.value(0).toString(), entryOf(query));
    return found;
}

// Works like recordCompletedCheck() but writes the watched column, so checks in the background and
// checks in the window are recorded apart.
bool HeaderCache::recordWatchedCheck(QString *error)
{
    return updateAccount({QStringLiteral("UPDATE accounts SET watched = %1 WHERE id = ?")
                              .arg(QDateTime::currentMSecsSinceEpoch())},
                         error);
}

// Runs the statements in order, each with the account id bound, in one transaction: a failure
// rolls back those that already ran. forgetAccount() relies on this so that its two deletes happen
// together or not at all.
bool HeaderCache::updateAccount(std::initializer_list<QString> statements, QString *error)
{
    assertThread();
    if (!isOpen()) {
        setError(error, NotOpenText);
        return false;
    }
    if (!beginWrite(error))
        return false;
    QSqlQuery query(QSqlDatabase::database(m_connectionName, false));
    for (const QString &statement : statements) {
        query.prepare(statement);
        query.addBindValue(m_accountId);
        if (!query.exec()) {
            setError(error, WriteFailedText.arg(sqlText(query.lastError())));
            // finish() resets the statement, so no statement of this connection is still active
            // when the transaction ends.
            query.finish();
            rollbackWrite();
            return false;
        }
    }
    query.finish();
    return commitWrite(error);
}

// Binds the ids in chunks of LookupChunk, so that no statement needs more parameters than SQLite
// allows. An error discards what earlier chunks found and returns an empty hash.
QHash<QString, HeaderCacheEntry> HeaderCache::lookup(const QStringList &uids, QString *error)
{
    assertThread();
    QHash<QString, HeaderCacheEntry> found;
    if (!isOpen()) {
        setError(error, NotOpenText);
        return found;
    }
    const QStringList wanted = validUids(uids);
    found.reserve(wanted.size());
    QSqlQuery query(QSqlDatabase::database(m_connectionName, false));
    query.setForwardOnly(true);
    int preparedSize = 0;
    // Example: 1234 ids run as chunks of 500, 500 and 234. The first two share one prepared
    // statement; the last chunk, of another size, prepares it again.
    for (qsizetype start = 0; start < wanted.size(); start += LookupChunk) {
        const int size = int(std::min<qsizetype>(LookupChunk, wanted.size() - start));
        if (size != preparedSize) {
            if (!query.prepare(SelectColumns + inList(size))) {
                setError(error, ReadFailedText.arg(sqlText(query.lastError())));
                return {};
            }
            preparedSize = size;
        }
        // All parameters are bound again for each chunk: 0 is the account and 1 to size are the
        // ids of this chunk.
        query.bindValue(0, m_accountId);
        for (int i = 0; i < size; ++i)
            query.bindValue(i + 1, wanted.at(start + i));
        if (!query.exec()) {
            setError(error, ReadFailedText.arg(sqlText(query.lastError())));
            return {};
        }
        // An id listed twice matches its row once. Ids without a row are left out of the result,
        // which is how callers tell that a message is new.
        while (query.next())
            found.insert(query.value(0).toString(), entryOf(query));
    }
    return found;
}

// Reads every row of the account once. Rows whose uid is in uidsOnServer go into the result; the
// other uids are gathered and then deleted in one transaction by deleteUids().
QHash<QString, HeaderCacheEntry> HeaderCache::lookupRetaining(const QSet<QString> &uidsOnServer, QString *error)
{
    assertThread();
    QHash<QString, HeaderCacheEntry> found;
    if (!isOpen()) {
        setError(error, NotOpenText);
        return found;
    }
    found.reserve(uidsOnServer.size());
    QStringList gone;
    {
        QSqlQuery query(QSqlDatabase::database(m_connectionName, false));
        query.setForwardOnly(true);
        query.prepare(QStringLiteral("SELECT ") + EntryColumns + QStringLiteral(" FROM headers WHERE account = ?"));
        query.addBindValue(m_accountId);
        if (!query.exec()) {
            setError(error, ReadFailedText.arg(sqlText(query.lastError())));
            return {};
        }
        while (query.next()) {
            QString uid = query.value(0).toString();
            // Uids are compared as the cache holds them. uidsOnServer is not filtered by
            // isValidUniqueId here: an id that could never be stored simply matches no row.
            if (!uidsOnServer.contains(uid)) {
                gone << std::move(uid);
                continue;
            }
            found.insert(uid, entryOf(query));
        }
    }
    // A failed delete rolls back, so nothing was removed; the entries already read are dropped as
    // well, so an error returns nothing at all.
    if (!gone.isEmpty() && !deleteUids(gone, error))
        return {};
    return found;
}

// One prepared INSERT OR REPLACE, bound again for each entry, in one transaction. Entries with an
// invalid uid are skipped without an error, so a vector of only such entries commits an empty
// transaction and returns true.
bool HeaderCache::store(const std::vector<std::pair<QString, HeaderCacheEntry>> &entries, QString *error)
{
    assertThread();
    if (!isOpen()) {
        setError(error, NotOpenText);
        return false;
    }
    if (!beginWrite(error))
        return false;
    QSqlQuery query(QSqlDatabase::database(m_connectionName, false));
    query.prepare(QStringLiteral("INSERT OR REPLACE INTO headers"
                                 " (account, uid, sender, recipient, subject, content_type, date, size, attachment, unseen,"
                                 " cc, reply_to, list_id, return_path, spam_status, rule_fields, announced)"
                                 " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    for (const auto &[uid, entry] : entries) {
        if (!isValidUniqueId(uid))
            continue;
        // All 17 parameters are bound on each pass, so no value of the previous entry is left over
        // in the statement.
        query.bindValue(0, m_accountId);
        query.bindValue(1, uid);
        query.bindValue(2, bounded(entry.From));
        query.bindValue(3, bounded(entry.To));
        query.bindValue(4, bounded(entry.Subject));
        query.bindValue(5, bounded(entry.ContentType));
        query.bindValue(6, entry.Date);
        query.bindValue(7, entry.Size);
        // Flags are written as 0 or 1; entryOf() reads any value other than 0 as true.
        query.bindValue(8, entry.HasAttachment ? 1 : 0);
        query.bindValue(9, entry.Unseen ? 1 : 0);
        query.bindValue(10, boundedRuleField(entry.Cc));
        query.bindValue(11, boundedRuleField(entry.ReplyTo));
        query.bindValue(12, boundedRuleField(entry.ListId));
        query.bindValue(13, boundedRuleField(entry.ReturnPath));
        query.bindValue(14, boundedRuleField(entry.SpamStatus));
        query.bindValue(15, entry.HasRuleFields ? 1 : 0);
        query.bindValue(16, entry.Announced ? 1 : 0);
        // One failing entry rolls back the whole batch: none of the entries are written.
        if (!query.exec()) {
            setError(error, WriteFailedText.arg(sqlText(query.lastError())));
            query.finish();
            rollbackWrite();
            return false;
        }
    }
    query.finish();
    return commitWrite(error);
}

// Closes first, because open() sets the instance up for one account. When there is no file,
// nothing is created and the call returns true. Otherwise open() finds or creates the account, and
// updateAccount() deletes its entries and then the account itself, in one transaction. The
// instance is left closed on every path.
bool HeaderCache::forgetAccount(const QString &hostName, qint32 port, const QString &userName, QString *error)
{
    assertThread();
    close();
    if (!QFileInfo::exists(filePath()))
        return true;
    if (!open(hostName, port, userName, error))
        return false;
    const bool forgotten = updateAccount({QStringLiteral("DELETE FROM headers WHERE account = ?"),
                                          QStringLiteral("DELETE FROM accounts WHERE id = ?")},
                                         error);
    close();
    return forgotten;
}

// Gathers the uids to remove while reading, and deletes them only once the read query is gone. An
// empty uidsOnServer removes every entry of the account.
bool HeaderCache::retainOnly(const QSet<QString> &uidsOnServer, QString *error)
{
    assertThread();
    if (!isOpen()) {
        setError(error, NotOpenText);
        return false;
    }
    QStringList gone;
    {
        QSqlQuery query(QSqlDatabase::database(m_connectionName, false));
        query.setForwardOnly(true);
        query.prepare(QStringLiteral("SELECT uid FROM headers WHERE account = ?"));
        query.addBindValue(m_accountId);
        if (!query.exec()) {
            setError(error, ReadFailedText.arg(sqlText(query.lastError())));
            return false;
        }
        while (query.next()) {
            QString uid = query.value(0).toString();
            if (!uidsOnServer.contains(uid))
                gone << std::move(uid);
        }
    }
    // When nothing is to be removed, no write transaction is begun.
    return gone.isEmpty() || deleteUids(gone, error);
}

// Invalid ids are dropped first; when none are left, the call returns true without writing.
bool HeaderCache::remove(const QStringList &uids, QString *error)
{
    assertThread();
    if (!isOpen()) {
        setError(error, NotOpenText);
        return false;
    }
    const QStringList valid = validUids(uids);
    return valid.isEmpty() || deleteUids(valid, error);
}

// Callers pass ids already checked by validUids(), or read back from the cache.
bool HeaderCache::deleteUids(const QStringList &uids, QString *error)
{
    return writeForEachUid(QStringLiteral("DELETE FROM headers WHERE account = ? AND uid = ?"), uids, error);
}

// Callers check isOpen() first. statement takes exactly two parameters, the account and then the
// uid. It is prepared once and run once for each uid; the first failure rolls back every uid
// before it.
bool HeaderCache::writeForEachUid(const QString &statement, const QStringList &uids, QString *error)
{
    if (!beginWrite(error))
        return false;
    QSqlQuery query(QSqlDatabase::database(m_connectionName, false));
    query.prepare(statement);
    for (const QString &uid : uids) {
        query.bindValue(0, m_accountId);
        query.bindValue(1, uid);
        if (!query.exec()) {
            setError(error, WriteFailedText.arg(sqlText(query.lastError())));
            query.finish();
            rollbackWrite();
            return false;
        }
    }
    query.finish();
    return commitWrite(error);
}

// Returns 0 both for an account with no entries and on an error; only *error tells them apart.
// count(*) always gives one row, so a missing row is treated as a failure.
qint64 HeaderCache::count(QString *error)
{
    assertThread();
    if (!isOpen()) {
        setError(error, NotOpenText);
        return 0;
    }
    QSqlQuery query(QSqlDatabase::database(m_connectionName, false));
    query.prepare(QStringLiteral("SELECT count(*) FROM headers WHERE account = ?"));
    query.addBindValue(m_accountId);
    if (!query.exec() || !query.next()) {
        setError(error, ReadFailedText.arg(sqlText(query.lastError())));
        return 0;
    }
    return query.value(0).toLongLong();
}
