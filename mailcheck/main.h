#pragma once

#include "accounts/pop3hostinfo.h"
#include "desktop/datakinds.h"

#include <QMainWindow>

#include <functional>
#include <memory>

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
class Pop3Client;

// The program's main window: tool bar, message list view, status bar, and the actions of a mailbox
// check. Everything here runs on the GUI thread; workers only touch Messages.
class TMainFormPop3 : public QMainWindow
{
    Q_OBJECT

public:
    explicit TMainFormPop3(QWidget *parent = nullptr);
    ~TMainFormPop3() override;

    // Components, named as in the window's design.
    QToolBar *ToolBar;
    QLabel *StatusPanel0; // account name
    QLabel *StatusPanel1; // status text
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
    QAction *ActHelpAbout;
    QAction *ActHelpContents;

    // Run-time state.
    std::unique_ptr<TPOP3MessageList> Messages;
    TPOP3HostInfo CurrentAccount;
    qint32 MessageCount = 0;
    TDateTime StartTime = 0;
    bool Busy = false;
    bool ListLocked = false;
    std::unique_ptr<TTimeLeft> TimeLeft;
    qint32 Ticks = 0;
    qint32 SavedIndex = -1;
    bool UninstallRequested = false;
    bool Activated = false;
    qint32 AttachImageIndex = -1;

    // The main POP3 connection. Used by the GUI thread and one worker in turn under
    // Messages->ConnectionLock.
    std::unique_ptr<Pop3Client> IdPOP3;
    // Connection options beyond the account: time-outs and extra trusted authorities (tests).
    int ConnectTimeoutMs = 5000;
    int ReadTimeoutMs = 120000;
    QString ExtraCaFile;

    void ActConnectExecute();
    void StartRetrieval(bool Fresh);
    void ActStopExecute();
    void ActContinueExecute();
    void ActDisconnectExecute();
    void IdPOP3Status(const QString &text);
    void IdPOP3Disconnected();
    void TmrUpdateTimer();
    // The clock of the progress display: replaceable so tests need not wait.
    std::function<TDateTime()> Now = nowTDateTime;

    void UpdateControls();
    void RefreshListView();
    void SortMessages(int Column, bool Ascending);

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

    bool isConnected() const;
    std::unique_ptr<Pop3Client> makeConnection(const TPOP3HostInfo &account) const;
    // Runs a blocking call on another thread while this thread keeps handling window events, so the
    // window never freezes behind a slow server. Re-entrant: handlers may run while it waits.
    void runWhileHandlingEvents(const std::function<void()> &call);
    void showConnectionError(const QString &text);

    bool m_destroying = false;
    bool m_inBlockingCall = false;
    bool m_closeRequested = false;
};
