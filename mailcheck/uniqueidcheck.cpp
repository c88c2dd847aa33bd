#include "mailcheck/uniqueidcheck.h"

#include "store/headercache.h"
#include "store/headercachequeue.h"
#include "mailcheck/cachedmessage.h"
#include "mailcheck/pop3messagelist.h"
#include "pop3/pop3client.h"

#include <QMutex>
#include <QPromise>
#include <QSet>

#include <algorithm>
#include <utility>
#include <vector>

namespace {
const QString TextCacheNotUsed = QStringLiteral("Header cache not used: %1");
const QString TextUniqueIdsNotUsed = QStringLiteral("Unique ids not used: %1");
const QString TextNoSizes = QStringLiteral("the server gave no usable list of message sizes (LIST): %1");
} // namespace

struct UniqueIdCheck::CacheState
{
    QMutex mutex;
    QString problem; // why a job of the check gave the cache up
};

// What startCacheRead()'s job found, read once its future has ended.
struct UniqueIdCheck::CacheRead
{
    bool opened = false;
    bool firstCheck = true;
    bool watched = false;
    QHash<QString, HeaderCacheEntry> entries;
    QString error;
};

UniqueIdCheck::UniqueIdCheck(const QString &cacheFolder)
    : m_cacheFolder(cacheFolder), m_state(std::make_shared<CacheState>())
{
}

UniqueIdCheck::~UniqueIdCheck() = default;

Pop3Result<std::optional<MainListing>> UniqueIdCheck::readListing(Pop3Client &connection, qint32 messageCount,
                                                                  QString *unusable)
{
    // Asked also when CAPA did not announce UIDL: RFC 1939 servers have no CAPA, and a server
    // without the command answers "-ERR".
    Pop3Result<QList<Pop3UniqueIdLine>> ids =
        connection.uniqueIdListing(messageCount, TPOP3MessageList::LowestListedNumber(messageCount));
    if (!ids) {
        if (ids.error().closesConnection())
            return ids.error();
        if (unusable && ids.error().code == Pop3ErrorCode::UnusableReply)
            *unusable = ids.error().detail;
        return std::optional<MainListing>();
    }
    MainListing listing;
    listing.ids = std::move(ids).value();
    if (listing.ids.isEmpty())
        return std::optional<MainListing>(std::move(listing));
    Pop3Result<QList<Pop3SizeLine>> sizes = connection.sizeListing(messageCount, TPOP3MessageList::LowestListedNumber(messageCount));
    if (sizes)
        listing.sizes = std::move(sizes).value();
    else if (sizes.error().closesConnection())
        return sizes.error();
    else
        listing.sizesUnusable = sizes.error().detail.isEmpty() ? sizes.error().text() : sizes.error().detail;
    return std::optional<MainListing>(std::move(listing));
}

QFuture<void> UniqueIdCheck::startCacheRead(TPOP3MessageList &list, const TPOP3HostInfo &account,
                                           const std::optional<MainListing> &listing)
{
    list.StopAndWait();
    storeCompleted(list); // what the last check left belongs to its account's cache
    // The jobs of the last check report to its own state from now on.
    m_state = std::make_shared<CacheState>();
    m_cacheUsed = false;
    auto read = std::make_shared<CacheRead>();
    m_read = read;
    const bool emptied = listing && listing->ids.isEmpty();
    if (!emptied && !(listing && listing->sizes)) {
        m_readDone = QtFuture::makeReadyFuture();
        return m_readDone;
    }
    QSet<QString> ids;
    ids.reserve(listing->ids.size());
    for (const Pop3UniqueIdLine &line : listing->ids)
        ids.insert(QString::fromLatin1(line.uid));
    auto promise = std::make_shared<QPromise<void>>();
    m_readDone = promise->future();
    promise->start();
    queue().post([read, promise, ids = std::move(ids), emptied, host = account.HostName, port = account.HostPort,
                  user = account.UserName](HeaderCache &cache) {
        QString error;
        if (!cache.open(host, port, user, &error)) {
            read->error = error;
        } else if (emptied) {
            // An empty mailbox lists nothing, and none of the cached messages is on the server any more.
            if (!cache.retainOnly({}, &error) || !cache.recordCompletedCheck(&error))
                read->error = error;
            cache.close();
        } else {
            read->entries = cache.lookupRetaining(ids, &error);
            if (!error.isEmpty()) {
                read->error = error;
                read->entries.clear();
                cache.close();
            } else {
                read->opened = true;
                read->firstCheck = cache.isFirstCheck();
                read->watched = cache.wasWatched();
            }
        }
        promise->finish();
    });
    return m_readDone;
}

