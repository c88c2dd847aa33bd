/*
 * Tests HeaderCache, a SQLite store of message headers per account (host, port, user) keyed by
 * unique id. Entries are written with store, read with lookup and lookupRetaining, and pruned with
 * retainOnly, remove and forgetAccount. Per-account marks cover first check, watched checks and
 * unseen and announced entries. Other tests cover migration from older file layouts, setting aside
 * damaged files, refusing newer versions, unusable folders, lock contention, two writing processes
 * and file modes. init gives each test a fresh temporary folder, and RawDatabase opens a second
 * connection to the same file the way another program would.
 */
#include "store/headercache.h"
#include "pop3/pop3reply.h"
#include "support/testfiles.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

#include <memory>

// Registering the type lets HeaderCacheEntry be a QTest data column and a QFETCH target.
Q_DECLARE_METATYPE(HeaderCacheEntry)

namespace {
using Batch = std::vector<std::pair<QString, HeaderCacheEntry>>;

const QString Host = QStringLiteral("pop.example.org");
const QString User = QStringLiteral("anna");

// All fields except Subject and Size are fixed, so entries built with the same subject compare
// equal.
HeaderCacheEntry makeEntry(const QString &subject, qint32 size = 1200)
{
    HeaderCacheEntry entry;
    entry.From = QStringLiteral("Anna Sender <anna@example.org>");
    entry.To = QStringLiteral("bert@example.org");
    entry.Subject = subject;
    entry.ContentType = QStringLiteral("text/plain");
    entry.Date = 46000.5;
    entry.Size = size;
    return entry;
}

// Each subject is "About <uid>", so a lookup can tell which entry came back.
Batch makeBatch(const QStringList &uids)
{
    Batch batch;
    for (const QString &uid : uids)
        batch.emplace_back(uid, makeEntry(QStringLiteral("About ") + uid));
    return batch;
}

// Masks in the permission and special bits (07777), so results compare directly with octal modes.
// Returns -1 when stat fails.
int fileMode(const QString &path)
{
    struct stat info;
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

// The bytes differ from run to run; the tests use them only as content that is not a valid
// database.
QByteArray randomBytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &byte : bytes)
        byte = char(QRandomGenerator::global()->bounded(256));
    return bytes;
}

// A connection of the test's own to a database file, as another program would hold one.
class RawDatabase
{
public:
    // The static counter gives every instance its own connection name, so several can be open at
    // once and beside the cache's own connection. The open result is not checked; exec and value
    // then return false or an empty QVariant.
    explicit RawDatabase(const QString &path) : m_name(QStringLiteral("test-%1").arg(++s_count))
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(path);
        db.open();
    }
    // The handle used for close is a temporary that is gone before removeDatabase runs.
    ~RawDatabase()
    {
        QSqlDatabase::database(m_name, false).close();
        QSqlDatabase::removeDatabase(m_name);
    }

    bool exec(const QString &statement)
    {
        QSqlQuery query(QSqlDatabase::database(m_name, false));
        return query.exec(statement);
    }
    QVariant value(const QString &statement)
    {
        QSqlQuery query(QSqlDatabase::database(m_name, false));
        // Returns the first column of the first row, or an invalid QVariant when the statement
        // fails or returns no rows.
        return query.exec(statement) && query.next() ? query.value(0) : QVariant();
    }

private:
    QString m_name;
    static inline int s_count = 0;
};
} // namespace

class TestHeaderCache : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    // The "cache" subfolder is not created by the test, so opening a cache has to make it.
    QString folder() const { return m_dir->filePath(QStringLiteral("cache")); }
    QString databasePath() const { return folder() + QStringLiteral("/headers.sqlite"); }

    // Opens a cache in folder() for the test account, failing the test when it can't.
    std::unique_ptr<HeaderCache> openCache(int busyTimeoutMs = HeaderCache::DefaultBusyTimeoutMs)
    {
        // A failed open only logs a warning and still returns the cache, so tests check isOpen or
        // the results of later calls.
        auto cache = std::make_unique<HeaderCache>(folder(), busyTimeoutMs);
        QString error;
        if (!cache->open(Host, 110, User, &error))
            qWarning("open failed: %s", qPrintable(error));
        return cache;
    }

