/*
 * Runs the proxy's event loop on a thread of its own. start() binds a loopback listener on a free
 * port and makes an eventfd, then run() repeats the same steps: flush due bytes, drop finished
 * connections, build the poll set, and sleep until the earliest due chunk or an event. After
 * waking it reads arrivals and accepts new clients. Each Connection pairs a client and a server
 * socket with two Directions, each a queue of Chunks stamped with the time they may be written.
 * Bytes read at time t fall due at t plus half the round trip, so a request and its reply together
 * pay the whole round trip.
 */
#include "latencyproxy.h"

#include <deque>
#include <memory>
#include <vector>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
using Clock = std::chrono::steady_clock;

// Bytes read in one pass, the time they may be sent, and how many have gone out already, so a
// partial send resumes at written.
struct Chunk
{
    Clock::time_point due;
    std::vector<char> bytes;
    std::size_t written = 0;
};

// One direction of a proxied connection: bytes read from `from`, held, then written to `to`.
struct Direction
{
    int from = -1;
    int to = -1;
    std::deque<Chunk> chunks;
    // Bytes queued and not yet sent, over all chunks; receive adds to it, flush subtracts, and
    // wantsToRead compares it with QueueLimit.
    std::size_t held = 0;
    bool endOfInput = false; // `from` will send nothing more
    bool finished = false;   // and that end was passed on to `to`
    bool blocked = false;    // `to` refused more bytes at the last write

    // A read of up to 64 KiB may follow while held is just under the limit, so held can pass
    // QueueLimit by less than one buffer.
    bool wantsToRead() const { return !endOfInput && held < LatencyProxy::QueueLimit; }
};

struct Connection
{
    // up.from and down.to are the same client socket, and up.to and down.from the same server
    // socket, so the destructor closes each descriptor once through up.
    Connection(int client, int server)
    {
        up.from = down.to = client;
        up.to = down.from = server;
    }
    ~Connection()
    {
        ::close(up.from);
        ::close(up.to);
    }
    Direction up;   // client to server
    Direction down; // server to client
    bool failed = false;

    // One side closing alone keeps the other direction open (a half-close); the connection ends
    // only when both ends have been passed on, or on any failure.
    bool done() const { return failed || (up.finished && down.finished); }
};

// Non-blocking sockets make recv and send return EAGAIN instead of stalling the single thread that
// serves every connection.
void tuneSocket(int fd)
{
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on); // the proxy adds no waiting of its own
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Writes the bytes that are due; false on a write error.
bool flush(Direction &d, Clock::time_point now)
{
    // Cleared here and set again only when the kernel refuses bytes; run() turns a set flag into a
    // POLLOUT wait instead of a timed one.
    d.blocked = false;
    // Only the front is checked: due times are assigned from a monotonic clock in arrival order,
    // so no later chunk is due before the front.
    while (!d.chunks.empty() && d.chunks.front().due <= now) {
        Chunk &chunk = d.chunks.front();
        const ssize_t n = ::send(d.to, chunk.bytes.data() + chunk.written, chunk.bytes.size() - chunk.written,
                                 MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // The send buffer is full: keep the rest for the next POLLOUT and report success so
            // the connection stays open.
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                d.blocked = true;
                return true;
            }
            return false;
        }
        chunk.written += std::size_t(n);
        d.held -= std::size_t(n);
        if (chunk.written == chunk.bytes.size())
            d.chunks.pop_front();
    }
    // The shutdown comes only after every held byte is written, so the peer sees end of file after
    // the last delayed byte, and only once.
    if (d.chunks.empty() && d.endOfInput && !d.finished) {
        ::shutdown(d.to, SHUT_WR);
        d.finished = true;
    }
    return true;
}

// Reads what has arrived and holds it until due; false on a read error.
bool receive(Direction &d, Clock::time_point due)
{
    char buffer[64 * 1024];
    // Reads until EAGAIN, end of input or the queue limit, so one wake-up drains all that has
    // arrived.
    while (d.wantsToRead()) {
        const ssize_t n = ::recv(d.from, buffer, sizeof buffer, 0);
        if (n > 0) {
            // Bytes read in one go share their due time: append small reads to the last chunk.
            if (!d.chunks.empty() && d.chunks.back().due == due && d.chunks.back().bytes.size() < sizeof buffer)
                d.chunks.back().bytes.insert(d.chunks.back().bytes.end(), buffer, buffer + n);
            else
                d.chunks.push_back({due, std::vector<char>(buffer, buffer + n)});
            d.held += std::size_t(n);
        } else if (n == 0) {
            // Zero from recv is the peer's orderly close; wantsToRead then turns false and the
            // loop ends.
            d.endOfInput = true;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return true;
        } else if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

// The earliest time at which a held chunk becomes due, if any.
void noteDue(const Direction &d, Clock::time_point now, Clock::time_point *earliest, bool *any)
{
    // A blocked direction waits for POLLOUT rather than the clock, and an empty queue or a front
    // already due gives no future wake-up time.
    if (d.blocked || d.chunks.empty() || d.chunks.front().due <= now)
        return;
    if (!*any || d.chunks.front().due < *earliest)
        *earliest = d.chunks.front().due;
    *any = true;
}
} // namespace

LatencyProxy::~LatencyProxy()
{
    stop();
}

bool LatencyProxy::start(const QString &targetHost, quint16 targetPort, std::chrono::microseconds roundTrip,
                         QString *error)
{
    // Starting again stops any running thread first, so one proxy serves one target at a time.
    stop();
    in_addr target{};
    if (::inet_pton(AF_INET, targetHost.toLatin1().constData(), &target) != 1 || (ntohl(target.s_addr) >> 24) != 127) {
        *error = QStringLiteral("the proxy forwards only to IPv4 loopback addresses, not to %1").arg(targetHost);
        return false;
    }
    m_targetAddress = target.s_addr;
    m_targetPort = targetPort;
    // A 20 ms round trip gives each direction a 10 ms hold.
    m_halfTrip = roundTrip / 2;

    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Port 0, left from the zeroed address, lets the kernel pick a free port, which getsockname
    // reads back into address.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || ::listen(m_listener, 128) != 0
        || ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        *error = QStringLiteral("the proxy cannot listen: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        stop();
        return false;
    }
    m_port = ntohs(address.sin_port);
    m_wakeUp = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wakeUp < 0) {
        *error = QStringLiteral("the proxy cannot make an eventfd");
        stop();
        return false;
    }
    m_accepted = 0;
    m_thread = std::thread([this] { run(); });
    return true;
}

