#pragma once

#include "accounts/accountfile.h"
#include "accounts/passwordstore.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>

class TXMLFileDocProp;

// Where an account's password is kept, as far as the program knows now; the edit dialog shows it
// next to the password field.
enum class TPasswordPlace {
    AccountFile,        // scrambled in the account file
    Keyring,            // in the system keyring
    WaitingForKeyring,  // the keyring has not answered yet (it may be showing a prompt)
    KeyringUnreachable, // the keyring failed, and the account file holds none
    NotStored,          // nowhere: asked for at Connect
};

// The program's passwords in the system keyring, as far as they are known: what each key's entry
// holds, whether it is being read, and why the keyring failed for it. Reads and writes run in the
// background (PasswordStore); changed() tells of every answer. The entry of a key the keyring once
// answered for stays known: the program changes it only through write() and remove().
//
// One object serves the whole program (program()): the window's dialogs, Connect and background
// checking share what the keyring answered, so each password is asked for once. GUI thread only.
class KeyringPasswords : public QObject
{
    Q_OBJECT

public:
    enum class State {
        Unknown, // never asked
        Reading, // asked, no answer yet
        Found,   // the keyring holds password
        Missing, // the keyring holds nothing under the key
        Failed,  // the keyring failed (error); password holds one that it could not store, if any
    };
    struct Entry
    {
        State state = State::Unknown;
        QString password;
        QString error; // why the keyring failed; kept while the key is read again
    };

    explicit KeyringPasswords(const PasswordStore &store, QObject *parent = nullptr);

    // The program's keyring: filed under the application name, made on first use.
    static KeyringPasswords &program();

    Entry entry(const QString &key) const { return m_entries.value(key); }
    // Starts reading each key that is not found, not being read already and holds no password that
    // the keyring failed to store.
    void read(const QStringList &keys);
    // Starts reading the keys of the accounts in fileName whose file holds no password.
    void readAccountsOf(const QString &fileName);
    // Stores the passwords; done (if given, and context still exists) gets the keys the keyring
    // confirmed. The entries become Found, or Failed with the password they were to hold.
    void write(const QHash<QString, QString> &passwords, QObject *context,
               std::function<void(const QSet<QString> &written)> done = {});
    void remove(const QStringList &keys);
    // Some read, write or removal has not been answered yet.
    bool isBusy() const { return m_pendingCalls > 0; }

    const PasswordStore &store() const { return m_store; }

signals:
    void changed(const QString &key);

private:
    void settle(const QString &key, quint64 generation, const Entry &entry);

    PasswordStore m_store;
    QHash<QString, Entry> m_entries;
    // Each call on a key counts up its generation: an answer to an older call (a read that a write
    // overtook) is dropped.
    QHash<QString, quint64> m_generations;
    int m_pendingCalls = 0;
};

// The account file together with the system keyring, for one opening of the account dialog:
// passwords live in the keyring when it can be reached, and in the account file (scrambled, as
// PasswordScrambling describes) otherwise.
//
// An account's keyring entry is filed under the program's name (the application name) and the key
// AccountPasswordKey(): its UserName, "@", its HostName and ":" and its HostPort in decimal, each as
// stored (for example "ann@pop.example.org:110"). Accounts with the same key share one entry.
//
// Loading reads the file at once and asks the keyring for the accounts whose file held no password;
// fill() puts its answers in as they come. Saving writes the file at once: a password the keyring
// already holds as an empty "Password" element, every other one scrambled, so no password is lost
// when the keyring fails or the program ends before it answers. The new passwords then go to the
// keyring, and once the keyring confirmed them the file is written again with their elements empty.
// A password longer than the file holds (32 bytes) goes to the keyring only: its element stays empty,
// and should the keyring fail, it is kept for this run only and the notice says so. A password found
// in the file (an older version's, or typed in by hand) thus moves into the keyring at the next save.
// Keyring entries that no account uses any more (a changed user, host or port, a deleted account, an
// emptied password) are removed once the file no longer needs them. GUI thread only; nothing waits.
class AccountPasswords
{
public:
    explicit AccountPasswords(KeyringPasswords &keyring);

    // LoadAccounts, then the passwords the keyring has answered for already; asks it for the others.
    bool load(QList<TPOP3HostInfo> &accounts, TXMLFileDocProp &accountFile, const QString &fileName,
              QString *message = nullptr);
    // Puts the passwords the keyring answered since into the accounts still waiting for them; true
    // when some account got one.
    bool fill(QList<TPOP3HostInfo> &accounts);
    // Some account's password is still being read.
    bool awaitingKeyring() const;

    // Stores the passwords as described above, then SaveAccounts with the parameters of that function.
    bool save(const QList<TPOP3HostInfo> &accounts, TXMLFileDocProp &accountFile, const QString &fileName,
              const TAccountFileHeader &header, QString *keptCopy = nullptr, QString *error = nullptr);

    TPasswordPlace placeOf(const TPOP3HostInfo &account) const;
    // The text telling the user that the keyring failed for this account and where its password is
    // therefore kept; empty while the keyring serves it.
    QString noticeFor(const TPOP3HostInfo &account) const;

    KeyringPasswords &keyring() { return m_keyring; }

private:
    KeyringPasswords &m_keyring;
    QSet<QString> m_awaited;             // keys read for accounts whose file held no password
    QHash<QString, QString> m_inFile;    // key -> password the file held at load
    QHash<QString, QString> m_inKeyring; // key -> password this opening knows the keyring holds
};

// The key of an account's keyring entry: "UserName@HostName:HostPort".
QString AccountPasswordKey(const TPOP3HostInfo &account);

// The keyring of this program: service = the application name.
PasswordStore ProgramPasswordStore();

// Removes the keyring entries of every account in fileName, for the uninstall, which runs when the
// window is gone: the one call here that waits, in a local event loop, timeoutMs at most. Empty on
// success, otherwise why not; nothing is shown.
QString RemoveAccountPasswords(const PasswordStore &store, const QString &fileName, int timeoutMs = 10000);
