/*
 * A blocking, line-oriented POP3 connection over POSIX sockets, with optional OpenSSL TLS, in
 * which every wait goes through poll() together with an eventfd so that interrupt() from another
 * thread can end it. open() resolves the host on a detached thread and tries each address with a
 * non-blocking connect, all under one deadline, then runs the TLS handshake at once for implicit
 * TLS; startTls() runs the same handshake later. Writes are appended to m_queued and sent from
 * m_queuedStart by flushQueued(). readLine() pulls bytes through receive() into m_buffer until a
 * whole line is there, and while it waits, queued writes keep leaving as the socket turns
 * writable. close() frees TLS state, the socket and the buffers, so the same object can be opened
 * again.
 */
#include "pop3/socketlinechannel.h"

#include <QUrl>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

namespace {
const char *const DetailNoHost = "no host name given.";
const char *const DetailWakeUp = "cannot create the wake-up descriptor: %1";
const char *const DetailConnectTimeout = "no answer within %1 ms.";
const char *const DetailLookupTimeout = "the name lookup took longer than %1 ms.";
const char *const DetailLineTooLong = "a line exceeds %1 bytes.";
const char *const DetailPlainTextBeforeTls = "the server sent data before TLS started.";
const char *const DetailCaLoad = "cannot load the trusted certificates %1.";
const char *const DetailCertificate = "certificate verification failed: %1";
const char *const DetailHandshakeClosed = "the server closed the connection during the TLS handshake.";
const char *const DetailTlsSetup = "cannot set up TLS: %1";

QString systemText(int error)
{
    return QString::fromStdString(std::generic_category().message(error));
}

QString tlsErrorText()
{
    // Peeks at the newest queued OpenSSL error without removing it; an empty result means the
    // queue held nothing, which handshake() reads as the server hanging up.
    const unsigned long code = ERR_peek_last_error();
    if (code == 0)
        return {};
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return QString::fromLatin1(text);
}

// Process-wide and atomic, so a test can swap it while other channels read it; each lookup thread
// copies the pointer once when it starts.
std::atomic<SocketLineChannel::NameLookupFunction> nameLookupFunction{::getaddrinfo};

// getaddrinfo() has no time-out and cannot be cancelled. It runs on a thread of its own, which
// signals an eventfd when it is done; the channel waits for that together with its own interrupt
// and the connect deadline. A lookup given up on ends in the background and frees what it found.
struct NameLookup
{
    NameLookup() : doneFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
    ~NameLookup()
    {
        if (addresses)
            ::freeaddrinfo(addresses);
        if (doneFd >= 0)
            ::close(doneFd);
    }
    NameLookup(const NameLookup &) = delete;
    NameLookup &operator=(const NameLookup &) = delete;

    const int doneFd;
    // Written by the lookup thread before it signals doneFd, read by the channel after that.
    int status = 0;
    int savedErrno = 0;
    // Owned here until lookUp() hands the list to its caller, so the destructor frees it only for
    // a lookup that failed or was given up on.
    addrinfo *addresses = nullptr;
};

bool isAddressLiteral(const QByteArray &host)
{
    // Sized for the larger IPv6 form; the parsed address itself is not used, only whether parsing
    // worked.
    unsigned char address[sizeof(in6_addr)];
    return inet_pton(AF_INET, host.constData(), address) == 1 || inet_pton(AF_INET6, host.constData(), address) == 1;
}

// A socket BIO that sends with MSG_NOSIGNAL: OpenSSL's own socket BIO uses write(), which raises
// SIGPIPE when the server has gone, and that would end the whole program.
int bioWrite(BIO *bio, const char *data, int size)
{
    BIO_clear_retry_flags(bio);
    // The socket descriptor is stored in the BIO's data pointer by handshake(). Setting the retry
    // flag on EAGAIN or EINTR makes SSL_write report WANT_WRITE instead of a hard error.
    const ssize_t n = ::send(int(reinterpret_cast<intptr_t>(BIO_get_data(bio))), data, size_t(size), MSG_NOSIGNAL);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        BIO_set_retry_write(bio);
    return int(n);
}

int bioRead(BIO *bio, char *data, int size)
{
    BIO_clear_retry_flags(bio);
    // A return of 0 from recv() is the peer's orderly close, which OpenSSL sees as end of file.
    const ssize_t n = ::recv(int(reinterpret_cast<intptr_t>(BIO_get_data(bio))), data, size_t(size), 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        BIO_set_retry_read(bio);
    return int(n);
}

long bioCtrl(BIO *, int command, long, void *)
{
    // Only flush reports success; every other control answers 0, since this BIO keeps no buffer or
    // state of its own.
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}

const BIO_METHOD *socketBioMethod()
{
    // Built once on first use, with the function-local static making that initialisation
    // thread-safe; the method is never freed and lives for the whole process.
    static BIO_METHOD *const method = [] {
        BIO_METHOD *m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "pop3 socket");
        BIO_meth_set_write(m, bioWrite);
        BIO_meth_set_read(m, bioRead);
        BIO_meth_set_ctrl(m, bioCtrl);
        return m;
    }();
    return method;
}
} // namespace

