#include "windows/main.h"

#include "accounts/accountpasswords.h"
#include "windows/fmhost.h"
#include "desktop/fminfo.h"
#include "desktop/fmwait.h"
#include "desktop/imagelist.h"
#include "desktop/lvsort.h"
#include "desktop/menuitem.h"
#include "desktop/positionsaver.h"
#include "desktop/resourcebitmaps.h"
#include "desktop/shell.h"
#include "base/texts.h"
#include "base/userregistry.h"
#include "base/utilities.h"
#include "windows/backgroundwatch.h"
#include "windows/fmMsgView.h"
#include "store/headercache.h"
#include "mailcheck/pop3messagelist.h"
#include "mailcheck/progresstext.h"
#include "mailcheck/timeleft.h"
#include "mailcheck/uniqueidcheck.h"
#include "pop3/messageheader.h"
#include "pop3/pop3client.h"
#include "pop3/socketlinechannel.h"
#include "setup/installation.h"
#include "xmldoc/xmlstream.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QEvent>
#include <QHeaderView>
#include <QItemSelection>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QScrollBar>
#include <QStatusBar>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {
const QString SettingLastAccount = QStringLiteral("LastAccount");
const QString SettingColumnWidths = QStringLiteral("ColWidthsV2");
const QString TextStatusIdle = QStringLiteral("Status: Idle");
const QString TextAccount = QStringLiteral("Account");
const QString TextConnecting = QStringLiteral("Connecting...");
const QString TextPasswordRequired = QStringLiteral("Password required");
const QString TextPasswordPrompt = QStringLiteral("Password:");
const QString TextRetrievingHeaders = QStringLiteral("Retrieving headers...");
const QString TextConnectionFailed = QStringLiteral("Connection to '%1' failed: %2");
const QString TextErrorStartingThreads = QStringLiteral(
    "Error starting threads. Server might not support concurrent sessions.\rTry Single Session Mode in POP3 account setup.");
const QString TextDeleteCaption = QStringLiteral("Warning");
const QString TextDeleteConfirmation = QStringLiteral(
    "Are you sure that you want to delete the selected e-mail message(s)?\r\rThe messages will still be available in "
    "your mailbox for other mail clients until this POP3 connection is disconnected or program is terminted.");
const QString TextDontShowAgain = QStringLiteral("Don't show this message again");
const QString TextDeleteShortConfirmation =
    QStringLiteral("Are you sure that you want to delete the selected e-mail message(s)?");
const QString TextNewMessages = QStringLiteral("New: %1");
const QString TextUnsafeDeletion = QStringLiteral(
    "This server gives messages no unique ids, and the list was read over several sessions. If another mail "
    "client removed messages meanwhile, a row's number may now name another message, and that message would be "
    "deleted instead.\r\rDelete the selected messages anyway?");
const QString TextDeletionsSkipped = QStringLiteral(
    "%1 message(s) were not deleted because the server no longer holds them in this session (another mail client "
    "may have deleted them). They stay listed:\r%2");
const QString TextPreviewGone = QStringLiteral(
    "The server no longer holds this message in this session; another mail client may have deleted it.");
const QString TextConnectionLost = QStringLiteral("Connection to '%1' lost.");
const QString TextConnectionLostContinue =
    QStringLiteral("Connection to '%1' lost: Continue logs in again and lists the %2 message(s) left.");
const QString TextDeletionsLostWithConnection = QStringLiteral(
    "The connection to '%1' was lost, so the %2 deletion(s) of this session did not happen. The messages are "
    "still in the mailbox.");
const QString TextDeletionsNotDone = QStringLiteral(
    "The %1 deletion(s) of this session did not happen: the server did not confirm the end of the session "
    "(%2). The messages are still in the mailbox.");
const QString TextListReadAfreshCount = QStringLiteral(
    "The mailbox changed while the connection was lost (%1 messages before, %2 now), and this server gives "
    "messages no unique ids to tell them apart: the list is read afresh.");
const QString TextListReadAfreshIds = QStringLiteral(
    "The server no longer gives messages unique ids, so the listed messages can't be matched to the new "
    "session: the list is read afresh.");
const QString TextSkippedRow = QStringLiteral("%1 (%2)");
const QString TextMoreSkippedRows = QStringLiteral("and %1 more");
constexpr int SkippedRowsShown = 10;

struct ColumnDef
{
    const char *caption;
    int width;
};
constexpr ColumnDef columns[] = {{"Idx", 50}, {"From", 120}, {"Size", 70}, {"Subject", 150}, {"Date", 100}, {"To", 120}};
constexpr int dateColumn = 4;

// The tool bar's images by index: Connect 0, Disconnect 1, Info 2, Stop 3, Continue 6, Help 7,
// Delete 9; the others are unused and left blank.
void loadToolBarImages(TImageList *images)
{
    const char *const names[] = {"connect", "disconnect", "info", "stop", nullptr, nullptr,
                                 "continue", "help", nullptr, "delete"};
    for (const char *name : names) {
        QPixmap image;
        if (name)
            image.load(QStringLiteral(":/toolbar/%1.png").arg(QLatin1String(name)));
        if (image.isNull()) {
            image = QPixmap(images->ImageSize());
            image.fill(Qt::transparent);
        }
        images->Add(image);
    }
}

} // namespace

TMainFormPop3::TMainFormPop3(QWidget *parent)
    : QMainWindow(parent), Messages(std::make_unique<TPOP3MessageList>())
{
    setObjectName(QStringLiteral("MainFormPop3"));
    setWindowTitle(QApplication::applicationName() + QLatin1Char(' ') + VersionText(false));
    resize(719, 448);

    CurrentAccount.Name = ReadUserSettingDef(QApplication::applicationName(), SettingLastAccount, QString());
    CurrentAccount.HostName.clear();
    CurrentAccount.HostPort = 110;
    CurrentAccount.OneSession = true;

    IdPOP3 = std::make_unique<Pop3Client>(socketChannelFactory());
    IdPOP3->setStatusCallback([this](Pop3Client::State state, const QString &text) {
        // May come from a worker using the main connection: handled on the GUI thread.
        QMetaObject::invokeMethod(this, [this, state, text] {
            IdPOP3Status(text);
            if (state == Pop3Client::State::Disconnected)
                IdPOP3Disconnected();
        }, Qt::QueuedConnection);
    });
    Messages->WorkerConnectionFactory = [this](const TPOP3HostInfo &account) { return makeConnection(account); };
    Messages->BlockingCallRunner = [this](const std::function<void()> &call, const std::function<void()> &interrupt) {
        if (!runWhileHandlingEvents(call, interrupt, true))
            m_workerLoginStopped = true;
    };
    UniqueIds = std::make_unique<UniqueIdCheck>(HeaderCacheFolder());

    TmrUpdate = new QTimer(this);
    TmrUpdate->setObjectName(QStringLiteral("TmrUpdate"));
    TmrUpdate->setInterval(250);
    connect(TmrUpdate, &QTimer::timeout, this, &TMainFormPop3::TmrUpdateTimer);
    TimeLeft = std::make_unique<TTimeLeft>();

    RestoreMainFormPosition(this);

    ImageList = new TImageList(QSize(20, 20));
    loadToolBarImages(ImageList);
    ActionImages = new TImageList(QSize(16, 16));
    createActions();
    createToolBar();
    createStatusBar();
    createListView();
    UpdateControls();
}

