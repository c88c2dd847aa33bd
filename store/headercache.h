#pragma once

#include "base/datakinds.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QtGlobal>

#include <initializer_list>
#include <utility>
#include <vector>

// What the message list shows of one message, as the header cache keeps it.
struct HeaderCacheEntry
{
    QString From;
    QString To;
    QString Subject;
    QString ContentType;
    TDateTime Date = 0;
    qint32 Size = 0;
    bool HasAttachment = false;
    // Further header fields for rules. Entries stored before the cache kept them have none of them
    // and HasRuleFields false: their header must be fetched again for rules to see them.
    QString Cc;
    QString ReplyTo;
    QString ListId;
    QString ReturnPath;
    QString SpamStatus;
    bool HasRuleFields = true;
    // Stored by a background check and not yet listed by a check in the window: the window shows
    // the message as new when it lists it.
    bool Unseen = false;
    // False only for an entry stored unseen by a check that tells nobody of it (the command line):
    // the next background check still announces the message.
    bool Announced = true;

    friend bool operator==(const HeaderCacheEntry &, const HeaderCacheEntry &) = default;
};

// The header cache's folder: the user's cache folder for this program (on Linux
// $XDG_CACHE_HOME/<application name>). Empty when no folder of the program's own can be named.
QString HeaderCacheFolder();

// Deletes HeaderCacheFolder() with everything in it; true when it is gone afterwards. Run only while
// no HeaderCache of this program is open (uninstallation).
bool RemoveHeaderCacheFolder();

// The headers of one account's messages, kept by their unique id (the server's UIDL) in an SQLite
// database "headers.sqlite" in a folder of the user's, so that a re-check lists known messages
// without fetching them again. Accounts are told apart by host name (letter case ignored), port and
// user name. Nothing secret is stored. A folder the cache makes is readable by the owner only (0700);
// an existing folder keeps its mode. The database and its -wal/-shm files are the owner's (0600).
//
// Several copies of the program may use the same file at once: the database runs in WAL mode, every
// write is one "BEGIN IMMEDIATE" transaction, and a write that waits longer than busyTimeoutMs for
// another writer fails and changes nothing.
//
// open() sets aside what is not a database of its own, fails SQLite's quick check, or can't be opened
// in the file's place (renamed to "headers.sqlite.corrupt-<n>", its -wal beside it; older copies set
// aside go) and builds a new
// file. A file of a newer schema version is left alone. Every failure is reported as false with a text
// in *error; the check then goes on without the cache. A failed write leaves the instance open: the
// caller decides whether to go on using it.
//
// Unique ids come from the server and are untrusted: only ids that isValidUniqueId (pop3/pop3reply.h)
// are stored or found; others are left out. Texts longer than MaxFieldLength are cut to
// it, when stored and when read.
//
// Threads: an instance owns a database connection of its own, under a name no other instance uses.
// Create, use and destroy it on one thread (Qt SQL allows a connection only on the thread that opened
// it); other threads use instances of their own.
//
// Files of schema version 1 without the columns for background checks ("unseen", "watched"), for
// rules ("cc", "reply_to", "list_id", "return_path", "spam_status", "rule_fields") or for
// announcements ("announced") get them added in place: readers that do not know them keep working
// with the file, entries written by such readers read as without rule fields and as announced, and
// entries that were there before read as announced.
class QSqlQuery;

class HeaderCache
{
public:
    static constexpr int MaxFieldLength = 4096;
    static constexpr int MaxRuleFieldLength = 1024; // Cc, ReplyTo, ListId, ReturnPath, SpamStatus
    static constexpr int DefaultBusyTimeoutMs = 5000;
    static constexpr int SchemaVersion = 1;
    static const QString FileName; // "headers.sqlite"

    explicit HeaderCache(const QString &folder = HeaderCacheFolder(), int busyTimeoutMs = DefaultBusyTimeoutMs);
    ~HeaderCache();
    HeaderCache(const HeaderCache &) = delete;
    HeaderCache &operator=(const HeaderCache &) = delete;