// A failed eventfd leaves m_wakeFd at -1; the constructor cannot fail, so open() reports this
// instead.
SocketLineChannel::SocketLineChannel()
    : m_wakeFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
}

SocketLineChannel::~SocketLineChannel()
{
    close();
    // The wake descriptor outlives each close() and reopening, so only the destructor closes it.
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
}

SocketLineChannel::Deadline SocketLineChannel::deadlineIn(int timeoutMs)
{
    // Zero or a negative value means no deadline: waits last until data, an error or interrupt().
    // For example, 5000 gives now plus 5 s.
    if (timeoutMs <= 0)
        return std::nullopt;
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
}

Pop3Result<void> SocketLineChannel::open(const Pop3Endpoint &endpoint, int connectTimeoutMs, int tlsTimeoutMs)
{
    // Drops any earlier connection and its buffered bytes before the new one starts.
    close();
    if (m_wakeFd < 0)
        return Pop3Error{Pop3ErrorCode::IoError, QString::fromLatin1(DetailWakeUp).arg(systemText(EMFILE))};
    // Clears wake-ups left by interrupt() calls made before this open(); otherwise the first poll
    // would end at once with Interrupted. The descriptor is non-blocking, so the loop stops once
    // the counter is empty.
    uint64_t drained;
    while (::read(m_wakeFd, &drained, sizeof drained) > 0) {
    }
    m_interrupted = false;
    m_endpoint = endpoint;

    QString host = endpoint.host;
    // "[::1]" becomes "::1", the form that getaddrinfo() and inet_pton() accept.
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    if (host.isEmpty())
        return Pop3Error{Pop3ErrorCode::InvalidArgument, QString::fromLatin1(DetailNoHost)};
    // Internationalised names become their ASCII form, for example "bücher.example" becomes
    // "xn--bcher-kva.example". When toAce() refuses the name, the raw UTF-8 bytes are used. The
    // ASCII name is kept for the certificate check later.
    const QByteArray asciiHost = QUrl::toAce(host).isEmpty() ? host.toUtf8() : QUrl::toAce(host);
    m_endpoint.host = QString::fromLatin1(asciiHost);

    if (Pop3Result<void> connected = connectSocket(asciiHost, connectTimeoutMs); !connected) {
        close();
        return connected;
    }
    // Implicit TLS gets its own deadline, separate from the one already used up by the lookup and
    // connect.
    if (endpoint.implicitTls) {
        if (Pop3Result<void> secured = handshake(deadlineIn(tlsTimeoutMs)); !secured) {
            close();
            return secured;
        }
    }
    return {};
}

void SocketLineChannel::setNameLookupForTesting(NameLookupFunction lookup)
{
    // A null function restores the system getaddrinfo().
    nameLookupFunction.store(lookup ? lookup : ::getaddrinfo);
}