TMainFormPop3::~TMainFormPop3()
{
    m_destroying = true;
    saveColumnWidths();
    SaveMainFormPosition(this);
    endSessionAtExit();
    UniqueIds->storeCompleted(*Messages);
    UniqueIds.reset(); // closes the cache before an uninstallation deletes its folder
    Messages.reset();
    delete ImageList;
    delete ActionImages;
    if (UninstallRequested)
        UninstallProgram();
}

void TMainFormPop3::endSessionAtExit()
{
    // A box shown below runs an event loop: neither the run's end nor a lost connection is
    // reported any more.
    TmrUpdate->stop();
    m_sessionOpen = false;
    m_lossToReport = false;
    Messages->BlockingCallRunner = {};
    bool deleting = false;
    {
        ReadLocker lock(Messages->ListLock);
        deleting = Messages->LastMode == TRunMode::rmDelete && Messages->ThreadCount > 0;
    }
    if (deleting) {
        // The server carries out the session's deletions only at QUIT, which an interrupted connection
        // can't send: the stopped run reads the replies it waits for, within a bound.
        Messages->RequestStop();
        const QDeadlineTimer deadline(DeletionStopWaitMs);
        while (!deadline.hasExpired()) {
            {
                ReadLocker lock(Messages->ListLock);
                if (Messages->ThreadCount == 0)
                    break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    // Nothing else a worker does is worth a wait at exit.
    Messages->StopGraceMs = 0;
    Messages->StopAndWait();
    countDeletionRun();

    WriteLocker lock(Messages->ConnectionLock);
    IdPOP3->setStatusCallback({});
    const bool wasOpen = IdPOP3->isConnected();
    // A server that does not answer QUIT must not keep the program from ending.
    const int waitMs = m_sessionDeletions > 0 ? QuitTimeoutMs : 1000;
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    bool timedOut = false;
    std::thread watchdog([&] {
        std::unique_lock guard(mutex);
        if (!done.wait_for(guard, std::chrono::milliseconds(waitMs), [&] { return finished; })) {
            timedOut = true;
            IdPOP3->interrupt();
        }
    });
    const Pop3Result<void> quit = IdPOP3->disconnect();
    {
        std::lock_guard guard(mutex);
        finished = true;
    }
    done.notify_one();
    watchdog.join();
    if (wasOpen && quit) {
        UniqueIds->deletionsCommitted(*Messages);
    } else if (m_sessionDeletions > 0) {
        const Pop3Error error = !wasOpen ? Pop3Error{Pop3ErrorCode::NotConnected, {}}
                                : timedOut ? Pop3Error{Pop3ErrorCode::Timeout, {}}
                                           : quit.error();
        // The window is going: the box is the last thing the program shows.
        StandardMessageDialog(TextDeletionsNotDone.arg(QString::number(m_sessionDeletions), error.text()),
                              TMsgDlgType::mtError, mbOK);
    }
    m_sessionDeletions = 0;
}

void TMainFormPop3::createActions()
{
    auto make = [this](QAction *&action, const char *name, const QString &caption, const QString &category,
                       const QKeySequence &shortcut = {}, const QString &hint = {}) {
        action = new QAction(caption, this);
        action->setObjectName(QLatin1String(name));
        action->setProperty("category", category);
        if (!shortcut.isEmpty())
            action->setShortcut(shortcut);
        // A hint is a tool tip only: as a status tip it would replace both status panels.
        if (!hint.isEmpty())
            action->setToolTip(hint);
        addAction(action);
    };
    const QString edit = QStringLiteral("Edit");
    const QString mailbox = QStringLiteral("Mailbox");
    make(ActDelete, "ActDelete", QStringLiteral("&Delete"), edit, QKeySequence(Qt::Key_Delete),
         QStringLiteral("Delete Mail(s)"));
    make(ActSelAll, "ActSelAll", QStringLiteral("Select &All"), edit, QKeySequence(Qt::CTRL | Qt::Key_A));
    make(ActViewMsg, "ActViewMsg", QStringLiteral("&Preview Message"), edit, QKeySequence(Qt::Key_Return));
    make(ActConnect, "ActConnect", QStringLiteral("Connect..."), mailbox);
    make(ActDisconnect, "ActDisconnect", QStringLiteral("Disconnect"), mailbox);
    make(ActStop, "ActStop", QStringLiteral("Stop"), mailbox);
    make(ActContinue, "ActContinue", QStringLiteral("Continue"), mailbox, {}, QStringLiteral("Continue"));
    make(ActCheckAll, "ActCheckAll", QStringLiteral("Check All"), mailbox, {},
         QStringLiteral("Check every account in the background"));
    make(ActHelpAbout, "ActHelpAbout", QStringLiteral("&Info..."), mailbox);
    make(ActHelpContents, "ActHelpContents", QStringLiteral("&Help"), mailbox, QKeySequence(Qt::Key_F1));
    // Enter also comes from the keypad.
    ActViewMsg->setShortcuts({QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)});

    ActDelete->setIcon(ActionImages->Icon(AddResourceBitmap(ActionImages, QStringLiteral("resbmpstdDelete"))));

    connect(ActDelete, &QAction::triggered, this, [this] { ActDeleteExecute(ActDelete); });
    connect(ActSelAll, &QAction::triggered, this, &TMainFormPop3::ActSelAllExecute);
    connect(ActViewMsg, &QAction::triggered, this, &TMainFormPop3::ActViewMsgExecute);
    connect(ActConnect, &QAction::triggered, this, &TMainFormPop3::ActConnectExecute);
    connect(ActStop, &QAction::triggered, this, &TMainFormPop3::ActStopExecute);
    connect(ActContinue, &QAction::triggered, this, &TMainFormPop3::ActContinueExecute);
    connect(ActDisconnect, &QAction::triggered, this, &TMainFormPop3::ActDisconnectExecute);
    connect(ActCheckAll, &QAction::triggered, this, &TMainFormPop3::ActCheckAllExecute);
    ActCheckAll->setIcon(ApplicationIcon());
    ActCheckAll->setVisible(false);
    connect(ActHelpAbout, &QAction::triggered, this, [] { ShowProgramInformation(); });
    connect(ActHelpContents, &QAction::triggered, this,
            [this] { OpenDocument(this, QStringLiteral("readme.txt"), QString()); });

    PopupMenu = new QMenu(this);
    PopupMenu->setObjectName(QStringLiteral("PopupMenu"));
    PopupMenu->setDefaultAction(AddActionMenuItem(PopupMenu, QStringLiteral("MitViewMsg"), ActViewMsg));
    PopupMenu->addSeparator()->setObjectName(QStringLiteral("N1"));
    AddActionMenuItem(PopupMenu, QStringLiteral("MitDelete"), ActDelete);
    AddActionMenuItem(PopupMenu, QStringLiteral("MitSelAll"), ActSelAll);
    connect(PopupMenu, &QMenu::aboutToShow, this, &TMainFormPop3::PopupMenuPopup);
}

void TMainFormPop3::createToolBar()
{
    ToolBar = addToolBar(QStringLiteral("ToolBar"));
    ToolBar->setObjectName(QStringLiteral("ToolBar"));
    ToolBar->setMovable(false);
    ToolBar->setFloatable(false);
    ToolBar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    ToolBar->setIconSize(ImageList->ImageSize());
    // No context menu may hide it: it holds the only way to Connect, Stop or Continue.
    ToolBar->toggleViewAction()->setVisible(false);

    auto button = [this](QAction *action, const char *name, int image) {
        if (image >= 0)
            action->setIcon(ImageList->Icon(image));
        // A tool button would otherwise drop "..." and the accelerator from the caption.
        action->setIconText(action->text());
        ToolBar->addAction(action);
        QWidget *w = ToolBar->widgetForAction(action);
        w->setObjectName(QLatin1String(name));
        w->setMinimumSize(79, 43);
    };
    button(ActConnect, "BtnConnect", 0);
    button(ActDisconnect, "BtnDisconnect", 1);
    button(ActStop, "BtnStop", 3);
    button(ActContinue, "BtnContinue", 6);
    button(ActCheckAll, "BtnCheckAll", -1);
    ToolBar->addSeparator();
    // The tool bar shows its own image of Delete; menus keep the action's 16 x 16 image.
    auto *deleteButton = new QToolButton(ToolBar);
    deleteButton->setObjectName(QStringLiteral("BtnDelete"));
    deleteButton->setDefaultAction(ActDelete);
    deleteButton->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    deleteButton->setAutoRaise(true);
    deleteButton->setMinimumSize(79, 43);
    const QIcon deleteImage = ImageList->Icon(9);
    connect(ActDelete, &QAction::changed, deleteButton, [deleteButton, deleteImage] {
        if (!deleteImage.isNull())
            deleteButton->setIcon(deleteImage);
    });
    if (!deleteImage.isNull())
        deleteButton->setIcon(deleteImage);
    ToolBar->addWidget(deleteButton);
    ToolBar->addSeparator();
    button(ActHelpAbout, "BtnInfo", 2);
    button(ActHelpContents, "BtnHelpContents", 7);
}

void TMainFormPop3::createStatusBar()
{
    QStatusBar *bar = statusBar();
    bar->setObjectName(QStringLiteral("StatusBar"));
    StatusPanel0 = new QLabel(TextAccount, bar);
    StatusPanel0->setObjectName(QStringLiteral("StatusPanel0"));
    StatusPanel0->setTextFormat(Qt::PlainText);
    StatusPanel0->setFixedWidth(150);
    StatusPanel1 = new QLabel(TextStatusIdle, bar);
    StatusPanel1->setObjectName(QStringLiteral("StatusPanel1"));
    StatusPanel1->setTextFormat(Qt::PlainText);
    StatusPanel1->setMinimumWidth(50);
    StatusPanelNew = new QLabel(bar);
    StatusPanelNew->setObjectName(QStringLiteral("StatusPanelNew"));
    StatusPanelNew->setTextFormat(Qt::PlainText);
    bar->addWidget(StatusPanel0);
    bar->addWidget(StatusPanel1, 1);
    bar->addWidget(StatusPanelNew);
}

void TMainFormPop3::createListView()
{
    ListView = new TListViewSort(this);
    ListView->setObjectName(QStringLiteral("ListView"));
    ListView->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ListView, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &pos) { PopupMenu->popup(ListView->viewport()->mapToGlobal(pos)); });
    setCentralWidget(ListView);
    ListView->Items()->setDataHandler([this](int row, TListItemData &item) { ListViewData(row, item); });
    ListView->SetSortHandler([this](int column, bool ascending) { SortMessages(column, ascending); });
    connect(ListView->selectionModel(), &QItemSelectionModel::selectionChanged, this, &TMainFormPop3::ListViewChange);
    connect(ListView->selectionModel(), &QItemSelectionModel::currentChanged, this, &TMainFormPop3::ListViewChange);
    connect(ListView, &QAbstractItemView::doubleClicked, this, &TMainFormPop3::ListViewDblClick);

    for (const ColumnDef &c : columns)
        ListView->Items()->addColumn(QLatin1String(c.caption));
    int column = 0;
    for (const ColumnDef &c : columns)
        ListView->setColumnWidth(column++, c.width);
    int entriesRead = 0;
    restoreColumnWidths(entriesRead);
    ListView->WidenSortedColumn = entriesRead == 0;
    ListView->SortBy(dateColumn, false);
    ListView->WidenSortedColumn = true;
    AttachImageIndex = AddResourceBitmap(ListView->SmallImages(), QStringLiteral("bmpMailAttach"));
}

