/*
 * Runs the scripted server on POSIX sockets. start() binds a loopback listener and starts an
 * acceptor thread, which gives each connection its own thread running the script. All threads
 * share one Shared block: an atomic stop flag, an eventfd that every poll also watches so blocked
 * waits wake at once, and a mutex over the command log, the thread list and the open sockets. The
 * destructor signals the stop, joins the acceptor and then the sessions, and closes the sockets
 * still open.
 */
#include "support/faultpop3server.h"

#include <QElapsedTimer>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

struct FaultSession::Shared
{
    std::atomic<bool> stopping{false};
    // The eventfd is written once, by the destructor, and never read, so it stays readable and
    // every later poll on it returns at once.
    int stopFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    mutable std::mutex mutex;
    QList<QByteArray> received;
    std::vector<std::thread> sessions;
    std::vector<int> sessionFds; // open session sockets, closed by the server's destructor
    int sessionsOpened = 0;

    ~Shared() { ::close(stopFd); }
};

bool FaultSession::stopping() const
{
    return m_shared->stopping.load();
}

void FaultSession::send(QByteArrayView bytes)
{
    qsizetype sent = 0;
    // Partial sends are resumed from where they stopped. MSG_NOSIGNAL turns a vanished peer into
    // an error, so SIGPIPE cannot kill the test process; errors end the send quietly.
    while (m_fd >= 0 && sent < bytes.size() && !stopping()) {
        const ssize_t n = ::send(m_fd, bytes.data() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        sent += n;
    }
}

void FaultSession::sendSlowly(QByteArrayView bytes, int msPerByte)
{
    for (char c : bytes) {
        if (stopping())
            return;
        send(QByteArrayView(&c, 1));
        // An interruptible sleep: waits msPerByte unless the server begins to stop.
        pollfd stop{m_shared->stopFd, POLLIN, 0};
        ::poll(&stop, 1, msPerByte);
    }
}

bool FaultSession::waitReadable(int timeoutMs)
{
    if (m_fd < 0)
        return false;
    pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_shared->stopFd, POLLIN, 0}};
    // A hangup or error on the socket also sets fds[0].revents, so the caller's recv then returns
    // 0 or fails and the session ends.
    return ::poll(fds, 2, timeoutMs) > 0 && fds[1].revents == 0 && fds[0].revents != 0;
}

std::optional<QByteArray> FaultSession::readCommand(int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        // Buffered lines are served before reading again, so "STAT\r\nLIST\r\n" from one recv
        // yields LIST on the next call without waiting.
        if (const qsizetype end = m_pending.indexOf('\n'); end >= 0) {
            QByteArray line = m_pending.left(end);
            m_pending.remove(0, end + 1);
            if (line.endsWith('\r'))
                line.chop(1);
            std::lock_guard lock(m_shared->mutex);
            m_shared->received.append(line);
            return line;
        }
        // The time-out covers the whole call, not each recv.
        const qint64 left = timeoutMs - timer.elapsed();
        if (left <= 0 || stopping() || !waitReadable(int(left)))
            return std::nullopt;
        char buffer[4096];
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return std::nullopt;
        m_pending.append(buffer, n);
    }
}

bool FaultSession::answer(QByteArrayView command, QByteArrayView reply)
{
    const std::optional<QByteArray> line = readCommand();
    if (!line || !line->startsWith(command))
        return false;
    send(reply);
    return true;
}

bool FaultSession::login(const QByteArrayList &capabilities)
{
    send("+OK fault server ready\r\n");
    QByteArray capa = "-ERR unknown command\r\n";
    if (!capabilities.isEmpty())
        capa = "+OK\r\n" + capabilities.join("\r\n") + "\r\n.\r\n";
    return answer("CAPA", capa) && answer("USER ", "+OK\r\n") && answer("PASS ", "+OK logged in\r\n");
}

void FaultSession::holdUntilClosed()
{
    while (m_fd >= 0 && !stopping()) {
        if (!waitReadable(100))
            continue;
        char buffer[4096];
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return;
        m_pending.append(buffer, n);
        // Buffered lines are logged to received without being answered; readCommand(0) returns
        // nothing as soon as no full line remains.
        while (readCommand(0)) {
        }
    }
}

void FaultSession::reset()
{
    if (m_fd < 0)
        return;
    // Lingering on with a zero timeout makes close drop unsent data and send a reset.
    linger hard{1, 0};
    ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    std::lock_guard lock(m_shared->mutex);
    // Removed under the mutex so the destructor does not close this number again after the system
    // may have reused it.
    std::erase(m_shared->sessionFds, m_fd);
    ::close(m_fd); // with no lingering, close sends a reset
    m_fd = -1;
}

FaultPop3Server::FaultPop3Server(Script script)
    : m_script(std::move(script)), m_shared(std::make_shared<FaultSession::Shared>())
{
}

FaultPop3Server::~FaultPop3Server()
{
    m_shared->stopping = true;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_shared->stopFd, &one, sizeof one);
    if (m_acceptor.joinable())
        m_acceptor.join();
    // Joined outside the lock, because session threads take the mutex themselves. The acceptor has
    // already ended, so no thread can be added meanwhile.
    std::vector<std::thread> sessions;
    {
        std::lock_guard lock(m_shared->mutex);
        sessions.swap(m_shared->sessions);
    }
    for (std::thread &session : sessions)
        session.join();
    // Only sockets that were not reset remain; they are closed after every script has returned.
    for (int fd : m_shared->sessionFds)
        ::close(fd);
    if (m_listener >= 0)
        ::close(m_listener);
}

Pop3ConnectionSettings FaultPop3Server::clientSettings(int readTimeoutMs) const
{
    Pop3ConnectionSettings settings;
    settings.host = QStringLiteral("127.0.0.1");
    settings.port = m_port;
    settings.user = QStringLiteral("user");
    settings.password = QStringLiteral("secret");
    settings.connectTimeoutMs = 2000;
    settings.readTimeoutMs = readTimeoutMs;
    return settings;
}

bool FaultPop3Server::start()
{
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listener < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The zeroed port lets the kernel pick a free one, which getsockname reads back.
    if (::bind(m_listener, reinterpret_cast<sockaddr *>(&address), length) != 0 || ::listen(m_listener, 64) != 0
        || ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return false;
    m_port = ntohs(address.sin_port);
    m_acceptor = std::thread([this] { acceptLoop(); });
    return true;
}

void FaultPop3Server::acceptLoop()
{
    while (!m_shared->stopping) {
        pollfd fds[2] = {{m_listener, POLLIN, 0}, {m_shared->stopFd, POLLIN, 0}};
        // With no timeout, only a connection, the stop eventfd or a poll error wakes the loop.
        if (::poll(fds, 2, -1) <= 0 || fds[1].revents != 0)
            return;
        const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        std::lock_guard lock(m_shared->mutex);
        m_shared->sessionFds.push_back(fd);
        ++m_shared->sessionsOpened;
        // The thread holds its own copies of the shared block and the script, so both stay alive
        // while it runs.
        m_shared->sessions.emplace_back([fd, shared = m_shared, script = m_script] {
            FaultSession session(fd, shared);
            script(session);
            // Shutdown gives the client end-of-file at once, while the descriptor stays listed
            // until the destructor closes it.
            if (session.m_fd >= 0)
                ::shutdown(session.m_fd, SHUT_RDWR);
        });
    }
}

QList<QByteArray> FaultPop3Server::received() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->received;
}

int FaultPop3Server::sessionCount() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->sessionsOpened;
}