Pop3Result<addrinfo *> SocketLineChannel::lookUp(const QByteArray &host, Deadline deadline, int timeoutMs)
{
    // Shared with the lookup thread, so the thread may outlive this call when the wait gives up.
    auto lookup = std::make_shared<NameLookup>();
    if (lookup->doneFd < 0)
        return Pop3Error{Pop3ErrorCode::ResolveFailed, systemText(errno)};
    // The port goes to getaddrinfo() as a decimal string, for example 995 becomes "995", so the
    // returned addresses already carry it.
    const QByteArray port = QByteArray::number(m_endpoint.port);
    try {
        std::thread([lookup, host, port, function = nameLookupFunction.load()] {
            addrinfo hints{};
            hints.ai_family = AF_UNSPEC;
            hints.ai_socktype = SOCK_STREAM;
            hints.ai_protocol = IPPROTO_TCP;
            lookup->status = function(host.constData(), port.constData(), &hints, &lookup->addresses);
            // Saved straight after the call, because EAI_SYSTEM means the real cause is only in
            // errno.
            lookup->savedErrno = errno;
            const uint64_t one = 1;
            [[maybe_unused]] const ssize_t written = ::write(lookup->doneFd, &one, sizeof one);
        }).detach();
    } catch (const std::system_error &error) {
        return Pop3Error{Pop3ErrorCode::ResolveFailed, QString::fromLocal8Bit(error.what())};
    }
    // A timeout is reported as a failed lookup naming the allowed milliseconds, while Interrupted
    // and I/O errors pass through unchanged.
    if (Pop3Result<void> done = waitFor(lookup->doneFd, POLLIN, deadline); !done) {
        if (done.error().code == Pop3ErrorCode::Timeout)
            return Pop3Error{Pop3ErrorCode::ResolveFailed, QString::fromLatin1(DetailLookupTimeout).arg(timeoutMs)};
        return done.error();
    }
    if (lookup->status != 0) {
        const int status = lookup->status;
        return Pop3Error{Pop3ErrorCode::ResolveFailed, status == EAI_SYSTEM ? systemText(lookup->savedErrno)
                                                                           : QString::fromLocal8Bit(gai_strerror(status))};
    }
    // Leaves null behind so that the NameLookup destructor does not free the list handed to the
    // caller.
    return std::exchange(lookup->addresses, nullptr);
}

