#include "accounts/accountpasswords.h"

#include "accounts/passwordscrambling.h"
#include "xmldoc/xmlstream.h"

#include <QCoreApplication>

#include <atomic>
#include <utility>

namespace {
const QString UnreachableText =
    QStringLiteral("The system keyring cannot be reached (%1). Passwords are kept in the account file, in a "
                   "scrambled form that is not encryption.");

std::atomic<bool> g_noticeGiven{false};
QString g_pendingNotice; // GUI thread only

QStringList uniqueKeys(const QList<TPOP3HostInfo> &accounts, bool withPasswordOnly, bool withoutPasswordOnly)
{
    QStringList keys;
    for (const TPOP3HostInfo &account : accounts) {
        if ((withPasswordOnly && account.Password.isEmpty()) || (withoutPasswordOnly && !account.Password.isEmpty()))
            continue;
        const QString key = AccountPasswordKey(account);
        if (!keys.contains(key))
            keys.append(key);
    }
    return keys;
}
} // namespace

QString AccountPasswordKey(const TPOP3HostInfo &account)
{
    return QStringLiteral("%1@%2:%3").arg(account.UserName, account.HostName, QString::number(account.HostPort));
}

PasswordStore ProgramPasswordStore()
{
    return PasswordStore(QCoreApplication::applicationName());
}

AccountPasswords::AccountPasswords(const PasswordStore &store) : m_store(store) {}

bool AccountPasswords::load(QList<TPOP3HostInfo> &accounts, TXMLFileDocProp &accountFile, const QString &fileName,
                            QString *message)
{
    const qsizetype first = accounts.size();
    const bool loaded = LoadAccounts(accounts, accountFile, fileName, message);
    const QList<TPOP3HostInfo> read = accounts.mid(first);
    const PasswordStore::ReadResult found = m_store.read(uniqueKeys(read, false, true));
    m_reachable = found.reachable;
    if (!m_reachable) {
        noteUnreachable(found.error);
        return loaded;
    }
    m_inKeyring = found.passwords;
    for (qsizetype i = first; i < accounts.size(); ++i) {
        if (accounts[i].Password.isEmpty())
            accounts[i].Password = m_inKeyring.value(AccountPasswordKey(accounts[i]));
    }
    return loaded;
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
        if (account.Password.isEmpty() || !CanStorePassword(account.Password))
            continue;
        const QString key = AccountPasswordKey(account);
        if (wanted.contains(key) && wanted.value(key) != account.Password)
            conflicting.insert(key);
        wanted.insert(key, account.Password);
    }
    for (const QString &key : std::as_const(conflicting))
        wanted.remove(key);

    QHash<QString, QString> toWrite;
    for (auto it = wanted.cbegin(); it != wanted.cend(); ++it) {
        if (m_inKeyring.value(it.key()) != it.value() || !m_inKeyring.contains(it.key()))
            toWrite.insert(it.key(), it.value());
    }
    QSet<QString> inKeyring;
    for (auto it = wanted.cbegin(); it != wanted.cend(); ++it) {
        if (!toWrite.contains(it.key()))
            inKeyring.insert(it.key());
    }
    if (!toWrite.isEmpty()) {
        const PasswordStore::WriteResult written = m_store.write(toWrite);
        for (const QString &key : written.written) {
            inKeyring.insert(key);
            m_inKeyring.insert(key, toWrite.value(key));
        }
        m_reachable = written.error.isEmpty() || !written.written.isEmpty();
        if (!written.error.isEmpty())
            noteUnreachable(written.error);
    }

    if (!SaveAccounts(accounts, accountFile, fileName, header, keptCopy, error,
                      [&](const TPOP3HostInfo &account) {
                          return !account.Password.isEmpty() && inKeyring.contains(AccountPasswordKey(account));
                      }))
        return false;

    // Only now that the file no longer needs them: entries of keys that hold no password any more.
    QStringList unused;
    for (auto it = m_inKeyring.cbegin(); it != m_inKeyring.cend(); ++it) {
        if (!inKeyring.contains(it.key()))
            unused.append(it.key());
    }
    if (!unused.isEmpty() && m_store.remove(unused).isEmpty()) {
        for (const QString &key : std::as_const(unused))
            m_inKeyring.remove(key);
    }
    return true;
}

void AccountPasswords::noteUnreachable(const QString &reason)
{
    if (!g_noticeGiven.load())
        g_pendingNotice = UnreachableText.arg(reason);
}

QString AccountPasswords::takeUnreachableNotice()
{
    if (g_pendingNotice.isEmpty() || g_noticeGiven.exchange(true))
        return {};
    return std::exchange(g_pendingNotice, QString());
}

QString RemoveAccountPasswords(const PasswordStore &store, const QString &fileName)
{
    QList<TPOP3HostInfo> accounts;
    TXMLFileDocProp accountFile;
    if (!LoadAccounts(accounts, accountFile, fileName))
        return {};
    const QStringList keys = uniqueKeys(accounts, false, false);
    return keys.isEmpty() ? QString() : store.remove(keys);
}