void TMainFormPop3::restoreColumnWidths(int &entriesRead)
{
    const QString stored = ReadUserSettingDef(QApplication::applicationName(), SettingColumnWidths, QString());
    const QStringList entries = stored.isEmpty() ? QStringList() : stored.split(QLatin1Char(';'));
    entriesRead = int(entries.size());
    const int count = std::min(int(entries.size()), ListView->Items()->columnCount());
    for (int i = 0; i < count; ++i) {
        bool ok = false;
        const int width = entries[i].trimmed().toInt(&ok);
        ListView->setColumnWidth(i, ok && width >= 1 ? width : 40);
    }
}

namespace {
// A value that could not be written is told with the settings layer's own text ("Failed to set
// data for '...'"); a settings folder that cannot be made at all stays silent.
void writeUserSettingOrTell(const QString &name, const QString &value)
{
    QString error;
    if (!WriteUserSetting(QApplication::applicationName(), name, value, &error) && !error.isEmpty())
        StandardMessageDialog(error, TMsgDlgType::mtError, mbOK);
}
} // namespace

void TMainFormPop3::saveColumnWidths()
{
    QStringList widths;
    for (int i = 0; i < ListView->Items()->columnCount(); ++i)
        widths << QString::number(ListView->columnWidth(i));
    writeUserSettingOrTell(SettingColumnWidths, widths.join(QLatin1Char(';')));
}