Pop3Result<void> SocketLineChannel::connectSocket(const QByteArray &host, int connectTimeoutMs)
{
    // One deadline covers the lookup and every connect attempt, so a slow lookup leaves less time
    // for connecting.
    const Deadline deadline = deadlineIn(connectTimeoutMs);
    Pop3Result<addrinfo *> resolved = lookUp(host, deadline, connectTimeoutMs);
    if (!resolved)
        return resolved.error();
    addrinfo *addresses = *resolved;
    // Frees the address list on every return path, including success.
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> guard(addresses, ::freeaddrinfo);

    // The error returned when the list is empty.
    Pop3Error lastError{Pop3ErrorCode::ConnectFailed, systemText(EHOSTUNREACH)};
    // Addresses are tried in getaddrinfo() order and the first that connects wins. A refused
    // attempt moves on to the next address, but a timeout or interrupt ends the whole search.
    for (addrinfo *address = addresses; address; address = address->ai_next) {
        m_fd = ::socket(address->ai_family, address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address->ai_protocol);
        if (m_fd < 0) {
            lastError = {Pop3ErrorCode::ConnectFailed, systemText(errno)};
            continue;
        }
        int error = 0;
        if (::connect(m_fd, address->ai_addr, address->ai_addrlen) != 0) {
            error = errno;
            // A non-blocking connect in progress completes when the socket turns writable;
            // SO_ERROR then holds its outcome, 0 meaning connected.
            if (error == EINPROGRESS) {
                Pop3Result<void> writable = waitFor(m_fd, POLLOUT, deadline);
                if (!writable) {
                    ::close(m_fd);
                    m_fd = -1;
                    if (writable.error().code == Pop3ErrorCode::Timeout)
                        return Pop3Error{Pop3ErrorCode::ConnectFailed,
                                         QString::fromLatin1(DetailConnectTimeout).arg(connectTimeoutMs)};
                    return writable.error();
                }
                socklen_t length = sizeof error;
                if (::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
                    error = errno;
            }
        }
        if (error == 0) {
            const int on = 1;
            ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            return {};
        }
        lastError = {Pop3ErrorCode::ConnectFailed, systemText(error)};
        ::close(m_fd);
        m_fd = -1;
    }
    return lastError;
}

Pop3Result<void> SocketLineChannel::startTls(int timeoutMs)
{
    if (m_fd < 0)
        return Pop3Error{Pop3ErrorCode::NotConnected, {}};
    // Bytes already read before STLS came in plain text and would be taken for TLS data, so the
    // upgrade is refused.
    if (!m_buffer.isEmpty())
        return Pop3Error{Pop3ErrorCode::ProtocolError, QString::fromLatin1(DetailPlainTextBeforeTls)};
    return handshake(deadlineIn(timeoutMs));
}

// On failure, m_ctx and m_ssl stay set and are freed by close().
Pop3Result<void> SocketLineChannel::handshake(Deadline deadline)
{
    ERR_clear_error();
    m_ctx = SSL_CTX_new(TLS_client_method());
    if (!m_ctx)
        return Pop3Error{Pop3ErrorCode::TlsFailed, QString::fromLatin1(DetailTlsSetup).arg(tlsErrorText())};
    // At least TLS 1.2. With SSL_VERIFY_PEER and no callback, a chain that does not verify aborts
    // the handshake.
    SSL_CTX_set_min_proto_version(m_ctx, TLS1_2_VERSION);
    SSL_CTX_set_verify(m_ctx, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_default_verify_paths(m_ctx);
    // Extra certificates are added to the system's default store, not used in place of it.
    if (!m_endpoint.extraCaFile.isEmpty() || !m_endpoint.extraCaPath.isEmpty()) {
        const QByteArray file = m_endpoint.extraCaFile.toLocal8Bit();
        const QByteArray path = m_endpoint.extraCaPath.toLocal8Bit();
        if (SSL_CTX_load_verify_locations(m_ctx, file.isEmpty() ? nullptr : file.constData(),
                                          path.isEmpty() ? nullptr : path.constData())
            != 1) {
            // Names the file when one was given, otherwise the directory.
            const QString which = file.isEmpty() ? m_endpoint.extraCaPath : m_endpoint.extraCaFile;
            return Pop3Error{Pop3ErrorCode::TlsFailed, QString::fromLatin1(DetailCaLoad).arg(which)};
        }
    }

    m_ssl = SSL_new(m_ctx);
    // Queued writes leave in parts while reads go on, from a buffer that may move as it grows.
    if (m_ssl)
        SSL_set_mode(m_ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // A BIO is made only when SSL_new() worked, and the same BIO serves both reads and writes.
    BIO *bio = m_ssl ? BIO_new(socketBioMethod()) : nullptr;
    if (!bio)
        return Pop3Error{Pop3ErrorCode::TlsFailed, QString::fromLatin1(DetailTlsSetup).arg(tlsErrorText())};
    BIO_set_data(bio, reinterpret_cast<void *>(intptr_t(m_fd)));
    BIO_set_init(bio, 1);
    SSL_set_bio(m_ssl, bio, bio);

    const QByteArray host = m_endpoint.host.toLatin1();
    // For an address literal the certificate must carry that IP, and no SNI is sent, since SNI
    // does not carry IP addresses. For a name, SNI is sent, the certificate must match the name,
    // and a wildcard may only stand for a whole label.
    if (isAddressLiteral(host)) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(m_ssl), host.constData());
    } else {
        SSL_set_tlsext_host_name(m_ssl, host.constData());
        SSL_set_hostflags(m_ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        SSL_set1_host(m_ssl, host.constData());
    }

    // Each WANT_READ or WANT_WRITE waits on the socket and retries SSL_connect(); interrupt() is
    // checked on every pass.
    for (;;) {
        if (m_interrupted)
            return Pop3Error{Pop3ErrorCode::Interrupted, {}};
        ERR_clear_error();
        const int result = SSL_connect(m_ssl);
        if (result == 1)
            return {};
        const int error = SSL_get_error(m_ssl, result);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
            Pop3Result<void> ready = waitFor(m_fd, error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline);
            if (!ready)
                return ready;
            continue;
        }
        // Checked before the error queue so that a certificate failure is reported with its
        // verification reason rather than a generic alert.
        const long verify = SSL_get_verify_result(m_ssl);
        if (verify != X509_V_OK)
            return Pop3Error{Pop3ErrorCode::TlsFailed,
                             QString::fromLatin1(DetailCertificate)
                                 .arg(QString::fromLatin1(X509_verify_cert_error_string(verify)))};
        const QString text = tlsErrorText();
        // An empty error queue, or an unexpected end of file, means the server hung up during the
        // handshake.
        if (text.isEmpty() || ERR_GET_REASON(ERR_peek_last_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING)
            return Pop3Error{Pop3ErrorCode::TlsFailed, QString::fromLatin1(DetailHandshakeClosed)};
        return Pop3Error{Pop3ErrorCode::TlsFailed, text};
    }
}

void SocketLineChannel::close()
{
    if (m_ssl) {
        // One try at a polite close_notify; a server that does not read it loses nothing.
        if (SSL_is_init_finished(m_ssl))
            SSL_shutdown(m_ssl);
        SSL_free(m_ssl);
        m_ssl = nullptr;
    }
    if (m_ctx) {
        SSL_CTX_free(m_ctx);
        m_ctx = nullptr;
    }
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    // Reset so that a later open() starts with no stale lines, no queued bytes and no pending TLS
    // retry length.
    m_buffer.clear();
    m_queued.clear();
    m_queuedStart = 0;
    m_tlsRetryLength = 0;
    ERR_clear_error();
}

Pop3Result<void> SocketLineChannel::write(QByteArrayView bytes, int timeoutMs)
{
    if (m_fd < 0)
        return Pop3Error{Pop3ErrorCode::NotConnected, {}};
    // Earlier bytes from queueWrite() go out first; the call returns only when everything queued
    // has been sent, or on a failure or timeout.
    m_queued.append(bytes);
    return flushQueued(deadlineIn(timeoutMs), true);
}

Pop3Result<void> SocketLineChannel::queueWrite(QByteArrayView bytes)
{
    if (m_fd < 0)
        return Pop3Error{Pop3ErrorCode::NotConnected, {}};
    m_queued.append(bytes);
    // Sends what the socket takes now without waiting; the rest leaves during a later read's wait
    // or the next write().
    return flushQueued(std::nullopt, false);
}

qsizetype SocketLineChannel::sendBufferSize() const
{
    int size = 0;
    socklen_t length = sizeof size;
    // 0 when there is no socket or the query fails.
    if (m_fd < 0 || ::getsockopt(m_fd, SOL_SOCKET, SO_SNDBUF, &size, &length) != 0)
        return 0;
    return size;
}

Pop3Result<void> SocketLineChannel::flushQueued(Deadline deadline, bool wait)
{
    // m_queuedStart is the index of the first unsent byte in m_queued.
    while (m_queuedStart < m_queued.size()) {
        if (m_interrupted)
            return Pop3Error{Pop3ErrorCode::Interrupted, {}};
        short waitEvents = POLLOUT;
        if (m_ssl) {
            // OpenSSL wants a write that could not finish repeated with the same length.
            const int chunk = m_tlsRetryLength > 0
                                  ? m_tlsRetryLength
                                  : int(std::min<qsizetype>(m_queued.size() - m_queuedStart, 1 << 20));
            ERR_clear_error();
            const int n = SSL_write(m_ssl, m_queued.constData() + m_queuedStart, chunk);
            if (n > 0) {
                m_tlsRetryLength = 0;
                m_queuedStart += n;
                continue;
            }
            const int error = SSL_get_error(m_ssl, n);
            if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
                // EPIPE here means the server has gone away.
                if (error == SSL_ERROR_SYSCALL && errno == EPIPE)
                    return Pop3Error{Pop3ErrorCode::ConnectionClosed, {}};
                return Pop3Error{Pop3ErrorCode::IoError, tlsErrorText()};
            }
            m_tlsRetryLength = chunk;
            // TLS may need to read before it can write, so a WANT_READ waits for readability.
            waitEvents = error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT;
        } else {
            const int chunk = int(std::min<qsizetype>(m_queued.size() - m_queuedStart, 1 << 20));
            const ssize_t n = ::send(m_fd, m_queued.constData() + m_queuedStart, size_t(chunk), MSG_NOSIGNAL);
            if (n >= 0) {
                m_queuedStart += n;
                continue;
            }
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                if (errno == EPIPE || errno == ECONNRESET)
                    return Pop3Error{Pop3ErrorCode::ConnectionClosed, {}};
                return Pop3Error{Pop3ErrorCode::IoError, systemText(errno)};
            }
        }
        // In non-waiting mode the loop stops at the first would-block, and the unsent bytes stay
        // queued.
        if (!wait)
            break;
        if (Pop3Result<void> ready = waitFor(m_fd, waitEvents, deadline); !ready)
            return ready;
    }
    // Written bytes are dropped in bulk, not one command at a time.
    if (m_queuedStart == m_queued.size()) {
        m_queued.clear();
        m_queuedStart = 0;
    } else if (m_queuedStart > 64 * 1024 && m_queuedStart > m_queued.size() / 2) {
        m_queued.remove(0, m_queuedStart);
        m_queuedStart = 0;
    }
    return {};
}

