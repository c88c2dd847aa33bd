/*
 * Keeps account passwords in the system keyring, with the account file as fallback.
 * KeyringPasswords caches one Entry per key and talks to a PasswordStore asynchronously. Each
 * read, write or remove takes a new generation for its keys, and settle applies an answer only
 * when no later call on that key came since, then emits changed. AccountPasswords sits between the
 * accounts and the file: load records which keys await the keyring, fill copies answers into
 * accounts, and save splits passwords between keyring and file. Once the keyring confirms a write,
 * forgetPasswordsKeptInKeyring empties those passwords in the file.
 */
#include "accounts/accountpasswords.h"

#include "accounts/passwordscrambling.h"
#include "xmldoc/xmlstream.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <utility>

namespace {
const QString UnreachableText = QStringLiteral("The system keyring cannot be reached (%1). ");
const QString KeptInFileText =
    QStringLiteral("The password of this account is kept in the account file, in a scrambled form that is not "
                   "encryption.");
const QString NotSavedText = QStringLiteral(
    "The password of this account is kept until the program ends and not saved: the account file holds "
    "passwords of at most 32 bytes.");
const QString AskedAtConnectText = QStringLiteral("The password of this account is asked for at Connect.");

// withoutPasswordOnly keeps only accounts with no password in the file, the ones the keyring is
// asked for; duplicate keys are dropped so each key is asked once.
QStringList uniqueKeys(const QList<TPOP3HostInfo> &accounts, bool withoutPasswordOnly)
{
    QStringList keys;
    for (const TPOP3HostInfo &account : accounts) {
        if (withoutPasswordOnly && !account.Password.isEmpty())
            continue;
        const QString key = AccountPasswordKey(account);
        if (!keys.contains(key))
            keys.append(key);
    }
    return keys;
}

// After the keyring confirmed passwords: the file is written again with the elements of those
// passwords empty. The file is read anew, as the dialog may have been opened and closed since; an
// account whose file password is another one keeps it.
void forgetPasswordsKeptInKeyring(const QString &fileName, const TAccountFileHeader &header,
                                  const QHash<QString, QString> &written)
{
    QList<TPOP3HostInfo> accounts;
    TXMLFileDocProp accountFile;
    if (!LoadAccounts(accounts, accountFile, fileName))
        return;
    const auto movedToKeyring = [&written](const TPOP3HostInfo &account) {
        const auto found = written.constFind(AccountPasswordKey(account));
        return !account.Password.isEmpty() && found != written.cend() && *found == account.Password;
    };
    // When no password moved, the file is not written again at all.
    if (std::none_of(accounts.cbegin(), accounts.cend(), movedToKeyring))
        return;
    QString error;
    // movedToKeyring, passed as passwordInKeyring, makes SaveAccounts write an empty Password
    // element for exactly those accounts; on failure the passwords stay in both places and only a
    // warning is logged.
    if (!SaveAccounts(accounts, accountFile, fileName, header, nullptr, &error, movedToKeyring))
        qWarning("Passwords now in the keyring stay in the account file as well: %s", qPrintable(error));
}
} // namespace

QString AccountPasswordKey(const TPOP3HostInfo &account)
{
    // Example: user u, host pop and port 110 give u@pop:110. Accounts that share user, host and
    // port share one keyring entry.
    return QStringLiteral("%1@%2:%3").arg(account.UserName, account.HostName, QString::number(account.HostPort));
}

PasswordStore ProgramPasswordStore()
{
    // The store is keyed by the application's name.
    return PasswordStore(QCoreApplication::applicationName());
}

KeyringPasswords::KeyringPasswords(const PasswordStore &store, QObject *parent) : QObject(parent), m_store(store) {}

KeyringPasswords &KeyringPasswords::program()
{
    // Made on the GUI thread at first use and never destroyed: answers may come until the end.
    static auto *keyring = new KeyringPasswords(ProgramPasswordStore());
    return *keyring;
}

