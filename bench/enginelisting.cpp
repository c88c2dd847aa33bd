/*
 * Runs one whole header retrieval the way the window's check does. A main session logs in and
 * reads the listing, and a unique-id check seeds both the header cache and the message list. The
 * workers that the list starts then fetch the headers while this thread pumps the event loop.
 * Timing starts before the main login and stops when the worker count reaches zero; a second
 * reading waits until the cache is finished. Any failure is written to stderr and yields a zeroed
 * result, so listed is 0.
 */
#include "enginelisting.h"

#include "mailcheck/pop3messagelist.h"
#include "mailcheck/uniqueidcheck.h"
#include "pop3/pop3client.h"
#include "pop3/socketlinechannel.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <optional>

namespace {
void tell(const QString &error)
{
    std::fprintf(stderr, "%s: %s\n", qPrintable(QCoreApplication::applicationName()), qPrintable(error));
}
} // namespace

EngineListing runEngineListing(const QString &host, quint16 port, bool oneSession, const QString &cacheFolder)
{
    TPOP3HostInfo account;
    account.HostName = host;
    account.HostPort = port;
    account.UserName = QStringLiteral("tester");
    account.SessionPassword = QStringLiteral("secret");
    account.OneSession = oneSession;

    TPOP3MessageList list;
    // Each worker gets its own client on a new socket channel, configured from the account it is
    // handed.
    list.WorkerConnectionFactory = [](const TPOP3HostInfo &a) {
        auto connection = std::make_unique<Pop3Client>(socketChannelFactory());
        connection->setSettings(ConnectionSettings(a));
        return connection;
    };
    // As the window checks: the main session's listing first, with a header cache (a new, empty one
    // when none is given: a first check).
    QTemporaryDir freshCache;
    std::optional<UniqueIdCheck> ids;
    ids.emplace(cacheFolder.isEmpty() ? freshCache.path() : cacheFolder);
    Pop3Client main(socketChannelFactory());
    main.setSettings(ConnectionSettings(account));

    QElapsedTimer timer;
    timer.start();
    if (auto login = main.connectAndLogin(); !login) {
        tell(login.error().text());
        return {};
    }
    (void)main.sendListingCommandsAhead(); // as the window asks
    const auto count = main.messageCount();
    if (!count) {
        tell(count.error().text());
        return {};
    }
    bool queued = false;
    if (ids) {
        auto listing = UniqueIdCheck::readListing(main, *count);
        if (!listing) {
            tell(listing.error().text());
            return {};
        }
        queued = ids->prepare(list, account, *count, *listing);
        if (!ids->cacheProblem().isEmpty())
            tell(ids->cacheProblem());
    }
    if (!list.StartWorkers(TRunMode::rmRetrieve, *count, &main, account, !queued)) {
        tell(list.LastError);
        return {};
    }
    // As the window's timer does: poll the worker count; workers free themselves through the event loop.
    QElapsedTimer tick;
    tick.start();
    // The worker count is read under the list's read lock. The 2 ms sleep keeps the poll from
    // spinning between event passes.
    for (;;) {
        QCoreApplication::processEvents();
        {
            ReadLocker lock(list.ListLock);
            if (list.ThreadCount == 0)
                break;
        }
        if (ids && tick.elapsed() >= 250) {
            ids->storeCompleted(list);
            tick.restart();
        }
        QThread::msleep(2);
    }
    // seconds is read before the cache is finished, so it covers the listing alone; cachedSeconds
    // adds the final store and the wait for the cache.
    EngineListing result{timer.nsecsElapsed() / 1e9, list.Count(), 0};
    if (ids) {
        ids->finishRetrieval(list);
        ids->waitForCache();
        result.cachedSeconds = timer.nsecsElapsed() / 1e9;
    }
    (void)main.disconnect();
    return result;
}