Pop3Result<QByteArray> SocketLineChannel::readLine(int timeoutMs, qsizetype maxLength, bool *cut)
{
    if (m_fd < 0)
        return Pop3Error{Pop3ErrorCode::NotConnected, {}};
    // One deadline covers the whole line, however many chunks it takes.
    const Deadline deadline = deadlineIn(timeoutMs);
    QByteArray line;
    for (;;) {
        const LineBuffer::Status status =
            cut ? m_buffer.takeLineCutting(maxLength, &line, cut) : m_buffer.takeLine(maxLength, &line);
        switch (status) {
        case LineBuffer::Status::Line:
            return line;
        case LineBuffer::Status::TooLong:
            return Pop3Error{Pop3ErrorCode::LimitExceeded, QString::fromLatin1(DetailLineTooLong).arg(maxLength)};
        case LineBuffer::Status::NeedMore:
            break;
        }
        // 16 KiB, the largest plaintext one TLS record can carry.
        char chunk[16384];
        Pop3Result<qsizetype> received = receive(chunk, sizeof chunk, deadline);
        if (!received)
            return received.error();
        m_buffer.append(QByteArrayView(chunk, *received));
    }
}

bool SocketLineChannel::hasUnreadBytes()
{
    if (m_fd < 0)
        return false;
    if (!m_buffer.isEmpty())
        return true;
    // A deadline that has passed: what the socket holds now, with TLS records that carry no data
    // (session tickets) taken in without counting.
    char chunk[16384];
    // Any failure, a timeout included, counts as nothing unread. Bytes that did arrive stay in
    // m_buffer for the next readLine().
    const Pop3Result<qsizetype> received = receive(chunk, sizeof chunk, std::chrono::steady_clock::now());
    if (!received)
        return false;
    m_buffer.append(QByteArrayView(chunk, *received));
    return !m_buffer.isEmpty();
}

