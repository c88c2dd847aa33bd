#include "base/runningcopy.h"

#include <QDataStream>
#include <QDeadlineTimer>
#include <QDir>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <unistd.h>

namespace {
// A start waits this long for a copy that holds the lock but does not listen yet (still starting).
constexpr int handOverTimeoutMs = 5000;
constexpr int retryPauseMs = 50;
// What a later start sends is untrusted: a bounded frame of a 32-bit length and the arguments as
// UTF-8, each ended by a zero byte.
constexpr quint32 maxFrameBytes = 16 * 1024;
constexpr qsizetype maxArguments = 64;
const char acknowledgement = '1';

QString guardFolder(const QString &folder)
{
    if (!folder.isEmpty())
        return folder;
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return runtime.isEmpty() ? QDir::tempPath() : runtime;
}

QByteArray frame(const QStringList &arguments)
{
    QByteArray text;
    for (const QString &argument : arguments)
        text += argument.toUtf8() + '\0';
    QByteArray bytes;
    QDataStream(&bytes, QIODevice::WriteOnly) << quint32(text.size());
    return bytes + text;
}
} // namespace

RunningCopyGuard::RunningCopyGuard(const QString &folder, QObject *parent)
    : QObject(parent),
      // The runtime folder is the user's own; the user id keeps users apart where it is shared (/tmp).
      m_socketPath(guardFolder(folder) + QStringLiteral("/korvex-pop3-%1").arg(::getuid())),
      m_lock(m_socketPath + QStringLiteral(".lock"))
{
    // Only a dead holder makes the lock stale: a copy that runs for weeks keeps it.
    m_lock.setStaleLockTime(0);
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = m_server.nextPendingConnection())
            answer(socket);
    });
}

RunningCopyGuard::~RunningCopyGuard() = default;

RunningCopyGuard::Start RunningCopyGuard::claim(const QStringList &arguments)
{
    const QDeadlineTimer deadline(handOverTimeoutMs);
    for (;;) {
        // The lock settles which of two starts at the same moment becomes the running copy.
        if (m_lock.tryLock(0))
            return listen() ? Start::First : Start::Unguarded;
        if (handOver(arguments, int(qMax<qint64>(1, deadline.remainingTime()))))
            return Start::HandedOver;
        if (deadline.hasExpired())
            return Start::Unguarded;
        QThread::msleep(retryPauseMs);
    }
}

bool RunningCopyGuard::listen()
{
    // A socket left by a crashed copy; the lock says no copy listens on it any more.
    QLocalServer::removeServer(m_socketPath);
    if (m_server.listen(m_socketPath))
        return true;
    m_lock.unlock();
    return false;
}

bool RunningCopyGuard::handOver(const QStringList &arguments, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    QLocalSocket socket;
    socket.connectToServer(m_socketPath);
    if (!socket.waitForConnected(int(deadline.remainingTime())))
        return false;
    socket.write(frame(arguments));
    if (!socket.waitForBytesWritten(int(deadline.remainingTime())))
        return false;
    while (socket.bytesAvailable() < 1) {
        // The answer may come together with the running copy closing the connection.
        if (!socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))) && socket.bytesAvailable() < 1)
            return false;
    }
    return socket.read(1).at(0) == acknowledgement;
}

void RunningCopyGuard::answer(QLocalSocket *socket)
{
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    // A start that connects and says nothing is dropped.
    QTimer::singleShot(handOverTimeoutMs, socket, &QLocalSocket::abort);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
        if (socket->property("answered").toBool()) {
            socket->readAll();
            return;
        }
        if (socket->bytesAvailable() < qint64(sizeof(quint32)))
            return;
        quint32 length = 0;
        QDataStream(socket->peek(sizeof(quint32))) >> length;
        if (length > maxFrameBytes) {
            socket->abort();
            return;
        }
        if (socket->bytesAvailable() < qint64(sizeof(quint32) + length))
            return;
        socket->skip(sizeof(quint32));
        const QByteArray text = socket->read(length);
        if (!text.isEmpty() && !text.endsWith('\0')) {
            socket->abort();
            return;
        }
        QStringList arguments;
        for (const QByteArray &argument : text.split('\0').mid(0, text.count('\0')))
            arguments += QString::fromUtf8(argument);
        if (arguments.size() > maxArguments) {
            socket->abort();
            return;
        }
        socket->setProperty("answered", true);
        socket->write(&acknowledgement, 1);
        socket->flush();
        socket->disconnectFromServer();
        emit startedAgain(arguments);
    });
}
