#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

// The system's secret store (the Secret Service on Linux, the Credential Manager on Windows, the
// Keychain on macOS) through QtKeychain. Entries are filed under a service name (the program's name)
// and a key; the secret is the password's text.
//
// QtKeychain's jobs are asynchronous. Each call here starts all its jobs at once and waits for them
// in one local event loop that handles no user input and ends after timeoutMs at the latest: a
// store that does not answer in time counts as unreachable, and a job still running then is left to
// finish on its own. Callers therefore see a bounded wait, and the window keeps painting.
//
// GUI thread (or the thread of the application's event loop) only. Nothing is ever written to a
// file as a fallback: QtKeychain's insecure fallback stays off.
class PasswordStore
{
public:
    static constexpr int DefaultTimeoutMs = 3000;

    explicit PasswordStore(const QString &service, int timeoutMs = DefaultTimeoutMs);

    struct ReadResult
    {
        bool reachable = false;           // the store answered every read (found or not found)
        QHash<QString, QString> passwords; // the keys that were found
        QString error;                     // why the store is unreachable
    };
    // Reads keys (at least one lookup is made, so an empty list still tells whether the store answers).
    ReadResult read(const QStringList &keys) const;

    struct WriteResult
    {
        QSet<QString> written; // keys whose write the store confirmed
        QString error;         // the first failure, empty when all were written
    };
    WriteResult write(const QHash<QString, QString> &passwords) const;

    // Removes the entries; a key without an entry counts as removed. Empty, or the first failure.
    QString remove(const QStringList &keys) const;

    const QString &service() const { return m_service; }

private:
    QString m_service;
    int m_timeoutMs;
};
