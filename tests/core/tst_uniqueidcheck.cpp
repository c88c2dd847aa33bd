#include "store/headercache.h"
#include "mailcheck/pop3messagelist.h"
#include "mailcheck/uniqueidcheck.h"
#include "pop3/pop3client.h"
#include "support/messagequeue.h"
#include "support/scriptedchannel.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {
TPOP3HostInfo account()
{
    TPOP3HostInfo a;
    a.HostName = QStringLiteral("mail.example");
    a.HostPort = 110;
    a.UserName = QStringLiteral("ann");
    return a;
}

constexpr qint32 FetchedSize = 1234;
using Sizes = std::optional<QHash<qint32, qint32>>; // by number; -1: left out of the size listing

// The main listings as the client gives them: "n uid" pairs, and every listed number's size, which
// is what fetched() gives unless sizes names another (or, with nullopt, no size listing at all).
MainListing listing(const QList<std::pair<qint32, QByteArray>> &entries,
                    const Sizes &sizes = QHash<qint32, qint32>())
{
    MainListing main;
    if (sizes)
        main.sizes.emplace();
    for (const auto &[number, uid] : entries) {
        main.ids.append({number, uid});
        if (sizes && sizes->value(number) >= 0)
            main.sizes->append({number, sizes->value(number, FetchedSize)});
    }
    if (!sizes)
        main.sizesUnusable = QStringLiteral("-ERR no");
    return main;
}

// What a worker adds once header and size of a message arrived.
std::unique_ptr<TPOP3Message> fetched(qint32 number, const QString &uid)
{
    auto m = std::make_unique<TPOP3Message>();
    m->Number = number;
    m->UniqueId = uid;
    m->From = QStringLiteral("Sender of ") + uid;
    m->To = QStringLiteral("ann@example.org");
    m->Subject = QStringLiteral("About ") + uid;
    m->ContentType = QStringLiteral("multipart/mixed; boundary=x");
    m->Date = 45000.5;
    m->Size = FetchedSize;
    return m;
}

// "number uid new" of every row, in list order.
QStringList rows(TPOP3MessageList &list)
{
    QStringList result;
    ReadLocker lock(list.ListLock);
    for (int i = 1; const TPOP3Message *m = list.Get(i); ++i)
        result << QStringLiteral("%1 %2%3").arg(m->Number).arg(m->UniqueId, m->IsNew ? QStringLiteral(" new") : QString());
    return result;
}

// One check as the window runs it: prepare, the workers fetch what was queued, the run ends.
QList<qint32> check(UniqueIdCheck &ids, TPOP3MessageList &list, const QList<std::pair<qint32, QByteArray>> &entries,
                    int fetchAtMost = 1000, const Sizes &sizes = QHash<qint32, qint32>())
{
    qint32 count = 0;
    for (const auto &entry : entries)
        count = std::max(count, entry.first);
    if (!ids.prepare(list, account(), count, listing(entries, sizes)))
        return {-1};
    const QList<qint32> queued = takeQueue(list);
    for (qint32 n : queued.mid(0, fetchAtMost)) {
        for (const auto &[number, uid] : entries) {
            if (number == n)
                list.Add(fetched(n, QString::fromLatin1(uid)));
        }
    }
    ids.finishRetrieval(list);
    ids.waitForCache();
    return queued;
}
} // namespace

class TestUniqueIdCheck : public QObject
{
    Q_OBJECT

private slots:
    void init() { QVERIFY(m_folder.emplace().isValid()); }

