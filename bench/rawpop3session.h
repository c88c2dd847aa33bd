#pragma once

#include <QByteArray>
#include <QString>

// A blocking POP3 connection that speaks just enough for the benchmarks' references and set-up:
// USER/PASS login, commands sent as they are, status lines and multi-line replies read back. Reads
// wait without a time-out (a first login on a large fresh maildir can take minutes). Not for
// untrusted servers: only the private Dovecot of a benchmark. One thread at a time, except that
// send() may run on a second thread while the first reads.
class RawPop3Session
{
public:
    RawPop3Session() = default;
    ~RawPop3Session();
    RawPop3Session(const RawPop3Session &) = delete;
    RawPop3Session &operator=(const RawPop3Session &) = delete;

    // Connects to an IPv4 address and logs in; false when any step fails.
    bool open(const QString &host, quint16 port, const QByteArray &user = "tester",
              const QByteArray &password = "secret");
    bool send(const QByteArray &bytes);
    // Reads a status line; true for "+OK".
    bool positive();
    // Reads the lines of a multi-line reply up to its "."; their count, or -1 when the connection ended.
    int multiLineBody();

private:
    bool readLine(QByteArray *line);

    int m_fd = -1;
    QByteArray m_buffer;
    qsizetype m_start = 0;
};

// The figures of one reference run: seconds from connecting to the last reply, and headers read.
struct ReferenceRun
{
    double seconds = 0;
    int listed = 0;
};

// One connection: a multi-line LIST, then TOP n 0 for every message, either each after the previous
// reply (lock-step) or all written by a thread of their own while the replies are read (pipelined).
ReferenceRun runReferenceListing(const QString &host, quint16 port, bool pipelined);

// Kilobytes of a field of /proc/self/status ("VmHWM", "VmRSS"); -1 when unreadable.
qint64 processStatusKilobytes(const char *field);