bool TMainFormPop3::event(QEvent *e)
{
    const bool result = QMainWindow::event(e);
    if (e->type() == QEvent::WindowActivate)
        FormActivate();
    return result;
}

void TMainFormPop3::FormActivate()
{
    UpdateControls();
    if (Activated || UninstallRequested)
        return;
    if (HasSwitch(QStringLiteral("ui")) && ConfirmUninstall())
        UninstallRequested = true;
    if (UninstallRequested) {
        // The uninstallation runs while the window is destroyed.
        close();
        return;
    }
    Activated = true;
    if (HasSwitch(QStringLiteral("setup"))) {
        RunSetupSteps();
        ActConnect->trigger();
    }
}

bool TMainFormPop3::isConnected() const
{
    return IdPOP3 && IdPOP3->isConnected();
}

void TMainFormPop3::closeEvent(QCloseEvent *e)
{
    if (Watch && Watch->isWatching() && !m_quitRequested) {
        // Checks go on in the background; the tray's Quit ends the program.
        e->ignore();
        hide();
        return;
    }
    if (m_inBlockingCall) {
        // Close once the blocked call has returned; break it so that this happens at once.
        m_closeRequested = true;
        m_waitEndedByUser = true;
        m_interruptBlockingCall();
        e->ignore();
        return;
    }
    QMainWindow::closeEvent(e);
    if (e->isAccepted())
        emit closed();
}

Pop3ConnectionSettings TMainFormPop3::connectionSettings(const TPOP3HostInfo &account) const
{
    Pop3ConnectionSettings settings = ConnectionSettings(account);
    settings.connectTimeoutMs = ConnectTimeoutMs;
    settings.readTimeoutMs = ReadTimeoutMs;
    settings.extraCaFile = ExtraCaFile;
    return settings;
}

std::unique_ptr<Pop3Client> TMainFormPop3::makeConnection(const TPOP3HostInfo &account) const
{
    auto connection = std::make_unique<Pop3Client>(socketChannelFactory());
    connection->setSettings(connectionSettings(account));
    return connection;
}

bool TMainFormPop3::runWhileHandlingEvents(const std::function<void()> &call, const std::function<void()> &interrupt,
                                           bool userMayStop)
{
    Q_ASSERT(QThread::currentThread() == qApp->thread());
    // A handler that runs while this call waits may make a call of its own: the outer call's state
    // comes back when it returns.
    const bool outerInBlockingCall = std::exchange(m_inBlockingCall, true);
    const bool outerConnectStep = std::exchange(m_connectStep, userMayStop);
    const bool outerEndedByUser = std::exchange(m_waitEndedByUser, false);
    std::function<void()> outerInterrupt = std::exchange(
        m_interruptBlockingCall, interrupt ? interrupt : std::function<void()>([this] { IdPOP3->interrupt(); }));
    if (userMayStop)
        UpdateControls();

    QEventLoop loop;
    QThread *thread = QThread::create(call);
    connect(thread, &QThread::finished, &loop, &QEventLoop::quit);
    thread->start();
    // Only a step that Stop can end takes the user's input: the actions that could start another
    // call on the connection are disabled while it runs (Busy).
    loop.exec(userMayStop ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents);
    thread->wait();
    delete thread;

    const bool endedByUser = m_waitEndedByUser;
    m_inBlockingCall = outerInBlockingCall;
    m_connectStep = outerConnectStep;
    m_waitEndedByUser = outerEndedByUser;
    m_interruptBlockingCall = std::move(outerInterrupt);
    if (m_closeRequested && m_inBlockingCall) {
        // The window was closed while a handler waited inside the outer call: end that one too.
        m_waitEndedByUser = true;
        m_interruptBlockingCall();
    } else if (m_closeRequested) {
        m_closeRequested = false;
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
    }
    if (userMayStop)
        UpdateControls();
    return !endedByUser;
}

void TMainFormPop3::showConnectionError(const QString &text)
{
    StandardMessageDialog(text, TMsgDlgType::mtError, mbOK);
}

void TMainFormPop3::ActConnectExecute()
{
    bool chosen = false;
    {
        TfmHostSetup setup(this);
        chosen = setup.Execute(CurrentAccount);
    }
    showAccountName();
    // The dialog may have changed the accounts' check intervals and passwords.
    if (Watch)
        Watch->accountsChanged();
    if (!chosen)
        return;
    connectToAccount();
}

void TMainFormPop3::showAccountName()
{
    StatusPanel0->setText(CurrentAccount.Name);
    StatusPanel0->setFixedWidth(StatusPanel0->fontMetrics().horizontalAdvance(CurrentAccount.Name + QStringLiteral("00")));
}

void TMainFormPop3::connectToAccount()
{
    CurrentAccount.SessionPassword = CurrentAccount.Password;
    if (CurrentAccount.SessionPassword.isEmpty()) {
        QString password;
        if (!InputPassword(TextPasswordRequired, TextPasswordPrompt, password))
            return;
        CurrentAccount.SessionPassword = password;
    }
    writeUserSettingOrTell(SettingLastAccount, CurrentAccount.Name);
    StartRetrieval(true);
}

void TMainFormPop3::SetBackgroundWatch(BackgroundWatch *watch)
{
    Watch = watch;
    connect(Watch, &BackgroundWatch::allChecked, this, [this](const QString &summary) {
        // A run of the window's own keeps the status line.
        if (!Busy)
            StatusPanel1->setText(summary);
    });
    connect(Watch, &BackgroundWatch::notice, this, [this](const QString &text) {
        if (!Busy)
            StatusPanel1->setText(text);
    });
    connect(&Watch->checker(), &BackgroundChecker::statesChanged, this, &TMainFormPop3::UpdateControls);
    UpdateControls();
}

void TMainFormPop3::OpenAccount(const QString &name)
{
    showNormal();
    raise();
    activateWindow();
    if (Busy || m_inBlockingCall || QApplication::activeModalWidget())
        return;
    if (isConnected() && SameAccountName(CurrentAccount.Name, name))
        return;
    QList<TPOP3HostInfo> accounts;
    TXMLFileDocProp accountFile;
    AccountPasswords(ProgramPasswordStore()).load(accounts, accountFile, AccountFileName());
    const auto found = std::find_if(accounts.cbegin(), accounts.cend(),
                                    [&name](const TPOP3HostInfo &a) { return SameAccountName(a.Name, name); });
    if (found == accounts.cend())
        return;
    if (isConnected())
        ActDisconnectExecute();
    CurrentAccount = *found;
    showAccountName();
    connectToAccount();
}

