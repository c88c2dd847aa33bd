/*
 * Main window of the mail checker. It holds a tool bar, status panels, a quick filter box above a
 * virtual list of the messages in Messages, and a popup menu for the list. Rows are filled on
 * demand by ListViewData under the list's read lock. m_shownRows maps shown rows to message
 * indexes while a filter is active. Selections survive a filter change because they are written
 * back to the list as flags by message index before the view is refreshed. Rules are loaded at
 * construction and become a shared RuleEngine that the list and the background watch receive, and
 * every edit is saved and then applied again. UpdateControls derives each action's state from the
 * connection, Busy and the list's counters.
 */
#include "windows/main.h"

#include "accounts/accountfile.h"
#include "base/isolatedtext.h"
#include "base/programfile.h"
#include "base/texts.h"
#include "base/userregistry.h"
#include "base/utilities.h"
#include "desktop/fminfo.h"
#include "desktop/fmwait.h"
#include "desktop/imagelist.h"
#include "desktop/lvsort.h"
#include "desktop/menuitem.h"
#include "desktop/positionsaver.h"
#include "desktop/resourcebitmaps.h"
#include "desktop/shell.h"
#include "mailcheck/pop3messagelist.h"
#include "mailcheck/progresstext.h"
#include "mailcheck/uniqueidcheck.h"
#include "rules/ruleengine.h"
#include "rules/rulefile.h"
#include "setup/installation.h"
#include "watch/deletionlog.h"
#include "windows/backgroundwatch.h"
#include "windows/rulesdialog.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QEvent>
#include <QItemSelection>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QShortcut>
#include <QShowEvent>
#include <QStatusBar>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>
#include <vector>

