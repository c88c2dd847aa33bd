#include "watch/backgroundcheck.h"

#include "base/datakinds.h"
#include "rules/ruleengine.h"
#include "watch/deletionlog.h"
#include "store/headercache.h"
#include "mailcheck/cachedmessage.h"
#include "mailcheck/pop3messagelist.h"

#include <QDateTime>
#include <QSet>

#include <algorithm>
#include <utility>
#include <vector>

namespace {
const QString TextConnectionFailed = QStringLiteral("Connection to '%1' failed: %2");
const QString TextNoUniqueIds = QStringLiteral(
    "The server gives no unique ids for its messages (UIDL), so new messages can't be told from known ones.");
const QString TextNoSizes = QStringLiteral(
    "The server gives no usable list of message sizes (LIST), so known messages can't be told from others that "
    "took their unique ids: %1");
const QString TextCacheNotUsable = QStringLiteral("The header cache can't be used: %1");
const QString TextInterrupted = QStringLiteral("The check was interrupted.");
const QString TextDeletionsNotDone =
    QStringLiteral("The session could not be ended (%1), so no message was deleted by the rules.");

bool isDeletedByRules(RuleVerdict::Kind kind)
{
    return kind == RuleVerdict::Kind::Blocked || kind == RuleVerdict::Kind::Delete;
}

ListedMessage listedOf(qint32 number, const QString &uid, const HeaderCacheEntry &entry, bool unseen,
                       const RuleVerdict &verdict)
{
    ListedMessage message;
    message.number = number;
    message.uniqueId = uid;
    message.from = entry.From;
    message.to = entry.To;
    message.subject = entry.Subject;
    message.date = entry.Date != 0 ? fromTDateTime(entry.Date) : QDateTime();
    message.size = entry.Size;
    message.hasAttachment = entry.HasAttachment;
    message.unseen = unseen;
    message.verdict = verdict;
    return message;
}
} // namespace

BackgroundCheck::BackgroundCheck(const Pop3ChannelFactory &channelFactory, const QString &cacheFolder)
    : m_client(channelFactory), m_cacheFolder(cacheFolder)
{
}

void BackgroundCheck::setRules(std::shared_ptr<const RuleEngine> rules, bool deleteByRules,
                               const QString &deletionLogFile)
{
    m_rules = std::move(rules);
    m_deleteByRules = deleteByRules;
    m_deletionLogFile = deletionLogFile;
}

void BackgroundCheck::interrupt()
{
    m_interrupted = true;
    m_client.interrupt();
}

