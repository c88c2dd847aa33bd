/*
 * Runs the modal "Host Setup" dialog over the list of POP3 accounts. The constructor builds the
 * toolbar, a one-column list view, a popup menu and a link label for the settings, then loads the
 * accounts through AccountPasswords; the destructor saves them back. The list model asks
 * LvAccountsData for each row's caption from Accounts, so each change to Accounts is followed by
 * setItemCount and redrawList. Selection changes run ShowAccountInfo, which rewrites the settings
 * text, the keyring notice and the action states. After a successful save, header cache entries
 * whose host, port and user match no listed account any more are forgotten, measured against the
 * keys kept at load or at the last save.
 */
#include "windows/fmhost.h"

#include "accounts/accountfile.h"
#include "accounts/accountpasswords.h"
#include "windows/fmhostedi.h"
#include "desktop/fmwait.h"
#include "desktop/imagelist.h"
#include "desktop/linklabel.h"
#include "desktop/lvsort.h"
#include "desktop/menuitem.h"
#include "desktop/resourcebitmaps.h"
#include "xmldoc/xmlstream.h"
#include "store/headercache.h"

#include <QAction>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QToolBar>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>

namespace {
const QString CaptionHostSetup = QStringLiteral("Host Setup");
const QString CaptionAccounts = QStringLiteral("POP3 Accounts:");
const QString CaptionAccountsColumn = QStringLiteral("Accounts:");
const QString CaptionInfo = QStringLiteral("POP3 Account Settings:");
const QString CaptionConnect = QStringLiteral("Connect");
const QString CaptionNew = QStringLiteral("New Account");
const QString CaptionEdit = QStringLiteral("Edit Account...");
const QString CaptionDelete = QStringLiteral("Delete Account");
const QString CaptionRename = QStringLiteral("Rename Account...");
const QString CaptionSort = QStringLiteral("Sort Accounts");

const QString InfoAccount = QStringLiteral(
    "Below are the settings for account:<br><b><Link>%1</Link></b><br><br>Host <Link>%2</Link> using port "
    "<Link>%3</Link><br>User <Link>%4</Link><br>");
const QString InfoSingleSession = QStringLiteral("Session Mode: <Link>Single Session Mode</Link>");
const QString InfoMultiSession = QStringLiteral("Session Mode: <Link>Multi Session Mode</Link>");
const QString InfoSecurity = QStringLiteral("<br>Security: <Link>%1</Link>");
const QString InfoFooter = QStringLiteral("<br><br>To modify the settings shown, click on any of the blue items.");
const QString InfoNoAccount = QStringLiteral("Click on \"Add account\" to create a new account.");

const QString CaptionRenamePrompt = QStringLiteral("Add new account info");
const QString PromptAccountName = QStringLiteral("Enter a name for this account:");
const QString MsgNameExists = QStringLiteral("Account name already exists");
const QString MsgConfirmDelete = QStringLiteral("Do you want to delete selected entry?");

const QString NewAccountName = QStringLiteral("NewAccount");
const QString NewAccountHost = QStringLiteral("enter.the.pop3.server.name");
const QString NewAccountUser = QStringLiteral("mailboxname");
const QString UniqueNameSuffix = QStringLiteral(" (%1)");
// Candidates UniqueAccountName tries: the plain base first, then the suffixes " (2)" to " (100)".
constexpr int UniqueNameTries = 100;

// A lower bound for the dialog size: the layout's minimum size is grown to at least this.
constexpr QSize AccountListDesignSize(592, 417);
constexpr QSize ToolButtonSize(24, 24);
constexpr int NameEditWidth = 240;

// The action is owned by parent, and its caption doubles as its tooltip. The default empty key
// sequence leaves the action without a shortcut.
QAction *makeAction(QObject *parent, const QString &name, const QString &caption, const QIcon &icon,
                    const QKeySequence &shortcut = {})
{
    auto *action = new QAction(icon, caption, parent);
    action->setObjectName(name);
    action->setToolTip(caption);
    action->setShortcut(shortcut);
    return action;
}


void addMenuSeparator(QMenu *menu, const QString &name)
{
    menu->addSeparator()->setObjectName(name);
}

// widgetForAction returns the tool button the toolbar made for the action just added, so its name
// and 24 x 24 size can be set.
void addToolButton(QToolBar *toolBar, const QString &name, QAction *action)
{
    toolBar->addAction(action);
    QWidget *button = toolBar->widgetForAction(action);
    button->setObjectName(name);
    button->setFixedSize(ToolButtonSize);
}

// The header cache tells accounts apart by host name (letter case ignored), port and user name.
std::set<std::tuple<QString, qint32, QString>> cacheKeysOf(const QList<TPOP3HostInfo> &accounts)
{
    // A set, so accounts that differ only in the case of the host share one key: "Pop.Host" and
    // "pop.host" with port 110 and user "u" give a single entry.
    std::set<std::tuple<QString, qint32, QString>> keys;
    for (const TPOP3HostInfo &account : accounts)
        keys.insert({account.HostName.toLower(), account.HostPort, account.UserName});
    return keys;
}
} // namespace

