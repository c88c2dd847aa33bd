#pragma once

#include "mailcheck/shownrows.h"
#include "windows/backgroundwatchlink.h"
#include "windows/deletioncontroller.h"
#include "windows/mailboxstate.h"
#include "windows/previewcontroller.h"
#include "windows/retrievalcontroller.h"
#include "windows/sessioncontroller.h"
#include "windows/sortcontroller.h"

#include <QMainWindow>

class BackgroundWatch;
class MessageHeader;
struct MessageContent;
class Pop3Client;
class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QTimer;
class QToolBar;
class RuleEngine;
struct MessageFilter;
struct RuleSet;
class TFmMessageView;
class TImageList;
struct TListItemData;
class TListViewSort;
struct TPOP3Message;
class TPOP3MessageList;
class TTimeLeft;

// Writes one of the program's user settings; a value that could not be written is told with the
// settings layer's own text ("Failed to set data for '...'"), a settings folder that cannot be made
// at all stays silent.
void writeUserSettingOrTell(const QString &name, const QString &value);

// The program's main window: tool bar, message list view and status bar. It lays them out, keeps
// the controls in step with the state and forwards the actions to the controllers that carry them
// out: the session, retrieval, deletion, preview and the link to background checking. It owns the
// controllers and the state they share. Everything here runs on the GUI thread; workers only touch
// Messages.
class TMainFormPop3 : public QMainWindow
{
    Q_OBJECT

    // Made before everything below that refers into them, and before the widgets: the controllers'
    // constructors only keep references and set callbacks.
    MailboxState m_state;
    SessionController m_session{*this, m_state};
    RetrievalController m_retrieval{*this, m_state};
    DeletionController m_deletion{*this, m_state};
    PreviewController m_preview{*this, m_state};
    BackgroundWatchLink m_watchLink{*this, m_state};
    SortController m_sorting{*this, m_state};

public:
    explicit TMainFormPop3(QWidget *parent = nullptr);
    ~TMainFormPop3() override;

    // Components, named as in the window's design.
    QToolBar *ToolBar;
    QLabel *StatusPanel0; // account name
    QLabel *StatusPanel1; // status text
    QLabel *StatusPanelNew; // the number of new messages, or why the header cache is not used
    QLabel *StatusPanelFilter; // "Showing N of M" while the quick filter holds text
    QLineEdit *QuickFilter; // above the list: shows only the rows whose From, Subject or To holds its text
    QMenu *PopupMenu;
    QTimer *TmrUpdate; // the progress of a run, every 250 ms
    TImageList *ImageList;       // 20 x 20 tool bar images
    TImageList *ActionImages;    // 16 x 16 images of the actions and the pop-up menu
    TListViewSort *ListView;

    QAction *ActDelete;
    QAction *ActSelAll;
    QAction *ActSelMarked; // selects the rows the rules mark for deletion (Delete and Blocked)
    QAction *ActViewMsg;
    QAction *ActConnect;
    QAction *ActDisconnect;
    QAction *ActStop;
    QAction *ActContinue;
    QAction *ActCheckAll; // shown while accounts are checked in the background
    QAction *ActHelpAbout;
    QAction *ActHelpContents;
    QAction *ActQuickFilter; // Ctrl+F: to the quick filter
    QAction *ActRules;       // the rules dialog
    QAction *ActDeletionLog; // what background checks deleted by the rules

    bool UninstallRequested = false;
    bool Activated = false;
    qint32 AttachImageIndex = -1;

    // The shared state and the controllers' options under the window's names (see MailboxState,
    // SessionController and DeletionController).
    std::unique_ptr<TPOP3MessageList> &Messages = m_state.Messages;
    std::unique_ptr<Pop3Client> &IdPOP3 = m_state.IdPOP3;
    std::unique_ptr<UniqueIdCheck> &UniqueIds = m_state.UniqueIds;
    TPOP3HostInfo &CurrentAccount = m_state.CurrentAccount;
    qint32 &MessageCount = m_state.MessageCount;
    TDateTime &StartTime = m_state.StartTime;
    bool &Busy = m_state.Busy;
    bool &ListLocked = m_state.ListLocked;
    std::unique_ptr<TTimeLeft> &TimeLeft = m_state.TimeLeft;
    qint32 &SavedIndex = m_state.SavedIndex;
    std::function<TDateTime()> &Now = m_state.Now;
    int &ConnectTimeoutMs = m_session.ConnectTimeoutMs;
    int &ReadTimeoutMs = m_session.ReadTimeoutMs;
    QString &ExtraCaFile = m_session.ExtraCaFile;
    int &QuitTimeoutMs = m_session.QuitTimeoutMs;
    bool &DontAskDelete = m_deletion.DontAskDelete;

    // The controllers reach one another through the window.
    SessionController &session() { return m_session; }
    DeletionController &deletion() { return m_deletion; }
    BackgroundWatchLink &watchLink() { return m_watchLink; }
    SortController &sorting() { return m_sorting; }