Pop3Result<qsizetype> SocketLineChannel::receive(char *data, qsizetype size, Deadline deadline)
{
    // Returns at least one byte or an error, never 0.
    for (;;) {
        if (m_interrupted)
            return Pop3Error{Pop3ErrorCode::Interrupted, {}};
        if (m_ssl) {
            ERR_clear_error();
            const int n = SSL_read(m_ssl, data, int(size));
            if (n > 0)
                return qsizetype(n);
            const int error = SSL_get_error(m_ssl, n);
            if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
                // Read waits pass true so that queued commands keep leaving while replies are
                // awaited.
                if (Pop3Result<void> ready = error == SSL_ERROR_WANT_READ ? waitFor(m_fd, POLLIN, deadline, true)
                                                                          : waitFor(m_fd, POLLOUT, deadline);
                    !ready)
                    return ready.error();
                continue;
            }
            // A close_notify, a bare end of file (errno 0), a reset or an unexpected end of file
            // all count as the server closing.
            if (error == SSL_ERROR_ZERO_RETURN
                || (error == SSL_ERROR_SYSCALL && (errno == 0 || errno == ECONNRESET))
                || ERR_GET_REASON(ERR_peek_last_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING)
                return Pop3Error{Pop3ErrorCode::ConnectionClosed, {}};
            return Pop3Error{Pop3ErrorCode::IoError, error == SSL_ERROR_SYSCALL ? systemText(errno) : tlsErrorText()};
        }
        const ssize_t n = ::recv(m_fd, data, size_t(size), 0);
        if (n > 0)
            return qsizetype(n);
        // recv() returning 0 is the server's orderly close.
        if (n == 0 || errno == ECONNRESET)
            return Pop3Error{Pop3ErrorCode::ConnectionClosed, {}};
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (Pop3Result<void> ready = waitFor(m_fd, POLLIN, deadline, true); !ready)
                return ready.error();
            continue;
        }
        // EINTR falls through and the loop retries the recv().
        if (errno != EINTR)
            return Pop3Error{Pop3ErrorCode::IoError, systemText(errno)};
    }
}