// The window flags give a fixed-size dialog with a title, a system menu and a close button.
TfmHostSetup::TfmHostSetup(QWidget *owner)
    : QDialog(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                         | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("fmHostSetup"));
    setWindowTitle(CaptionHostSetup);

    // The global function is named with "::" because the member of the same name hides it inside
    // the class.
    AccountFileName = ::AccountFileName();
    m_images = std::make_unique<TImageList>(QSize(16, 16));
    // Each bitmap is added to the image list, and the index it gets is turned into an icon. The
    // image list stays alive in m_images for as long as the dialog exists.
    const QIcon imageNew = m_images->Icon(AddResourceBitmap(m_images.get(), QStringLiteral("resbmpstdBtnPlus")));
    const QIcon imageDelete = m_images->Icon(AddResourceBitmap(m_images.get(), QStringLiteral("resbmpstdDelete")));
    const QIcon imageRename = m_images->Icon(AddResourceBitmap(m_images.get(), QStringLiteral("resbmpstdRename")));
    const QIcon imageEdit = m_images->Icon(AddResourceBitmap(m_images.get(), QStringLiteral("resbmpstdSetup")));
    const QIcon imageSort = m_images->Icon(AddResourceBitmap(m_images.get(), QStringLiteral("ResbmpOtherSort")));

    // A plain QObject parents all five actions, so they are deleted together with the dialog.
    ActionList = new QObject(this);
    ActionList->setObjectName(QStringLiteral("ActionList"));
    ActNew = makeAction(ActionList, QStringLiteral("ActNew"), CaptionNew, imageNew);
    ActEdit = makeAction(ActionList, QStringLiteral("ActEdit"), CaptionEdit, imageEdit);
    ActDelete = makeAction(ActionList, QStringLiteral("ActDelete"), CaptionDelete, imageDelete,
                           QKeySequence(Qt::Key_Delete));
    ActRename = makeAction(ActionList, QStringLiteral("ActRename"), CaptionRename, imageRename,
                           QKeySequence(Qt::Key_F2));
    ActSort = makeAction(ActionList, QStringLiteral("ActSort"), CaptionSort, imageSort);
    // A QAction's shortcut works only once the action is added to a widget. Adding the actions to
    // the dialog lets Delete and F2 work wherever the focus is inside it.
    addActions({ActNew, ActEdit, ActDelete, ActRename, ActSort});
    connect(ActNew, &QAction::triggered, this, &TfmHostSetup::ActNewExecute);
    connect(ActEdit, &QAction::triggered, this, &TfmHostSetup::ActEditExecute);
    connect(ActDelete, &QAction::triggered, this, &TfmHostSetup::ActDeleteExecute);
    connect(ActRename, &QAction::triggered, this, &TfmHostSetup::ActRenameExecute);
    connect(ActSort, &QAction::triggered, this, &TfmHostSetup::ActSortExecute);

    GrpAcounts = new QGroupBox(CaptionAccounts, this);
    GrpAcounts->setObjectName(QStringLiteral("GrpAcounts"));
    ToolBar = new QToolBar(GrpAcounts);
    ToolBar->setObjectName(QStringLiteral("ToolBar"));
    ToolBar->setIconSize(QSize(16, 16));
    ToolBar->setMovable(false);
    ToolBar->setFloatable(false);
    addToolButton(ToolBar, QStringLiteral("BtnNew"), ActNew);
    addToolButton(ToolBar, QStringLiteral("BtnDelete"), ActDelete);
    // The separator gets a name of its own, like the buttons around it.
    ToolBar->widgetForAction(ToolBar->addSeparator())->setObjectName(QStringLiteral("ToolButton1"));
    addToolButton(ToolBar, QStringLiteral("BtnEdit"), ActEdit);
    addToolButton(ToolBar, QStringLiteral("BtnRename"), ActRename);
    addToolButton(ToolBar, QStringLiteral("BtnSort"), ActSort);

    LvAccounts = new QTreeView(GrpAcounts);
    LvAccounts->setObjectName(QStringLiteral("LvAccounts"));
    // The model is given only a row count and a callback: each row's caption is fetched through
    // LvAccountsData.
    m_rows = new TVirtualListModel(LvAccounts);
    m_rows->addColumn(CaptionAccountsColumn);
    m_rows->setDataHandler([this](int row, TListItemData &item) { LvAccountsData(row, item); });
    LvAccounts->setModel(m_rows);
    // A flat list with one row selected at a time; names change only through the rename prompt,
    // never by editing in place.
    LvAccounts->setRootIsDecorated(false);
    LvAccounts->setItemsExpandable(false);
    LvAccounts->setUniformRowHeights(true);
    LvAccounts->setAllColumnsShowFocus(true);
    LvAccounts->setSelectionMode(QAbstractItemView::SingleSelection);
    LvAccounts->setSelectionBehavior(QAbstractItemView::SelectRows);
    LvAccounts->setEditTriggers(QAbstractItemView::NoEditTriggers);
    LvAccounts->header()->setStretchLastSection(true);
    // Clicking the header does not sort; ordering is done only by ActSort, which reorders Accounts
    // itself.
    LvAccounts->header()->setSectionsClickable(false);
    LvAccounts->header()->setSectionsMovable(false);
    // The selection stays as visible as with the focus when the focus is elsewhere.
    QPalette palette = LvAccounts->palette();
    // Inactive colours are copied from the active ones for the highlight and its text.
    for (const QPalette::ColorRole role : {QPalette::Highlight, QPalette::HighlightedText})
        palette.setColor(QPalette::Inactive, role, palette.color(QPalette::Active, role));
    LvAccounts->setPalette(palette);
    // A change that both selects and deselects counts as a selection. Only a change that removes
    // the selection and adds none shows the no-account text.
    connect(LvAccounts->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this](const QItemSelection &selected, const QItemSelection &deselected) {
                if (!selected.isEmpty())
                    LvAccountsSelectItem(true);
                else if (!deselected.isEmpty())
                    LvAccountsSelectItem(false);
            });
    // A double click closes the dialog as "Connect", but only while a row is selected.
    connect(LvAccounts, &QAbstractItemView::doubleClicked, this, &TfmHostSetup::LvAccountsDblClick);

    PopupMenu = new QMenu(this);
    PopupMenu->setObjectName(QStringLiteral("PopupMenu"));
    AddActionMenuItem(PopupMenu, QStringLiteral("MitNew"), ActNew);
    AddActionMenuItem(PopupMenu, QStringLiteral("MitEdit"), ActEdit);
    addMenuSeparator(PopupMenu, QStringLiteral("N2"));
    AddActionMenuItem(PopupMenu, QStringLiteral("MitRename"), ActRename);
    addMenuSeparator(PopupMenu, QStringLiteral("N1"));
    AddActionMenuItem(PopupMenu, QStringLiteral("MitDelete"), ActDelete);
    // Action states are refreshed just before the menu appears, so its items match the current
    // selection.
    connect(PopupMenu, &QMenu::aboutToShow, this, &TfmHostSetup::PopupMenuPopup);
    LvAccounts->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(LvAccounts, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &pos) { PopupMenu->popup(LvAccounts->viewport()->mapToGlobal(pos)); });

    auto *accountsLayout = new QVBoxLayout(GrpAcounts);
    accountsLayout->addWidget(ToolBar);
    accountsLayout->addWidget(LvAccounts, 1);

    GrpInfo = new QGroupBox(CaptionInfo, this);
    GrpInfo->setObjectName(QStringLiteral("GrpInfo"));
    LbInfo = new TLinkLabel(GrpInfo);
    LbInfo->setObjectName(QStringLiteral("LbInfo"));
    LbInfo->setContentsMargins(0, 0, 0, 0);
    connect(LbInfo, &TLinkLabel::linkClicked, this, &TfmHostSetup::LbInfoLinkClick);
    auto *infoLayout = new QVBoxLayout(GrpInfo);
    infoLayout->addWidget(LbInfo);
    infoLayout->addStretch();
    LbKeyringNotice = new QLabel(GrpInfo);
    LbKeyringNotice->setObjectName(QStringLiteral("LbKeyringNotice"));
    LbKeyringNotice->setWordWrap(true);
    LbKeyringNotice->setTextFormat(Qt::PlainText);
    LbKeyringNotice->hide();
    infoLayout->addWidget(LbKeyringNotice);

    BtnOK = new QPushButton(CaptionConnect, this);
    BtnOK->setObjectName(QStringLiteral("BtnOK"));
    BtnOK->setDefault(true);
    // done(mrOk) makes exec return mrOk, the one value Execute treats as "Connect".
    connect(BtnOK, &QPushButton::clicked, this, [this] { done(mrOk); });
    BtnCancel = new QPushButton(ModalResultCaption(mrCancel), this);
    BtnCancel->setObjectName(QStringLiteral("BtnCancel"));
    // Enter on the focused Cancel button presses Cancel, not the default button.
    BtnCancel->setAutoDefault(true);
    connect(BtnCancel, &QPushButton::clicked, this, [this] { done(mrCancel); });

    auto *groups = new QHBoxLayout;
    groups->addWidget(GrpAcounts, 1);
    groups->addWidget(GrpInfo, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(BtnOK);
    buttons->addWidget(BtnCancel);
    auto *outer = new QVBoxLayout(this);
    outer->addLayout(groups, 1);
    outer->addLayout(buttons);
    // The design size, grown where the system's font needs more room.
    ensurePolished();
    // A fixed size: the dialog cannot be resized afterwards.
    setFixedSize(layout()->minimumSize().expandedTo(AccountListDesignSize));

    AccountFile = std::make_unique<TXMLFileDocProp>();
    m_passwords = std::make_unique<AccountPasswords>(KeyringPasswords::program());
    // The keyring answers in the background: its passwords come in while the dialog is open.
    connect(&m_passwords->keyring(), &KeyringPasswords::changed, this, &TfmHostSetup::keyringAnswered);
    // Loading comes after the list model exists, because it sets the model's row count. With
    // nothing selected yet, UpdateActionStates leaves only New and Sort enabled.
    LoadAccounts();
    UpdateActionStates();
}