private slots:
    // QtTest calls init before every test function, so no test sees another's files.
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
    }

    // HeaderCacheFolder is expected to be the application's name under XDG_CACHE_HOME. The braces
    // close the cache before the file is checked and the folder is removed. A sibling file must
    // survive the removal, and removing an already missing folder still succeeds.
    void cacheFolderIsTheProgramsOwnAndGoesWhole()
    {
        const QByteArray saved = qgetenv("XDG_CACHE_HOME");
        qputenv("XDG_CACHE_HOME", m_dir->path().toUtf8());
        const QString programFolder = m_dir->filePath(QCoreApplication::applicationName());
        QCOMPARE(HeaderCacheFolder(), programFolder);
        {
            HeaderCache cache;
            QVERIFY(cache.open(Host, 110, User));
            QVERIFY(cache.store(makeBatch({QStringLiteral("a")})));
        }
        QVERIFY(QFileInfo::exists(programFolder + QStringLiteral("/headers.sqlite")));
        QVERIFY(writeFile(m_dir->filePath(QStringLiteral("another program's cache")), "kept"));
        QVERIFY(RemoveHeaderCacheFolder());
        QVERIFY(!QFileInfo::exists(programFolder));
        QVERIFY(QFileInfo::exists(m_dir->filePath(QStringLiteral("another program's cache"))));
        QVERIFY(RemoveHeaderCacheFolder()); // nothing left to remove
        qputenv("XDG_CACHE_HOME", saved);
    }

    void entriesComeBackAfterReopening_data()
    {
        QTest::addColumn<HeaderCacheEntry>("entry");
        QTest::newRow("plain fields") << makeEntry(QStringLiteral("Meeting at noon"));
        HeaderCacheEntry international = makeEntry(QStringLiteral("Grüße aus Köln – 東京 😀"));
        international.From = QStringLiteral("Jürgen Müller <jm@example.org>");
        international.To = QStringLiteral("Zoë <zoe@example.org>, 山田 <y@example.org>");
        international.Date = 45678.123456789;
        QTest::newRow("non-ASCII texts and a date with a time") << international;
        // 2'000'000'000 still fits the qint32 Size.
        HeaderCacheEntry attachment = makeEntry(QStringLiteral("Report"), 2'000'000'000);
        attachment.ContentType = QStringLiteral("multipart/mixed");
        attachment.HasAttachment = true;
        QTest::newRow("attachment flag, large size") << attachment;
        HeaderCacheEntry empty;
        empty.Size = -1;
        empty.Date = -1.25;
        // A negative Size and Date and empty texts must come back exactly as stored.
        QTest::newRow("empty texts, unreadable size, date before 1899") << empty;
        HeaderCacheEntry newsletter = makeEntry(QStringLiteral("Weekly news"));
        newsletter.Cc = QStringLiteral("Büro <office@example.org>");
        newsletter.ReplyTo = QStringLiteral("noreply@lists.example.org");
        newsletter.ListId = QStringLiteral("News <news.lists.example.org>");
        newsletter.ReturnPath = QStringLiteral("<bounce@lists.example.org>");
        newsletter.SpamStatus = QStringLiteral("YES Yes, score=7.1");
        QTest::newRow("fields for rules") << newsletter;
    }
    void entriesComeBackAfterReopening()
    {
        QFETCH(HeaderCacheEntry, entry);
        // The temporary cache is destroyed at the end of this statement, so the lookup below goes
        // through a freshly opened one.
        QVERIFY(openCache()->store({{QStringLiteral("uid-1"), entry}}));
        auto cache = openCache();
        const auto found = cache->lookup({QStringLiteral("uid-1"), QStringLiteral("uid-2")});
        QCOMPARE(found.keys(), QStringList{QStringLiteral("uid-1")});
        QCOMPARE(found.value(QStringLiteral("uid-1")), entry);
    }

    // 1234 cached ids, of which the odd-numbered c1233 down to c1 are asked for: (1233 − 1) / 2 +
    // 1 = 617 hits. Even-numbered ones such as c1232 are never asked.
    void lookupOfManyIdsFindsExactlyTheCachedOnes()
    {
        auto cache = openCache();
        QStringList cached;
        for (int n = 0; n < 1234; ++n)
            cached << QStringLiteral("c%1").arg(n);
        QVERIFY(cache->store(makeBatch(cached)));
        // Asked ids span several IN lists, in another order, with ids not cached in between.
        QStringList asked;
        for (int n = 1233; n >= 0; n -= 2)
            asked << QStringLiteral("c%1").arg(n) << QStringLiteral("x%1").arg(n);
        const auto found = cache->lookup(asked);
        QCOMPARE(found.size(), 617);
        QCOMPARE(found.value(QStringLiteral("c1233")).Subject, QStringLiteral("About c1233"));
        QVERIFY(!found.contains(QStringLiteral("c1232")));
        QVERIFY(cache->lookup({}).isEmpty());
    }

    // Ids cached but not asked for ("a") are deleted, and asked ids not cached ("d") are simply
    // absent, leaving a count of 2.
    void lookupRetainingFindsTheServersIdsAndDropsTheRest()
    {
        auto cache = openCache();
        QVERIFY(cache->store(makeBatch({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")})));
        const auto found = cache->lookupRetaining({QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")});
        QCOMPARE(found.size(), 2);
        QCOMPARE(found.value(QStringLiteral("b")), makeBatch({QStringLiteral("b")}).front().second);
        QVERIFY(found.contains(QStringLiteral("c")));
        QCOMPARE(cache->count(), 2);
        QVERIFY(cache->lookup({QStringLiteral("a")}).isEmpty());
    }

    void storingAgainReplacesTheEntry()
    {
        auto cache = openCache();
        QVERIFY(cache->store({{QStringLiteral("a"), makeEntry(QStringLiteral("old"))}}));
        QVERIFY(cache->store({{QStringLiteral("a"), makeEntry(QStringLiteral("new"))}}));
        QCOMPARE(cache->count(), 1);
        QCOMPARE(cache->lookup({QStringLiteral("a")}).value(QStringLiteral("a")).Subject, QStringLiteral("new"));
    }

    // Kept ids have 1 to 70 printable ASCII characters without blanks. Each row names the case
    // that is rejected.
    void onlyWellFormedUidsAreKept_data()
    {
        QTest::addColumn<QString>("uid");
        QTest::addColumn<bool>("kept");
        QTest::newRow("printable ASCII") << QStringLiteral("00000001!~4f3a") << true;
        QTest::newRow("70 characters") << QString(70, QLatin1Char('u')) << true;
        QTest::newRow("71 characters") << QString(71, QLatin1Char('u')) << false;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("blank inside") << QStringLiteral("ab cd") << false;
        QTest::newRow("control character") << QStringLiteral("ab\ncd") << false;
        QTest::newRow("DEL") << QStringLiteral("ab\x7f") << false;
        QTest::newRow("non-ASCII") << QStringLiteral("abç") << false;
    }
    void onlyWellFormedUidsAreKept()
    {
        QFETCH(QString, uid);
        QFETCH(bool, kept);
        QCOMPARE(isValidUniqueId(uid), kept);
        auto cache = openCache();
        // A bad id only drops its own entry; the store still succeeds and keeps "good".
        QVERIFY(cache->store(makeBatch({uid, QStringLiteral("good")})));
        QCOMPARE(cache->count(), kept ? 2 : 1);
        QCOMPARE(cache->lookup({uid}).contains(uid), kept);
    }

    // Subject is cut to MaxFieldLength. From holds MaxFieldLength − 1 letters and an emoji of two
    // UTF-16 units, one over the limit. Cutting would split the pair, so both units go and
    // MaxFieldLength − 1 remain. ListId is cut to the lower MaxRuleFieldLength, while the short To
    // is unchanged.
    void longTextsAreCut()
    {
        HeaderCacheEntry entry = makeEntry(QString(100'000, QLatin1Char('s')));
        // A character outside the BMP across the limit is dropped whole, not cut in half.
        entry.From = QString(HeaderCache::MaxFieldLength - 1, QLatin1Char('f')) + QStringLiteral("😀");
        entry.ListId = QString(100'000, QLatin1Char('l'));
        auto cache = openCache();
        QVERIFY(cache->store({{QStringLiteral("long"), entry}}));
        const HeaderCacheEntry found = cache->lookup({QStringLiteral("long")}).value(QStringLiteral("long"));
        QCOMPARE(found.Subject, QString(HeaderCache::MaxFieldLength, QLatin1Char('s')));
        QCOMPARE(found.From, QString(HeaderCache::MaxFieldLength - 1, QLatin1Char('f')));
        QCOMPARE(found.To, entry.To);
        QCOMPARE(found.ListId, QString(HeaderCache::MaxRuleFieldLength, QLatin1Char('l')));
    }

    void idsLeaveWithTheServerOrOnDeletion()
    {
        auto cache = openCache();
        QVERIFY(cache->store(makeBatch({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"),
                                        QStringLiteral("d"), QStringLiteral("e")})));
        // A second account on the same host and port shares the file, so the checks below show
        // that pruning one account leaves the other alone.
        HeaderCache other(folder());
        QVERIFY(other.open(Host, 110, QStringLiteral("someone else")));
        QVERIFY(other.store(makeBatch({QStringLiteral("d")})));

        // "x" is on the server but not yet cached; "d" and "e" went away.
        QVERIFY(cache->retainOnly({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("x")}));
        // An id that is not cached and an invalid one are ignored without failing the call.
        QVERIFY(cache->remove({QStringLiteral("b"), QStringLiteral("not cached"), QStringLiteral("bad uid")}));
        const QStringList all{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d"),
                              QStringLiteral("e"), QStringLiteral("x")};
        QStringList left = cache->lookup(all).keys();
        left.sort();
        QCOMPARE(left, (QStringList{QStringLiteral("a"), QStringLiteral("c")}));
        QCOMPARE(other.lookup(all).keys(), QStringList{QStringLiteral("d")});

        // An empty list retains nothing, emptying this account only.
        QVERIFY(cache->retainOnly({}));
        QCOMPARE(cache->count(), 0);
        QCOMPARE(other.count(), 1);
    }

    void accountsAreToldApart_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("user");
        QTest::addColumn<bool>("same");
        // Host names match regardless of letter case. Port and user name must match exactly, case
        // included.
        QTest::newRow("host in other letter case") << QStringLiteral("POP.Example.ORG") << 110 << User << true;
        QTest::newRow("other port") << Host << 995 << User << false;
        QTest::newRow("other host") << QStringLiteral("pop2.example.org") << 110 << User << false;
        QTest::newRow("user name in other letter case") << Host << 110 << QStringLiteral("Anna") << false;
    }
    void accountsAreToldApart()
    {
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(QString, user);
        QFETCH(bool, same);
        QVERIFY(openCache()->store(makeBatch({QStringLiteral("a")})));
        HeaderCache cache(folder());
        QVERIFY(cache.open(host, port, user));
        QCOMPARE(cache.count(), same ? 1 : 0);
    }

    // isFirstCheck stays true until a check was recorded as completed in an earlier opening.
    // Recording it leaves the current opening unchanged, and each account keeps its own state.
    void firstCheckLastsUntilOneIsCompleted()
    {
        auto cache = openCache();
        QVERIFY(cache->isOpen());
        QVERIFY(cache->isFirstCheck());
        QVERIFY(cache->store(makeBatch({QStringLiteral("a")})));
        cache = openCache(); // the first check was stopped before it completed
        QVERIFY(cache->isFirstCheck());
        QVERIFY(cache->recordCompletedCheck());
        QVERIFY(cache->isFirstCheck()); // holds for the whole of the running check
        cache = openCache();
        QVERIFY(!cache->isFirstCheck());
        HeaderCache otherAccount(folder());
        QVERIFY(otherAccount.open(Host, 110, QStringLiteral("bert")));
        QVERIFY(otherAccount.isFirstCheck());
    }

    // A watched check is kept separately: wasWatched turns true for later openings, yet
    // isFirstCheck stays true. The Unseen flag is stored and read back, and markAllSeen clears it.
    void unseenEntriesAndWatchedChecksAreKeptApartFromTheWindows()
    {
        Batch batch = makeBatch({QStringLiteral("seen"), QStringLiteral("unseen")});
        batch[1].second.Unseen = true;
        auto cache = openCache();
        QVERIFY(!cache->wasWatched());
        QVERIFY(cache->store(batch));
        QVERIFY(cache->recordWatchedCheck());
        cache = openCache();
        QVERIFY(cache->wasWatched());
        QVERIFY(cache->isFirstCheck()); // a background check is no check of the window's
        const auto found = cache->lookup({QStringLiteral("seen"), QStringLiteral("unseen")});
        QCOMPARE(found.value(QStringLiteral("seen")), batch[0].second);
        QCOMPARE(found.value(QStringLiteral("unseen")), batch[1].second);
        QVERIFY(cache->markAllSeen());
        QVERIFY(!cache->lookup({QStringLiteral("unseen")}).value(QStringLiteral("unseen")).Unseen);
    }

    // Marked seen from outside the window: exactly the named entries of this account.
    void markingSomeSeenLeavesTheRestUnseen()
    {
        // Every entry of both accounts starts unseen, so the counts below show that only the named
        // entries of this account changed.
        Batch batch = makeBatch({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
        for (auto &[uid, entry] : batch)
            entry.Unseen = true;
        QVERIFY(openCache()->store(batch));
        HeaderCache otherAccount(folder());
        QVERIFY(otherAccount.open(Host, 110, QStringLiteral("bert")));
        QVERIFY(otherAccount.store(batch));

        auto cache = openCache();
        QString error;
        // Ids that are not cached or not valid do not make the call fail.
        QVERIFY2(cache->markSeen({QStringLiteral("a"), QStringLiteral("c"), QStringLiteral("gone"), QStringLiteral("bad id")},
                                 &error),
                 qPrintable(error));
        QCOMPARE(cache->unseenEntries(&error).keys(), QStringList{QStringLiteral("b")});
        QCOMPARE(cache->unseenEntries().value(QStringLiteral("b")), batch[1].second);
        QCOMPARE(otherAccount.unseenEntries().size(), 3);
        QVERIFY(cache->markSeen({}));
    }

    // The command line stores what it fetched as not announced, for the next background check to tell
    // of: the mark comes back as stored and is set for exactly the named entries of this account.
    void announcedMarkIsKeptAndSetForTheNamedEntries()
    {
        Batch batch = makeBatch({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
        for (auto &[uid, entry] : batch) {
            entry.Unseen = true;
            entry.Announced = false;
        }
        QVERIFY(openCache()->store(batch));
        HeaderCache otherAccount(folder());
        QVERIFY(otherAccount.open(Host, 110, QStringLiteral("bert")));
        QVERIFY(otherAccount.store(batch));

        auto cache = openCache();
        QCOMPARE(cache->unseenEntries().value(QStringLiteral("b")), batch[1].second);
        QString error;
        QVERIFY2(cache->markAnnounced({QStringLiteral("a"), QStringLiteral("c"), QStringLiteral("gone"),
                                       QStringLiteral("bad id")},
                                      &error),
                 qPrintable(error));
        const auto found = cache->unseenEntries();
        QVERIFY(found.value(QStringLiteral("a")).Announced);
        QVERIFY(!found.value(QStringLiteral("b")).Announced);
        QVERIFY(found.value(QStringLiteral("c")).Announced);
        QVERIFY2(found.value(QStringLiteral("a")).Unseen, "announcing a message does not make it seen");
        for (const HeaderCacheEntry &entry : otherAccount.unseenEntries())
            QVERIFY(!entry.Announced);
        QVERIFY(cache->markAnnounced({}));
        // makeEntry never sets Announced, so this checks that a default HeaderCacheEntry counts as
        // announced.
        QVERIFY(makeEntry(QStringLiteral("x")).Announced); // what the window and background checks store
    }

    // A file of the shape before the announced mark: its entries count as announced (they were told
    // of, or listed), the version stays, and a program that knows nothing of the column can still
    // write the file, its entries counting as announced too.
    void fileWithoutAnnouncedColumnGainsItWithEntriesAnnounced()
    {
        // Builds by hand a version 1 file whose headers table has every column except "announced".
        // The 16 values of the insert match that column list.
        QDir().mkpath(folder());
        {
            RawDatabase db(databasePath());
            QVERIFY(db.exec(QStringLiteral("CREATE TABLE accounts (id INTEGER PRIMARY KEY, host TEXT NOT NULL,"
                                           " port INTEGER NOT NULL, user TEXT NOT NULL, last_check INTEGER,"
                                           " watched INTEGER, UNIQUE (host, port, user))")));
            QVERIFY(db.exec(QStringLiteral("CREATE TABLE headers (account INTEGER NOT NULL REFERENCES accounts(id)"
                                           " ON DELETE CASCADE, uid TEXT NOT NULL, sender TEXT, recipient TEXT,"
                                           " subject TEXT, content_type TEXT, date REAL, size INTEGER,"
                                           " attachment INTEGER, unseen INTEGER NOT NULL DEFAULT 0,"
                                           " cc TEXT, reply_to TEXT, list_id TEXT, return_path TEXT, spam_status TEXT,"
                                           " rule_fields INTEGER NOT NULL DEFAULT 0,"
                                           " PRIMARY KEY (account, uid)) WITHOUT ROWID")));
            QVERIFY(db.exec(QStringLiteral("PRAGMA user_version = 1")));
            QVERIFY(db.exec(QStringLiteral("INSERT INTO accounts VALUES (1, 'pop.example.org', 110, 'anna', 5, 6)")));
            QVERIFY(db.exec(QStringLiteral("INSERT INTO headers VALUES (1, 'old', 'f', 't', 's', 'c', 1, 2, 0, 1,"
                                           " '', '', '', '', '', 1)")));
        }
        auto cache = openCache();
        QVERIFY(cache->isOpen());
        const HeaderCacheEntry old = cache->unseenEntries().value(QStringLiteral("old"));
        QCOMPARE(old.Subject, QStringLiteral("s"));
        QVERIFY(old.Unseen);
        QVERIFY2(old.Announced, "an entry stored before the mark must not be told of again");
        // The cache is closed first, so the next connection writes to the file as a program that
        // does not know the new column would.
        cache.reset();
        RawDatabase older(databasePath());
        QVERIFY(older.exec(QStringLiteral("INSERT OR REPLACE INTO headers"
                                          " (account, uid, sender, recipient, subject, content_type, date, size, attachment,"
                                          " unseen, cc, reply_to, list_id, return_path, spam_status, rule_fields)"
                                          " VALUES (1, 'older', 'f', 't', 's', 'c', 1, 2, 0, 1, '', '', '', '', '', 1)")));
        QCOMPARE(older.value(QStringLiteral("SELECT announced FROM headers WHERE uid = 'older'")).toInt(), 1);
        QCOMPARE(older.value(QStringLiteral("PRAGMA user_version")).toInt(), 1);
        // The column must exist exactly once after the migration, and user_version stays 1.
        QCOMPARE(older.value(QStringLiteral("SELECT count(*) FROM pragma_table_info('headers') WHERE name = 'announced'"))
                     .toInt(),
                 1);
    }

    // A file made before background checks: its entries stay, and a program that knows nothing of
    // the new columns can still write it.
    void fileWithoutBackgroundAndRuleColumnsGainsThem()
    {
        // A version 1 file without the watched, unseen and rule columns. last_check is set to 5,
        // so the account already has a completed check.
        QDir().mkpath(folder());
        {
            RawDatabase db(databasePath());
            QVERIFY(db.exec(QStringLiteral("CREATE TABLE accounts (id INTEGER PRIMARY KEY, host TEXT NOT NULL,"
                                           " port INTEGER NOT NULL, user TEXT NOT NULL, last_check INTEGER,"
                                           " UNIQUE (host, port, user))")));
            QVERIFY(db.exec(QStringLiteral("CREATE TABLE headers (account INTEGER NOT NULL REFERENCES accounts(id)"
                                           " ON DELETE CASCADE, uid TEXT NOT NULL, sender TEXT, recipient TEXT,"
                                           " subject TEXT, content_type TEXT, date REAL, size INTEGER,"
                                           " attachment INTEGER, PRIMARY KEY (account, uid)) WITHOUT ROWID")));
            QVERIFY(db.exec(QStringLiteral("PRAGMA user_version = 1")));
            QVERIFY(db.exec(QStringLiteral("INSERT INTO accounts VALUES (1, 'pop.example.org', 110, 'anna', 5)")));
            QVERIFY(db.exec(QStringLiteral("INSERT INTO headers VALUES (1, 'old', 'f', 't', 's', 'c', 1, 2, 0)")));
        }
        auto cache = openCache();
        QVERIFY(cache->isOpen());
        QVERIFY(!cache->isFirstCheck());
        QVERIFY(!cache->wasWatched());
        const HeaderCacheEntry old = cache->lookup({QStringLiteral("old")}).value(QStringLiteral("old"));
        QCOMPARE(old.Subject, QStringLiteral("s"));
        QVERIFY2(!old.HasRuleFields, "an entry stored before the cache kept rule fields must be fetched again");
        QVERIFY(old.Announced);
        QVERIFY(cache->recordWatchedCheck());
        cache.reset();
        RawDatabase older(databasePath());
        // Naming only the old columns leaves the new ones at their defaults: unseen 0 and
        // rule_fields 0.
        QVERIFY(older.exec(QStringLiteral("INSERT OR REPLACE INTO headers"
                                          " (account, uid, sender, recipient, subject, content_type, date, size, attachment)"
                                          " VALUES (1, 'older', 'f', 't', 's', 'c', 1, 2, 0)")));
        QCOMPARE(older.value(QStringLiteral("SELECT unseen FROM headers WHERE uid = 'older'")).toInt(), 0);
        QCOMPARE(older.value(QStringLiteral("SELECT rule_fields FROM headers WHERE uid = 'older'")).toInt(), 0);
        QCOMPARE(older.value(QStringLiteral("PRAGMA user_version")).toInt(), 1);
    }

    void damagedFileIsSetAsideAndMadeAnew_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::newRow("random bytes with a log beside them") << QStringLiteral("random");
        QTest::newRow("a page overwritten") << QStringLiteral("page");
        QTest::newRow("another program's database") << QStringLiteral("foreign");
        QTest::newRow("a folder in the file's place") << QStringLiteral("folder");
    }
    // 3000 entries make the file larger than 20 pages of 4096 bytes, which the "page" row needs.
    // The completed check makes isFirstCheck after reopening show that the old account data is
    // gone.
    void damagedFileIsSetAsideAndMadeAnew()
    {
        QFETCH(QString, damage);
        {
            auto cache = openCache();
            QVERIFY(cache->isOpen());
            QStringList uids;
            for (int n = 0; n < 3000; ++n)
                uids << QString::number(n);
            QVERIFY(cache->store(makeBatch(uids)));
            QVERIFY(cache->recordCompletedCheck());
        }
        // The check confirms the WAL was merged at close, so the main file alone holds the data to
        // be damaged.
        QVERIFY(!QFileInfo::exists(databasePath() + QStringLiteral("-wal"))); // merged at close
        if (damage == QLatin1String("random")) {
            QVERIFY(writeFile(databasePath(), randomBytes(64 * 1024)));
            QVERIFY(writeFile(databasePath() + QStringLiteral("-wal"), randomBytes(32 * 1024)));
        } else if (damage == QLatin1String("page")) {
            QFile file(databasePath());
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.size() > 20 * 4096);
            // Page 10 starts at byte 10 × 4096 = 40960, well inside the file.
            QVERIFY(file.seek(10 * 4096));
            QVERIFY(file.write(randomBytes(4096)) == 4096);
        } else if (damage == QLatin1String("foreign")) {
            QVERIFY(QFile::remove(databasePath()));
            RawDatabase foreign(databasePath());
            QVERIFY(foreign.exec(QStringLiteral("CREATE TABLE notes (text TEXT)")));
        } else {
            QVERIFY(QFile::remove(databasePath()));
            QVERIFY(QDir().mkpath(databasePath()));
        }

        QString error;
        HeaderCache cache(folder());
        // Opening must succeed with a new empty file, with the damaged one moved to ".corrupt-1".
        QVERIFY2(cache.open(Host, 110, User, &error), qPrintable(error));
        QVERIFY(cache.isFirstCheck());
        QCOMPARE(cache.count(), 0);
        QVERIFY(cache.store(makeBatch({QStringLiteral("after")})));
        QCOMPARE(cache.lookup({QStringLiteral("after"), QStringLiteral("1")}).size(), 1);
        QVERIFY(QFileInfo::exists(databasePath() + QStringLiteral(".corrupt-1")));
        cache.close();
        RawDatabase rebuilt(databasePath());
        QCOMPARE(rebuilt.value(QStringLiteral("PRAGMA integrity_check")).toString(), QStringLiteral("ok"));
    }

    // Damaged copies would pile up: the newest one stays, for a look, and the older go.
    void secondDamagedFileTakesTheNextNameAndTheOlderGoes()
    {
        // A damaged main file and an older damaged copy with its -wal file. Opening must move the
        // main file to the next free name, ".corrupt-2", delete ".corrupt-1" with its -wal and
        // leave unrelated files alone.
        QVERIFY(QDir().mkpath(folder()));
        for (const char *name : {"/headers.sqlite", "/headers.sqlite.corrupt-1", "/headers.sqlite.corrupt-1-wal"})
            QVERIFY(writeFile(folder() + QLatin1String(name), randomBytes(8192)));
        QVERIFY(writeFile(folder() + QStringLiteral("/notes.txt"), "kept"));
        QVERIFY(openCache()->isOpen());
        QStringList files = QDir(folder()).entryList(QDir::Files);
        // The -wal and -shm files of the new database are left out of the comparison.
        files.removeIf([](const QString &name) { return name.endsWith(QLatin1String("-wal"))
                                                        || name.endsWith(QLatin1String("-shm")); });
        QCOMPARE(files, (QStringList{QStringLiteral("headers.sqlite"), QStringLiteral("headers.sqlite.corrupt-2"),
                                     QStringLiteral("notes.txt")}));
        QVERIFY(!QFileInfo::exists(databasePath() + QStringLiteral(".corrupt-1-wal")));
    }

    // An account the user deleted leaves the cache with all its entries; others stay.
    void forgottenAccountLeavesWithItsEntries()
    {
        // Forgetting an account when no file exists succeeds without creating one.
        HeaderCache none(folder());
        QVERIFY(none.forgetAccount(Host, 110, User));
        QVERIFY(!QFileInfo::exists(databasePath())); // no cache: none is made for it

        QVERIFY(openCache()->store(makeBatch({QStringLiteral("a"), QStringLiteral("b")})));
        HeaderCache other(folder());
        QVERIFY(other.open(Host, 110, QStringLiteral("someone else")));
        QVERIFY(other.store(makeBatch({QStringLiteral("c")})));
        QVERIFY(other.recordCompletedCheck());
        other.close();

        HeaderCache cache(folder());
        // The host is given in capitals to show that it matches regardless of case. After
        // forgetting, the cache is expected not to be open.
        QVERIFY(cache.forgetAccount(Host.toUpper(), 110, User));
        QVERIFY(!cache.isOpen());
        RawDatabase raw(databasePath());
        QCOMPARE(raw.value(QStringLiteral("SELECT count(*) FROM headers")).toInt(), 1);
        QCOMPARE(raw.value(QStringLiteral("SELECT count(*) FROM accounts")).toInt(), 1);
        QVERIFY(other.open(Host, 110, QStringLiteral("someone else")));
        QCOMPARE(other.count(), 1);
        QVERIFY(!other.isFirstCheck());
    }

    // A user_version above the supported one makes open fail with "newer version", and the file is
    // not set aside as damaged.
    void fileOfANewerVersionIsLeftAlone()
    {
        QVERIFY(openCache()->store(makeBatch({QStringLiteral("a")})));
        {
            RawDatabase db(databasePath());
            QVERIFY(db.exec(QStringLiteral("PRAGMA user_version = 2")));
        }
        HeaderCache cache(folder());
        QString error;
        QVERIFY(!cache.open(Host, 110, User, &error));
        QVERIFY2(error.contains(QStringLiteral("newer version")), qPrintable(error));
        QVERIFY(!QFileInfo::exists(databasePath() + QStringLiteral(".corrupt-1")));
    }

    // Running as root, permissions don't stop a write: the folder can't be made because a file is in the way.
    void unusableFolderDisablesTheCache_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::newRow("folder is a file") << QStringLiteral("file");
        QTest::newRow("folder under a file") << QStringLiteral("file/cache");
    }
    void unusableFolderDisablesTheCache()
    {
        QFETCH(QString, folder);
        QVERIFY(writeFile(m_dir->filePath(QStringLiteral("file")), "not a folder"));
        // Either the folder path is an existing file, or it lies under one, so the folder can't be
        // created.
        HeaderCache cache(m_dir->filePath(folder));
        QString error;
        QVERIFY(!cache.open(Host, 110, User, &error));
        QVERIFY2(error.startsWith(QStringLiteral("Can't create the header cache folder")), qPrintable(error));
        QVERIFY(!cache.isOpen());
        // A caller that goes on anyway gets nothing, and errors instead of a crash.
        error.clear();
        // Each call on the closed cache fails or returns nothing rather than reaching the
        // database.
        QVERIFY(cache.lookup({QStringLiteral("a")}, &error).isEmpty());
        QCOMPARE(error, QStringLiteral("The header cache is not open."));
        QVERIFY(!cache.store(makeBatch({QStringLiteral("a")})));
        QVERIFY(!cache.retainOnly({}));
        QVERIFY(!cache.remove({QStringLiteral("a")}));
        QVERIFY(!cache.recordCompletedCheck());
    }

    // Root writes into folders without write permission, so the folder is made immutable instead.
    void readOnlyFolderDisablesTheCache_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("expectedError");
        QTest::newRow("no file yet") << QString() << QStringLiteral("Can't open the header cache");
        QTest::newRow("damaged file") << QStringLiteral("random") << QStringLiteral("is damaged and can't be set aside");
        QTest::newRow("sound file") << QStringLiteral("sound") << QStringLiteral("Can't open the header cache");
    }
    void readOnlyFolderDisablesTheCache()
    {
        QFETCH(QString, content);
        QFETCH(QString, expectedError);
        if (content == QLatin1String("random")) {
            QVERIFY(QDir().mkpath(folder()));
            QVERIFY(writeFile(databasePath(), randomBytes(8192)));
        } else if (content == QLatin1String("sound")) {
            QVERIFY(openCache()->store(makeBatch({QStringLiteral("a")})));
        } else {
            QVERIFY(QDir().mkpath(folder()));
        }
        // chattr needs privileges and a file system that supports the flag, so a failure to set it
        // skips the test. The guard clears the flag again on every way out, so the temporary
        // folder can be removed.
        const auto chattr = [this](const char *flag) {
            return QProcess::execute(QStringLiteral("chattr"), {QLatin1String(flag), folder()}) == 0;
        };
        if (!chattr("+i"))
            QSKIP("chattr +i does not work here");
        const auto undo = qScopeGuard([&] { chattr("-i"); });
        // The probe file is closed at the end of this if-statement. If it could be created, the
        // flag does not protect the folder and the test is skipped.
        if (QFile file(folder() + QStringLiteral("/probe")); file.open(QIODevice::WriteOnly))
            QSKIP("an immutable folder still takes new files here");

        HeaderCache cache(folder());
        QString error;
        QVERIFY(!cache.open(Host, 110, User, &error));
        QVERIFY2(error.contains(expectedError), qPrintable(error));
        QVERIFY(!cache.isOpen());
        QVERIFY(!cache.store(makeBatch({QStringLiteral("a")})));
    }

    void writeBlockedByAnotherWriterFailsCleanly()
    {
        // A 200 ms busy time-out makes the blocked writes fail quickly instead of waiting.
        auto cache = openCache(200);
        QVERIFY(cache->store(makeBatch({QStringLiteral("a")})));
        {
            RawDatabase other(databasePath());
            // BEGIN IMMEDIATE takes the write lock at once and holds it until COMMIT.
            QVERIFY(other.exec(QStringLiteral("BEGIN IMMEDIATE")));
            QString error;
            QVERIFY(!cache->store(makeBatch({QStringLiteral("b")}), &error));
            QVERIFY2(error.contains(QStringLiteral("locked")), qPrintable(error));
            QVERIFY(!cache->remove({QStringLiteral("a")}));
            // Readers go on beside the writer.
            QCOMPARE(cache->lookup({QStringLiteral("a"), QStringLiteral("b")}).size(), 1);
            QVERIFY(other.exec(QStringLiteral("COMMIT")));
        }
        QVERIFY(cache->store(makeBatch({QStringLiteral("b")})));
        QCOMPARE(cache->count(), 2);
    }

    void twoProgramsWriteTheSameAccountAtOnce()
    {
        // Entries 1500 to 2999 are written by both, in small batches so that the writers take turns often.
        QProcess first;
        QProcess second;
        // The arguments are the folder, the first entry number, the number of entries and the
        // batch size. The writers cover entries 0 to 2999 and 1500 to 4499, which gives the 4500
        // distinct entries counted below.
        first.start(QStringLiteral(HEADERCACHE_WRITER), {folder(), QStringLiteral("0"), QStringLiteral("3000"), QStringLiteral("20")});
        second.start(QStringLiteral(HEADERCACHE_WRITER), {folder(), QStringLiteral("1500"), QStringLiteral("3000"), QStringLiteral("20")});
        for (QProcess *process : {&first, &second}) {
            QVERIFY(process->waitForFinished(120000));
            QVERIFY2(process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0,
                     process->readAllStandardError().constData());
        }
        auto cache = std::make_unique<HeaderCache>(folder());
        QVERIFY(cache->open(Host, 110, QStringLiteral("shared")));
        QCOMPARE(cache->count(), 4500);
        QVERIFY(!cache->isFirstCheck());
        // Entry uid-4499 is expected with Size 4499, the number it was written with.
        QCOMPARE(cache->lookup({QStringLiteral("uid-4499")}).value(QStringLiteral("uid-4499")).Size, 4499);
        cache.reset();
        RawDatabase db(databasePath());
        QCOMPARE(db.value(QStringLiteral("PRAGMA integrity_check")).toString(), QStringLiteral("ok"));
    }

    // A folder the cache makes is the owner's alone; one that exists keeps the mode the user gave it.
    void onlyTheOwnerMayReadTheCache()
    {
        QVERIFY(QDir().mkpath(folder()));
        // Qt's permission flags use one hex digit per class: owner, user, group and other.
        QVERIFY(QFile::setPermissions(folder(), QFile::Permissions(0x7750))); // rwxr-x---
        QVERIFY(writeFile(databasePath(), QByteArray()));
        QVERIFY(QFile::setPermissions(databasePath(), QFile::Permissions(0x6644))); // rw-r--r--
        auto cache = openCache();
        QVERIFY(cache->store(makeBatch({QStringLiteral("a")})));
        // The existing folder keeps the 0750 it was given, while the database file made with 0644
        // is narrowed to 0600, as are its -wal and -shm files.
        QCOMPARE(fileMode(folder()), 0750);
        for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
            QCOMPARE(fileMode(databasePath() + suffix), 0600);

        // A new file is made with those modes from the start.
        const QString newFolder = m_dir->filePath(QStringLiteral("new"));
        // The folder does not exist yet, so the cache creates it and its files with the modes
        // checked below.
        HeaderCache fresh(newFolder);
        QVERIFY(fresh.open(Host, 110, User));
        QVERIFY(fresh.store(makeBatch({QStringLiteral("a")})));
        QCOMPARE(fileMode(newFolder), 0700);
        for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
            QCOMPARE(fileMode(newFolder + QStringLiteral("/headers.sqlite") + suffix), 0600);
    }
};

QTEST_GUILESS_MAIN(TestHeaderCache)
#include "tst_headercache.moc"