bool UniqueIdCheck::prepare(TPOP3MessageList &list, const TPOP3HostInfo &account, qint32 messageCount,
                            const std::optional<MainListing> &listing, const QString &unusableListing)
{
    if (!m_read)
        startCacheRead(list, account, listing);
    m_readDone.waitForFinished();
    const std::shared_ptr<CacheRead> read = std::exchange(m_read, nullptr);
    m_cacheProblem.clear();
    m_listedIds.clear();
    list.Clear();
    m_hasUniqueIds = listing && !listing->ids.isEmpty();
    if (listing && listing->ids.isEmpty() && !read->error.isEmpty())
        m_cacheProblem = TextCacheNotUsed.arg(read->error);
    if (!m_hasUniqueIds) {
        list.ClearUniqueIds();
        if (!unusableListing.isEmpty())
            m_cacheProblem = TextUniqueIdsNotUsed.arg(unusableListing);
        return false;
    }

    QList<std::pair<qint32, QString>> numbered;
    numbered.reserve(listing->ids.size());
    m_listedIds.reserve(listing->ids.size());
    for (const Pop3UniqueIdLine &line : listing->ids) {
        numbered.append({line.number, QString::fromLatin1(line.uid)});
        m_listedIds.append(numbered.last().second);
    }

    // The main session's size of each number; -1 where LIST named none.
    std::vector<qint32> sizeOf(size_t(std::max(messageCount, 0)) + 1, -1);
    if (listing->sizes) {
        for (const Pop3SizeLine &line : *listing->sizes) {
            if (line.number <= messageCount)
                sizeOf[size_t(line.number)] = line.size;
        }
    }

    if (!listing->sizes)
        giveUpCache(TextNoSizes.arg(listing->sizesUnusable)); // every entry could describe another message
    else if (!read->opened)
        giveUpCache(read->error);
    else
        m_cacheUsed = true;
    // What background checks stored unseen is listed now; shown as new in this check only. A write:
    // it waits for another copy's write lock on the cache's thread, after the rows were listed.
    postWhileUsed([](HeaderCache &cache, QString *error) { return cache.markAllSeen(error); });
    const QHash<QString, HeaderCacheEntry> cached = m_cacheUsed ? std::move(read->entries) : QHash<QString, HeaderCacheEntry>();

    // Nothing is new on the first check, nor without a cache that could tell; after a background
    // check's first look, what came since is new even on the window's first check.
    const bool markNew = m_cacheUsed && (!read->firstCheck || read->watched);
    list.SetMainUniqueIds(numbered, markNew, m_cacheUsed);
    if (listing->sizes)
        list.SetMainSizes(*listing->sizes);

    std::vector<std::unique_ptr<TPOP3Message>> known;
    known.reserve(size_t(cached.size()));
    std::vector<bool> isKnown(size_t(std::max(messageCount, 0)) + 1, false);
    QSet<QString> knownButFetched; // cached before the cache kept what rules look at
    for (const auto &[number, uid] : std::as_const(numbered)) {
        const auto entry = cached.constFind(uid);
        if (entry == cached.constEnd() || number > messageCount || entry->Size != sizeOf[size_t(number)])
            continue;
        if (!entry->HasRuleFields) {
            if (!entry->Unseen)
                knownButFetched.insert(uid);
            continue;
        }
        known.push_back(messageOfCacheEntry(number, uid, *entry));
        known.back()->IsNew = markNew && entry->Unseen;
        isKnown[size_t(number)] = true;
    }
    list.SetKnownButFetched(std::move(knownButFetched));
    const qint32 lowestListed = TPOP3MessageList::LowestListedNumber(messageCount);
    std::vector<qint32> toFetch;
    toFetch.reserve(size_t(std::max(messageCount - lowestListed + 1, 0)) - known.size());
    for (qint32 number = lowestListed; number <= messageCount; ++number) {
        if (!isKnown[size_t(number)])
            toFetch.push_back(number);
    }
    list.AddListed(std::move(known));
    list.QueueForRetrieval(toFetch, lowestListed - 1);
    return true;
}