TfmHostSetup::~TfmHostSetup()
{
    // Saving happens on every destruction, after "Connect" and after Cancel alike, so message
    // boxes may appear while the dialog is being destroyed.
    SaveAccounts();
}

void TfmHostSetup::LoadAccounts()
{
    QString message;
    // load fills Accounts from the account file. A non-empty message is shown as an error, and
    // whatever was read is still listed.
    m_passwords->load(Accounts, *AccountFile, AccountFileName, &message);
    if (!message.isEmpty())
        MessageDialog(message, TMsgDlgType::mtError, mbOK);
    m_rows->setItemCount(int(Accounts.size()));
    // The keys as loaded become the baseline that forgetCachedAccountsNoLongerListed compares
    // against at the next successful save.
    m_cacheKeys = cacheKeysOf(Accounts);
}

void TfmHostSetup::keyringAnswered()
{
    // Passwords the keyring has answered for by now are put into the records in Accounts.
    m_passwords->fill(Accounts);
    showKeyringNotice();
    // An open edit dialog listens for this signal to update the place it shows.
    emit passwordPlacesChanged();
}

void TfmHostSetup::showKeyringNotice()
{
    const TPOP3HostInfo *selected = SelectedAccount();
    // With no selection the notice is empty, and the label is hidden.
    const QString notice = selected ? m_passwords->noticeFor(*selected) : QString();
    LbKeyringNotice->setText(notice);
    LbKeyringNotice->setVisible(!notice.isEmpty());
}