    void recheckFetchesOnlyWhatTheCacheLacks()
    {
        TPOP3MessageList list;
        UniqueIdCheck ids(m_folder->path());
        QCOMPARE(check(ids, list, {{1, "a"}, {2, "b"}, {3, "c"}}), (QList<qint32>{1, 2, 3}));
        QVERIFY(ids.usesCache());
        // The first check marks nothing as new.
        QCOMPARE(rows(list), (QStringList{QStringLiteral("1 a"), QStringLiteral("2 b"), QStringLiteral("3 c")}));

        // "a" was expunged by another client, "d" arrived: only "d" is fetched, and it alone is new.
        QCOMPARE(check(ids, list, {{1, "b"}, {2, "c"}, {3, "d"}}), (QList<qint32>{3}));
        QCOMPARE(rows(list), (QStringList{QStringLiteral("1 b"), QStringLiteral("2 c"), QStringLiteral("3 d new")}));
        QCOMPARE(list.NewCount(), 1);
        {
            ReadLocker lock(list.ListLock);
            const TPOP3Message *cached = list.Get(1);
            const auto original = fetched(1, QStringLiteral("b"));
            QCOMPARE(cached->From, original->From);
            QCOMPARE(cached->To, original->To);
            QCOMPARE(cached->Subject, original->Subject);
            QCOMPARE(cached->ContentType, original->ContentType);
            QCOMPARE(cached->Date, original->Date);
            QCOMPARE(cached->Size, original->Size);
        }
        HeaderCache cache(m_folder->path());
        QVERIFY(cache.open(account().HostName, 110, account().UserName));
        QCOMPARE(cache.count(), 3); // "a" left the cache with the server
    }

    // A mailbox that became empty holds none of the cached messages: they leave the cache, and the
    // next message to come is new.
    void emptiedMailboxEmptiesTheCache()
    {
        TPOP3MessageList list;
        UniqueIdCheck ids(m_folder->path());
        QCOMPARE(check(ids, list, {{1, "a"}, {2, "b"}}), (QList<qint32>{1, 2}));
        QCOMPARE(check(ids, list, {}), QList<qint32>{-1}); // nothing to list
        HeaderCache cache(m_folder->path());
        QVERIFY(cache.open(account().HostName, 110, account().UserName));
        QCOMPARE(cache.count(), 0);
        cache.close();
        QCOMPARE(check(ids, list, {{1, "c"}}), QList<qint32>{1});
        QCOMPARE(list.NewCount(), 1);
    }

    void stoppedCheckIsNotComplete()
    {
        TPOP3MessageList list;
        UniqueIdCheck ids(m_folder->path());
        QCOMPARE(check(ids, list, {{1, "a"}, {2, "b"}, {3, "c"}}, 2), (QList<qint32>{1, 2, 3}));
        // What was listed is cached; the rest is fetched next time, still as a first check.
        QCOMPARE(check(ids, list, {{1, "a"}, {2, "b"}, {3, "c"}, {4, "d"}}), (QList<qint32>{3, 4}));
        QCOMPARE(list.NewCount(), 0);
        // Now a check was complete: the next new message counts as new.
        QCOMPARE(check(ids, list, {{1, "a"}, {2, "b"}, {3, "c"}, {4, "d"}, {5, "e"}}), (QList<qint32>{5}));
        QCOMPARE(list.NewCount(), 1);
    }

    void messageLeftOutOfTheListingIsFetchedToo()
    {
        TPOP3MessageList list;
        UniqueIdCheck ids(m_folder->path());
        QCOMPARE(check(ids, list, {{1, "a"}, {3, "c"}}), (QList<qint32>{1, 2, 3}));
        QCOMPARE(check(ids, list, {{1, "a"}, {3, "c"}}), (QList<qint32>{2}));
    }

    // An entry is listed from the cache only when the main session's LIST gives the message its
    // size: the server may have given a removed message's id to another message.
    void entryIsListedOnlyWithTheServersSize_data()
    {
        QTest::addColumn<Sizes>("sizes");
        QTest::addColumn<QList<qint32>>("fetched");
        QTest::addColumn<QStringList>("rows"); // the cached first, then the fetched
        QTest::addColumn<bool>("cacheUsed");
        QTest::newRow("another size for b: b fetched again and new")
            << Sizes(QHash<qint32, qint32>{{2, FetchedSize + 1}}) << QList<qint32>{2}
            << QStringList{QStringLiteral("1 a"), QStringLiteral("3 c"), QStringLiteral("2 b new")} << true;
        QTest::newRow("LIST left b out: b fetched again and new")
            << Sizes(QHash<qint32, qint32>{{2, -1}}) << QList<qint32>{2}
            << QStringList{QStringLiteral("1 a"), QStringLiteral("3 c"), QStringLiteral("2 b new")} << true;
        QTest::newRow("no size listing: all fetched, nothing new, no cache")
            << Sizes() << QList<qint32>{1, 2, 3}
            << QStringList{QStringLiteral("1 a"), QStringLiteral("2 b"), QStringLiteral("3 c")} << false;
    }