namespace {
// Widths are stored as numbers joined by ';' in column order, for example
// "50;120;70;150;100;120;100".
const QString SettingColumnWidths = QStringLiteral("ColWidthsV2");
const QString TextStatusIdle = QStringLiteral("Status: Idle");
const QString TextAccount = QStringLiteral("Account");
const QString TextNewMessages = QStringLiteral("New: %1");
const QString TextQuickFilterPlaceholder = QStringLiteral("Filter by From, Subject or To");
const QString TextShowingRows = QStringLiteral("Showing %1 of %2");
const QString TextRuleProblems = QStringLiteral("Rules: %1");
const QString TextNoneMarked = QStringLiteral("No message is marked for deletion.");
const QString TextMarkedSelected = QStringLiteral("%1 message(s) marked for deletion selected.");

// A column's header caption and its default width in pixels.
struct ColumnDef
{
    const char *caption;
    int width;
};
// Stored widths are read in this order: a column added later goes at the end, so that older
// settings keep their widths.
constexpr ColumnDef columns[] = {{"Idx", 50},  {"From", 120}, {"Size", 70}, {"Subject", 150},
                                 {"Date", 100}, {"To", 120},   {"Rule", 100}};
// These are positions in columns (Date is 4, Rule is 6). They must move with the table if columns
// are reordered.
constexpr int dateColumn = 4;
constexpr int ruleColumn = 6;

// A null message, as for a row the filter does not map, counts as unmarked. Both Delete and
// Blocked count as marked for deletion.
bool markedForDeletion(const TPOP3Message *message)
{
    return message
           && (message->Mark == RuleVerdict::Kind::Delete || message->Mark == RuleVerdict::Kind::Blocked);
}

// A marked row's colours: the palette's own, tinted, so that they read in light and dark palettes
// alike. Deletion is red: Blocked also in its text, to tell it from a filter's Delete.
void markColours(RuleVerdict::Kind mark, const QPalette &palette, QColor &background, QColor &foreground)
{
    QColor tint;
    switch (mark) {
    case RuleVerdict::Kind::Friend:
        tint = QColor(0x2e, 0xa0, 0x43);
        break;
    case RuleVerdict::Kind::Junk:
        tint = QColor(0xe0, 0xa0, 0x00);
        break;
    case RuleVerdict::Kind::Delete:
    case RuleVerdict::Kind::Blocked:
        tint = QColor(0xd0, 0x30, 0x30);
        break;
    case RuleVerdict::Kind::None:
        return;
    }
    // Each channel moves from the base colour toward the tint by amount. For Delete on a white
    // base the red stays near 0.96 while green goes to 1 - 0.81 * 0.22 ≈ 0.82, which gives a light
    // pink. A base with lightness below 128 counts as dark and gets the stronger 0.35. The
    // foreground is written only for Blocked, and None leaves both colours as the caller set them.
    const QColor base = palette.color(QPalette::Base);
    const bool dark = base.lightness() < 128;
    const double amount = dark ? 0.35 : 0.22;
    background = QColor::fromRgbF(base.redF() + (tint.redF() - base.redF()) * amount,
                                  base.greenF() + (tint.greenF() - base.greenF()) * amount,
                                  base.blueF() + (tint.blueF() - base.blueF()) * amount);
    if (mark == RuleVerdict::Kind::Blocked)
        foreground = dark ? QColor(0xff, 0xb4, 0xa8) : QColor(0x9a, 0x00, 0x00);
}

// The tool bar's image of Select Marked: list rows, the marked ones red.
QPixmap selectMarkedImage(QSize size)
{
    QPixmap image(size);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    // Four equal stripes with a 1 px gap. At 20 px each row is 5 px and each stripe 3 px tall, and
    // rows 1 and 2 are red.
    const int rowHeight = size.height() / 4;
    for (int row = 0; row < 4; ++row) {
        const bool marked = row == 1 || row == 2;
        painter.fillRect(QRect(1, row * rowHeight + 1, size.width() - 2, rowHeight - 2),
                         marked ? QColor(0xd0, 0x30, 0x30) : QColor(0x90, 0x90, 0x90));
    }
    return image;
}

// The tool bar's image of Rules: a funnel.
QPixmap rulesImage(QSize size)
{
    QPixmap image(size);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal w = size.width();
    const qreal h = size.height();
    // At 20 x 20 the points are (1,2), (19,2), (12,11), (12,18), (8,15), (8,11). That gives a wide
    // top edge, narrowing to the middle fifth at 55% of the height, then a spout whose left side
    // ends 3 px higher.
    const QPointF funnel[] = {{1, 2}, {w - 1, 2}, {w * 0.6, h * 0.55}, {w * 0.6, h - 2}, {w * 0.4, h - 5}, {w * 0.4, h * 0.55}};
    painter.setPen(QPen(QColor(0x30, 0x50, 0x90), 1));
    painter.setBrush(QColor(0x60, 0x90, 0xd0));
    painter.drawPolygon(funnel, int(std::size(funnel)));
    return image;
}

// The tool bar's images by index: Connect 0, Disconnect 1, Info 2, Stop 3, Continue 6, Help 7,
// Delete 9; the others are unused and left blank.
void loadToolBarImages(TImageList *images)
{
    // Every entry adds exactly one image, so an image's index always equals its position here. A
    // null name or an image that fails to load adds a transparent image of the list's size, which
    // keeps the later indexes in place.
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

// The order matters. The image lists come before the actions and the tool bar that use them. The
// actions come before the tool bar and the popup. createListView must precede createQuickFilter,
// which moves the list into its layout. The rules are applied last because ApplyRules and
// UpdateControls touch the list, the status bar and the actions.
TMainFormPop3::TMainFormPop3(QWidget *parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("MainFormPop3"));
    setWindowTitle(QApplication::applicationName() + QLatin1Char(' ') + VersionText(false));
    resize(719, 448);

    TmrUpdate = new QTimer(this);
    TmrUpdate->setObjectName(QStringLiteral("TmrUpdate"));
    // The timer gets its interval and slot here but is not started.
    TmrUpdate->setInterval(250);
    connect(TmrUpdate, &QTimer::timeout, this, &TMainFormPop3::TmrUpdateTimer);

    RestoreMainFormPosition(this);

    ImageList = new TImageList(QSize(20, 20));
    loadToolBarImages(ImageList);
    ActionImages = new TImageList(QSize(16, 16));
    createActions();
    createToolBar();
    createStatusBar();
    createListView();
    createQuickFilter();
    m_rulesFileName = rulesFileNameFor(AccountFileName());
    const RulesFileLoad rulesLoad = loadRulesFile(m_rulesFileName);
    // A load problem is only kept here. showEvent tells it once the window is on screen.
    m_rulesLoadProblem = rulesLoad.message;
    ApplyRules(rulesLoad.rules);
    UpdateControls();
}

TMainFormPop3::~TMainFormPop3()
{
    // m_destroying keeps UpdateControls from moving the focus while the window is torn down. The
    // steps follow in order: completed unique ids are stored from Messages before their cache
    // closes, the sorting thread stops before Messages is freed, and the uninstallation runs last,
    // after the cache is closed.
    m_destroying = true;
    saveColumnWidths();
    SaveMainFormPosition(this);
    m_session.endSessionAtExit();
    m_state.UniqueIds->storeCompleted(*Messages);
    m_state.UniqueIds.reset(); // closes the cache before an uninstallation deletes its folder
    m_sorting.StopAndWait(); // its thread reads the list
    Messages.reset();
    delete ImageList;
    delete ActionImages;
    if (UninstallRequested)
        UninstallProgram();
}

void TMainFormPop3::createActions()
{
    // Each action is added to the window itself, so its shortcut works wherever the focus is in
    // the window. The hint goes only to the tool tip.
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
    make(ActSelMarked, "ActSelMarked", QStringLiteral("Select &Marked"), edit, QKeySequence(Qt::CTRL | Qt::Key_M),
         QStringLiteral("Select the messages the rules mark for deletion"));
    make(ActViewMsg, "ActViewMsg", QStringLiteral("&Preview Message"), edit, QKeySequence(Qt::Key_Return));
    make(ActConnect, "ActConnect", QStringLiteral("Connect..."), mailbox);
    make(ActDisconnect, "ActDisconnect", QStringLiteral("Disconnect"), mailbox);
    make(ActStop, "ActStop", QStringLiteral("Stop"), mailbox);
    make(ActContinue, "ActContinue", QStringLiteral("Continue"), mailbox, {}, QStringLiteral("Continue"));
    make(ActCheckAll, "ActCheckAll", QStringLiteral("Check All"), mailbox, {},
         QStringLiteral("Check every account in the background"));
    make(ActHelpAbout, "ActHelpAbout", QStringLiteral("&Info..."), mailbox);
    make(ActHelpContents, "ActHelpContents", QStringLiteral("&Help"), mailbox, QKeySequence(Qt::Key_F1));
    make(ActQuickFilter, "ActQuickFilter", QStringLiteral("&Filter"), edit, QKeySequence(Qt::CTRL | Qt::Key_F));
    make(ActRules, "ActRules", QStringLiteral("&Rules..."), edit, {},
         QStringLiteral("Friends, blocked senders and the filters that mark messages"));
    make(ActDeletionLog, "ActDeletionLog", QStringLiteral("Deletion &Log..."), mailbox, {},
         QStringLiteral("What background checks deleted by the rules"));
    // Enter also comes from the keypad.
    ActViewMsg->setShortcuts({QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)});

