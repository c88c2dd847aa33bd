#pragma once

#include "accounts/accountfile.h"
#include "accounts/passwordstore.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

class TXMLFileDocProp;

// The account file together with the system keyring: passwords live in the keyring when it can be
// reached, and in the account file (scrambled, as PasswordScrambling describes) otherwise.
//
// An account's keyring entry is filed under the program's name (the application name) and the key
// AccountPasswordKey(): its UserName, "@", its HostName and ":" and its HostPort in decimal, each as
// stored (for example "ann@pop.example.org:110"). Accounts with the same key share one entry.
//
// Saving writes each password into the keyring first; only an account whose entry the keyring
// confirmed gets an empty "Password" element in the file, every other account keeps its scrambled
// password there, so no password is lost when the keyring fails. A password found in the file (an
// older version's, or typed in by hand) thus moves into the keyring at the next save. After the file
// was saved, keyring entries that no account uses any more (a changed user, host or port, a deleted
// account, an emptied password) are removed.
//
// One object serves one opening of the account dialog: it remembers what the keyring held at load.
// GUI thread only; the keyring calls wait in bounded local event loops (PasswordStore).
class AccountPasswords
{
public:
    explicit AccountPasswords(const PasswordStore &store);

    // LoadAccounts, then the password of every account whose file held none is read from the keyring.
    // The keyring is asked even for an empty account list, so keyringReachable() is known afterwards.
    bool load(QList<TPOP3HostInfo> &accounts, TXMLFileDocProp &accountFile, const QString &fileName,
              QString *message = nullptr);

    // Stores the passwords as described above, then SaveAccounts with the parameters of that function.
    bool save(const QList<TPOP3HostInfo> &accounts, TXMLFileDocProp &accountFile, const QString &fileName,
              const TAccountFileHeader &header, QString *keptCopy = nullptr, QString *error = nullptr);

    // Whether the keyring answered at the last load or save.
    bool keyringReachable() const { return m_reachable; }

    // The text that tells the user that the keyring cannot be reached and passwords stay in the
    // account file. It is handed out once per run of the program: empty afterwards, and empty while
    // the keyring was reachable.
    static QString takeUnreachableNotice();

private:
    void noteUnreachable(const QString &reason);

    PasswordStore m_store;
    bool m_reachable = false;
    QHash<QString, QString> m_inKeyring; // key -> password, as the keyring holds it now
};

// The key of an account's keyring entry: "UserName@HostName:HostPort".
QString AccountPasswordKey(const TPOP3HostInfo &account);

// The keyring of this program: service = the application name.
PasswordStore ProgramPasswordStore();

// Removes the keyring entries of every account in fileName (for the uninstall). Empty on success,
// otherwise why not; nothing is shown.
QString RemoveAccountPasswords(const PasswordStore &store, const QString &fileName);