TPasswordPlace TfmHostSetup::PasswordPlace(const TPOP3HostInfo &account) const
{
    return m_passwords->placeOf(account);
}

void TfmHostSetup::SaveAccounts()
{
    QString keptCopy;
    QString error;
    // On failure the error is shown and the header cache is left alone. keptCopy is reported in
    // either case, after the outcome.
    if (!m_passwords->save(Accounts, *AccountFile, AccountFileName, CurrentAccountFileHeader(), &keptCopy, &error))
        MessageDialog(error, TMsgDlgType::mtError, mbOK);
    else
        forgetCachedAccountsNoLongerListed();
    if (!keptCopy.isEmpty())
        MessageDialog(AccountFileKeptText(AccountFileName, keptCopy), TMsgDlgType::mtInformation, mbOK);
}

void TfmHostSetup::forgetCachedAccountsNoLongerListed()
{
    // Keys in the baseline but not in the saved list are dropped from the cache. Example: an
    // account whose host changed from A to B loses the cache entries of A. Accounts added since
    // loading are listed but not in the baseline, so nothing of theirs is touched.
    const std::set<std::tuple<QString, qint32, QString>> listed = cacheKeysOf(Accounts);
    HeaderCache cache;
    for (const auto &[host, port, user] : m_cacheKeys) {
        if (listed.contains({host, port, user}))
            continue;
        QString error;
        if (!cache.forgetAccount(host, port, user, &error))
            qWarning("Header cache entries of a deleted account stay: %s", qPrintable(error));
    }
    // The saved list becomes the baseline for the next save.
    m_cacheKeys = listed;
}

