#pragma once

#include <QString>

#include <functional>
#include <memory>

class Pop3Client;
class QEventLoop;
struct Pop3ConnectionSettings;
struct Pop3Error;
struct MailboxState;
struct TPOP3HostInfo;
class TMainFormPop3;

// The main window's session with its account: connects and logs in without freezing the window,
// logs in again after the session was lost, ends it on Disconnect and with QUIT at exit, and tells
// the user of a lost session. Used on the GUI thread only: the blocking calls it runs go to a helper
// thread while the GUI thread keeps handling events, and the main connection's reports are queued to
// the GUI thread. Owns the connection options and the state of the blocking call in progress; the
// main connection itself is in the shared MailboxState.
class SessionController
{
public:
    // Reads the last used account; makes the main connection report to the window and the workers'
    // connections take the options below.
    SessionController(TMainFormPop3 &window, MailboxState &state);

    // Connection options beyond the account: time-outs and extra trusted authorities (tests).
    int ConnectTimeoutMs = 5000;
    int ReadTimeoutMs = 120000;
    QString ExtraCaFile;
    // At exit: how long QUIT may take when the session holds deletions (1 s otherwise), before the
    // connection is given up. A deletion run still going is waited for as long as the server answers.
    int QuitTimeoutMs = 5000;

    // The account dialog; connects to the account chosen there.
    void ActConnectExecute();
    // Takes the password from the keyring when the account file holds none (waiting for its answer,
    // with "Waiting for the keyring..." and Stop), asks for it when none is stored, remembers the
    // account and connects.
    void connectToAccount();
    // Ends the last session (telling the user when its deletions did not happen), empties the list
    // and opens a session on the current account. False, with the window told, when that failed or
    // the user stopped it.
    bool openNewSession();
    // Opens the main session again after it was lost; false (with the window told) when that failed.
    bool reconnectAfterLoss(bool &stoppedByUser);
    // Stops the workers and ends the session with QUIT; the list is emptied.
    void ActDisconnectExecute();
    // Ends the main session at exit with QUIT within a bounded wait; tells the user when deletions
    // of the session did not happen. A deletion run still going is finished first, in a window that
    // counts down and offers to quit without deleting.
    void endSessionAtExit();
    // Tells the user that the main session was lost: the status bar, and an error box when
    // deletions of the session are lost with it.
    void reportConnectionLoss();
    void showConnectionError(const QString &text);
    // The window of a deletion run finishing at exit ("FinishingDeletions"); tests find it by name.
    static inline const QString FinishingDeletionsName = QStringLiteral("FinishingDeletions");

    // Runs a blocking call on another thread while this thread keeps handling window events, so the
    // window never freezes behind a slow server. Re-entrant: handlers may run while it waits.
    // interrupt ends the call early when the window is closed; by default it interrupts the main
    // connection. With userMayStop the window also takes user input meanwhile, and Stop ends the
    // call (a step of opening a session). False when the user ended the call.
    bool runWhileHandlingEvents(const std::function<void()> &call, const std::function<void()> &interrupt = {},
                                bool userMayStop = false);
    // The same for a wait on the GUI thread itself: begin arranges for the loop to quit (a signal, a
    // timer), and interrupt (by default the loop's quit) ends the wait early.
    bool handleEventsUntil(const std::function<void(QEventLoop &loop)> &begin,
                           const std::function<void()> &interrupt = {}, bool userMayStop = false);
    bool inBlockingCall() const { return m_inBlockingCall; }
    // A step of opening a session is under way; Stop can still end it.
    bool inConnectStep() const { return m_connectStep; }
    // Stop while a session is being opened: gives that step up at once. False when none is under way.
    bool stopConnectStep();
    // A blocking call waits that Stop has not ended yet: a step of opening a session, or any other
    // call on the connection (a preview, Disconnect's QUIT).
    bool blockingCallStoppable() const { return m_inBlockingCall && !m_waitEndedByUser; }
    // Stop during any other blocking call: breaks it (the connection is closed, as for a time-out).
    // False when none is under way.
    bool stopBlockingCall();
    // The window is closed during a blocking call: breaks the call, and the window closes once it
    // has returned. False when no call is under way.
    bool closeAfterBlockingCall();

    // The main connection's events, handled on the GUI thread.
    void IdPOP3Status(const QString &text);
    void IdPOP3Disconnected();

private:
    // Shows the deletion run finishing until it has ended (true) or the user quits without deleting.
    bool finishDeletionRunAtExit();
    // The account's password from the keyring, when its file held none; false when the user stopped
    // the wait.
    bool passwordFromKeyring();
    Pop3ConnectionSettings connectionSettings(const TPOP3HostInfo &account) const;
    std::unique_ptr<Pop3Client> makeConnection(const TPOP3HostInfo &account) const;
    // After a login that needs a new OAuth2 sign-in: asks the user, signs in in the browser and stores
    // the new refresh token. True when the login may be tried again.
    bool signInAgain(const Pop3Error &error);
    // Empties the list after the user ended the session.
    void clearListAfterDisconnect();

    TMainFormPop3 &m_window;
    MailboxState &m_state;
    bool m_inBlockingCall = false;
    bool m_closeRequested = false;
    // The blocking call in progress was a step of opening a session (Stop may end it), and the user
    // ended it.
    bool m_connectStep = false;
    bool m_waitEndedByUser = false;
    std::function<void()> m_interruptBlockingCall;
};