    // AddResourceBitmap returns the new image's index in ActionImages, and Icon turns that index
    // into the action's menu icon.
    ActDelete->setIcon(ActionImages->Icon(AddResourceBitmap(ActionImages, QStringLiteral("resbmpstdDelete"))));

    // The action itself is passed to ActDeleteExecute, unlike the other actions, which call their
    // slots with no argument.
    connect(ActDelete, &QAction::triggered, this, [this] { ActDeleteExecute(ActDelete); });
    connect(ActSelAll, &QAction::triggered, this, &TMainFormPop3::ActSelAllExecute);
    connect(ActSelMarked, &QAction::triggered, this, &TMainFormPop3::ActSelMarkedExecute);
    connect(ActRules, &QAction::triggered, this, &TMainFormPop3::ActRulesExecute);
    connect(ActDeletionLog, &QAction::triggered, this, &TMainFormPop3::ActDeletionLogExecute);
    connect(ActViewMsg, &QAction::triggered, this, &TMainFormPop3::ActViewMsgExecute);
    connect(ActConnect, &QAction::triggered, this, &TMainFormPop3::ActConnectExecute);
    connect(ActStop, &QAction::triggered, this, &TMainFormPop3::ActStopExecute);
    connect(ActContinue, &QAction::triggered, this, &TMainFormPop3::ActContinueExecute);
    connect(ActDisconnect, &QAction::triggered, this, &TMainFormPop3::ActDisconnectExecute);
    connect(ActCheckAll, &QAction::triggered, this, &TMainFormPop3::ActCheckAllExecute);
    ActCheckAll->setIcon(ApplicationIcon());
    // Check All stays hidden until UpdateControls finds the background watch watching.
    ActCheckAll->setVisible(false);
    connect(ActHelpAbout, &QAction::triggered, this, [] { ShowProgramInformation(); });
    connect(ActHelpContents, &QAction::triggered, this,
            [this] { OpenDocument(this, ShippedFilePath(QStringLiteral("readme.txt")), QString()); });

    PopupMenu = new QMenu(this);
    PopupMenu->setObjectName(QStringLiteral("PopupMenu"));
    PopupMenu->setDefaultAction(AddActionMenuItem(PopupMenu, QStringLiteral("MitViewMsg"), ActViewMsg));
    PopupMenu->addSeparator()->setObjectName(QStringLiteral("N1"));
    AddActionMenuItem(PopupMenu, QStringLiteral("MitDelete"), ActDelete);
    AddActionMenuItem(PopupMenu, QStringLiteral("MitSelAll"), ActSelAll);
    AddActionMenuItem(PopupMenu, QStringLiteral("MitSelMarked"), ActSelMarked);
    PopupMenu->addSeparator()->setObjectName(QStringLiteral("N2"));
    // Each sender item calls ruleSender with its own rule. The three items are kept so that
    // PopupMenuPopup can enable them for the focused row's sender.
    auto senderItem = [this](const char *name, const QString &caption, SenderRule rule) {
        QAction *item = PopupMenu->addAction(caption);
        item->setObjectName(QLatin1String(name));
        connect(item, &QAction::triggered, this, [this, rule] { ruleSender(rule); });
        return item;
    };
    m_addFriend = senderItem("MitAddFriend", QStringLiteral("Add sender to &friends"), SenderRule::Friend);
    m_blockSender = senderItem("MitBlockSender", QStringLiteral("&Block sender"), SenderRule::Block);
    m_blockDomain = senderItem("MitBlockDomain", QStringLiteral("Block sender's &domain"), SenderRule::BlockDomain);
    PopupMenu->addSeparator()->setObjectName(QStringLiteral("N3"));
    AddActionMenuItem(PopupMenu, QStringLiteral("MitRules"), ActRules);
    AddActionMenuItem(PopupMenu, QStringLiteral("MitDeletionLog"), ActDeletionLog);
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
        // An index of -1 leaves the action's icon alone. Check All keeps the application icon, and
        // Select Marked and Rules get drawn images right after.
        if (image >= 0)
            action->setIcon(ImageList->Icon(image));
        // A tool button would otherwise drop "..." and the accelerator from the caption.
        action->setIconText(action->text());
        ToolBar->addAction(action);
        // The tool bar creates a button for the action. It is fetched here so that it can be named
        // and sized like the others.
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
    // When the action changes, for instance on enabling, its default-action link can set the
    // button's icon back to the action's 16 x 16 image. This puts the tool bar's own image back
    // each time.
    connect(ActDelete, &QAction::changed, deleteButton, [deleteButton, deleteImage] {
        if (!deleteImage.isNull())
            deleteButton->setIcon(deleteImage);
    });
    if (!deleteImage.isNull())
        deleteButton->setIcon(deleteImage);
    ToolBar->addWidget(deleteButton);
    button(ActSelMarked, "BtnSelMarked", -1);
    ActSelMarked->setIcon(QIcon(selectMarkedImage(ImageList->ImageSize())));
    button(ActRules, "BtnRules", -1);
    ActRules->setIcon(QIcon(rulesImage(ImageList->ImageSize())));
    ToolBar->addSeparator();
    button(ActHelpAbout, "BtnInfo", 2);
    button(ActHelpContents, "BtnHelpContents", 7);
}