    // Opens the cache for one account, creating folder, file and account as needed. False with *error
    // set when the cache can't be used for this check; isOpen() is then false.
    bool open(const QString &hostName, qint32 port, const QString &userName, QString *error = nullptr);
    bool isOpen() const { return m_accountId != 0; }
    void close();
    QString filePath() const;

    // True when no completed check of the account was recorded before open(): then no message counts
    // as new.
    bool isFirstCheck() const { return m_firstCheck; }
    // Records that a check of the account listed the whole mailbox, so the next open() is no first check.
    bool recordCompletedCheck(QString *error = nullptr);
    // Clears Unseen of every entry of the account: the window has listed them.
    bool markAllSeen(QString *error = nullptr);
    // Clears Unseen of the account's entries of uids only (the user marked them seen elsewhere, as
    // from a notification); uids the cache does not hold are passed over. One transaction.
    bool markSeen(const QStringList &uids, QString *error = nullptr);
    // Sets Announced of the account's entries of uids (a background check told of them); uids the
    // cache does not hold are passed over. One transaction.
    bool markAnnounced(const QStringList &uids, QString *error = nullptr);
    // The account's entries still Unseen, by uid.
    QHash<QString, HeaderCacheEntry> unseenEntries(QString *error = nullptr);

    // Background checks keep a record of their own, apart from the window's completed checks: true
    // when one was recorded before open().
    bool wasWatched() const { return m_watched; }
    bool recordWatchedCheck(QString *error = nullptr);

    // The cached entries of those of uids that the cache holds. A uid missing from the result was not
    // in the cache: after a check that is not the first, that message is new.
    QHash<QString, HeaderCacheEntry> lookup(const QStringList &uids, QString *error = nullptr);
    // lookup(uidsOnServer) and retainOnly(uidsOnServer) in one pass over the account's entries: the
    // cached entries of the ids on the server, after the others were removed. For the start of a
    // check, which asks for nearly every id; much faster there than lookup() of each id. On an error
    // nothing is returned and nothing was removed.
    QHash<QString, HeaderCacheEntry> lookupRetaining(const QSet<QString> &uidsOnServer, QString *error = nullptr);
    // Adds or replaces entries, all in one transaction: all are written or none.
    bool store(const std::vector<std::pair<QString, HeaderCacheEntry>> &entries, QString *error = nullptr);
    // Removes every entry of the account whose uid is not in uidsOnServer.
    bool retainOnly(const QSet<QString> &uidsOnServer, QString *error = nullptr);
    // Removes the entries of uids (messages deleted on the server).
    bool remove(const QStringList &uids, QString *error = nullptr);
    // The number of entries the account has in the cache.
    qint64 count(QString *error = nullptr);

    // Removes the account and all its entries, for an account the user deleted; nothing to do when
    // there is no cache file. Leaves the instance closed.
    bool forgetAccount(const QString &hostName, qint32 port, const QString &userName, QString *error = nullptr);

private:
    // Busy: another copy of the program held a lock that opening needs (making the file, switching it
    // to WAL, recovering its journal); SQLite does not always wait for those through the busy timeout.
    enum class OpenResult { Ok, Damaged, Busy, Failed };

    OpenResult openFile(const QString &hostName, qint32 port, const QString &userName, QString *error);
    bool setAside(QString *error);
    bool beginWrite(QString *error);
    bool commitWrite(QString *error);
    void rollbackWrite();
    bool deleteUids(const QStringList &uids, QString *error);
    // statement with the account's id and one uid as its parameters, for each valid one of uids, all
    // in one write transaction.
    bool updateUids(const QString &statement, const QStringList &uids, QString *error);
    // Runs statement (account and uid bound) once for each of uids, all in one transaction.
    bool writeForEachUid(const QString &statement, const QStringList &uids, QString *error);
    // Statements with the account's id as their only parameter, all in one write transaction.
    bool updateAccount(std::initializer_list<QString> statements, QString *error);
    static bool hasColumn(QSqlQuery &query, const QString &column);
    void assertThread() const { Q_ASSERT(QThread::currentThread() == m_thread); }

    QString m_folder;
    int m_busyTimeoutMs;
    QString m_connectionName;
    QThread *m_thread;
    qint64 m_accountId = 0;
    bool m_firstCheck = true;
    bool m_watched = false;
};