bool TfmHostSetup::Execute(TPOP3HostInfo &account)
{
    // A named record is shown with its own field values, and the list row with that name is
    // selected. If no row has that name, the selection is cleared.
    if (!account.Name.isEmpty()) {
        ShowAccountInfo(&account);
    } else if (!Accounts.isEmpty()) {
        account = Accounts.first();
        ShowAccountInfo(&account);
    } else {
        ShowAccountInfo(nullptr);
    }
    if (const QScreen *s = screen())
        move(s->availableGeometry().center() - rect().center());
    // Escape and the close button go through reject, which gives mrCancel.
    if (exec() != mrOk)
        return false;
    // The chosen account is the selected row, not the record that was passed in.
    const TPOP3HostInfo *selected = SelectedAccount();
    if (!selected)
        return false;
    account = *selected;
    return true;
}

void TfmHostSetup::reject()
{
    // done is called with mrCancel rather than QDialog::Rejected, so exec returns the same code as
    // the Cancel button.
    done(mrCancel);
}

TPOP3HostInfo *TfmHostSetup::SelectedAccount()
{
    const QModelIndexList rows = LvAccounts->selectionModel()->selectedRows();
    // The size check guards against a selection that points past the end of Accounts.
    if (rows.isEmpty() || rows.first().row() >= Accounts.size())
        return nullptr;
    // The pointer goes into the QList, so appending, removing or sorting accounts can leave it
    // dangling.
    return &Accounts[rows.first().row()];
}

void TfmHostSetup::UpdateActionStates()
{
    const bool selected = SelectedAccount() != nullptr;
    // New and Sort are always available. Edit, Delete, Rename and Connect need a selected row.
    ActNew->setEnabled(true);
    ActEdit->setEnabled(selected);
    ActDelete->setEnabled(selected);
    ActRename->setEnabled(selected);
    BtnOK->setEnabled(selected);
    ActSort->setEnabled(true);
}

