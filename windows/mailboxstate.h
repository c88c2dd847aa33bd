#pragma once

#include "accounts/pop3hostinfo.h"
#include "base/datakinds.h"

#include <functional>
#include <memory>

class Pop3Client;
class TPOP3MessageList;
class TTimeLeft;
class UniqueIdCheck;

// What the main window's controllers share: the message list, the main connection, the account,
// the figures of the run under way and the state of the main session. Owned by the window and used
// on the GUI thread only; workers reach Messages (and the main connection through it), under its
// locks.
struct MailboxState
{
    MailboxState();
    ~MailboxState();
    MailboxState(const MailboxState &) = delete;
    MailboxState &operator=(const MailboxState &) = delete;

    std::unique_ptr<TPOP3MessageList> Messages;
    // The main POP3 connection. Used by the GUI thread and one worker in turn under
    // Messages->ConnectionLock.
    std::unique_ptr<Pop3Client> IdPOP3;
    // Unique ids and the header cache of the current check.
    std::unique_ptr<UniqueIdCheck> UniqueIds;
    TPOP3HostInfo CurrentAccount;

    bool Busy = false;
    bool ListLocked = false;
    // The figures of the progress display.
    qint32 MessageCount = 0;
    TDateTime StartTime = 0;
    std::unique_ptr<TTimeLeft> TimeLeft;
    qint32 Ticks = 0;
    // The first selected row of the list view when a run began (a row, not a message: see
    // TMainFormPop3::MessageIndexOfRow); the row at that place is selected when the run ends with none.
    qint32 SavedIndex = -1;
    // The clock of the progress display: replaceable so tests need not wait.
    std::function<TDateTime()> Now = nowTDateTime;

    // The main session was logged in and not ended by the user; it was lost (the list is kept and
    // Continue logs in again); the loss still waits to be reported at the end of the run.
    bool sessionOpen = false;
    bool connectionLost = false;
    bool lossToReport = false;
    // Deletions the server accepted in the main session; rows before the running deletion run.
    int sessionDeletions = 0;
    int rowsBeforeDeletionRun = -1;
    // The rows were kept over a lost session: their numbers are the lost session's.
    bool numbersFromLostSession = false;
    // The user accepted deleting or previewing by numbers that may name other messages; asked again
    // after each new session.
    bool unverifiedNumbersAccepted = false;

    bool isConnected() const;
    // Whether deleting or previewing the rows at these positions (from 1) goes by numbers nothing has
    // checked against the main session, and the user has not accepted that yet: rows of several
    // sessions (workers, or a lost main session) that carry no unique id the main session listed.
    bool numbersNeedConfirmation(const std::vector<int> &positions) const;
};
