#pragma once

#include "pop3/pop3linechannel.h"

#include <atomic>
#include <chrono>
#include <optional>

struct addrinfo;
typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

// The line channel over an operating-system socket, with OpenSSL for TLS.
//
// Not a QTcpSocket on purpose: the main connection is used in turn by the GUI thread and one
// worker under the connection lock, and a QTcpSocket may only be used by the thread that made it.
// This channel may be used by any one thread at a time; interrupt() by any thread at any time.
//
// - Host names and addresses resolve through getaddrinfo (IPv4 and IPv6, each address tried in
//   turn; internationalised names in their ASCII form) on a thread of its own, so the connect
//   time-out bounds the lookup and the connection together and interrupt() ends the wait.
// - Connects without blocking and waits with poll(), so time-outs hold and interrupt() wakes every
//   wait through an eventfd polled together with the socket.
// - TLS 1.2 or newer; the certificate must chain to a system trusted authority (or the endpoint's
//   extra CA) and match the host name or IP address; SNI carries the host name.
// - Writes never raise SIGPIPE. Queued writes leave while a read waits, as the socket takes them.
class SocketLineChannel : public Pop3LineChannel
{
public:
    SocketLineChannel();
    ~SocketLineChannel() override;
    SocketLineChannel(const SocketLineChannel &) = delete;
    SocketLineChannel &operator=(const SocketLineChannel &) = delete;

    Pop3Result<void> open(const Pop3Endpoint &endpoint, int connectTimeoutMs, int tlsTimeoutMs) override;
    Pop3Result<void> startTls(int timeoutMs) override;
    void close() override;
    bool isOpen() const override { return m_fd >= 0; }
    Pop3Result<void> write(QByteArrayView bytes, int timeoutMs) override;
    Pop3Result<void> queueWrite(QByteArrayView bytes) override;
    qsizetype sendBufferSize() const override;
    Pop3Result<QByteArray> readLine(int timeoutMs, qsizetype maxLength, bool *cut = nullptr) override;
    bool hasUnreadBytes() override;
    void interrupt() override;

    // Tests put a name lookup of their own in place of getaddrinfo (nullptr: getaddrinfo again).
    using NameLookupFunction = int (*)(const char *, const char *, const addrinfo *, addrinfo **);
    static void setNameLookupForTesting(NameLookupFunction lookup);

private:
    using Deadline = std::optional<std::chrono::steady_clock::time_point>;
    static Deadline deadlineIn(int timeoutMs);

    Pop3Result<addrinfo *> lookUp(const QByteArray &host, Deadline deadline, int timeoutMs);
    Pop3Result<void> connectSocket(const QByteArray &host, int connectTimeoutMs);
    Pop3Result<void> handshake(Deadline deadline);
    // With writeQueued, writes queued bytes as the socket takes them while it waits.
    Pop3Result<void> waitFor(int fd, short events, Deadline deadline, bool writeQueued = false);
    Pop3Result<qsizetype> receive(char *data, qsizetype size, Deadline deadline);
    // Writes queued bytes; with wait, all of them before the deadline, else what the connection takes
    // at once.
    Pop3Result<void> flushQueued(Deadline deadline, bool wait);

    int m_fd = -1;
    int m_wakeFd = -1;
    std::atomic<bool> m_interrupted{false};
    SSL_CTX *m_ctx = nullptr;
    SSL *m_ssl = nullptr;
    Pop3Endpoint m_endpoint;
    LineBuffer m_buffer;
    // Bytes queued for writing from m_queuedStart on; with TLS, the length of an SSL_write to repeat.
    QByteArray m_queued;
    qsizetype m_queuedStart = 0;
    int m_tlsRetryLength = 0;
};

// Makes socket channels for Pop3Client.
Pop3ChannelFactory socketChannelFactory();