void TfmHostSetup::ShowAccountInfo(const TPOP3HostInfo *account)
{
    // A record with an empty Name is treated like no account.
    if (account && !account->Name.isEmpty()) {
        // Account texts are shown literally, never as markup. The arguments are filled in one pass,
        // so a "%1" inside a name stays as it is.
        QString text = InfoAccount.arg(EscapeLinkLabelText(account->Name), EscapeLinkLabelText(account->HostName),
                                       QString::number(account->HostPort), EscapeLinkLabelText(account->UserName));
        text += account->OneSession ? InfoSingleSession : InfoMultiSession;
        text += InfoSecurity.arg(SecurityCaption(account->Security));
        text += InfoFooter;
        LbInfo->setText(text);
        // Selecting another row shows that row's account, as stored in the list.
        selectRow(IndexOfAccount(account->Name));
    } else {
        LbInfo->setText(InfoNoAccount);
    }
    showKeyringNotice();
    UpdateActionStates();
}

int TfmHostSetup::IndexOfAccount(const QString &name) const
{
    // A linear scan in list order, so when names repeat, the first match wins.
    for (qsizetype i = 0; i < Accounts.size(); ++i) {
        if (SameAccountName(Accounts[i].Name, name))
            return int(i);
    }
    return -1;
}

QString TfmHostSetup::UniqueAccountName(const QString &base) const
{
    QString candidate;
    for (int n = 1; n <= UniqueNameTries; ++n) {
        // Example: with "NewAccount" and "NewAccount (2)" taken, n=1 and n=2 both match, and n=3
        // gives "NewAccount (3)".
        candidate = n == 1 ? base : base + UniqueNameSuffix.arg(n);
        if (IndexOfAccount(candidate) == -1)
            break;
    }
    // If every candidate is taken, the loop ends holding the last one it tried.
    return candidate;
}

bool TfmHostSetup::RenameAccount()
{
    TPOP3HostInfo *selected = SelectedAccount();
    // With no selection, the list and actions are refreshed and false tells ActNewExecute not to
    // open the editor.
    if (!selected) {
        redrawList();
        UpdateActionStates();
        return false;
    }
    // The prompt starts with the current name.
    TGenericInputForm prompt(this, CaptionRenamePrompt, PromptAccountName, selected->Name);
    prompt.SetEditWidth(NameEditWidth);
    if (prompt.exec() != mrOk)
        return false;
    const QString name = prompt.ValueEdit->text();
    // The account's own name is accepted again, so a change of letter case alone, such as "mail"
    // to "Mail", goes through.
    if (IndexOfAccount(name) == -1 || SameAccountName(name, selected->Name)) {
        selected->Name = name;
        // ShowAccountInfo selects the row again by its new name.
        ShowAccountInfo(selected);
    } else {
        MessageDialog(MsgNameExists, TMsgDlgType::mtError, mbOK);
    }
    redrawList();
    UpdateActionStates();
    // True even after a refused name: the prompt was confirmed.
    return true;
}

void TfmHostSetup::DeleteAccountAt(int index)
{
    // An index out of range is ignored, so the list never changes for it.
    if (index < 0 || index >= Accounts.size())
        return;
    Accounts.removeAt(index);
    // The row count shrinks before the redraw, so the view never asks for a row that is gone.
    m_rows->setItemCount(int(Accounts.size()));
    redrawList();
    // The row that stays selected now holds another account: show that one, not the deleted one.
    ShowAccountInfo(SelectedAccount());
}

int TfmHostSetup::CompareAccountNames(const TPOP3HostInfo &a, const TPOP3HostInfo &b)
{
    // The comparison is case-sensitive, unlike IndexOfAccount.
    return QString::compare(a.Name, b.Name, Qt::CaseSensitive);
}

void TfmHostSetup::ActNewExecute()
{
    TPOP3HostInfo account;
    // A new account copies every setting of the selected one. Without a selection it gets
    // placeholder host and user, port 110, STARTTLS and single-session mode.
    if (const TPOP3HostInfo *selected = SelectedAccount()) {
        account = *selected;
    } else {
        account.HostName = NewAccountHost;
        account.HostPort = 110;
        account.UserName = NewAccountUser;
        account.OneSession = true;
        account.Security = Pop3Security::StartTls;
        account.Name = NewAccountName;
    }
    // The password is never copied into the new account.
    account.Password.clear();
    // Copying "Home" gives "Home (2)" when "Home" exists.
    account.Name = UniqueAccountName(account.Name);
    Accounts.append(account);
    m_rows->setItemCount(int(Accounts.size()));
    // The new last row is selected so the rename prompt acts on it. If the prompt is cancelled,
    // the account stays under its unique name and the editor is not opened.
    selectRow(int(Accounts.size()) - 1);
    redrawList();
    if (RenameAccount())
        ActEditExecute();
}