    // The session.
    void ActConnectExecute() { m_session.ActConnectExecute(); }
    void ActDisconnectExecute() { m_session.ActDisconnectExecute(); }
    // Retrieval and the progress of every run.
    void StartRetrieval(bool Fresh) { m_retrieval.StartRetrieval(Fresh); }
    void ActStopExecute() { m_retrieval.ActStopExecute(); }
    void ActContinueExecute() { m_retrieval.ActContinueExecute(); }
    void TmrUpdateTimer() { m_retrieval.TmrUpdateTimer(); }
    // Deletion.
    void ActDeleteExecute(QObject *Sender) { m_deletion.ActDeleteExecute(Sender); }
    // Preview.
    void ActViewMsgExecute() { m_preview.ActViewMsgExecute(); }
    bool FetchPreview(int Position, MessageHeader &Message, qint32 &Size, QString *error = nullptr,
                      MessageContent *Content = nullptr)
    {
        return m_preview.FetchPreview(Position, Message, Size, error, Content);
    }
    void ShowMessageAt(TFmMessageView *Viewer, int Position) { m_preview.ShowMessageAt(Viewer, Position); }
    void ShowNextMessage(TFmMessageView *Viewer) { m_preview.ShowNextMessage(Viewer); }
    void ShowPreviousMessage(TFmMessageView *Viewer) { m_preview.ShowPreviousMessage(Viewer); }
    void LoadWholeMessage(TFmMessageView *Viewer) { m_preview.LoadWholeMessage(Viewer); }
    // Background checking: the watch gets the window's rules, now and whenever they change.
    void SetBackgroundWatch(BackgroundWatch *watch);
    void OpenAccount(const QString &name) { m_watchLink.OpenAccount(name); }
    void QuitProgram() { m_watchLink.QuitProgram(); }
    // A later start of the program handed over its arguments: the window comes to the front and acts
    // on "ui" as a fresh start would.
    void StartedAgain(const QStringList &arguments);
    void ActCheckAllExecute() { m_watchLink.ActCheckAllExecute(); }

    // The user's rules, read from rulesFileNameFor(AccountFileName()) as the window is made (a damaged
    // file is set aside and the window says so once it is shown). ApplyRules compiles them, marks
    // every row of Messages (rows added later too, on every session) and hands the same engine to
    // the background watch; problems of the rules show in the status text, each once. SaveRules
    // writes the rules file and then applies them; when the file cannot be written it says why and
    // returns false, and the rules in force stay.
    void ApplyRules(const RuleSet &rules);
    const RuleSet &CurrentRules() const;
    bool SaveRules(const RuleSet &rules);

    void UpdateControls();
    void RefreshListView();
    // Sorts the list (SortController: a long one in the background), keeping the selection.
    void SortMessages(int Column, bool Ascending);
    // Selected of each message as the view's selection says, for TPOP3MessageList::SetSelectedFlags.
    std::vector<bool> selectedMessageFlags() const;
    // The new-messages panel after a change of the list or the cache.
    void showNewCount();
    void showAccountName();

    // The quick filter. While it holds text, the list view shows only the messages whose From,
    // Subject or To contains it, ignoring case, in list order; the selection of the rows it hides is
    // dropped. Whatever acts on rows goes through MessageIndexOfRow: without a filter, row i is
    // message index i (position i + 1) of Messages.
    void SetQuickFilter(const QString &text);
    QString QuickFilterText() const;
    // The message index (position - 1) a list view row shows, -1 for a row past the filtered rows;
    // the row that shows a message index, -1 when the filter hides it.
    int MessageIndexOfRow(int row) const;
    int RowOfMessageIndex(int index) const;
    // The rows the filter shows, or without a filter the messages listed.
    int ShownRowCount() const;
    // The messages the list view's rows were taken from at its last refresh (without a filter, its
    // row count): a list that has more holds rows not shown yet.
    int ListedRowCount() const;
    // With a quick filter set, takes the view's rows afresh from the list as it is now (rows appended,
    // moved or gone), keeping the selection of the rows still shown. Without one, nothing.
    void RefreshFilteredRows();

signals:
    // The window was closed for good: the program ends.
    void closed();

protected:
    bool event(QEvent *e) override;
    void closeEvent(QCloseEvent *e) override;
    void showEvent(QShowEvent *e) override;

private:
    void createActions();
    void createToolBar();
    void createStatusBar();
    void createListView();
    void createQuickFilter();
    void restoreColumnWidths(int &entriesRead);
    void saveColumnWidths();

    void FormActivate();
    void ListViewData(int row, TListItemData &item);
    void ListViewChange();
    void ListViewDblClick();
    void PopupMenuPopup();
    void ActSelAllExecute();
    void showFilterCount();
    void ActSelMarkedExecute();
    // Opens the rules dialog, its filter editor counting the listed messages a filter matches, and
    // saves what the user accepted.
    void ActRulesExecute();
    void ActDeletionLogExecute();
    // "Matches N of M listed messages" for filter alone; counting stops after a moment on a long
    // list, so that typing in the editor stays smooth, and then says how far it got.
    QString filterMatchCountText(const MessageFilter &filter);

    // The message a list row shows (MessageIndexOfRow), nullptr for none; the caller holds
    // Messages->ListLock.
    TPOP3Message *messageAtRow(int row);
    // The sender's address of the focused row; empty without a row or an address.
    QString focusedSenderAddress();
    enum class SenderRule { Friend, Block, BlockDomain };
    // Puts the focused row's sender (or "@domain") on the friends or blocked list, off the other one,
    // and saves the rules.
    void ruleSender(SenderRule rule);
    // Tells in the status text what the rules' patterns could not do that was not told yet.
    void tellRuleProblems(bool patternProblems);

    ShownRows m_shownRows;
    bool m_destroying = false;
    QString m_rulesFileName;
    std::shared_ptr<const RuleEngine> m_rules;
    QString m_rulesLoadProblem; // shown once the window is shown
    qsizetype m_limitReportsTold = 0;
    QAction *m_addFriend;
    QAction *m_blockSender;
    QAction *m_blockDomain;
};
