#pragma once

#include "pop3/pop3result.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>

// Where a line channel connects to.
struct Pop3Endpoint
{
    QString host;           // a host name or an IPv4/IPv6 address
    quint16 port = 110;
    bool implicitTls = false; // TLS from the first byte (pop3s)
    // Certificate authorities trusted in addition to the system's (tests use their own CA).
    QString extraCaFile;
    QString extraCaPath;
};

// A byte stream read as lines, as the POP3 client needs it. Implementations: the operating-system
// socket channel in pop3net (socketlinechannel.h) and scripted channels in tests.
//
// Threads: one thread at a time uses a channel (the caller serialises, for the main connection
// through the list's ConnectionLock); only interrupt() may be called from any thread at any time.
// Errors are returned, never thrown. After an error the caller closes the channel.
class Pop3LineChannel
{
public:
    virtual ~Pop3LineChannel() = default;

    // Opens a connection, with TLS at once when endpoint.implicitTls. Certificates are verified
    // against the system's trusted authorities plus the extra ones, including the host name.
    // connectTimeoutMs bounds the TCP connection (<= 0: the operating system's own limit),
    // tlsTimeoutMs the TLS handshake (<= 0: none). Clears an earlier interrupt.
    // Errors: ResolveFailed, ConnectFailed, TlsFailed, Timeout, Interrupted, InvalidArgument.
    virtual Pop3Result<void> open(const Pop3Endpoint &endpoint, int connectTimeoutMs, int tlsTimeoutMs) = 0;

    // Starts TLS on the open plain connection (after the server's "+OK" to STLS), verifying as
    // open() does. Refuses (ProtocolError) when unread bytes wait: they were sent in plain text
    // and must not be taken as coming from the secured server.
    virtual Pop3Result<void> startTls(int timeoutMs) = 0;

    // Closes the connection; a closed channel may be opened again. Safe to call when closed.
    virtual void close() = 0;
    virtual bool isOpen() const = 0;

    // Writes all bytes, after those queued with queueWrite(), within timeoutMs (<= 0: no limit) or
    // fails (Timeout, ConnectionClosed, IoError, Interrupted).
    virtual Pop3Result<void> write(QByteArrayView bytes, int timeoutMs) = 0;

    // Queues bytes behind any queued before and writes what the connection takes at once, without
    // waiting; the rest leaves while readLine() waits for a reply, or with the next write(). So a
    // client that writes commands ahead of their replies never blocks in a write while replies wait
    // to be read (the server may stop reading until they are). Errors as write().
    // This default writes at once, for channels whose writes never wait.
    virtual Pop3Result<void> queueWrite(QByteArrayView bytes) { return write(bytes, 0); }

    // The size in bytes of the connection's send buffer as the operating system reports it now.
    virtual qsizetype sendBufferSize() const { return 64 * 1024; }

    // The next line without its line end ("\r\n" or a bare "\n"). Waits at most timeoutMs for the
    // whole line (<= 0: no limit). A line longer than maxLength bytes gives LimitExceeded without
    // reading further than needed to know it; with cut given, it is taken as its first maxLength bytes
    // instead (*cut set; false for a whole line), and the rest of it is dropped as it arrives, by the
    // next read. An end of stream inside a line gives ConnectionClosed.
    virtual Pop3Result<QByteArray> readLine(int timeoutMs, qsizetype maxLength, bool *cut = nullptr) = 0;

    // Whether bytes the caller has not read have arrived, without waiting for any: before a command
    // while no reply is awaited, such bytes answer nothing. What arrived stays for the next read.
    // False when closed or when the connection failed (the next read or write tells how).
    virtual bool hasUnreadBytes() = 0;

    // Thread-safe: makes a blocked or later open/read/write of this connection fail with
    // Interrupted at once. Stays in force until the next open(), so a call that comes just before
    // the other thread blocks is not lost.
    virtual void interrupt() = 0;
};

// Makes a new, closed channel. The client calls it once and keeps the channel for its lifetime.
using Pop3ChannelFactory = std::function<std::unique_ptr<Pop3LineChannel>()>;

// Splits received bytes into lines for channel implementations. Accepts "\r\n" and bare "\n";
// the "\r" before "\n" is dropped, any other "\r" stays part of the line.
class LineBuffer
{
public:
    enum class Status { Line, NeedMore, TooLong };

    void append(QByteArrayView bytes);
    // Line: *line holds the next line. NeedMore: no complete line yet and the pending bytes do not
    // exceed maxLength yet. TooLong: the next line exceeds maxLength bytes.
    Status takeLine(qsizetype maxLength, QByteArray *line);
    // As takeLine, but a line longer than maxLength is taken as its first maxLength bytes (Line with
    // *cut set), and the rest of it is dropped as it is appended, up to its line end, before the next
    // line is taken: however long the line, the buffer holds little more than one append of it.
    Status takeLineCutting(qsizetype maxLength, QByteArray *line, bool *cut);
    bool isEmpty() const { return m_start == m_data.size(); }
    void clear();

private:
    // Drops what is left of a cut line; false while its line end has not arrived.
    bool dropRestOfCutLine();

    QByteArray m_data;
    qsizetype m_start = 0;   // first byte not yet taken
    qsizetype m_scanned = 0; // bytes from m_start known to hold no "\n"
    bool m_droppingCutLine = false;
};