void TfmHostSetup::ActEditExecute()
{
    if (TPOP3HostInfo *selected = SelectedAccount()) {
        // The row is captured as an index, because the record pointer is valid only until Accounts
        // changes.
        const int row = LvAccounts->selectionModel()->selectedRows().first().row();
        // On OK the edit dialog writes into *selected in place. The connection made in prepare has
        // the dialog as its context, so it ends when the dialog is destroyed, and the row is
        // bounds-checked each time.
        TfmHostEdit::Execute(*selected, PasswordPlace(*selected), [this, row](TfmHostEdit &dialog) {
            // The edited record itself, as it was shown: the keyring may answer while the dialog is open.
            connect(this, &TfmHostSetup::passwordPlacesChanged, &dialog, [this, row, &dialog] {
                if (row < Accounts.size())
                    dialog.setPasswordPlace(PasswordPlace(Accounts[row]));
            });
        });
        // Shown again so the settings text reflects the edits.
        if (row < Accounts.size())
            ShowAccountInfo(&Accounts[row]);
    }
    UpdateActionStates();
}

void TfmHostSetup::ActDeleteExecute()
{
    if (!SelectedAccount())
        return;
    // The row is read before the confirmation box, which is modal.
    const int row = LvAccounts->selectionModel()->selectedRows().first().row();
    if (MessageDialog(MsgConfirmDelete, TMsgDlgType::mtConfirmation, mbOK | mbCancel) == mrOk)
        DeleteAccountAt(row);
}

void TfmHostSetup::ActRenameExecute()
{
    RenameAccount();
}

void TfmHostSetup::ActSortExecute()
{
    const TPOP3HostInfo *selected = SelectedAccount();
    const bool hadSelection = selected != nullptr;
    const QString selectedName = hadSelection ? selected->Name : QString();
    // stable_sort keeps names that compare equal in the order they had.
    std::stable_sort(Accounts.begin(), Accounts.end(),
                     [](const TPOP3HostInfo &a, const TPOP3HostInfo &b) { return CompareAccountNames(a, b) < 0; });
    if (hadSelection)
        selectRow(IndexOfAccount(selectedName));
    redrawList();
}

void TfmHostSetup::LvAccountsData(int row, TListItemData &item) const
{
    // Rows outside Accounts keep an empty item.
    if (row >= 0 && row < Accounts.size())
        item.Caption = Accounts[row].Name;
}

void TfmHostSetup::LvAccountsSelectItem(bool selected)
{
    // On deselection the hint for no account is shown.
    ShowAccountInfo(selected ? SelectedAccount() : nullptr);
    UpdateActionStates();
}

void TfmHostSetup::LvAccountsDblClick()
{
    // A double click that leaves nothing selected does nothing.
    if (SelectedAccount())
        done(mrOk);
}

void TfmHostSetup::LbInfoLinkClick()
{
    // Every link in the settings text leads to the same edit dialog for the selected account.
    ActEditExecute();
}

void TfmHostSetup::PopupMenuPopup()
{
    UpdateActionStates();
}

// Selects the row (none for -1) and makes it the focused row.
void TfmHostSetup::selectRow(int row)
{
    QItemSelectionModel *selection = LvAccounts->selectionModel();
    // Clearing the selection, for -1 or any row past the end, emits selectionChanged, so the hint
    // for no account is shown.
    if (row < 0 || row >= m_rows->itemCount()) {
        selection->clearSelection();
        return;
    }
    const QModelIndex index = m_rows->index(row, 0);
    // setCurrentIndex with Rows both moves the focus row and selects the whole row, replacing any
    // earlier selection.
    selection->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    LvAccounts->scrollTo(index);
}

void TfmHostSetup::redrawList()
{
    // The viewport is then repainted, so the rows are drawn again with captions from
    // LvAccountsData.
    m_rows->invalidateRows();
    LvAccounts->viewport()->update();
}