    void entryIsListedOnlyWithTheServersSize()
    {
        QFETCH(Sizes, sizes);
        QFETCH(QList<qint32>, fetched);
        QFETCH(QStringList, rows);
        QFETCH(bool, cacheUsed);
        TPOP3MessageList list;
        UniqueIdCheck ids(m_folder->path());
        const QList<std::pair<qint32, QByteArray>> mailbox{{1, "a"}, {2, "b"}, {3, "c"}};
        QCOMPARE(check(ids, list, mailbox), (QList<qint32>{1, 2, 3}));
        QCOMPARE(check(ids, list, mailbox, 1000, sizes), fetched);
        QCOMPARE(::rows(list), rows);
        QCOMPARE(ids.usesCache(), cacheUsed);
        if (!cacheUsed)
            QCOMPARE(ids.cacheProblem(), QStringLiteral("Header cache not used: the server gave no usable list of "
                                                        "message sizes (LIST): -ERR no"));
    }

    // Entries a version without rules stored lack the fields rules look at: their headers are fetched
    // once more, without counting as new, and then come from the cache.
    void entriesWithoutRuleFieldsAreFetchedOnceMore()
    {
        TPOP3MessageList list;
        UniqueIdCheck ids(m_folder->path());
        const QList<std::pair<qint32, QByteArray>> mailbox{{1, "a"}, {2, "b"}};
        QCOMPARE(check(ids, list, mailbox), (QList<qint32>{1, 2}));
        {
            HeaderCache cache(m_folder->path());
            QVERIFY(cache.open(account().HostName, 110, account().UserName));
            HeaderCacheEntry old = cache.lookup({QStringLiteral("b")}).value(QStringLiteral("b"));
            old.HasRuleFields = false;
            QVERIFY(cache.store({{QStringLiteral("b"), old}}));
        }
        QCOMPARE(check(ids, list, mailbox), QList<qint32>{2});
        QCOMPARE(rows(list), (QStringList{QStringLiteral("1 a"), QStringLiteral("2 b")}));
        QCOMPARE(check(ids, list, mailbox), QList<qint32>{});
    }

    void unusableCacheLeavesTheCheckWithoutIt()
    {
        // A file where the cache's folder should be.
        const QString folder = m_folder->filePath(QStringLiteral("cache"));
        QFile blocker(folder);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();

        TPOP3MessageList list;
        UniqueIdCheck ids(folder);
        QCOMPARE(check(ids, list, {{1, "a"}, {2, "b"}}), (QList<qint32>{1, 2}));
        QVERIFY(!ids.usesCache());
        QVERIFY2(ids.cacheProblem().startsWith(QStringLiteral("Header cache not used: ")),
                 qPrintable(ids.cacheProblem()));
        QCOMPARE(check(ids, list, {{1, "a"}, {2, "b"}, {3, "c"}}), (QList<qint32>{1, 2, 3}));
        QCOMPARE(list.NewCount(), 0);
        QVERIFY(list.TakeCompleted().empty());
    }

