#pragma once

#include "watch/accountwatch.h"
#include "pop3/pop3client.h"

#include <QString>

#include <atomic>
#include <memory>

class RuleEngine;

// One background check of one account: log in (pipelining where the server announces it), STAT,
// the unique ids with UIDL, every size with LIST, the header cache asked which ids it knows (an entry
// whose size is not the message's size now counts as unknown: its id was given to another message),
// "TOP n 0" and "LIST n" only for the others, their headers stored in the cache, QUIT. Nothing is
// shown: the outcome is an AccountCheckReport.
//
// With rules (setRules), each message not yet listed in the window is classified: those the rules
// mark Junk or Delete, or whose sender is blocked, are counted as junk, apart from the new ones, and
// left out of what arrived. With automatic deletion on, the messages this check fetched (not those
// the cache knew) that a Delete filter or the blocked list matched are deleted: "DELE" to the number
// this session's UIDL gave the id, never on the first look at an account (it only learns), never a
// friend's message (the engine puts friends first). The deletions take effect with QUIT: only then
// are their cache entries removed and each written to the deletion log (DeletionLog); when QUIT
// fails, the report says that nothing was deleted, and the next check finds them again.
//
// What the window counts as new stays its own: headers stored here are marked unseen, so the
// window's next check lists them from the cache and still shows them as new; no completed check of
// the window is recorded here. A background check records one of its own instead. arrivedCount
// counts the messages not yet announced: the ids this check found missing from the cache, and the
// entries still unseen that a check which tells nobody (setAnnouncing(false): the command line)
// stored. A check that announces marks them announced in the cache once the session ended well, so
// no message is reported twice, nor lost to a session that failed after storing it; the very first
// look at an account that neither the window nor a background check has seen before reports none (it
// only learns what is there). newCount is what the window would show as new.
//
// A message the server refuses to give is set aside as the window's list sets it aside: the check
// goes on, keeps and reports the rest (setAsideCount counts those set aside) and asks for it again
// at its next run. A server that gives no unique ids, or no usable size listing, fails the check
// (nothing can be told apart).
// Header texts are untrusted: decoded as the list decodes them and bounded by
// TPOP3Message::BoundedField. What a check holds until it stores it is bounded as the window's list
// is (TPOP3MessageList::BoundText): past its text budget, the fields are cut short.
//
// Threads: run() runs on the calling thread, which also opens the header cache; interrupt() may be
// called from any thread and ends a running check at once (it then fails and stores nothing).
class BackgroundCheck
{
public:
    static constexpr int MaxArrivedListed = 3;

    BackgroundCheck(const Pop3ChannelFactory &channelFactory, const QString &cacheFolder);
    BackgroundCheck(const BackgroundCheck &) = delete;
    BackgroundCheck &operator=(const BackgroundCheck &) = delete;

    // settings.host, port and user also name the account in the header cache.
    AccountCheckReport run(const QString &accountName, const Pop3ConnectionSettings &settings);
    // Before run(): the user's rules (none: nothing is junk, nothing deleted), whether messages they
    // name for deletion are deleted (the account's AutoDelete), and the deletion log's file (empty:
    // DeletionLog::defaultFileName()).
    void setRules(std::shared_ptr<const RuleEngine> rules, bool deleteByRules, const QString &deletionLogFile = {});
    // Before run(): which messages a good report lists with their fields (AccountCheckReport::listed).
    // Unseen: those counted as new or junk (none on the first look at an account).
    enum class Listing { None, Unseen, All };
    void setListing(Listing listing) { m_listing = listing; }
    // Before run(): whether the report's arrivals are told to the user (true unless set). A check
    // that tells nobody leaves them not announced in the cache, for the next check that does.
    void setAnnouncing(bool announcing) { m_announcing = announcing; }
    void interrupt();

private:
    Pop3Client m_client;
    QString m_cacheFolder;
    std::shared_ptr<const RuleEngine> m_rules;
    bool m_deleteByRules = false;
    QString m_deletionLogFile;
    Listing m_listing = Listing::None;
    bool m_announcing = true;
    std::atomic<bool> m_interrupted{false};
};
