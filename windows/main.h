#pragma once

#include "windows/deletioncontroller.h"
#include "windows/mailboxstate.h"
#include "windows/previewcontroller.h"

#include <QMainWindow>
#include <QStringList>

class QAction;
class QLabel;
class QMenu;
class QTimer;
class QToolBar;
class TImageList;
struct TListItemData;
class TListViewSort;
class TPOP3MessageList;
class TTimeLeft;
class MessageHeader;
class Pop3Client;
struct Pop3ConnectionSettings;
class TFmMessageView;
class BackgroundWatch;

// The program's main window: tool bar, message list view, status bar, and the actions of a mailbox
// check. Everything here runs on the GUI thread; workers only touch Messages.
class TMainFormPop3 : public QMainWindow
{
    Q_OBJECT

    // Made before everything below that refers into them.
    MailboxState m_state;
    DeletionController m_deletion{*this, m_state};
    PreviewController m_preview{*this, m_state};

public:
    explicit TMainFormPop3(QWidget *parent = nullptr);
    ~TMainFormPop3() override;

    // Components, named as in the window's design.
    QToolBar *ToolBar;
    QLabel *StatusPanel0; // account name
    QLabel *StatusPanel1; // status text
    QLabel *StatusPanelNew; // the number of new messages, or why the header cache is not used
    QMenu *PopupMenu;
    QTimer *TmrUpdate;
    TImageList *ImageList;       // 20 x 20 tool bar images
    TImageList *ActionImages;    // 16 x 16 images of the actions and the pop-up menu
    TListViewSort *ListView;

    QAction *ActDelete;
    QAction *ActSelAll;
    QAction *ActViewMsg;
    QAction *ActConnect;
    QAction *ActDisconnect;
    QAction *ActStop;
    QAction *ActContinue;
    QAction *ActCheckAll; // shown while accounts are checked in the background
    QAction *ActHelpAbout;
    QAction *ActHelpContents;

    bool UninstallRequested = false;
    bool Activated = false;
    qint32 AttachImageIndex = -1;

    // The shared state and the controllers' options under the window's names (see MailboxState and
    // DeletionController).
    std::unique_ptr<TPOP3MessageList> &Messages = m_state.Messages;
    std::unique_ptr<Pop3Client> &IdPOP3 = m_state.IdPOP3;
    TPOP3HostInfo &CurrentAccount = m_state.CurrentAccount;
    qint32 &MessageCount = m_state.MessageCount;
    TDateTime &StartTime = m_state.StartTime;
    bool &Busy = m_state.Busy;
    bool &ListLocked = m_state.ListLocked;
    std::unique_ptr<TTimeLeft> &TimeLeft = m_state.TimeLeft;
    qint32 &SavedIndex = m_state.SavedIndex;
    std::function<TDateTime()> &Now = m_state.Now;
    bool &DontAskDelete = m_deletion.DontAskDelete;

    DeletionController &deletion() { return m_deletion; }

    // Background checking, when the program runs it (none in tests of the window alone): the window
    // tells it which account its session is on, offers "Check all" and hides to the tray on close.
    void SetBackgroundWatch(BackgroundWatch *watch);
    BackgroundWatch *Watch = nullptr;
    // Shows the window and connects it to the named account (from the tray or a notification);
    // while a run is under way the window only comes to the front.
    void OpenAccount(const QString &name);
    // Ends the program even while background checking would keep it in the tray.
    void QuitProgram();

    // Connection options beyond the account: time-outs and extra trusted authorities (tests).
    int ConnectTimeoutMs = 5000;
    int ReadTimeoutMs = 120000;
    QString ExtraCaFile;
    // At exit: how long a stopped deletion run may take to read the replies it waits for, and how
    // long QUIT may take when the session holds deletions (1 s otherwise), before the connection is
    // given up.
    int DeletionStopWaitMs = 10000;
    int QuitTimeoutMs = 5000;

    void ActConnectExecute();
    void StartRetrieval(bool Fresh);
    void ActStopExecute();
    void ActContinueExecute();
    void ActDisconnectExecute();
    void ActCheckAllExecute();
    void IdPOP3Status(const QString &text);
    void IdPOP3Disconnected();
    void TmrUpdateTimer();

    void ActDeleteExecute(QObject *Sender) { m_deletion.ActDeleteExecute(Sender); }
    void ActViewMsgExecute() { m_preview.ActViewMsgExecute(); }
    bool FetchPreview(int Position, MessageHeader &Message, qint32 &Size, QString *error = nullptr)
    {
        return m_preview.FetchPreview(Position, Message, Size, error);
    }
    void ShowMessageAt(TFmMessageView *Viewer, int Position) { m_preview.ShowMessageAt(Viewer, Position); }
    void ShowNextMessage(TFmMessageView *Viewer) { m_preview.ShowNextMessage(Viewer); }
    void ShowPreviousMessage(TFmMessageView *Viewer) { m_preview.ShowPreviousMessage(Viewer); }

    // Runs a blocking call on another thread while this thread keeps handling window events, so the
    // window never freezes behind a slow server. Re-entrant: handlers may run while it waits.
    // interrupt ends the call early when the window is closed; by default it interrupts the main
    // connection. With userMayStop the window also takes user input meanwhile, and Stop ends the
    // call (a step of opening a session). False when the user ended the call.
    bool runWhileHandlingEvents(const std::function<void()> &call, const std::function<void()> &interrupt = {},
                                bool userMayStop = false);

    void UpdateControls();
    void RefreshListView();
    void SortMessages(int Column, bool Ascending);

signals:
    // The window was closed for good: the program ends.
    void closed();

protected:
    bool event(QEvent *e) override;
    void closeEvent(QCloseEvent *e) override;

private:
    void createActions();
    void createToolBar();
    void createStatusBar();
    void createListView();
    void restoreColumnWidths(int &entriesRead);
    void saveColumnWidths();

    void FormActivate();
    void ListViewData(int row, TListItemData &item);
    void ListViewChange();
    void ListViewDblClick();
    void PopupMenuPopup();
    void ActSelAllExecute();

    void showAccountName();
    // Asks for the session password when none is stored, remembers the account and connects.
    void connectToAccount();
    // Tells background checking the account of the window's session (none when idle).
    void noteSessionAccount();
    Pop3ConnectionSettings connectionSettings(const TPOP3HostInfo &account) const;
    std::unique_ptr<Pop3Client> makeConnection(const TPOP3HostInfo &account) const;
    // Opens the main session again after it was lost; false (with the window told) when that failed.
    bool reconnectAfterLoss(bool &stoppedByUser);
    // Tells the user that the main session was lost: the status bar, and an error box when
    // deletions of the session are lost with it.
    void reportConnectionLoss();
    // Ends the main session at exit with QUIT within a bounded wait; tells the user when deletions
    // of the session did not happen.
    void endSessionAtExit();
    // Empties the list after the user ended the session.
    void clearListAfterDisconnect();
    void showConnectionError(const QString &text);

    // The new-messages panel after a change of the list or the cache.
    void showNewCount();
    bool m_destroying = false;
    bool m_inBlockingCall = false;
    bool m_closeRequested = false;
    bool m_quitRequested = false;
    QString m_sessionAccountTold;
    // The blocking call in progress was a step of opening a session (Stop may end it), and the user
    // ended it.
    bool m_connectStep = false;
    bool m_waitEndedByUser = false;
    bool m_workerLoginStopped = false; // the user stopped the first worker's login
    std::function<void()> m_interruptBlockingCall;
};