void TMainFormPop3::QuitProgram()
{
    m_quitRequested = true;
    close();
}

void TMainFormPop3::ActCheckAllExecute()
{
    if (!Watch)
        return;
    StatusPanel1->setText(QStringLiteral("Checking all accounts..."));
    Watch->checkAllNow();
}

void TMainFormPop3::noteSessionAccount()
{
    if (!Watch)
        return;
    const QString account = isConnected() || Busy ? CurrentAccount.Name : QString();
    if (account == m_sessionAccountTold)
        return;
    m_sessionAccountTold = account;
    Watch->checker().setWindowAccount(account);
}

void TMainFormPop3::StartRetrieval(bool Fresh)
{
    SavedIndex = ListView->CurrentRow();
    Ticks = 0;
    // Continue after the main session was lost logs in again.
    const bool relogin = !Fresh && m_connectionLost;
    Busy = true;
    if (Fresh) {
        StatusPanel1->setText(TextConnecting);
        Messages->Clear();
        ListView->SetItemCount(0);
        m_connectionLost = false;
        m_lossToReport = false;
        UpdateControls();
        QCoreApplication::processEvents();

        const bool hadDeletions = m_sessionDeletions > 0 && isConnected();
        m_sessionOpen = false; // the user ends the last session
        Pop3Result<void> quit;
        Pop3Result<void> connected;
        const bool completed = runWhileHandlingEvents(
            [&] {
                WriteLocker lock(Messages->ConnectionLock);
                if (IdPOP3->isConnected())
                    quit = IdPOP3->disconnect();
                IdPOP3->setSettings(connectionSettings(CurrentAccount));
                connected = IdPOP3->connectAndLogin();
            },
            {}, true);
        if (hadDeletions && !quit)
            showConnectionError(TextDeletionsNotDone.arg(QString::number(m_sessionDeletions), quit.error().text()));
        m_sessionDeletions = 0;
        if (!completed || !connected) {
            if (completed)
                showConnectionError(TextConnectionFailed.arg(CurrentAccount.HostName, connected.error().text()));
            Busy = false;
            UpdateControls();
            return;
        }
        m_sessionOpen = true;
    } else if (relogin) {
        UpdateControls();
        bool stoppedByUser = false;
        if (!reconnectAfterLoss(stoppedByUser)) {
            Busy = false;
            UpdateControls();
            return;
        }
    }
    StatusPanel1->setText(TextRetrievingHeaders);
    Pop3Result<qint32> count = 0;
    Pop3Result<std::optional<QList<Pop3UniqueIdLine>>> listing = std::optional<QList<Pop3UniqueIdLine>>();
    const bool counted = runWhileHandlingEvents(
        [&] {
            WriteLocker lock(Messages->ConnectionLock);
            count = IdPOP3->messageCount();
            // The ids are read once per session: its numbers stay valid until it ends.
            if (count && (Fresh || relogin))
                listing = UniqueIdCheck::readListing(*IdPOP3, *count);
        },
        {}, true);
    if (!counted || !count || !listing) {
        if (!counted) {
            m_sessionOpen = false; // the user ended the session: no loss to report
            if (Fresh) {
                // Stopped before anything was listed: back to the state before Connect.
                ActDisconnectExecute();
                return;
            }
            m_connectionLost = true; // Continue logs in again
        } else {
            showConnectionError(!count ? count.error().text() : listing.error().text());
        }
        Busy = false;
        UpdateControls();
        return;
    }
    bool queued = false;
    bool startAfresh = Fresh;
    if (relogin) {
        queued = UniqueIds->resume(*Messages, *listing);
        if (!queued && (UniqueIds->hasUniqueIds() || *count != MessageCount)) {
            // Without ids on both sessions, the old numbers name the same messages only in a mailbox
            // that kept its count.
            const QString why = UniqueIds->hasUniqueIds() && *count > 0
                                    ? TextListReadAfreshIds
                                    : TextListReadAfreshCount.arg(QString::number(MessageCount), QString::number(*count));
            StatusPanel1->setText(why);
            StandardMessageDialog(why, TMsgDlgType::mtInformation, mbOK);
            startAfresh = true;
        }
        RefreshListView();
    }
    MessageCount = count.value();
    if (startAfresh) {
        queued = UniqueIds->prepare(*Messages, CurrentAccount, MessageCount, *listing);
        m_unsafeDeletionAccepted = false;
        ListView->SetItemCount(0);
        RefreshListView();
        showNewCount();
    }
    repaint();
    QCoreApplication::processEvents();

    StartTime = Now();
    TimeLeft->Reset();
    TmrUpdate->start();
    {
        WriteLocker lock(Messages->ListLock);
        Messages->LastError.clear();
    }
    Busy = true;
    // Every message known from the cache: no worker, no further session; the timer ends the run.
    const bool nothingToFetch = queued && Messages->PendingCount() == 0;
    m_workerLoginStopped = false;
    if (!nothingToFetch
        && !Messages->StartWorkers(TRunMode::rmRetrieve, MessageCount, IdPOP3.get(), CurrentAccount,
                                   startAfresh && !queued)) {
        if (std::exchange(m_workerLoginStopped, false)) {
            // The user stopped the first worker's login: a new session ends as if never opened.
            if (Fresh)
                ActDisconnectExecute();
            UpdateControls();
            return;
        }
        QString lastError;
        {
            ReadLocker lock(Messages->ListLock);
            lastError = Messages->LastError;
        }
        const QString text = lastError.isEmpty() ? TextErrorStartingThreads
                                                 : lastError + QLatin1Char('\r') + TextErrorStartingThreads;
        showConnectionError(text);
        ActDisconnectExecute();
    }
    UpdateControls();
}

bool TMainFormPop3::reconnectAfterLoss(bool &stoppedByUser)
{
    StatusPanel1->setText(TextConnecting);
    Pop3Result<void> connected;
    stoppedByUser = !runWhileHandlingEvents(
        [&] {
            WriteLocker lock(Messages->ConnectionLock);
            IdPOP3->setSettings(connectionSettings(CurrentAccount));
            connected = IdPOP3->connectAndLogin();
        },
        {}, true);
    if (stoppedByUser)
        return false;
    if (!connected) {
        showConnectionError(TextConnectionFailed.arg(CurrentAccount.HostName, connected.error().text()));
        return false;
    }
    m_sessionOpen = true;
    m_connectionLost = false;
    return true;
}

