#pragma once

#include "accounts/accountpasswords.h"
#include "accounts/pop3hostinfo.h"

#include <QDialog>
#include <QList>
#include <QString>

#include <memory>
#include <set>
#include <tuple>

class QAction;
class QGroupBox;
class QLabel;
class QMenu;
class QPushButton;
class QToolBar;
class QTreeView;
class TImageList;
class TLinkLabel;
class TVirtualListModel;
class TXMLFileDocProp;
struct TListItemData;

// The modal dialog "Host Setup": the list of POP3 accounts, the chosen account's settings as a text
// whose values are links, and the actions new, edit, rename, delete and sort.
//
// The dialog owns the account list for as long as it exists: it reads the account file when it is
// made and writes the list back when it is destroyed, whichever button closed it. Passwords go to and
// come from the system keyring in the background (AccountPasswords): the dialog opens and closes at
// once, and a password the keyring answers for later comes into the list then. Load and save
// problems the user must know about are shown in message boxes; a keyring that fails for the
// selected account is told beside its settings. GUI thread only.
class TfmHostSetup : public QDialog
{
    Q_OBJECT

public:
    explicit TfmHostSetup(QWidget *owner = nullptr);
    ~TfmHostSetup() override;

    // Shows the dialog modally. Before: a record without a Name takes a copy of the first account,
    // which stays even when the user cancels. True when the user chose "Connect": account is then a
    // copy of the chosen account (with an empty SessionPassword).
    bool Execute(TPOP3HostInfo &account);

    // The account records, in display order; row i of LvAccounts shows record i.
    QList<TPOP3HostInfo> Accounts;
    QString AccountFileName;
    std::unique_ptr<TXMLFileDocProp> AccountFile;

    // The record of the selected row, or nullptr. Valid until the list changes.
    TPOP3HostInfo *SelectedAccount();
    void UpdateActionStates();
    // Shows the record's settings (or the hint for no account) and selects its row by name.
    void ShowAccountInfo(const TPOP3HostInfo *account);
    // The first account whose Name equals name ignoring the case of A to Z, or -1.
    int IndexOfAccount(const QString &name) const;
    // base when no account has that name, else base + " (2)", " (3)", ... up to " (100)".
    QString UniqueAccountName(const QString &base) const;
    // Asks for a new name of the selected account. True when the prompt was confirmed, also when
    // the name was refused because another account has it.
    bool RenameAccount();
    void DeleteAccountAt(int index);
    // Orders names by character code: "Beta" before "alpha", "Mail" before "Mailbox".
    static int CompareAccountNames(const TPOP3HostInfo &a, const TPOP3HostInfo &b);

    void ActNewExecute();
    void ActEditExecute();
    void ActDeleteExecute();
    void ActRenameExecute();
    void ActSortExecute();
    void LvAccountsData(int row, TListItemData &item) const;
    void LvAccountsSelectItem(bool selected);
    void LvAccountsDblClick();
    void LbInfoLinkClick();
    void PopupMenuPopup();

    void reject() override;

    // Where the account's password is kept now (shown by the edit dialog).
    TPasswordPlace PasswordPlace(const TPOP3HostInfo &account) const;

    QGroupBox *GrpAcounts;
    QToolBar *ToolBar;
    QTreeView *LvAccounts;
    QGroupBox *GrpInfo;
    TLinkLabel *LbInfo;
    QLabel *LbKeyringNotice; // shown while the system keyring fails for the selected account
    QPushButton *BtnOK;
    QPushButton *BtnCancel;
    QObject *ActionList;
    QAction *ActNew;
    QAction *ActEdit;
    QAction *ActDelete;
    QAction *ActRename;
    QAction *ActSort;
    QMenu *PopupMenu;

signals:
    // The keyring answered: a password's place may be another now.
    void passwordPlacesChanged();

private:
    void keyringAnswered();
    void showKeyringNotice();
    void LoadAccounts();
    void SaveAccounts();
    void selectRow(int row);
    void redrawList();

    std::unique_ptr<TImageList> m_images;
    std::unique_ptr<AccountPasswords> m_passwords;
    // The header cache's key (host in lower case, port, user) of each account as last loaded or saved:
    // a key no saved account has any more is dropped from the cache.
    std::set<std::tuple<QString, qint32, QString>> m_cacheKeys;
    void forgetCachedAccountsNoLongerListed();
    TVirtualListModel *m_rows;
};
