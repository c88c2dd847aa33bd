#pragma once

#include <QString>
#include <QTimer>

class BackgroundWatch;
class TMainFormPop3;
struct MailboxState;

// The main window's side of background checking, when the program runs it (none in tests of the
// window alone): tells the checker which account the window's session is on, offers "Check all",
// opens an account asked for from the tray or a notification, and lets closing the window hide it
// to the tray while a tray shows the icon. GUI thread only. Uses the BackgroundWatch without owning
// it; owns whether the user asked to quit.
class BackgroundWatchLink
{
public:
    BackgroundWatchLink(TMainFormPop3 &window, MailboxState &state);

    void SetBackgroundWatch(BackgroundWatch *watch);
    BackgroundWatch *backgroundWatch() const { return m_watch; }
    // Shows the window and connects it to the named account (from the tray or a notification);
    // while a run is under way the window only comes to the front.
    void OpenAccount(const QString &name);
    // Ends the program even while background checking would keep it in the tray.
    void QuitProgram();
    void ActCheckAllExecute();

    // Some account is checked in the background.
    bool isWatching() const;
    // Closing the window hides it to the tray: checks go on, and the tray's Quit ends the program.
    // Only while a tray shows the icon: without one a hidden window could never come back.
    bool hidesOnClose() const;
    // Hides the window; it comes back should the tray go away while it is hidden. Its session ends as
    // Disconnect ends it (QUIT, so the deletions the server accepted are carried out, and the list
    // emptied), once a run or call under way has ended: background checks take the account over.
    void hideToTray();
    // After the user edited the accounts: intervals and passwords may have changed.
    void accountsChanged();
    // Tells background checking the account of the window's session (none when idle).
    void noteSessionAccount();
    // How long the window waits for a background check of its account to let go of the mailbox.
    static constexpr int BackgroundCheckWaitMs = 2000;
    // Before the window opens a session on its account: a background check of it, interrupted once the
    // window took the account, ends within a moment; waits for that, BackgroundCheckWaitMs at most,
    // as a step of opening the session that Stop ends. False when the user stopped the wait.
    bool waitForBackgroundCheck();

private:
    bool trayShown() const;
    // While hidden: ends the session, or asks what is under way to end, so that a later call can.
    void endSessionWhileHidden();
    // A run or a blocking call of the window's own is under way: its status line stays.
    bool windowBusy();
    void checkTrayWhileHidden();

    TMainFormPop3 &m_window;
    MailboxState &m_state;
    BackgroundWatch *m_watch = nullptr;
    bool m_quitRequested = false;
    QString m_sessionAccountTold;
    QTimer m_trayCheck;
};