bool UniqueIdCheck::resume(TPOP3MessageList &list, const std::optional<MainListing> &listing)
{
    if (!m_hasUniqueIds || !listing || listing->ids.isEmpty())
        return false;
    storeCompleted(list);
    QList<std::pair<qint32, QString>> numbered;
    numbered.reserve(listing->ids.size());
    m_listedIds.clear();
    for (const Pop3UniqueIdLine &line : listing->ids) {
        numbered.append({line.number, QString::fromLatin1(line.uid)});
        m_listedIds.append(numbered.last().second);
    }
    list.RematchUniqueIds(numbered);
    if (listing->sizes)
        list.SetMainSizes(*listing->sizes);
    return true;
}

void UniqueIdCheck::storeCompleted(TPOP3MessageList &list)
{
    std::vector<TPOP3Message> completed = list.TakeCompleted();
    if (completed.empty() || !usesCache())
        return;
    std::vector<std::pair<QString, HeaderCacheEntry>> entries;
    entries.reserve(completed.size());
    for (const TPOP3Message &message : completed)
        entries.emplace_back(message.UniqueId, cacheEntryOf(message));
    postWhileUsed([entries = std::move(entries)](HeaderCache &cache, QString *error) {
        return cache.store(entries, error);
    });
}

void UniqueIdCheck::finishRetrieval(TPOP3MessageList &list)
{
    storeCompleted(list);
    if (!usesCache())
        return;
    // Only the ids are copied here (shared, not hashed): the window's thread calls this at the end of
    // a check, and hashing every id of a large mailbox is done on the cache's thread instead.
    std::vector<QString> listed;
    {
        ReadLocker lock(list.ListLock);
        listed.reserve(size_t(list.Count()));
        for (int i = 1; const TPOP3Message *message = list.Get(i); ++i)
            listed.push_back(message->UniqueId);
    }
    postWhileUsed([listed = std::move(listed), expected = m_listedIds](HeaderCache &cache, QString *error) {
        const QSet<QString> listedIds(listed.begin(), listed.end());
        for (const QString &uid : expected) {
            if (!listedIds.contains(uid))
                return true; // stopped, or a message failed: the next check is no first one only once all was seen
        }
        return cache.recordCompletedCheck(error);
    });
}

void UniqueIdCheck::deletionsCommitted(TPOP3MessageList &list)
{
    const QStringList removed = list.TakeRemovedUniqueIds();
    if (removed.isEmpty() || !usesCache())
        return;
    postWhileUsed([removed](HeaderCache &cache, QString *error) { return cache.remove(removed, error); });
}

bool UniqueIdCheck::usesCache() const
{
    if (!m_cacheUsed)
        return false;
    QMutexLocker lock(&m_state->mutex);
    return m_state->problem.isEmpty();
}

QString UniqueIdCheck::cacheProblem() const
{
    if (!m_cacheProblem.isEmpty() || !m_state)
        return m_cacheProblem;
    QMutexLocker lock(&m_state->mutex);
    return m_state->problem.isEmpty() ? QString() : TextCacheNotUsed.arg(m_state->problem);
}

void UniqueIdCheck::waitForCache()
{
    if (m_queue)
        m_queue->waitUntilDone();
}

HeaderCacheQueue &UniqueIdCheck::queue()
{
    if (!m_queue)
        m_queue = std::make_unique<HeaderCacheQueue>(m_cacheFolder);
    return *m_queue;
}

void UniqueIdCheck::postWhileUsed(std::function<bool(HeaderCache &cache, QString *error)> job)
{
    // Jobs run in order: those of this check run before the next check opens the cache anew, so
    // the cache they find is this check's, unless a job of this check gave it up.
    queue().post([state = m_state, job = std::move(job)](HeaderCache &cache) {
        {
            QMutexLocker lock(&state->mutex);
            if (!state->problem.isEmpty())
                return;
        }
        QString error;
        if (cache.isOpen() && job(cache, &error))
            return;
        cache.close();
        QMutexLocker lock(&state->mutex);
        state->problem = error.isEmpty() ? QStringLiteral("The header cache is not open.") : error;
    });
}

void UniqueIdCheck::giveUpCache(const QString &error)
{
    m_cacheUsed = false;
    m_cacheProblem = TextCacheNotUsed.arg(error);
}
