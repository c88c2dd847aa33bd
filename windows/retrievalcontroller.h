#pragma once

#include <QFuture>

class TMainFormPop3;
struct MailboxState;

// Listing the mailbox in the main window: opens the session (through the SessionController), starts
// the workers that fetch the headers, shows their progress every 250 ms (of deletion runs as well)
// and ends the run; Stop and Continue. GUI thread only; the workers it starts touch only the
// message list. Owns nothing but whether the user stopped the first worker's login.
class RetrievalController
{
public:
    // Makes the workers' logins run without freezing the window.
    RetrievalController(TMainFormPop3 &window, MailboxState &state);

    // Connects to the current account and lists it afresh (Fresh), or goes on with the messages
    // still pending, logging in again when the session was lost.
    void StartRetrieval(bool Fresh);
    // The progress timer: figures while workers run, the end of the run once they are done.
    void TmrUpdateTimer();
    void ActStopExecute();
    void ActContinueExecute();

private:
    // Waits for the header cache's read with the window's events handled; false when Stop or
    // closing the window ended the wait.
    bool waitForCacheRead(const QFuture<void> &read);

    TMainFormPop3 &m_window;
    MailboxState &m_state;
    bool m_workerLoginStopped = false; // the user stopped the first worker's login
};
