#pragma once

#include "watch/accountwatch.h"

#include <QString>

#include <optional>

// The desktop notification that tells of one background check's new mail, as plain text (the
// notifier escapes it for the service).
struct NewMailNotice
{
    QString summary; // "Demo: 2 new messages"
    // One line "Sender — Subject" per message, at most three, then "and N more", then "N junk, N deleted
    // by rules" for those of them there are.
    QString body;
};

// The notice for a check that saw new messages (junk left out) or deleted some by the rules
// ("Demo: 2 deleted by rules" when nothing else came); none for a failed check or one without any. Sender,
// subject and account name are untrusted: each is kept to one line of bounded length, as an isolate
// (IsolatedText; the sender as an address).
std::optional<NewMailNotice> NewMailNoticeFor(const AccountCheckReport &report);