void LatencyProxy::stop()
{
    // The eventfd write makes ppoll return with the wake-up slot set, so run() returns, its local
    // connections are destroyed and closed, and join finishes.
    if (m_thread.joinable()) {
        const quint64 one = 1;
        (void)!::write(m_wakeUp, &one, sizeof one);
        m_thread.join();
    }
    if (m_listener >= 0)
        ::close(m_listener);
    if (m_wakeUp >= 0)
        ::close(m_wakeUp);
    m_listener = -1;
    m_wakeUp = -1;
    m_port = 0;
}

void LatencyProxy::run()
{
    std::vector<std::unique_ptr<Connection>> connections;
    std::vector<pollfd> fds;
    for (;;) {
        // Flushing first sends bytes that came due during the last wait before the next sleep is
        // computed.
        Clock::time_point now = Clock::now();
        for (auto &c : connections) {
            if (!flush(c->up, now) || !flush(c->down, now))
                c->failed = true;
        }
        // Erasing destroys the Connection, which closes both of its sockets.
        std::erase_if(connections, [](const auto &c) { return c->done(); });

        // Slots: wake-up, listener, then client and server of each connection. A socket with nothing
        // to wait for gets fd -1, so that a hung-up peer does not wake the loop in a spin.
        fds.assign({{m_wakeUp, POLLIN, 0}, {m_listener, POLLIN, 0}});
        Clock::time_point earliest{};
        bool anyDue = false;
        for (const auto &c : connections) {
            // The client slot reads for up and writes when down is blocked sending to the client;
            // the server slot mirrors it.
            const short clientEvents = short((c->up.wantsToRead() ? POLLIN : 0) | (c->down.blocked ? POLLOUT : 0));
            const short serverEvents = short((c->down.wantsToRead() ? POLLIN : 0) | (c->up.blocked ? POLLOUT : 0));
            fds.push_back({clientEvents ? c->up.from : -1, clientEvents, 0});
            fds.push_back({serverEvents ? c->down.from : -1, serverEvents, 0});
            noteDue(c->up, now, &earliest, &anyDue);
            noteDue(c->down, now, &earliest, &anyDue);
        }
        timespec timeout{};
        if (anyDue) {
            // Rounded up so the wake-up never comes before the due time; with nothing due, ppoll
            // gets no timeout and waits for an event.
            const auto wait = std::chrono::ceil<std::chrono::nanoseconds>(earliest - now).count();
            timeout.tv_sec = time_t(wait / 1000000000);
            timeout.tv_nsec = long(wait % 1000000000);
        }
        // EINTR only reruns the loop; any other ppoll error ends the thread.
        if (::ppoll(fds.data(), fds.size(), anyDue ? &timeout : nullptr, nullptr) < 0 && errno != EINTR)
            return;
        if (fds[0].revents)
            return;

        now = Clock::now();
        // Every byte read in this pass shares one due time.
        const Clock::time_point due = now + m_halfTrip;
        // Slot 2+2i matches connection i because the vector does not change between building fds
        // and here; new connections are appended only after this loop.
        for (std::size_t i = 0; i < connections.size(); ++i) {
            Connection &c = *connections[i];
            // POLLHUP and POLLERR also lead to recv, which then reports end of input or the error.
            if ((fds[2 + 2 * i].revents & (POLLIN | POLLHUP | POLLERR)) && !receive(c.up, due))
                c.failed = true;
            if ((fds[3 + 2 * i].revents & (POLLIN | POLLHUP | POLLERR)) && !receive(c.down, due))
                c.failed = true;
        }
        if (fds[1].revents & POLLIN) {
            for (;;) {
                // The listener is non-blocking, so this drains every pending client and stops at
                // EAGAIN.
                const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (client < 0)
                    break;
                // Connecting on loopback completes at once, so a blocking connect does not stall the loop.
                const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_in target{};
                target.sin_family = AF_INET;
                target.sin_addr.s_addr = m_targetAddress;
                target.sin_port = htons(m_targetPort);
                // A refused target closes the client right away, and it is not counted.
                if (server < 0 || ::connect(server, reinterpret_cast<sockaddr *>(&target), sizeof target) != 0) {
                    ::close(client);
                    if (server >= 0)
                        ::close(server);
                    continue;
                }
                // Made non-blocking only after the blocking connect has finished.
                tuneSocket(client);
                tuneSocket(server);
                connections.push_back(std::make_unique<Connection>(client, server));
                // Atomic, because acceptedConnections() reads it from the owner's thread.
                ++m_accepted;
            }
        }
    }
}
