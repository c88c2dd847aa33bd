#include "mailcheck/uniqueidcheck.h"

#include "store/headercache.h"
#include "mailcheck/cachedmessage.h"
#include "mailcheck/pop3messagelist.h"
#include "pop3/pop3client.h"

#include <QSet>

#include <algorithm>
#include <utility>
#include <vector>

namespace {
const QString TextCacheNotUsed = QStringLiteral("Header cache not used: %1");
const QString TextUniqueIdsNotUsed = QStringLiteral("Unique ids not used: %1");
const QString TextNoSizes = QStringLiteral("the server gave no usable list of message sizes (LIST): %1");
} // namespace

UniqueIdCheck::UniqueIdCheck(const QString &cacheFolder) : m_cacheFolder(cacheFolder) {}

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
    Pop3Result<QList<Pop3SizeLine>> sizes = connection.sizeListing(messageCount);
    if (sizes)
        listing.sizes = std::move(sizes).value();
    else if (sizes.error().closesConnection())
        return sizes.error();
    else
        listing.sizesUnusable = sizes.error().detail.isEmpty() ? sizes.error().text() : sizes.error().detail;
    return std::optional<MainListing>(std::move(listing));
}

bool UniqueIdCheck::prepare(TPOP3MessageList &list, const TPOP3HostInfo &account, qint32 messageCount,
                            const std::optional<MainListing> &listing, const QString &unusableListing)
{
    list.StopAndWait();
    storeCompleted(list); // what the last check left belongs to its account's cache
    m_cache.reset();
    m_cacheProblem.clear();
    m_listedIds.clear();
    list.Clear();
    m_hasUniqueIds = listing && !listing->ids.isEmpty();
    if (listing && listing->ids.isEmpty()) {
        // An empty mailbox lists nothing, and none of the cached messages is on the server any more.
        HeaderCache cache(m_cacheFolder);
        QString error;
        if (!cache.open(account.HostName, account.HostPort, account.UserName, &error) || !cache.retainOnly({}, &error)
            || !cache.recordCompletedCheck(&error))
            m_cacheProblem = TextCacheNotUsed.arg(error);
    }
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

    QHash<QString, HeaderCacheEntry> cached;
    auto cache = std::make_unique<HeaderCache>(m_cacheFolder);
    QString error;
    if (!listing->sizes) {
        // Every entry could describe another message than the one its id names now.
        giveUpCache(TextNoSizes.arg(listing->sizesUnusable));
    } else if (cache->open(account.HostName, account.HostPort, account.UserName, &error)) {
        m_cache = std::move(cache);
        cached = m_cache->lookupRetaining(QSet<QString>(m_listedIds.begin(), m_listedIds.end()), &error);
        // What background checks stored unseen is listed now; shown as new in this check only.
        if (!error.isEmpty() || !m_cache->markAllSeen(&error))
            giveUpCache(error);
    } else {
        giveUpCache(error);
    }
    if (!m_cache)
        cached.clear();

    // Nothing is new on the first check, nor without a cache that could tell; after a background
    // check's first look, what came since is new even on the window's first check.
    const bool markNew = m_cache && (!m_cache->isFirstCheck() || m_cache->wasWatched());
    list.SetMainUniqueIds(numbered, markNew, m_cache != nullptr);

    std::vector<std::unique_ptr<TPOP3Message>> known;
    known.reserve(size_t(cached.size()));
    std::vector<bool> isKnown(size_t(std::max(messageCount, 0)) + 1, false);
    for (const auto &[number, uid] : std::as_const(numbered)) {
        const auto entry = cached.constFind(uid);
        if (entry != cached.constEnd() && number <= messageCount && entry->Size == sizeOf[size_t(number)]) {
            known.push_back(messageOfCacheEntry(number, uid, *entry));
            known.back()->IsNew = markNew && entry->Unseen;
            isKnown[size_t(number)] = true;
        }
    }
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
    return true;
}

void UniqueIdCheck::storeCompleted(TPOP3MessageList &list)
{
    std::vector<TPOP3Message> completed = list.TakeCompleted();
    if (!m_cache || completed.empty())
        return;
    std::vector<std::pair<QString, HeaderCacheEntry>> entries;
    entries.reserve(completed.size());
    for (const TPOP3Message &message : completed)
        entries.emplace_back(message.UniqueId, cacheEntryOf(message));
    QString error;
    if (!m_cache->store(entries, &error))
        giveUpCache(error);
}

void UniqueIdCheck::finishRetrieval(TPOP3MessageList &list)
{
    storeCompleted(list);
    if (!m_cache)
        return;
    QSet<QString> listed;
    {
        ReadLocker lock(list.ListLock);
        listed.reserve(list.Count());
        for (int i = 1; const TPOP3Message *message = list.Get(i); ++i)
            listed.insert(message->UniqueId);
    }
    for (const QString &uid : std::as_const(m_listedIds)) {
        if (!listed.contains(uid))
            return; // stopped, or a message failed: the next check is no first one only once all was seen
    }
    QString error;
    if (!m_cache->recordCompletedCheck(&error))
        giveUpCache(error);
}

void UniqueIdCheck::deletionsCommitted(TPOP3MessageList &list)
{
    const QStringList removed = list.TakeRemovedUniqueIds();
    if (!m_cache || removed.isEmpty())
        return;
    QString error;
    if (!m_cache->remove(removed, &error))
        giveUpCache(error);
}

void UniqueIdCheck::giveUpCache(const QString &error)
{
    m_cache.reset();
    m_cacheProblem = TextCacheNotUsed.arg(error);
}