void TMainFormPop3::ActStopExecute()
{
    if (m_connectStep) {
        // Opening a session: give it up at once.
        m_waitEndedByUser = true;
        m_interruptBlockingCall();
        UpdateControls();
        return;
    }
    Messages->RequestStop();
    UpdateControls();
}

void TMainFormPop3::ActContinueExecute()
{
    Messages->RequeueFailed(); // what failed in the last run is tried again
    if (Messages->PendingCount() > 0)
        StartRetrieval(false);
    UpdateControls();
}

void TMainFormPop3::ActDisconnectExecute()
{
    Messages->StopAndWait();
    UpdateControls();
    m_sessionOpen = false; // no loss: the user ends the session
    const bool wasOpen = isConnected();
    Pop3Result<void> quit;
    runWhileHandlingEvents([&] {
        WriteLocker lock(Messages->ConnectionLock);
        quit = IdPOP3->disconnect();
    });
    // Only a session ended with QUIT carried its deletions out.
    const bool quitAccepted = wasOpen && quit;
    if (quitAccepted)
        UniqueIds->deletionsCommitted(*Messages);
    Busy = false;
    ListLocked = false;
    clearListAfterDisconnect();
    UpdateControls();
    if (!quitAccepted && m_sessionDeletions > 0) {
        const QString reason = wasOpen ? quit.error().text() : Pop3Error{Pop3ErrorCode::NotConnected, {}}.text();
        showConnectionError(TextDeletionsNotDone.arg(QString::number(m_sessionDeletions), reason));
    }
    m_sessionDeletions = 0;
}

void TMainFormPop3::clearListAfterDisconnect()
{
    m_connectionLost = false;
    m_lossToReport = false;
    UniqueIds->storeCompleted(*Messages);
    if (Messages->Count() > 0 || Messages->PendingCount() > 0) {
        Messages->Clear();
        RefreshListView();
    }
    showNewCount();
}

void TMainFormPop3::IdPOP3Status(const QString &text)
{
    StatusPanel1->setText(text);
}

void TMainFormPop3::IdPOP3Disconnected()
{
    // Handled after the event was queued: a new session may be open by now.
    if (isConnected())
        return;
    UpdateControls();
    UniqueIds->storeCompleted(*Messages);
    if (!std::exchange(m_sessionOpen, false))
        return; // ended by the user, or never opened
    // Lost (a time-out, the server closed it, an interrupt): what was listed and what is pending stay.
    m_connectionLost = true;
    m_lossToReport = true;
    if (!Busy)
        reportConnectionLoss(); // else the end of the run reports it
    UpdateControls();
}

void TMainFormPop3::reportConnectionLoss()
{
    if (!std::exchange(m_lossToReport, false))
        return;
    int pending = 0;
    bool retrieving = true;
    {
        ReadLocker lock(Messages->ListLock);
        pending = Messages->PendingCount();
        retrieving = Messages->LastMode == TRunMode::rmRetrieve;
    }
    StatusPanel1->setText(pending > 0 && retrieving
                              ? TextConnectionLostContinue.arg(CurrentAccount.HostName, QString::number(pending))
                              : TextConnectionLost.arg(CurrentAccount.HostName));
    countDeletionRun();
    if (m_sessionDeletions > 0) {
        const QString text =
            TextDeletionsLostWithConnection.arg(CurrentAccount.HostName, QString::number(m_sessionDeletions));
        m_sessionDeletions = 0;
        showConnectionError(text);
    }
}

void TMainFormPop3::countDeletionRun()
{
    if (m_rowsBeforeDeletionRun < 0)
        return;
    m_sessionDeletions += std::max(0, m_rowsBeforeDeletionRun - Messages->Count());
    m_rowsBeforeDeletionRun = -1;
}

void TMainFormPop3::UpdateControls()
{
    Q_ASSERT(QThread::currentThread() == qApp->thread());
    const bool connected = isConnected();
    int selected = 0;
    for (const QItemSelectionRange &range : ListView->selectionModel()->selection())
        selected += range.height();
    bool stopRequested = false;
    int pending = 0;
    int failed = 0;
    TRunMode lastMode = TRunMode::rmRetrieve;
    {
        // The connection state is read without the connection lock: a worker may hold that lock for a
        // whole message on a slow server, and the window must not wait for it.
        ReadLocker list(Messages->ListLock);
        stopRequested = Messages->IsStopRequested();
        pending = Messages->PendingCount();
        failed = Messages->FailedCount();
        lastMode = Messages->LastMode;
    }
    ActConnect->setEnabled(!connected && !Busy);
    ActDisconnect->setEnabled(connected && !Busy);
    // Opening a session can be stopped in every step; a lost session can be continued.
    ActStop->setEnabled((connected && Busy && !stopRequested) || (m_connectStep && !m_waitEndedByUser));
    const bool canContinue =
        (connected || m_connectionLost) && !Busy && pending + failed > 0 && lastMode == TRunMode::rmRetrieve;
    ActContinue->setEnabled(canContinue);
    ActContinue->setVisible(canContinue);
    ActStop->setVisible(!canContinue);
    ActCheckAll->setVisible(Watch && Watch->isWatching());
    noteSessionAccount();
    ActSelAll->setEnabled(ListView->ItemCount() > 0);
    ActDelete->setEnabled(connected && selected > 0 && !Busy);
    ActViewMsg->setEnabled(connected && selected > 0 && !m_connectStep);
    ListView->setEnabled(!ListLocked);
    if (!m_destroying && ListView->isEnabled() && ListView->isVisible())
        ListView->setFocus();

    if (Busy) {
        setCursor(Qt::BusyCursor);
        ListView->setCursor(Qt::BusyCursor);
    } else if (testAttribute(Qt::WA_SetCursor)) {
        unsetCursor();
        ListView->unsetCursor();
    }
}

void TMainFormPop3::ListViewData(int row, TListItemData &item)
{
    TPOP3Message copy;
    {
        ReadLocker lock(Messages->ListLock);
        const TPOP3Message *message = Messages->Get(row + 1);
        if (!message)
            return;
        copy = *message;
    }
    item.Caption = QString::number(copy.Number);
    item.ImageIndex = copy.ContentType.contains(TPOP3Message::AttachmentContentType, Qt::CaseSensitive) ? AttachImageIndex : -1;
    item.SubItems = {copy.From, MessageSizeText(copy.Size), copy.Subject, MessageDateText(copy.Date), copy.To};
    item.Bold = copy.IsNew;
}

