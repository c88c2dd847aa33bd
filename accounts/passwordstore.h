#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

class QObject;

// The system's secret store (the Secret Service on Linux, the Credential Manager on Windows, the
// Keychain on macOS) through QtKeychain. Entries are filed under a service name (the program's name)
// and a key; the secret is the password's text.
//
// Every call starts one QtKeychain job per key and returns at once; done runs later on the calling
// thread's event loop, once every job has answered, unless receiver (required) was destroyed before. Nothing
// waits and nothing times out here: the store may show a prompt (to unlock a keyring, or to create
// one), which takes as long as the user takes, and a store that does not answer at all ends its
// calls with the errors of its transport (D-Bus gives up after about 25 s). Callers that must not
// wait that long let the user stop waiting.
//
// Thread: one with an event loop (the GUI thread). Nothing is ever written to a file as a fallback:
// QtKeychain's insecure fallback stays off.
class PasswordStore
{
public:
    explicit PasswordStore(const QString &service);

    struct ReadResult
    {
        QHash<QString, QString> passwords; // the keys that were found
        QHash<QString, QString> failures;  // the keys the store could not answer for, with the reason
        // A key in neither has no entry. An entry in a keyring that stayed locked (its unlock prompt
        // was cancelled) is a failure, not a missing entry, where the Secret Service tells so.
    };
    void read(const QStringList &keys, QObject *receiver, std::function<void(const ReadResult &)> done) const;

    struct WriteResult
    {
        QSet<QString> written;            // keys whose write the store confirmed
        QHash<QString, QString> failures; // the others, with the reason
    };
    void write(const QHash<QString, QString> &passwords, QObject *receiver,
               std::function<void(const WriteResult &)> done) const;

    // Removes the entries; a key without an entry counts as removed. done gets the keys that failed.
    void remove(const QStringList &keys, QObject *receiver,
                std::function<void(const QHash<QString, QString> &failures)> done) const;

    const QString &service() const { return m_service; }

private:
    QString m_service;
};