void TMainFormPop3::createStatusBar()
{
    QStatusBar *bar = statusBar();
    bar->setObjectName(QStringLiteral("StatusBar"));
    // Plain text keeps account names and status texts from being read as markup.
    StatusPanel0 = new QLabel(TextAccount, bar);
    StatusPanel0->setObjectName(QStringLiteral("StatusPanel0"));
    StatusPanel0->setTextFormat(Qt::PlainText);
    // 150 px holds until showAccountName sizes the panel to the account's name.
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
    // The quick filter's count has a panel of its own: the status text is rewritten all through a run
    // and keeps its summary after it.
    StatusPanelFilter = new QLabel(bar);
    StatusPanelFilter->setObjectName(QStringLiteral("StatusPanelFilter"));
    StatusPanelFilter->setTextFormat(Qt::PlainText);
    bar->addPermanentWidget(StatusPanelFilter);
    StatusPanelFilter->hide();
}

void TMainFormPop3::createListView()
{
    ListView = new TListViewSort(this);
    ListView->setObjectName(QStringLiteral("ListView"));
    ListView->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ListView, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &pos) { PopupMenu->popup(ListView->viewport()->mapToGlobal(pos)); });
    setCentralWidget(ListView);
    // The list is virtual: rows are filled through ListViewData only when shown, and sorting is
    // handed to m_sorting through SortMessages.
    ListView->Items()->setDataHandler([this](int row, TListItemData &item) { ListViewData(row, item); });
    ListView->SetSortHandler([this](int column, bool ascending) { SortMessages(column, ascending); });
    // Both a selection change and a move of the current row recompute the controls, because Delete
    // and Preview depend on the selection.
    connect(ListView->selectionModel(), &QItemSelectionModel::selectionChanged, this, &TMainFormPop3::ListViewChange);
    connect(ListView->selectionModel(), &QItemSelectionModel::currentChanged, this, &TMainFormPop3::ListViewChange);
    connect(ListView, &QAbstractItemView::doubleClicked, this, &TMainFormPop3::ListViewDblClick);

    // Defaults are set first. restoreColumnWidths then overwrites as many columns as the stored
    // setting names.
    for (const ColumnDef &c : columns)
        ListView->Items()->addColumn(QLatin1String(c.caption));
    int column = 0;
    for (const ColumnDef &c : columns)
        ListView->setColumnWidth(column++, c.width);
    int entriesRead = 0;
    restoreColumnWidths(entriesRead);
    // The first sort, by date with the newest first, widens its column only when no widths were
    // stored, so that stored widths are kept. Later sorts widen it again.
    ListView->WidenSortedColumn = entriesRead == 0;
    ListView->SortBy(dateColumn, false);
    ListView->WidenSortedColumn = true;
    AttachImageIndex = AddResourceBitmap(ListView->SmallImages(), QStringLiteral("bmpMailAttach"));
}

void TMainFormPop3::createQuickFilter()
{
    QuickFilter = new QLineEdit(this);
    QuickFilter->setObjectName(QStringLiteral("QuickFilter"));
    QuickFilter->setPlaceholderText(TextQuickFilterPlaceholder);
    QuickFilter->setClearButtonEnabled(true);
    connect(QuickFilter, &QLineEdit::textChanged, this, &TMainFormPop3::SetQuickFilter);
    // Esc clears the filter; in an empty box it goes back to the list.
    new QShortcut(QKeySequence(Qt::Key_Escape), QuickFilter, this, [this] {
        if (QuickFilter->text().isEmpty())
            ListView->setFocus(Qt::ShortcutFocusReason);
        else
            SetQuickFilter({});
    }, Qt::WidgetShortcut);
    new QShortcut(QKeySequence(Qt::Key_Escape), ListView, this, [this] { SetQuickFilter({}); }, Qt::WidgetShortcut);
    connect(ActQuickFilter, &QAction::triggered, this, [this] {
        QuickFilter->setFocus(Qt::ShortcutFocusReason);
        QuickFilter->selectAll();
    });

    // This replaces the central widget set in createListView with a container holding the box
    // above the list. Adding ListView to the layout reparents it into the container.
    auto *listArea = new QWidget(this);
    listArea->setObjectName(QStringLiteral("ListArea"));
    auto *layout = new QVBoxLayout(listArea);
    layout->setContentsMargins(0, 2, 0, 0);
    layout->setSpacing(2);
    layout->addWidget(QuickFilter);
    layout->addWidget(ListView);
    setCentralWidget(listArea);
}