void TMainFormPop3::SortMessages(int Column, bool Ascending)
{
    const int rows = ListView->ItemCount();
    std::vector<bool> selectedRows(rows, false);
    for (const QItemSelectionRange &range : ListView->selectionModel()->selection()) {
        for (int r = range.top(); r <= range.bottom() && r < rows; ++r)
            selectedRows[r] = true;
    }
    {
        WriteLocker lock(Messages->ListLock);
        Messages->SetSelectedFlags(selectedRows);
        Messages->SortByColumn(Column, Ascending);
    }
    RefreshListView();
    if (const int first = ListView->CurrentRow(); first >= 0)
        ListView->scrollTo(ListView->Items()->index(first, 0), QAbstractItemView::EnsureVisible);
}

void TMainFormPop3::RefreshListView()
{
    const int topBefore = ListView->TopRow();
    const std::vector<bool> selectedFlags = Messages->SelectedFlags();
    const int count = int(selectedFlags.size());
    if (ListView->ItemCount() != count)
        ListView->SetItemCount(count);

    QItemSelection selection;
    int selectedCount = 0;
    int onlySelected = -1;
    for (int r = 0; r < count;) {
        if (!selectedFlags[r]) {
            ++r;
            continue;
        }
        int end = r;
        while (end + 1 < count && selectedFlags[end + 1])
            ++end;
        selection.select(ListView->Items()->index(r, 0),
                         ListView->Items()->index(end, ListView->Items()->columnCount() - 1));
        selectedCount += end - r + 1;
        onlySelected = r;
        r = end + 1;
    }
    ListView->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    ListView->InvalidateVisibleRows();
    if (selectedCount == 1 && ListView->FocusedRow() != onlySelected)
        ListView->selectionModel()->setCurrentIndex(ListView->Items()->index(onlySelected, 0),
                                                    QItemSelectionModel::NoUpdate);
    const int topNow = ListView->TopRow();
    if (topBefore >= 1 && topBefore < ListView->ItemCount() && topBefore > topNow)
        ListView->scrollTo(ListView->Items()->index(topBefore, 0), QAbstractItemView::PositionAtTop);
}

void TMainFormPop3::ListViewChange()
{
    UpdateControls();
}

void TMainFormPop3::ListViewDblClick()
{
    UpdateControls();
    if (ActViewMsg->isEnabled())
        ActViewMsg->trigger();
}

void TMainFormPop3::PopupMenuPopup()
{
    UpdateControls();
}

void TMainFormPop3::ActSelAllExecute()
{
    ListView->selectAll();
}