void KeyringPasswords::read(const QStringList &keys)
{
    QStringList toRead;
    QHash<QString, quint64> generations;
    for (const QString &key : keys) {
        // Keys that are found, being read, or already in this batch are skipped, so repeated calls
        // queue no duplicate reads.
        const Entry &known = m_entries[key];
        // A password the keyring could not store is written again at the next save, not read.
        const bool unsaved = known.state == State::Failed && !known.password.isEmpty();
        if (known.state == State::Found || known.state == State::Reading || unsaved || toRead.contains(key))
            continue;
        toRead.append(key);
        // The generation taken here is what the answer must still match in settle; a later write
        // or remove on the key makes this answer stale.
        generations.insert(key, ++m_generations[key]);
        // The error of a failed answer stays until the new one: the notice goes with a success only.
        m_entries[key].state = State::Reading;
    }
    if (toRead.isEmpty())
        return;
    // changed is emitted before the call, so the Reading state shows at once.
    for (const QString &key : std::as_const(toRead))
        emit changed(key);
    // Counts the calls whose answer has not come yet.
    ++m_pendingCalls;
    m_store.read(toRead, this, [this, generations](const PasswordStore::ReadResult &result) {
        --m_pendingCalls;
        for (auto it = generations.cbegin(); it != generations.cend(); ++it) {
            Entry entry;
            if (result.passwords.contains(it.key())) {
                entry.state = State::Found;
                entry.password = result.passwords.value(it.key());
            } else if (result.failures.contains(it.key())) {
                entry.state = State::Failed;
                entry.error = result.failures.value(it.key());
            } else {
                // The keyring answered, but holds nothing under the key.
                entry.state = State::Missing;
            }
            settle(it.key(), it.value(), entry);
        }
    });
}

void KeyringPasswords::readAccountsOf(const QString &fileName)
{
    QList<TPOP3HostInfo> accounts;
    TXMLFileDocProp accountFile;
    if (LoadAccounts(accounts, accountFile, fileName))
        read(uniqueKeys(accounts, true));
}

void KeyringPasswords::write(const QHash<QString, QString> &passwords, QObject *context,
                             std::function<void(const QSet<QString> &)> done)
{
    QHash<QString, quint64> generations;
    for (auto it = passwords.cbegin(); it != passwords.cend(); ++it)
        generations.insert(it.key(), ++m_generations[it.key()]);
    // A QPointer, so done is skipped when context was destroyed before the answer.
    QPointer<QObject> receiver = context;
    ++m_pendingCalls;
    m_store.write(passwords, this,
                  [this, passwords, generations, receiver, done](const PasswordStore::WriteResult &result) {
                      --m_pendingCalls;
                      for (auto it = generations.cbegin(); it != generations.cend(); ++it) {
                          Entry entry;
                          // The password stays in the entry even when the write failed, so fill
                          // can still hand it out in this run and read() skips the key.
                          entry.password = passwords.value(it.key());
                          // The error goes along; an empty one clears an earlier notice for the
                          // key.
                          entry.state = result.written.contains(it.key()) ? State::Found : State::Failed;
                          entry.error = result.failures.value(it.key());
                          settle(it.key(), it.value(), entry);
                      }
                      if (done && receiver)
                          done(result.written);
                  });
}

void KeyringPasswords::remove(const QStringList &keys)
{
    QHash<QString, quint64> generations;
    for (const QString &key : keys)
        generations.insert(key, ++m_generations[key]);
    ++m_pendingCalls;
    m_store.remove(keys, this, [this, generations](const QHash<QString, QString> &failures) {
        --m_pendingCalls;
        for (auto it = generations.cbegin(); it != generations.cend(); ++it) {
            Entry entry;
            // An entry that could not be removed is of no account any more: read anew when asked.
            entry.state = failures.contains(it.key()) ? State::Unknown : State::Missing;
            settle(it.key(), it.value(), entry);
        }
    });
}

// Drops answers overtaken by a later call on the key. Example: a read takes generation 3 and a
// write then takes 4; the read's answer, still carrying 3, is ignored, and only the write's answer
// is stored.
void KeyringPasswords::settle(const QString &key, quint64 generation, const Entry &entry)
{
    if (m_generations.value(key) != generation)
        return; // a later call on the key decides
    m_entries.insert(key, entry);
    emit changed(key);
}

AccountPasswords::AccountPasswords(KeyringPasswords &keyring) : m_keyring(keyring) {}

