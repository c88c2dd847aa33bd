#pragma once

#include "accounts/pop3hostinfo.h"
#include "pop3/pop3reply.h"
#include "pop3/pop3result.h"

#include <QFuture>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class HeaderCache;
class HeaderCacheQueue;
class Pop3Client;
class TPOP3MessageList;

// What the main session's listings tell of its messages: each number's unique id ("UIDL") and each
// number's size ("LIST" without a number).
struct MainListing
{
    QList<Pop3UniqueIdLine> ids;
    // nullopt when the server gave no usable size listing; sizesUnusable then says why.
    std::optional<QList<Pop3SizeLine>> sizes;
    QString sizesUnusable;
};

// The unique-id side of a mailbox check, for the main window and for headless drivers alike. After
// STAT the main session reads the server's "UIDL" listing; the messages the account's header cache
// knows are listed from it at once, and only the numbers of the others are queued for the workers.
// During and after the run, completed messages go into the cache in batches; ids that left the
// server leave the cache, and so do messages the program deleted once the server carried the
// deletion out. Without a usable listing nothing changes: the check works as it does without ids.
//
// The cache is used by this object only, and only on a thread of its own (HeaderCacheQueue): the
// calls below queue their cache work and return at once, so neither the workers nor the window wait
// for SQLite, even while another copy of the program holds the file's lock. The one wait is for the
// cached entries a check lists: startCacheRead() begins reading them, and the caller waits on its
// future while its event loop runs. A cache that can't be opened or fails later is closed and the
// check goes on without it; cacheProblem() tells why, for the user (a failed write is told from the
// next call on).
//
// Threads: create and use on one thread (the GUI thread), while it also runs the list's progress
// polling; readListing() alone runs on whatever thread holds the main connection, and prepare() may
// run on a helper thread while that thread waits for it without calling this object.
class UniqueIdCheck
{
public:
    explicit UniqueIdCheck(const QString &cacheFolder);
    ~UniqueIdCheck();
    UniqueIdCheck(const UniqueIdCheck &) = delete;
    UniqueIdCheck &operator=(const UniqueIdCheck &) = delete;

    // "UIDL" after STAT on the main connection, under its lock, and with a non-empty listing "LIST"
    // for every message's size. nullopt when the server gives no usable id listing (no UIDL, or a
    // listing that breaks the rules): the connection is still open then, and for a listing that
    // breaks the rules *unusable says why. A refused or unusable size listing leaves sizes empty. An
    // error only when the connection failed.
    static Pop3Result<std::optional<MainListing>> readListing(Pop3Client &connection, qint32 messageCount,
                                                              QString *unusable = nullptr);

    // Begins a fresh retrieval run while no worker runs: queues the storing of what the last check
    // left (it belongs to its account's cache), then the reading of this account's cached entries
    // for listing. The future ends once they were read; prepare() then lists them. Nothing to read
    // without ids or sizes: the future has ended already.
    QFuture<void> startCacheRead(TPOP3MessageList &list, const TPOP3HostInfo &account,
                                 const std::optional<MainListing> &listing);

    // Prepares the list for a fresh retrieval run while no worker runs: with a listing, fills it
    // with the cached messages (under the main session's numbers) and queues the numbers of the
    // others, and of messages the listing left out, then returns true; the caller starts the
    // workers without refilling the queue. Messages a background check stored in the cache that no
    // check in the window listed yet are listed from it and marked new like fetched ones (not on
    // the first check); from then on they count as seen. A cached entry is listed only when its size
    // is the one the main session's LIST gives for the number: a server may give a removed message's
    // id to another message, so an entry of another size is fetched again (and replaced in the
    // cache, and shown as new). Without sizes the cache can't be checked: this check goes on
    // without it, and cacheProblem() says why. Without a listing, empties the list and
    // returns false: the caller starts a fresh run as ever, and cacheProblem() gives unusableListing
    // (readListing's reason) when there is one. messageCount is the main session's STAT count.
    // Calls startCacheRead() unless the caller did, and waits for its read to end (blocking: the
    // window waits for the future first, with its events handled).
    bool prepare(TPOP3MessageList &list, const TPOP3HostInfo &account, qint32 messageCount,
                 const std::optional<MainListing> &listing, const QString &unusableListing = {});

    // After the main session was lost, a new one was opened: with ids on both sessions, matches the
    // listed rows to the new session's numbers and queues the ids not listed yet (see
    // TPOP3MessageList::RematchUniqueIds), then returns true. False when either session gave no ids:
    // the list is left as it is.
    bool resume(TPOP3MessageList &list, const std::optional<MainListing> &listing);

    bool hasUniqueIds() const { return m_hasUniqueIds; }
    bool usesCache() const;
    // Why the header cache is not used for this check; empty when it is or when the server has no
    // UIDL.
    QString cacheProblem() const;

    // Blocks until the cache work queued so far is done (for tests and tools, not the GUI thread).
    void waitForCache();

    // Queues the messages completed since the last call for the cache, in one transaction.
    void storeCompleted(TPOP3MessageList &list);
    // The end of a retrieval run (also a stopped one): stores what is left and, when every message
    // of the main listing is listed, records a completed check of the account.
    void finishRetrieval(TPOP3MessageList &list);
    // The main session ended with QUIT accepted: the messages deleted in it are gone from the server.
    void deletionsCommitted(TPOP3MessageList &list);

private:
    struct CacheState;
    struct CacheRead;

    HeaderCacheQueue &queue();
    // Queues job for the cache while this check uses it; a job that fails gives the cache up.
    void postWhileUsed(std::function<bool(HeaderCache &cache, QString *error)> job);
    void giveUpCache(const QString &error);

    QString m_cacheFolder;
    std::unique_ptr<HeaderCacheQueue> m_queue;
    std::shared_ptr<CacheState> m_state; // shared with the jobs of this check
    std::shared_ptr<CacheRead> m_read;   // the read startCacheRead() began, until prepare()
    QFuture<void> m_readDone;
    bool m_cacheUsed = false;
    QString m_cacheProblem;
    QList<QString> m_listedIds; // the main listing's ids
    bool m_hasUniqueIds = false;
};
