#pragma once

#include "watch/accountwatch.h"

#include <QString>

#include <optional>

// The desktop notification that tells of one background check's new mail, as plain text (the
// notifier escapes it for the service).
struct NewMailNotice
{
    QString summary; // "Demo: 2 new messages"
    QString body;    // one line "Sender — Subject" per message, at most three, then "and N more"
};

// The notice for a check that saw new messages; none for a failed check or one without any. Sender,
// subject and account name are untrusted: each is kept to one line of bounded length, as an isolate
// (IsolatedText; the sender as an address).
std::optional<NewMailNotice> NewMailNoticeFor(const AccountCheckReport &report);