void TMainFormPop3::restoreColumnWidths(int &entriesRead)
{
    // Entries beyond the column count are ignored, and columns beyond the entries keep their
    // defaults. A non-number or a width below 1 becomes 40, so "80;x;0" gives 80, 40 and 40.
    // entriesRead counts every entry, valid or not, so any stored text stops the first sort from
    // widening its column.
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

// A failed write is shown only when it comes with an error text. A failure with an empty error
// stays silent.
void writeUserSettingOrTell(const QString &name, const QString &value)
{
    QString error;
    if (!WriteUserSetting(QApplication::applicationName(), name, value, &error) && !error.isEmpty())
        StandardMessageDialog(error, TMsgDlgType::mtError, mbOK);
}

void TMainFormPop3::saveColumnWidths()
{
    QStringList widths;
    for (int i = 0; i < ListView->Items()->columnCount(); ++i)
        widths << QString::number(ListView->columnWidth(i));
    writeUserSettingOrTell(SettingColumnWidths, widths.join(QLatin1Char(';')));
}

bool TMainFormPop3::event(QEvent *e)
{
    // The base class handles the event first, so FormActivate runs after Qt has processed the
    // activation.
    const bool result = QMainWindow::event(e);
    if (e->type() == QEvent::WindowActivate)
        FormActivate();
    return result;
}

void TMainFormPop3::FormActivate()
{
    // The controls are refreshed on every activation. The rest runs once: "ui" asks whether to
    // uninstall, and "setup" runs the setup steps and then starts Connect.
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

void TMainFormPop3::StartedAgain(const QStringList &arguments)
{
    // A second start always brings the window forward. The uninstallation is offered only for
    // "ui", only when none is already requested and only when no modal dialog is open.
    showNormal();
    raise();
    activateWindow();
    if (UninstallRequested || !HasSwitch(arguments, QStringLiteral("ui")) || QApplication::activeModalWidget())
        return;
    if (ConfirmUninstall()) {
        // The uninstallation runs while the window is destroyed; the tray must not keep it.
        UninstallRequested = true;
        // QuitProgram is used instead of close because closing may only hide the window to the
        // tray.
        QuitProgram();
    }
}

void TMainFormPop3::closeEvent(QCloseEvent *e)
{
    if (m_watchLink.hidesOnClose()) {
        // Checks go on in the background; the tray's Quit ends the program.
        e->ignore();
        m_watchLink.hideToTray();
        return;
    }
    if (m_session.closeAfterBlockingCall()) {
        // Close once the blocked call has returned; it was broken so that this happens at once.
        e->ignore();
        return;
    }
    QMainWindow::closeEvent(e);
    // closed is emitted only when the base class accepted the close.
    if (e->isAccepted())
        emit closed();
}

void TMainFormPop3::showAccountName()
{
    StatusPanel0->setText(CurrentAccount.Name);
    // The width is the name's text width plus two digit widths as a margin.
    StatusPanel0->setFixedWidth(StatusPanel0->fontMetrics().horizontalAdvance(CurrentAccount.Name + QStringLiteral("00")));
}

void TMainFormPop3::UpdateControls()
{
    // Only the GUI thread may call this.
    Q_ASSERT(QThread::currentThread() == qApp->thread());
    const bool connected = m_state.isConnected();
    int selected = 0;
    // Selected rows are summed over the ranges, without walking each row.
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
    // Connect and Disconnect never run while Busy.
    ActConnect->setEnabled(!connected && !Busy);
    ActDisconnect->setEnabled(connected && !Busy);
    // Opening a session can be stopped in every step; a lost session can be continued.
    ActStop->setEnabled((connected && Busy && !stopRequested) || m_session.blockingCallStoppable());
    // Continue needs a retrieve run that left pending or failed messages, a connection or a lost
    // one, and no run in progress. With 3 pending, a lost connection and not Busy, Continue is
    // shown and Stop is hidden. Exactly one of the two is visible at a time.
    const bool canContinue =
        (connected || m_state.connectionLost) && !Busy && pending + failed > 0 && lastMode == TRunMode::rmRetrieve;
    ActContinue->setEnabled(canContinue);
    ActContinue->setVisible(canContinue);
    ActStop->setVisible(!canContinue);
    ActCheckAll->setVisible(m_watchLink.isWatching());
    m_watchLink.noteSessionAccount();
    ActSelAll->setEnabled(ListView->ItemCount() > 0);
    // Select Marked is disabled while Busy, but Select All is not.
    ActSelMarked->setEnabled(ListView->ItemCount() > 0 && !Busy);
    ActDelete->setEnabled(connected && selected > 0 && !Busy);
    // Preview needs a connection and a selection, and it is allowed while Busy except during the
    // connect step.
    ActViewMsg->setEnabled(connected && selected > 0 && !m_session.inConnectStep());
    ListView->setEnabled(!ListLocked);
    QuickFilter->setEnabled(!ListLocked);
    // Typing in the filter box goes on while the list changes under it.
    if (!m_destroying && ListView->isEnabled() && ListView->isVisible() && !QuickFilter->hasFocus())
        ListView->setFocus();

    // A cursor is unset only if one was set, which the WA_SetCursor attribute tells.
    if (Busy) {
        setCursor(Qt::BusyCursor);
        ListView->setCursor(Qt::BusyCursor);
    } else if (testAttribute(Qt::WA_SetCursor)) {
        unsetCursor();
        ListView->unsetCursor();
    }
}

// The row becomes a message index through the filter, and Get takes a 1-based position. The result
// is null for a row the filter does not map. Callers hold the list lock, as every caller here
// does.
TPOP3Message *TMainFormPop3::messageAtRow(int row)
{
    const int index = MessageIndexOfRow(row);
    return index < 0 ? nullptr : Messages->Get(index + 1);
}

void TMainFormPop3::ListViewData(int row, TListItemData &item)
{
    // The message is copied under the read lock and formatted after it is released, so workers
    // wait only for the copy. When no message is found, item is left as it came.
    TPOP3Message copy;
    QString ruleName;
    {
        ReadLocker lock(Messages->ListLock);
        const TPOP3Message *message = messageAtRow(row);
        if (!message)
            return;
        copy = *message;
        ruleName = Messages->RuleNameOf(*message);
    }
    item.Caption = QString::number(copy.Number);
    // A row gets the attachment image when its content type contains the attachment type, matched
    // case-sensitively.
    item.ImageIndex =
        copy.ContentType.contains(TPOP3Message::AttachmentContentType, Qt::CaseSensitive) ? AttachImageIndex : -1;
    // The server's texts are shown as isolated fields: no direction control in one reorders another.
    item.SubItems = {IsolatedText(copy.From, FieldKind::Address), MessageSizeText(copy.Size),
                     IsolatedText(copy.Subject), MessageDateText(copy.Date), IsolatedText(copy.To, FieldKind::Address),
                     ruleName};
    item.Bold = copy.IsNew;
    markColours(copy.Mark, ListView->palette(), item.Background, item.Foreground);
}

void TMainFormPop3::SortMessages(int Column, bool Ascending)
{
    m_sorting.Sort(Column, Ascending);
}

// The selection flags, indexed by message, and the filter's rows are both updated under one read
// lock. With a filter they are mapped to shown rows: with shown indexes {2, 5, 9} and message 5
// selected, row 1 is selected. The item count is set only when it changes.
void TMainFormPop3::RefreshListView()
{
    const int topBefore = ListView->TopRow();
    std::vector<bool> selectedFlags; // by row
    {
        ReadLocker lock(Messages->ListLock);
        selectedFlags = Messages->SelectedFlags();
        m_shownRows.update(*Messages);
    }
    if (m_shownRows.isActive()) {
        const std::vector<int> &shown = m_shownRows.indexes();
        std::vector<bool> shownSelected(shown.size());
        for (std::size_t row = 0; row < shown.size(); ++row)
            shownSelected[row] = selectedFlags[shown[row]];
        selectedFlags = std::move(shownSelected);
    }
    const int count = int(selectedFlags.size());
    if (ListView->ItemCount() != count)
        ListView->SetItemCount(count);

    QItemSelection selection;
    int selectedCount = 0;
    int onlySelected = -1;
    // Each run of consecutive selected rows becomes one range. Flags 0,1,1,0,1 give rows 1-2 and
    // row 4, with selectedCount 3. onlySelected is the start of the last run, so when exactly one
    // row is selected it is that row.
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
    // Rule problems are told only when no run is busy, so the run's own status text is not
    // overwritten mid-run.
    if (!Busy && m_rules)
        tellRuleProblems(false); // what marking the rows of a run could not do
    const int topNow = ListView->TopRow();
    // If resetting the selection scrolled the list up, the previous top row is brought back to the
    // top. Row 0 and rows past the end are left alone.
    if (topBefore >= 1 && topBefore < ListView->ItemCount() && topBefore > topNow)
        ListView->scrollTo(ListView->Items()->index(topBefore, 0), QAbstractItemView::PositionAtTop);
    showFilterCount();
}

// The result is indexed by message, not by row, and sized for every message the filter looks at.
// Selection ranges past the item count are ignored.
std::vector<bool> TMainFormPop3::selectedMessageFlags() const
{
    const int rows = ListView->ItemCount();
    std::vector<bool> selected(m_shownRows.isActive() ? m_shownRows.listedCount() : rows, false);
    for (const QItemSelectionRange &range : ListView->selectionModel()->selection()) {
        for (int r = range.top(); r <= range.bottom() && r < rows; ++r) {
            if (const int index = MessageIndexOfRow(r); index >= 0 && index < int(selected.size()))
                selected[index] = true;
        }
    }
    return selected;
}

void TMainFormPop3::SetQuickFilter(const QString &text)
{
    // Blocking the signals keeps setText from calling this method again through textChanged.
    if (QuickFilter->text() != text) {
        const QSignalBlocker quiet(QuickFilter);
        QuickFilter->setText(text);
    }
    // An unchanged text does nothing, which also ends the call that textChanged makes after
    // Escape.
    if (text == m_shownRows.text())
        return;
    // The selection is saved by message index, then the new filter is set under the write lock.
    // RefreshListView then selects the same messages wherever the new filter shows them.
    const std::vector<bool> selected = selectedMessageFlags();
    {
        WriteLocker lock(Messages->ListLock);
        Messages->SetSelectedFlags(selected);
        m_shownRows.setText(text, *Messages);
    }
    RefreshListView();
}

QString TMainFormPop3::QuickFilterText() const
{
    return m_shownRows.text();
}

// Without a filter rows and message indexes are the same. With one, a row outside the shown list
// gives -1.
int TMainFormPop3::MessageIndexOfRow(int row) const
{
    if (!m_shownRows.isActive())
        return row;
    const std::vector<int> &shown = m_shownRows.indexes();
    return row >= 0 && row < int(shown.size()) ? shown[row] : -1;
}

int TMainFormPop3::RowOfMessageIndex(int index) const
{
    return m_shownRows.isActive() ? m_shownRows.rowOf(index) : index;
}

// Rows that pass the filter, or every message when no filter is active.
int TMainFormPop3::ShownRowCount() const
{
    return m_shownRows.isActive() ? int(m_shownRows.indexes().size()) : Messages->Count();
}

// The messages the filter looks at, or the view's item count without a filter.
int TMainFormPop3::ListedRowCount() const
{
    return m_shownRows.isActive() ? m_shownRows.listedCount() : ListView->ItemCount();
}

// This does nothing without a filter. With one, the selection is saved by message index before the
// shown rows are rebuilt.
void TMainFormPop3::RefreshFilteredRows()
{
    if (!m_shownRows.isActive())
        return;
    const std::vector<bool> selected = selectedMessageFlags();
    {
        WriteLocker lock(Messages->ListLock);
        Messages->SetSelectedFlags(selected);
    }
    RefreshListView();
}

void TMainFormPop3::showFilterCount()
{
    // The panel shows, for example, "Showing 3 of 120", and it is hidden without a filter.
    StatusPanelFilter->setVisible(m_shownRows.isActive());
    if (m_shownRows.isActive())
        StatusPanelFilter->setText(TextShowingRows.arg(QLocale().toString(qint64(m_shownRows.indexes().size())),
                                                       QLocale().toString(m_shownRows.listedCount())));
}

void TMainFormPop3::ListViewChange()
{
    UpdateControls();
}

void TMainFormPop3::ListViewDblClick()
{
    // The controls are refreshed first, so a double-click previews only when Preview is enabled
    // for the new selection.
    UpdateControls();
    if (ActViewMsg->isEnabled())
        ActViewMsg->trigger();
}

void TMainFormPop3::PopupMenuPopup()
{
    UpdateControls();
    const QString address = focusedSenderAddress();
    m_addFriend->setEnabled(!address.isEmpty());
    m_blockSender->setEnabled(!address.isEmpty());
    m_blockDomain->setEnabled(address.indexOf(QLatin1Char('@')) >= 0 && !address.endsWith(QLatin1Char('@')));
}

void TMainFormPop3::ActSelAllExecute()
{
    ListView->selectAll();
}

void TMainFormPop3::ActSelMarkedExecute()
{
    // One range for each run of marked rows, as in selectAll: selecting row by row walks the view's
    // rows for each.
    const int rows = ListView->ItemCount();
    const int lastColumn = ListView->Items()->columnCount() - 1;
    QItemSelection selection;
    int first = -1;
    int count = 0;
    {
        ReadLocker lock(Messages->ListLock);
        for (int r = 0; r < rows;) {
            if (!markedForDeletion(messageAtRow(r))) {
                ++r;
                continue;
            }
            int end = r;
            while (end + 1 < rows && markedForDeletion(messageAtRow(end + 1)))
                ++end;
            selection.append(QItemSelectionRange(ListView->Items()->index(r, 0),
                                                 ListView->Items()->index(end, lastColumn)));
            if (first < 0)
                first = r;
            count += end - r + 1;
            r = end + 1;
        }
    }
    // When nothing is marked, the selection is left as it was and only the status text changes.
    if (first < 0) {
        StatusPanel1->setText(TextNoneMarked);
        return;
    }
    const QModelIndex firstIndex = ListView->Items()->index(first, 0);
    ListView->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    // The first marked row becomes the current row and is scrolled into view.
    ListView->selectionModel()->setCurrentIndex(firstIndex, QItemSelectionModel::NoUpdate);
    ListView->scrollTo(firstIndex, QAbstractItemView::EnsureVisible);
    StatusPanel1->setText(TextMarkedSelected.arg(count));
}

void TMainFormPop3::ActRulesExecute()
{
    // The dialog edits a copy of the rules. Only on OK are they saved, and therefore applied
    // again. The match counter lets the dialog count a filter's matches against the listed
    // messages.
    RulesDialog dialog(CurrentRules(), this);
    dialog.setMatchCounter([this](const MessageFilter &filter) { return filterMatchCountText(filter); });
    if (dialog.exec() == QDialog::Accepted)
        SaveRules(dialog.rules());
}

QString TMainFormPop3::filterMatchCountText(const MessageFilter &filter)
{
    // The clock is read only every 512 messages, so the budget can be passed by up to 511
    // classifications. For example, with 2000 messages and 160 ms elapsed at 1024, the text is
    // "Matches m of the first 1024 of 2000 listed messages". A pattern problem is returned before
    // anything is counted. The read lock is held until the function returns.
    constexpr qint64 CountingBudgetMs = 150;
    RuleSet alone;
    alone.filters = {filter};
    const RuleEngine engine(alone);
    if (!engine.patternProblems().isEmpty())
        return engine.patternProblems().constFirst();
    const QDateTime now = wallClockNow();
    const QLocale locale;
    QElapsedTimer clock;
    clock.start();
    qsizetype matched = 0;
    qsizetype counted = 0;
    ReadLocker lock(Messages->ListLock);
    const auto rows = Messages->Rows();
    for (const auto &row : rows) {
        // Any verdict other than None counts as a match.
        if (engine.classify(TPOP3MessageList::RuleMessageOf(*row), now).kind != RuleVerdict::Kind::None)
            ++matched;
        if (++counted % 512 == 0 && clock.elapsed() > CountingBudgetMs)
            break;
    }
    if (rows.empty())
        return QStringLiteral("No messages are listed to count the matches.");
    if (counted < qsizetype(rows.size()))
        return QStringLiteral("Matches %1 of the first %2 of %3 listed messages")
            .arg(locale.toString(matched), locale.toString(counted), locale.toString(qsizetype(rows.size())));
    return QStringLiteral("Matches %1 of %2 listed messages").arg(locale.toString(matched), locale.toString(counted));
}

void TMainFormPop3::ActDeletionLogExecute()
{
    // With a background watch its own log is shown. Otherwise the deletion log file is read
    // directly.
    if (BackgroundWatch *watch = m_watchLink.backgroundWatch())
        watch->showDeletionLog(this);
    else
        BackgroundWatch::showDeletionLogFile(DeletionLog().fileName(), this);
}

QString TMainFormPop3::focusedSenderAddress()
{
    const int row = ListView->FocusedRow();
    if (row < 0)
        return {};
    ReadLocker lock(Messages->ListLock);
    const TPOP3Message *message = messageAtRow(row);
    // The result is empty when no row has the focus or the row maps to no message.
    return message ? TPOP3MessageList::RuleMessageOf(*message).fromAddress.trimmed() : QString();
}

void TMainFormPop3::ruleSender(SenderRule rule)
{
    QString entry = focusedSenderAddress();
    if (rule == SenderRule::BlockDomain)
        entry = entry.mid(entry.lastIndexOf(QLatin1Char('@')));
    if (entry.isEmpty() || entry == QStringLiteral("@"))
        return;
    RuleSet rules = CurrentRules();
    QStringList &list = rule == SenderRule::Friend ? rules.friends : rules.blocked;
    QStringList &otherList = rule == SenderRule::Friend ? rules.blocked : rules.friends;
    // The lists are read without regard to case: one entry of the address in all.
    otherList.removeIf([&entry](const QString &other) { return other.trimmed().compare(entry, Qt::CaseInsensitive) == 0; });
    // An entry already in the list is not added again. Adding an address to one list also removes
    // it from the other, so blocking a friend ends the friendship.
    if (!std::any_of(list.cbegin(), list.cend(),
                     [&entry](const QString &known) { return known.trimmed().compare(entry, Qt::CaseInsensitive) == 0; }))
        list << entry;
    // Saving also applies the new rules through SaveRules.
    SaveRules(rules);
}

void TMainFormPop3::ApplyRules(const RuleSet &rules)
{
    // A new engine replaces the old one and is shared with the list and the watch. Its limit
    // reports start afresh, so the count of those already told starts at 0.
    m_rules = std::make_shared<const RuleEngine>(rules);
    m_limitReportsTold = 0;
    // The list keeps the rules across Clear: every session's rows are marked as they come.
    Messages->SetRules(m_rules);
    if (BackgroundWatch *watch = m_watchLink.backgroundWatch())
        watch->setRules(m_rules);
    // Only the Rule column's order depends on the marks; the rows and their selection stay.
    if (ListView->SortColumn() == ruleColumn)
        ListView->Resort();
    else
        ListView->InvalidateVisibleRows();
    // Pattern problems are told only here, when rules are applied.
    tellRuleProblems(true);
    UpdateControls();
}

const RuleSet &TMainFormPop3::CurrentRules() const
{
    return m_rules->rules();
}

bool TMainFormPop3::SaveRules(const RuleSet &rules)
{
    QString error;
    // When the save fails, the error is shown and the rules in force stay unchanged.
    if (!saveRulesFile(rules, m_rulesFileName, &error)) {
        StandardMessageDialog(error, TMsgDlgType::mtError, mbOK);
        return false;
    }
    ApplyRules(rules);
    return true;
}

// Limit reports are told incrementally. If 3 were told before and the engine now has 5, only the
// last 2 are shown. The status text changes only when there is something to tell.
void TMainFormPop3::tellRuleProblems(bool patternProblems)
{
    QStringList problems;
    if (patternProblems)
        problems = m_rules->patternProblems();
    const QStringList limitReports = m_rules->limitReports();
    problems << limitReports.mid(m_limitReportsTold);
    m_limitReportsTold = limitReports.size();
    if (!problems.isEmpty())
        StatusPanel1->setText(TextRuleProblems.arg(problems.join(QStringLiteral("; "))));
}

void TMainFormPop3::SetBackgroundWatch(BackgroundWatch *watch)
{
    m_watchLink.SetBackgroundWatch(watch);
    // The watch gets the current engine at once. Later calls to ApplyRules keep it up to date.
    watch->setRules(m_rules);
}

void TMainFormPop3::showEvent(QShowEvent *e)
{
    QMainWindow::showEvent(e);
    if (m_rulesLoadProblem.isEmpty())
        return;
    // Told once the window is on screen, and not from inside its showing.
    QMetaObject::invokeMethod(
        this,
        [this, problem = std::exchange(m_rulesLoadProblem, QString())] {
            // std::exchange empties m_rulesLoadProblem, so the warning is shown only once even if
            // the window is shown again.
            StandardMessageDialog(problem, TMsgDlgType::mtWarning, mbOK);
        },
        Qt::QueuedConnection);
}

void TMainFormPop3::showNewCount()
{
    // A cache problem takes the panel before the new count. Without a cache the panel is cleared.
    if (!m_state.UniqueIds->cacheProblem().isEmpty())
        StatusPanelNew->setText(m_state.UniqueIds->cacheProblem());
    else if (m_state.UniqueIds->usesCache())
        StatusPanelNew->setText(TextNewMessages.arg(Messages->NewCount()));
    else
        StatusPanelNew->clear();
}