Pop3Result<void> SocketLineChannel::waitFor(int fd, short events, Deadline deadline, bool writeQueued)
{
    for (;;) {
        if (m_interrupted)
            return Pop3Error{Pop3ErrorCode::Interrupted, {}};
        int timeout = -1;
        if (deadline) {
            // Rounded up, so 0.4 ms left becomes a 1 ms poll instead of a 0 ms poll that would
            // spin.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return Pop3Error{Pop3ErrorCode::Timeout, {}};
            // Clamped because poll() takes an int number of milliseconds.
            timeout = int(std::min<qint64>(left.count(), std::numeric_limits<int>::max()));
        }
        // Queued commands leave as the server reads them, while the replies to those sent are awaited.
        const bool writing = writeQueued && m_queuedStart < m_queued.size();
        pollfd fds[2] = {{fd, short(writing ? events | POLLOUT : events), 0}, {m_wakeFd, POLLIN, 0}};
        const int ready = ::poll(fds, 2, timeout);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return Pop3Error{Pop3ErrorCode::IoError, systemText(errno)};
        }
        // The wake descriptor is checked first, so interrupt() wins even when data is ready. Its
        // counter is not drained here, so every later wait also ends until open() drains it.
        if (fds[1].revents != 0)
            return Pop3Error{Pop3ErrorCode::Interrupted, {}};
        // Only when POLLOUT is the sole event is this treated as a chance to flush; the wanted
        // event or an error makes the call return instead.
        if (writing && fds[0].revents == POLLOUT) {
            if (Pop3Result<void> flushed = flushQueued(deadline, false); !flushed)
                return flushed;
            continue;
        }
        // POLLERR and POLLHUP count as ready: the next read, write or SO_ERROR tells what happened.
        if (fds[0].revents != 0)
            return {};
    }
}

void SocketLineChannel::interrupt()
{
    // The flag is set before signalling, so a loop woken by the eventfd, or one between polls that
    // checks the flag at its head, sees it.
    m_interrupted = true;
    const uint64_t one = 1;
    if (m_wakeFd >= 0) {
        [[maybe_unused]] const ssize_t written = ::write(m_wakeFd, &one, sizeof one);
    }
}

Pop3ChannelFactory socketChannelFactory()
{
    // Each call makes a new, unconnected channel.
    return [] { return std::make_unique<SocketLineChannel>(); };
}