AccountCheckReport BackgroundCheck::run(const QString &accountName, const Pop3ConnectionSettings &settings)
{
    AccountCheckReport report;
    report.account = accountName;
    const auto fail = [&](const QString &error) {
        // An interrupt is the reason whatever the failure it caused.
        report.error = m_interrupted ? TextInterrupted : error;
        report.checkedAt = QDateTime::currentDateTime();
        m_client.close();
        return report;
    };
    const auto failed = [&](const Pop3Error &error) { return fail(error.text()); };

    if (m_interrupted)
        return fail(TextInterrupted);
    m_client.setSettings(settings);
    if (const auto connected = m_client.connectAndLogin(); !connected)
        return fail(TextConnectionFailed.arg(settings.host, connected.error().text()));
    // connectAndLogin() clears an interrupt that came before it.
    if (m_interrupted)
        return fail(TextInterrupted);
    const Pop3Result<qint32> count = m_client.messageCount();
    if (!count)
        return failed(count.error());
    // As the window does: the newest messages the list can hold.
    Pop3Result<QList<Pop3UniqueIdLine>> listing =
        m_client.uniqueIdListing(*count, TPOP3MessageList::LowestListedNumber(*count));
    if (!listing) {
        if (listing.error().closesConnection())
            return failed(listing.error());
        (void)m_client.disconnect();
        return fail(TextNoUniqueIds);
    }

    // A cached entry is trusted only when its size is the message's size now: a server may give a
    // removed message's id to another one.
    QHash<qint32, qint32> sizeOf;
    if (!listing->isEmpty()) {
        const Pop3Result<QList<Pop3SizeLine>> sizes = m_client.sizeListing(*count, TPOP3MessageList::LowestListedNumber(*count));
        if (!sizes) {
            if (sizes.error().closesConnection())
                return failed(sizes.error());
            (void)m_client.disconnect();
            return fail(TextNoSizes.arg(sizes.error().detail));
        }
        sizeOf.reserve(sizes->size());
        for (const Pop3SizeLine &line : *sizes)
            sizeOf.insert(line.number, line.size);
    }

    HeaderCache cache(m_cacheFolder);
    QString error;
    if (!cache.open(settings.host, settings.port, settings.user, &error)) {
        (void)m_client.disconnect();
        return fail(TextCacheNotUsable.arg(error));
    }
    QSet<QString> ids;
    ids.reserve(listing->size());
    for (const Pop3UniqueIdLine &line : std::as_const(*listing))
        ids.insert(QString::fromLatin1(line.uid));
    const QHash<QString, HeaderCacheEntry> cached = cache.lookupRetaining(ids, &error);
    if (!error.isEmpty()) {
        (void)m_client.disconnect();
        return fail(TextCacheNotUsable.arg(error));
    }

    // The first look at an account only learns what is there: none of it counts as new, in the tray
    // nor in the window's first check after it, and nothing of it is deleted.
    const bool firstLook = cache.isFirstCheck() && !cache.wasWatched();

    const QDateTime now = wallClockNow(); // as RuleMessageOf gives dates
    const auto verdictOf = [&](const TPOP3Message &message) {
        return m_rules ? m_rules->classify(TPOP3MessageList::RuleMessageOf(message), now) : RuleVerdict();
    };

    std::vector<std::pair<qint32, ArrivedMessage>> newest; // the highest numbers came last
    const auto noteArrival = [&](qint32 number, const HeaderCacheEntry &entry) {
        newest.push_back({number, {entry.From, entry.Subject}});
        std::sort(newest.begin(), newest.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
        if (newest.size() > size_t(BackgroundCheck::MaxArrivedListed))
            newest.pop_back();
    };

    QList<qint32> unknown;
    QHash<qint32, QString> uidOf;
    qint32 unseen = 0;
    qint32 unseenJunk = 0;
    // Cached by a check that told nobody of them (the command line): they arrive now.
    QStringList unannouncedIds;
    QStringList unannouncedJunkIds;
    for (const Pop3UniqueIdLine &line : std::as_const(*listing)) {
        const QString uid = QString::fromLatin1(line.uid);
        if (const auto entry = cached.constFind(uid);
            entry != cached.constEnd() && entry->Size == sizeOf.value(line.number, -1)) {
            const bool counted = entry->Unseen && !firstLook;
            if (!counted && m_listing != Listing::All)
                continue;
            const RuleVerdict verdict = verdictOf(*messageOfCacheEntry(line.number, uid, *entry));
            if (counted)
                ++(RuleVerdict::countsAsJunk(verdict.kind) ? unseenJunk : unseen);
            if (counted && !entry->Announced) {
                if (RuleVerdict::countsAsJunk(verdict.kind)) {
                    unannouncedJunkIds << uid;
                } else {
                    unannouncedIds << uid;
                    noteArrival(line.number, *entry);
                }
            }
            if (m_listing == Listing::All || (counted && m_listing == Listing::Unseen))
                report.listed.append(listedOf(line.number, uid, *entry, counted, verdict));
        } else {
            unknown << line.number;
            uidOf.insert(line.number, uid);
        }
    }

    struct Fetched
    {
        qint32 number;
        RuleVerdict verdict;
    };
    std::vector<std::pair<QString, HeaderCacheEntry>> fetched;
    std::vector<Fetched> fetchedVerdicts; // beside fetched
    fetched.reserve(size_t(unknown.size()));
    fetchedVerdicts.reserve(size_t(unknown.size()));
    qint64 textKept = 0;
    const auto keep = [&](Pop3HeaderAndSize &&result) {
        // The size comes from the listing: the pipeline carries TOP alone.
        result.size = sizeOf.value(result.number, -1);
        // As the window's list reads a header and keeps its text: the same decoding, the same bounds.
        TPOP3Message message = messageOfHeader(result);
        message.UniqueId = uidOf.value(result.number);
        const RuleVerdict verdict =
            m_rules ? m_rules->classify(TPOP3MessageList::RuleMessageOf(message), now) : RuleVerdict();
        textKept += TPOP3MessageList::BoundText(message, textKept);
        HeaderCacheEntry entry = cacheEntryOf(message);
        entry.Unseen = true;
        // Announced only once the session ended well: a check that fails after storing it leaves
        // the announcement to the next one.
        entry.Announced = false;
        if (!RuleVerdict::countsAsJunk(verdict.kind))
            noteArrival(result.number, entry);
        fetched.emplace_back(std::move(message.UniqueId), std::move(entry));
        fetchedVerdicts.push_back({result.number, verdict});
    };
    // A message the server refuses ("-ERR" to TOP) is set aside after as many refusals as
    // the window's list allows; the session stays open and the rest is fetched. Set aside, it stays
    // out of the cache, so the next check asks for it again. Each round fetches the rest or charges
    // a refusal, so the rounds are bounded.
    QList<qint32> remaining = unknown;
    QHash<qint32, int> refusals;
    qint32 setAside = 0;
    while (!remaining.isEmpty()) {
        QSet<qint32> done;
        QList<qint32> refused;
        const Pop3Result<void> retrieved = m_client.retrieveHeaders(
            remaining,
            [&](Pop3HeaderAndSize &&result) {
                done.insert(result.number);
                keep(std::move(result));
            },
            [this] { return m_interrupted.load(); }, {.size = false},
            [&](qint32 number, const Pop3Error &error) {
                if (error.code == Pop3ErrorCode::ServerError)
                    refused << number;
            });
        if (m_interrupted)
            return fail(TextInterrupted);
        if (!retrieved && retrieved.error().code != Pop3ErrorCode::ServerError)
            return failed(retrieved.error());
        if (retrieved && done.size() != remaining.size())
            return fail(TextInterrupted);
        if (!retrieved && refused.isEmpty())
            return failed(retrieved.error()); // refused, but no message named: nothing to set aside
        remaining.removeIf([&](qint32 number) {
            if (done.contains(number))
                return true;
            if (refused.contains(number) && ++refusals[number] >= TPOP3MessageList::FailuresToSetAside) {
                ++setAside;
                return true;
            }
            return false;
        });
    }

    if (firstLook) {
        for (auto &[uid, entry] : fetched) {
            entry.Unseen = false;
            entry.Announced = true;
        }
    }

    // Only what this check fetched, by the number this session gave its id.
    QList<qint32> toDelete;
    if (m_rules && m_deleteByRules && !firstLook) {
        for (size_t i = 0; i < fetched.size(); ++i) {
            if (!fetched[i].first.isEmpty() && isDeletedByRules(fetchedVerdicts[i].verdict.kind))
                toDelete << fetchedVerdicts[i].number;
        }
    }
    QSet<qint32> deleted;
    if (!toDelete.isEmpty()) {
        const Pop3Result<void> marked = m_client.deleteMessages(
            toDelete, [&](qint32 number) { deleted.insert(number); }, [this] { return m_interrupted.load(); });
        if (m_interrupted)
            return fail(TextInterrupted);
        // A refused DELE leaves the message; the others go on.
        if (!marked && marked.error().code != Pop3ErrorCode::ServerError)
            return failed(marked.error());
    }

    // A message marked for deletion is kept out of the cache: should QUIT fail, the next check finds
    // it again.
    std::vector<std::pair<QString, HeaderCacheEntry>> kept;
    kept.reserve(fetched.size());
    for (size_t i = 0; i < fetched.size(); ++i) {
        if (!deleted.contains(fetchedVerdicts[i].number))
            kept.push_back(fetched[i]);
    }
    if ((!kept.empty() && !cache.store(kept, &error)) || !cache.recordWatchedCheck(&error)) {
        // Without QUIT: no deletion takes effect that the cache does not know of.
        if (deleted.isEmpty())
            (void)m_client.disconnect();
        return fail(TextCacheNotUsable.arg(error));
    }
    if (const auto quit = m_client.disconnect(); !quit) {
        if (!deleted.isEmpty())
            return fail(TextDeletionsNotDone.arg(quit.error().text()));
        return failed(quit.error());
    }

    QList<DeletionLogEntry> logged;
    QStringList deletedIds;
    QStringList arrivedIds = unannouncedIds;
    qint32 arrived = 0; // fetched here; those cached are among unseen already
    qint32 arrivedJunk = 0;
    QStringList announced;
    for (size_t i = 0; i < fetched.size(); ++i) {
        const auto &[uid, entry] = fetched[i];
        const RuleVerdict &verdict = fetchedVerdicts[i].verdict;
        if (deleted.contains(fetchedVerdicts[i].number)) {
            deletedIds << uid;
            logged.append({now, accountName, entry.From, entry.Subject, entry.Size, verdict.rule});
        } else {
            announced << uid;
            if (RuleVerdict::countsAsJunk(verdict.kind)) {
                ++arrivedJunk;
            } else {
                ++arrived;
                arrivedIds << uid;
            }
            if (m_listing == Listing::All || (entry.Unseen && m_listing == Listing::Unseen))
                report.listed.append(listedOf(fetchedVerdicts[i].number, uid, entry, entry.Unseen, verdict));
        }
    }
    if (m_announcing && !firstLook) {
        // The junk among them too: it is counted in this report and never told of again. A failure
        // here costs only a second notice of them.
        announced += unannouncedIds;
        announced += unannouncedJunkIds;
        (void)cache.markAnnounced(announced);
    }
    std::sort(report.listed.begin(), report.listed.end(),
              [](const ListedMessage &a, const ListedMessage &b) { return a.number < b.number; });
    if (!deletedIds.isEmpty()) {
        // An entry of an id a server gave again to the deleted message goes too. A failure here
        // only costs a fetch: the server no longer lists the id.
        (void)cache.remove(deletedIds);
        QString logError;
        if (!DeletionLog(m_deletionLogFile).append(logged, now, &logError))
            report.logError = logError;
    }

    report.ok = true;
    report.totalCount = *count;
    report.setAsideCount = setAside;
    report.deletedCount = qint32(deletedIds.size());
    if (!firstLook) {
        report.newCount = unseen + arrived;
        report.junkCount = unseenJunk + arrivedJunk;
        report.arrivedCount = arrived + qint32(unannouncedIds.size());
        report.arrivedJunkCount = arrivedJunk + qint32(unannouncedJunkIds.size());
        report.arrivedIds = std::move(arrivedIds);
        for (auto &[number, message] : newest)
            report.arrived.append(std::move(message));
    }
    report.checkedAt = QDateTime::currentDateTime();
    return report;
}
