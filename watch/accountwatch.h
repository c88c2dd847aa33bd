#pragma once

#include "rules/ruleengine.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

// What background checking knows of the accounts it watches: the data that passes from the checker
// (no widgets, any thread) to the tray, the notifications and the main window (GUI thread). Plain
// values, copied across threads.

// Sender and subject of a message that arrived, as decoded from its header (untrusted text).
struct ArrivedMessage
{
    QString from;
    QString subject;
};

// One message as a check listed it (BackgroundCheck::setListing): the fields of the window's row,
// decoded from the header (untrusted text), and what the user's rules made of it.
struct ListedMessage
{
    qint32 number = 0; // in this check's session
    QString uniqueId;
    QString from;
    QString to;
    QString subject;
    QDateTime date;   // invalid: no readable Date header
    qint32 size = -1; // -1: unknown
    bool hasAttachment = false;
    bool unseen = false; // not yet listed in the window: new, or junk when the verdict says so
    RuleVerdict verdict;
};

// The outcome of one background check of one account.
struct AccountCheckReport
{
    QString account;
    bool ok = false;
    QString error;     // why the check failed; empty when it succeeded
    // Counts of messages the user has not yet seen listed in the window. Those the rules mark Junk or
    // Delete, or whose sender is blocked, are junk; the others are new.
    qint32 newCount = 0;
    qint32 junkCount = 0;
    qint32 arrivedCount = 0; // new messages this check saw first: the ones to tell the user about
    qint32 arrivedJunkCount = 0; // junk this check saw first (and did not delete)
    QList<ArrivedMessage> arrived; // up to three of the arrived new ones, newest first
    QStringList arrivedIds; // the unique ids of all arrivedCount new ones, as the header cache keeps them
    qint32 deletedCount = 0; // deleted on the server by the rules (the account's automatic deletion)
    QString logError; // why the deletions could not be written to the deletion log; empty when they were
    qint32 setAsideCount = 0; // messages the server refused to give: asked for again at the next check
    qint32 totalCount = 0; // messages in the mailbox (STAT)
    QList<ListedMessage> listed; // what setListing asked for, in number order
    QDateTime checkedAt;
};

// One watched account as the tray shows it.
struct AccountWatchState
{
    QString account;
    qint32 intervalMinutes = 0;
    bool hasStoredPassword = true; // without one the account is not checked in the background
    bool signsInWithBrowser = false; // its stored secret is an OAuth2 sign-in: without one, "Sign-in needed"
    bool running = false;
    qint32 newCount = 0;
    qint32 junkCount = 0;
    QDateTime lastCheck; // invalid: not checked yet
    QString lastError;   // empty after a good check
    qint32 setAsideCount = 0; // messages the last good check could not read
    QDateTime nextCheck; // invalid: none planned
};