void TMainFormPop3::TmrUpdateTimer()
{
    int count = 0, workers = 0, pending = 0, takenNotStarted = 0, runTotal = 0;
    TRunMode mode = TRunMode::rmRetrieve;
    {
        ReadLocker lock(Messages->ListLock);
        count = Messages->Count();
        workers = Messages->ThreadCount;
        pending = Messages->PendingCount();
        takenNotStarted = Messages->takenNotStarted;
        runTotal = Messages->RunTotal;
        mode = Messages->LastMode;
    }
    Busy = workers > 0;
    if (mode == TRunMode::rmRetrieve)
        UniqueIds->storeCompleted(*Messages);
    if (workers == 0) {
        ListLocked = false;
        TmrUpdate->stop();
        if (mode == TRunMode::rmRetrieve)
            UniqueIds->finishRetrieval(*Messages);
        showNewCount();
        if (mode == TRunMode::rmRetrieve) {
            QString lastError;
            int failed = 0;
            {
                ReadLocker lock(Messages->ListLock);
                lastError = Messages->LastError;
                failed = Messages->FailedCount();
            }
            StatusPanel1->setText(
                RetrievalEndStatusText(count, MessageCount, failed, pending, Messages->TotalSize(), lastError));
        } else {
            StatusPanel1->setText(CompletedStatusText(count, Messages->TotalSize()));
        }
        if (SavedIndex != -1 && ListView->CurrentRow() < 0) {
            // Rows may have gone: take the row now at the same place, or the last one.
            SavedIndex = std::clamp(SavedIndex, -1, count - 1);
            if (SavedIndex >= 0 && SavedIndex < ListView->ItemCount()) {
                ListView->selectionModel()->clearSelection();
                ListView->selectionModel()->select(ListView->Items()->index(SavedIndex, 0),
                                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
            }
        }
        ListView->Resort();
        UpdateControls();
        if (mode == TRunMode::rmDelete) {
            countDeletionRun();
            reportSkippedDeletions();
        }
        reportConnectionLoss();
        return;
    }
    showNewCount();
    UpdateControls();
    if (++Ticks >= 20 && ListView->ItemCount() != count) {
        ListView->Resort();
        Ticks = 0;
    }
    // Numbers a worker took in a batch but has not got to yet are not taken for the figures.
    const int done = runTotal - pending - takenNotStarted;
    if (runTotal <= 0)
        return;
    const float percent = ProgressPercent(done, runTotal);
    const QString left = TimeLeft->GetText(percent);
    const double seconds = (Now() - StartTime) * 86400.0;
    const double rate = MessageRate(done, seconds);
    if (mode == TRunMode::rmRetrieve)
        StatusPanel1->setText(RetrievalStatusText(count, MessageCount, rate, Messages->TotalSize(), left));
    else
        StatusPanel1->setText(DeletionStatusText(done, runTotal, rate, Messages->TotalSize(), left));
}

void TMainFormPop3::ActDeleteExecute(QObject *Sender)
{
    std::vector<int> positions;
    for (const QItemSelectionRange &range : ListView->selectionModel()->selection()) {
        for (int row = range.top(); row <= range.bottom(); ++row)
            positions.push_back(row + 1);
    }
    if (positions.empty())
        return;
    // The preview window can ask while a run goes on, and a queue built then would feed the running
    // workers: as with the Delete action itself, nothing is deleted until the run has ended.
    if (Busy || !isConnected())
        return;
    // Rows listed by workers carry their own sessions' numbers; without ids nothing can check that
    // those name the same messages on the main session.
    if (!Messages->HasMainUniqueIds() && !CurrentAccount.OneSession && !m_unsafeDeletionAccepted) {
        if (StandardMessageDialog(TextUnsafeDeletion, TMsgDlgType::mtWarning, mbYes | mbNo) != mrYes)
            return;
        m_unsafeDeletionAccepted = true;
    }

    int answer = mrCancel;
    if (!DontAskDelete) {
        bool dontAsk = false;
        answer = MessageDialogWithCheck(TextDeleteCaption, TextDeleteConfirmation, TextDontShowAgain, dontAsk,
                                        TMsgDlgType::mtWarning, mbOK | mbCancel, mrOk);
        DontAskDelete = dontAsk;
    } else {
        answer = StandardMessageDialog(TextDeleteShortConfirmation, TMsgDlgType::mtWarning, mbOK | mbCancel);
    }
    if (answer != mrOk)
        return;

    SavedIndex = ListView->CurrentRow();
    // Positions queued from the last row to the first: the worker takes numbers from the end of the
    // queue, so it deletes from the top row down. The selection goes before the list lock is taken,
    // because its change event updates the controls.
    std::sort(positions.begin(), positions.end(), std::greater<>());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    ListView->selectionModel()->clearSelection();
    m_skippedDeletions.clear();
    {
        WriteLocker lock(Messages->ListLock);
        Messages->ClearPending();
        const std::vector<int> notHeld = Messages->QueueByPositions(positions);
        for (auto position = notHeld.rbegin(); position != notHeld.rend(); ++position) {
            const TPOP3Message *message = Messages->Get(*position);
            m_skippedDeletions << TextSkippedRow.arg(message->Subject, message->From);
        }
    }

    m_rowsBeforeDeletionRun = Messages->Count();
    Busy = true;
    ListLocked = true;
    StartTime = Now();
    TimeLeft->Reset();
    UpdateControls();
    TmrUpdate->start();
    (void)Messages->StartWorkers(TRunMode::rmDelete, 0, IdPOP3.get(), CurrentAccount, false);

    if (auto *viewer = qobject_cast<TFmMessageView *>(Sender))
        viewer->close();
}

void TMainFormPop3::ActViewMsgExecute()
{
    const int position = ListView->CurrentRow() + 1;
    MessageHeader message;
    qint32 size = 0;
    QString error;
    if (FetchPreview(position, message, size, &error)) {
        TFmMessageView::ShowPreview(
            message, size, [this](TFmMessageView *viewer) { ActDeleteExecute(viewer); },
            [this](TFmMessageView *viewer) { ShowNextMessage(viewer); },
            [this](TFmMessageView *viewer) { ShowPreviousMessage(viewer); }, position > 1,
            position < ListView->ItemCount(), ActDelete);
    } else if (!error.isEmpty()) {
        MessageDialog(error, TMsgDlgType::mtError, mbOK);
    }
}

bool TMainFormPop3::FetchPreview(int Position, MessageHeader &Message, qint32 &Size, QString *error)
{
    Size = 0;
    qint32 number = 0;
    qint32 listedSize = 0;
    {
        ReadLocker lock(Messages->ListLock);
        const TPOP3Message *message = Messages->Get(Position);
        if (!message)
            return false;
        number = Messages->mainSessionNumber(*message);
        listedSize = message->Size;
    }
    selectRow(Position - 1);
    if (number == 0) {
        if (error)
            *error = TextPreviewGone;
        return false;
    }

    const QByteArray command = "TOP " + QByteArray::number(number) + ' ' + QByteArray::number(PreviewBodyLines);
    Pop3Result<Pop3MessageReply> reply = Pop3Error{Pop3ErrorCode::NotConnected, {}};
    // Waits for a worker that uses the main connection to finish its current message.
    if (!runWhileHandlingEvents([&] {
            WriteLocker lock(Messages->ConnectionLock);
            reply = IdPOP3->sendCommandReadMessage(command);
        }))
        return false; // the window is closing
    if (!reply || !reply->positive) {
        if (error)
            *error = reply ? Pop3Error{Pop3ErrorCode::ServerError, reply->statusText}.text() : reply.error().text();
        return false;
    }
    const bool replyCut = reply->cut;
    QList<QByteArray> lines = std::move(reply).value().lines;
    MarkPreviewTruncation(lines, replyCut);
    Message = MessageHeader::fromLines(lines);
    Size = listedSize;
    return true;
}

void TMainFormPop3::ShowMessageAt(TFmMessageView *Viewer, int Position)
{
    if (Viewer) {
        const qint32 shownNumber = numberAtRow(ListView->CurrentRow());
        MessageHeader message;
        qint32 size = 0;
        QString error;
        if (FetchPreview(Position, message, size, &error)) {
            // FetchPreview selected the row; a sort while it waited moved the selection along.
            Viewer->DisplayMessage(message, size, Position > 1, Position < ListView->ItemCount());
            repaint();
            return;
        }
        if (!error.isEmpty()) {
            // The viewer keeps its message, and the list's selection stays with it.
            selectRow(rowOfNumber(shownNumber));
            MessageDialog(error, TMsgDlgType::mtError, mbOK);
            return;
        }
        Viewer->close();
    }
    selectRow(Position - 1);
    repaint();
}

void TMainFormPop3::ShowNextMessage(TFmMessageView *Viewer)
{
    ShowMessageAt(Viewer, std::min(ListView->CurrentRow() + 2, ListView->ItemCount()));
}

void TMainFormPop3::ShowPreviousMessage(TFmMessageView *Viewer)
{
    ShowMessageAt(Viewer, std::max(ListView->CurrentRow(), 1));
}

void TMainFormPop3::selectRow(int row)
{
    QItemSelectionModel *selection = ListView->selectionModel();
    if (row < 0 || row >= ListView->ItemCount()) {
        selection->clearSelection();
        return;
    }
    const QModelIndex index = ListView->Items()->index(row, 0);
    selection->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    ListView->scrollTo(index);
}

qint32 TMainFormPop3::numberAtRow(int row)
{
    ReadLocker lock(Messages->ListLock);
    const TPOP3Message *message = Messages->Get(row + 1);
    return message ? message->Number : 0;
}

int TMainFormPop3::rowOfNumber(qint32 number)
{
    ReadLocker lock(Messages->ListLock);
    for (int position = 1; const TPOP3Message *message = Messages->Get(position); ++position) {
        if (message->Number == number)
            return position - 1;
    }
    return -1;
}

void TMainFormPop3::showNewCount()
{
    if (!UniqueIds->cacheProblem().isEmpty())
        StatusPanelNew->setText(UniqueIds->cacheProblem());
    else if (UniqueIds->usesCache())
        StatusPanelNew->setText(TextNewMessages.arg(Messages->NewCount()));
    else
        StatusPanelNew->clear();
}

void TMainFormPop3::reportSkippedDeletions()
{
    if (m_skippedDeletions.isEmpty())
        return;
    QStringList shown = m_skippedDeletions.mid(0, SkippedRowsShown);
    if (m_skippedDeletions.size() > SkippedRowsShown)
        shown << TextMoreSkippedRows.arg(m_skippedDeletions.size() - SkippedRowsShown);
    const QString text = TextDeletionsSkipped.arg(QString::number(m_skippedDeletions.size()), shown.join(QLatin1Char('\r')));
    m_skippedDeletions.clear();
    StandardMessageDialog(text, TMsgDlgType::mtWarning, mbOK);
}