    // A worker's session numbers messages otherwise than the main session when another client
    // expunged one in between: rows take the main session's numbers by their ids.
    void rowsTakeTheMainSessionsNumbers()
    {
        TPOP3MessageList list;
        UniqueIdCheck ids(m_folder->path());
        // The main session no longer holds "b"; the worker's session still does.
        QVERIFY(ids.prepare(list, account(), 3, listing({{1, "a"}, {2, "c"}, {3, "d"}})));
        list.Add(fetched(1, QStringLiteral("a")));
        list.Add(fetched(2, QStringLiteral("b")));
        list.Add(fetched(3, QStringLiteral("c")));
        list.Add(fetched(2, QStringLiteral("c"))); // listed already
        QCOMPARE(rows(list), (QStringList{QStringLiteral("1 a"), QStringLiteral("2 b"), QStringLiteral("2 c")}));
        {
            ReadLocker lock(list.ListLock);
            QCOMPARE(list.mainSessionNumber(*list.Get(3)), 2); // "c"
            QCOMPARE(list.mainSessionNumber(*list.Get(2)), 0); // "b"
        }

        // Deleting main number 2 removes the row of "c", not the row of "b" that carries a 2 too.
        list.RemoveByNumbers({2});
        QCOMPARE(rows(list), (QStringList{QStringLiteral("1 a"), QStringLiteral("2 b")}));
        QCOMPARE(list.TakeRemovedUniqueIds(), QStringList{QStringLiteral("c")});
        list.RemoveByNumbers({2});
        QCOMPARE(list.Count(), 2);
    }

    void readsTheListingOrGoesOnWithout_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("result");
        QTest::addColumn<bool>("connectedAfter");
        const QByteArray ids = "+OK\r\n1 a\r\n2 b\r\n.\r\n";
        QTest::newRow("listing") << ids + "+OK\r\n1 120\r\n2 80\r\n.\r\n" << QStringLiteral("2 ids, 2 sizes") << true;
        QTest::newRow("server without UIDL: no ids")
            << QByteArray("-ERR unknown command\r\n") << QStringLiteral("no ids") << true;
        QTest::newRow("listing against the rules: no ids")
            << QByteArray("+OK\r\n1 a\r\n2 a\r\n.\r\n") << QStringLiteral("no ids") << true;
        QTest::newRow("connection lost: error") << QByteArray("+OK\r\n1 a\r\n") << QStringLiteral("error") << false;
        QTest::newRow("LIST refused: ids without sizes")
            << ids + "-ERR LIST needs a number\r\n" << QStringLiteral("2 ids, no sizes: LIST needs a number") << true;
        QTest::newRow("LIST against the rules: ids without sizes")
            << ids + "+OK\r\n1 120\r\n1 80\r\n.\r\n" << QStringLiteral("2 ids, no sizes") << true;
        QTest::newRow("connection lost in LIST: error") << ids + "+OK\r\n1 120\r\n" << QStringLiteral("error") << false;
    }

    void readsTheListingOrGoesOnWithout()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QString, result);
        QFETCH(bool, connectedAfter);
        auto script = std::make_shared<ServerScript>();
        script->replies = "+OK ready\r\n-ERR\r\n+OK\r\n+OK\r\n" + reply;
        script->closeAfterReplies = true;
        Pop3Client client(scriptedChannelFactory(script));
        QVERIFY(client.connectAndLogin().ok());
        const auto read = UniqueIdCheck::readListing(client, 2);
        QString got = QStringLiteral("error");
        if (read && !*read)
            got = QStringLiteral("no ids");
        else if (read && (*read)->sizes)
            got = QStringLiteral("%1 ids, %2 sizes").arg((*read)->ids.size()).arg((*read)->sizes->size());
        else if (read)
            got = QStringLiteral("%1 ids, no sizes").arg((*read)->ids.size());
        if (read && *read && !(*read)->sizes && (*read)->sizesUnusable.startsWith(QStringLiteral("LIST")))
            got += QStringLiteral(": ") + (*read)->sizesUnusable;
        QCOMPARE(got, result);
        QCOMPARE(client.isConnected(), connectedAfter);
    }

private:
    std::optional<QTemporaryDir> m_folder;
};

QTEST_GUILESS_MAIN(TestUniqueIdCheck)
#include "tst_uniqueidcheck.moc"
