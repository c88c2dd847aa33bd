#pragma once

#include "watch/accountwatch.h"
#include "pop3/pop3client.h"

#include <QString>

#include <atomic>

// One background check of one account: log in (pipelining where the server announces it), STAT,
// the unique ids with UIDL, every size with LIST, the header cache asked which ids it knows (an entry
// whose size is not the message's size now counts as unknown: its id was given to another message),
// "TOP n 0" and "LIST n" only for the others, their headers stored in the cache, QUIT. Nothing is ever deleted, nothing is
// shown: the outcome is an AccountCheckReport.
//
// What the window counts as new stays its own: headers stored here are marked unseen, so the
// window's next check lists them from the cache and still shows them as new; no completed check of
// the window is recorded here. A background check records one of its own instead. arrivedCount
// counts the ids this check found missing from the cache, so no message is reported twice; the very
// first look at an account that neither the window nor a background check has seen before reports
// none (it only learns what is there). newCount is what the window would show as new.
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
    void interrupt();

private:
    Pop3Client m_client;
    QString m_cacheFolder;
    std::atomic<bool> m_interrupted{false};
};
