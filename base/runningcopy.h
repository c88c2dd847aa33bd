#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <QStringList>

// One running copy of the program per user. The first start holds a lock file and listens on a
// local socket, both named after the user's id in the user's runtime folder; a later start hands
// its arguments to the running copy through the socket and ends. A copy that crashed leaves both
// behind: the lock of a dead process counts as stale and the socket is replaced. Thread of the
// event loop; the running copy hears of later starts only while its event loop runs.
class RunningCopyGuard : public QObject
{
    Q_OBJECT

public:
    enum class Start {
        First,      // this is the running copy now
        HandedOver, // a running copy took the arguments: end this start
        Unguarded   // no running copy answered and none could be made: run without the guard
    };

    // folder: where the lock and the socket lie (the user's runtime folder when empty).
    explicit RunningCopyGuard(const QString &folder = {}, QObject *parent = nullptr);
    ~RunningCopyGuard() override;

    // Becomes the running copy, or hands arguments (the command line without the program) to the
    // one that runs. Waits a few seconds at most for a copy that is still starting.
    Start claim(const QStringList &arguments);

    QString socketPath() const { return m_socketPath; }

signals:
    // A later start handed over its arguments.
    void startedAgain(const QStringList &arguments);

private:
    bool listen();
    bool handOver(const QStringList &arguments, int timeoutMs);
    void answer(class QLocalSocket *socket);

    QString m_socketPath;
    QLockFile m_lock;
    QLocalServer m_server;
};
