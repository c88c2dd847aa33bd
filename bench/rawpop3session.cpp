/*
 * Runs a plain blocking POP3 exchange over a raw IPv4 socket for the benchmarks. open() connects
 * and logs in, send() writes whole commands, and positive() and multiLineBody() read replies
 * through readLine(). readLine() keeps unread bytes in m_buffer from m_start on, so a line split
 * across recv() chunks, or several lines in one chunk, come out whole. runReferenceListing() times
 * one connection that fetches every header, and processStatusKilobytes() reads the process's
 * memory figures.
 */
#include "rawpop3session.h"

#include <QElapsedTimer>
#include <QFile>

#include <cstdio>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

RawPop3Session::~RawPop3Session()
{
    // m_fd stays -1 until open() makes a socket, so a session never opened closes nothing.
    if (m_fd >= 0)
        ::close(m_fd);
}

bool RawPop3Session::open(const QString &host, quint16 port, const QByteArray &user, const QByteArray &password)
{
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    const int on = 1;
    // Each step runs only if the one before succeeded: the greeting, the USER reply and the PASS
    // reply must each be "+OK". TCP_NODELAY sends small commands at once instead of holding them
    // back under Nagle's algorithm.
    return m_fd >= 0 && ::inet_pton(AF_INET, host.toLatin1().constData(), &address.sin_addr) == 1
        && ::connect(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0
        && ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0 && positive()
        && send("USER " + user + "\r\n") && positive() && send("PASS " + password + "\r\n") && positive();
}

bool RawPop3Session::send(const QByteArray &bytes)
{
    // ::send may write fewer bytes than asked, so the loop resumes at done until all are out;
    // MSG_NOSIGNAL turns a closed peer into a failed return instead of SIGPIPE.
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n = ::send(m_fd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

bool RawPop3Session::positive()
{
    QByteArray line;
    return readLine(&line) && line.startsWith("+OK");
}

int RawPop3Session::multiLineBody()
{
    int lines = 0;
    // Lines are counted as received, without undoing dot-stuffing; only an exact "." line ends the
    // body.
    for (QByteArray line; readLine(&line); ++lines) {
        if (line == ".")
            return lines;
    }
    return -1;
}

bool RawPop3Session::readLine(QByteArray *line)
{
    for (;;) {
        // The search starts at m_start, the first byte not yet returned, and the line is handed
        // out without its CRLF.
        const qsizetype end = m_buffer.indexOf("\r\n", m_start);
        if (end >= 0) {
            *line = m_buffer.mid(m_start, end - m_start);
            m_start = end + 2;
            return true;
        }
        // Consumed bytes are dropped before reading more: after "+OK" is returned from "+OK\r\n1
        // 2", only "1 2" stays, at index 0.
        m_buffer.remove(0, m_start);
        m_start = 0;
        char chunk[64 * 1024];
        const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            return false;
        m_buffer.append(chunk, n);
    }
}

ReferenceRun runReferenceListing(const QString &host, quint16 port, bool pipelined)
{
    QElapsedTimer timer;
    timer.start();
    RawPop3Session session;
    if (!session.open(host, port) || !session.send("LIST\r\n") || !session.positive()) {
        std::fprintf(stderr, "the reference session could not log in and LIST\n");
        return {};
    }
    const int count = session.multiLineBody();
    // Written from a thread of their own while replies are read, so neither side's socket buffer can
    // fill up and stall the other.
    std::thread writer;
    // If LIST's body ended early, count is -1 and neither the writer's nor the reader's loop runs,
    // so listed stays 0.
    if (pipelined) {
        writer = std::thread([&session, count] {
            QByteArray commands;
            for (int n = 1; n <= count; ++n) {
                commands += "TOP " + QByteArray::number(n) + " 0\r\n";
                // Commands are gathered into writes of just over 16 KiB, and the remainder goes
                // out with the last message.
                if (commands.size() > 16 * 1024 || n == count) {
                    if (!session.send(commands))
                        return;
                    commands.clear();
                }
            }
        });
    }
    int listed = 0;
    for (int n = 1; n <= count; ++n) {
        if (!pipelined && !session.send("TOP " + QByteArray::number(n) + " 0\r\n"))
            break;
        // A TOP reply is a status line plus a header body; the first failure stops counting, so
        // listed tells how many arrived whole.
        if (!session.positive() || session.multiLineBody() < 0)
            break;
        ++listed;
    }
    // The clock stops at the last reply read, before the writer is joined and before QUIT.
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (writer.joinable())
        writer.join();
    (void)session.send("QUIT\r\n");
    return {seconds, listed};
}

qint64 processStatusKilobytes(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}