bool AccountPasswords::load(QList<TPOP3HostInfo> &accounts, TXMLFileDocProp &accountFile, const QString &fileName,
                            QString *message)
{
    // accounts may already hold entries, so only those appended by this load are sorted into
    // awaited keys and file passwords.
    const qsizetype first = accounts.size();
    const bool loaded = LoadAccounts(accounts, accountFile, fileName, message);
    for (qsizetype i = first; i < accounts.size(); ++i) {
        const QString key = AccountPasswordKey(accounts[i]);
        if (accounts[i].Password.isEmpty())
            m_awaited.insert(key);
        else
            m_inFile.insert(key, accounts[i].Password);
    }
    // Also asked when the load failed, with any keys still awaited from earlier loads; an empty
    // list asks nothing.
    m_keyring.read(QStringList(m_awaited.cbegin(), m_awaited.cend()));
    // Takes at once any answers the keyring already holds; the rest arrive later through changed.
    fill(accounts);
    return loaded;
}

// Keys still Reading or Unknown stay awaited; every other key leaves m_awaited once, even when
// several accounts share it. Returns whether any account got a password.
bool AccountPasswords::fill(QList<TPOP3HostInfo> &accounts)
{
    bool filled = false;
    QSet<QString> answered;
    for (TPOP3HostInfo &account : accounts) {
        const QString key = AccountPasswordKey(account);
        if (!m_awaited.contains(key))
            continue;
        const KeyringPasswords::Entry entry = m_keyring.entry(key);
        if (entry.state == KeyringPasswords::State::Reading || entry.state == KeyringPasswords::State::Unknown)
            continue;
        answered.insert(key);
        // Only Found marks the key as held by the keyring.
        if (entry.state == KeyringPasswords::State::Found)
            m_inKeyring.insert(key, entry.password);
        // A password the keyring could not store is still the one to use in this run.
        if (account.Password.isEmpty() && !entry.password.isEmpty()) {
            account.Password = entry.password;
            filled = true;
        }
    }
    m_awaited -= answered;
    return filled;
}

// True while any awaited key has a read outstanding; Unknown keys do not count.
bool AccountPasswords::awaitingKeyring() const
{
    return std::any_of(m_awaited.cbegin(), m_awaited.cend(), [this](const QString &key) {
        return m_keyring.entry(key).state == KeyringPasswords::State::Reading;
    });
}

bool AccountPasswords::save(const QList<TPOP3HostInfo> &accounts, TXMLFileDocProp &accountFile,
                            const QString &fileName, const TAccountFileHeader &header, QString *keptCopy,
                            QString *error)
{
    // A key goes to the keyring only when all its accounts have the same password; two passwords
    // under one key stay in the file.
    QHash<QString, QString> wanted;
    QSet<QString> conflicting;
    for (const TPOP3HostInfo &account : accounts) {
        if (account.Password.isEmpty())
            continue;
        const QString key = AccountPasswordKey(account);
        // Example: two accounts under one key with passwords a and b make the key conflicting, so
        // it is dropped from wanted and both passwords stay in the file.
        if (wanted.contains(key) && wanted.value(key) != account.Password)
            conflicting.insert(key);
        wanted.insert(key, account.Password);
    }
    for (const QString &key : std::as_const(conflicting))
        wanted.remove(key);

    QHash<QString, QString> toWrite;
    QSet<QString> inKeyring;
    // A key the keyring already holds with the same password needs no write; every other wanted
    // key is written after the file is saved.
    for (auto it = wanted.cbegin(); it != wanted.cend(); ++it) {
        const KeyringPasswords::Entry entry = m_keyring.entry(it.key());
        if (entry.state == KeyringPasswords::State::Found && entry.password == it.value())
            inKeyring.insert(it.key());
        else
            toWrite.insert(it.key(), it.value());
    }

    // Kept in the file until the keyring confirms: every password that fits it, but never an
    // OAuth2 refresh token, which lives in the keyring or nowhere.
    if (!SaveAccounts(accounts, accountFile, fileName, header, keptCopy, error,
                      [&](const TPOP3HostInfo &account) {
                          // A password is left out of the file for an OAuth2 login, when the
                          // keyring already holds it, or when it is bound for the keyring but too
                          // long for the file; a password that fits stays until the keyring
                          // confirms it.
                          const QString key = AccountPasswordKey(account);
                          return !account.Password.isEmpty()
                              && (isOAuth2(account.LoginMethod) || inKeyring.contains(key)
                                  || (toWrite.value(key) == account.Password && !CanStorePassword(account.Password)));
                      }))
        return false;

    // Only now that the file no longer needs them: entries of keys that hold no password any more.
    QStringList unused;
    // Example: when an account's user changes, its old key stays in m_inKeyring but is in neither
    // set, so that keyring entry is removed.
    for (auto it = m_inKeyring.cbegin(); it != m_inKeyring.cend(); ++it) {
        if (!inKeyring.contains(it.key()) && !toWrite.contains(it.key()))
            unused.append(it.key());
    }
    if (!unused.isEmpty())
        m_keyring.remove(unused);
    for (const QString &key : std::as_const(unused))
        m_inKeyring.remove(key);

    if (!toWrite.isEmpty()) {
        // fileName, header and toWrite are captured by value, so the callback needs nothing of
        // this object when it runs; only the confirmed keys reach the file.
        m_keyring.write(toWrite, &m_keyring, [fileName, header, toWrite](const QSet<QString> &written) {
            QHash<QString, QString> confirmed;
            for (const QString &key : written)
                confirmed.insert(key, toWrite.value(key));
            if (!confirmed.isEmpty())
                forgetPasswordsKeptInKeyring(fileName, header, confirmed);
        });
    }
    return true;
}

TPasswordPlace AccountPasswords::placeOf(const TPOP3HostInfo &account) const
{
    const QString key = AccountPasswordKey(account);
    const KeyringPasswords::Entry entry = m_keyring.entry(key);
    using State = KeyringPasswords::State;
    // For an empty password, what is shown is where it would come from: waiting, keyring
    // unreachable, or not stored.
    if (account.Password.isEmpty()) {
        switch (entry.state) {
        case State::Reading: return TPasswordPlace::WaitingForKeyring;
        case State::Failed: return TPasswordPlace::KeyringUnreachable;
        case State::Unknown:
        case State::Found:
        case State::Missing: break;
        }
        return TPasswordPlace::NotStored;
    }
    if (entry.state == State::Found && entry.password == account.Password)
        return TPasswordPlace::Keyring;
    // With a failed keyring, the password stays in the file when it fits there, otherwise it is
    // kept only in memory.
    if (entry.state == State::Failed)
        return CanStorePassword(account.Password) ? TPasswordPlace::AccountFile : TPasswordPlace::KeyringUnreachable;
    if (m_inFile.value(key) == account.Password)
        return TPasswordPlace::AccountFile;
    // Typed in this opening: it goes to the keyring when the dialog closes.
    return TPasswordPlace::Keyring;
}

QString AccountPasswords::noticeFor(const TPOP3HostInfo &account) const
{
    const KeyringPasswords::Entry entry = m_keyring.entry(AccountPasswordKey(account));
    // Only a keyring error gives a notice; the text then says where the password stays.
    if (entry.error.isEmpty())
        return {};
    const QString text = UnreachableText.arg(entry.error);
    if (account.Password.isEmpty())
        return text + AskedAtConnectText;
    return text + (CanStorePassword(account.Password) ? KeptInFileText : NotSavedText);
}

// Runs its own event loop until the keyring answers or timeoutMs passes. Returns an empty text on
// success or when the file has no accounts, otherwise the text of one failure or of the time-out.
QString RemoveAccountPasswords(const PasswordStore &store, const QString &fileName, int timeoutMs)
{
    QList<TPOP3HostInfo> accounts;
    TXMLFileDocProp accountFile;
    if (!LoadAccounts(accounts, accountFile, fileName))
        return {};
    const QStringList keys = uniqueKeys(accounts, false);
    if (keys.isEmpty())
        return {};
    QEventLoop loop;
    // Preset to the time-out text; the answer overwrites it, so it survives only when the timer
    // ends the loop first.
    QString error = QStringLiteral("the keyring did not answer within %1 ms").arg(timeoutMs);
    store.remove(keys, &loop, [&](const QHash<QString, QString> &failures) {
        error = failures.isEmpty() ? QString() : failures.cbegin().value();
        loop.quit();
    });
    // The timer has loop as its context, so it is dropped together with loop.
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    // The window is gone: only the keyring's answer is waited for, not input.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    return error;
}
