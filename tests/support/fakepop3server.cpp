/*
 * Runs an in-process POP3 server for tests, with faults scripted by FakePop3Faults. start()
 * creates a TLS-capable listener on a worker thread. Each accepted socket becomes a Session owned
 * by the listener object there, and all sessions share one Shared record guarded by its mutex:
 * mailbox, faults, command log, per-session read groups, counters and the unique ids of deleted
 * messages. A session copies the mailbox at login, marks DELE only in its own list, and writes
 * deletions back to the shared mailbox at QUIT. The accessors on the test thread read Shared under
 * the same mutex.
 */
#include "support/fakepop3server.h"

#include <QCryptographicHash>
#include <QFile>
#include <QMutexLocker>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>

#include <algorithm>

struct FakePop3Server::Shared
{
    mutable QMutex mutex;
    QList<QByteArray> mailbox;
    FakePop3Faults faults;
    QList<QByteArray> commands;
    // The outer index is Session::m_index; each session appends its slot when it is created.
    QList<QList<QList<QByteArray>>> commandsPerRead; // by session, then by read
    // Every session ever opened, against active (those not yet ended) and maxActive (the highest
    // active count seen).
    int sessions = 0;
    int active = 0;
    int maxActive = 0;
    // loggedIn counts sessions logged in right now and drops when one ends; logins counts every
    // successful login, and the first one is the session hiddenFromFirstSession applies to.
    int loggedIn = 0;
    int logins = 0;
    QList<QByteArray> deletedUniqueIds;
    // Stays null unless setTls() loaded both files, and then STLS is neither announced nor
    // accepted.
    QSslCertificate certificate;
    QSslKey key;
    bool implicitTls = false;
};

namespace {
using Shared = FakePop3Server::Shared;

// Splits on LF, drops the empty element that a final newline leaves and strips CRs: "a\r\nb\r\n"
// gives ["a", "b"].
QList<QByteArray> messageLines(const QByteArray &message)
{
    QList<QByteArray> lines = message.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    for (QByteArray &line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
    }
    return lines;
}

// Counts each line with CRLF and before dot-stuffing, so "a\nb\n" and "a\r\nb\r\n" are both 6
// octets.
qint64 octets(const QByteArray &message)
{
    qint64 size = 0;
    for (const QByteArray &line : messageLines(message))
        size += line.size() + 2;
    return size;
}

// A line starting with a dot gets a second dot (".x" is sent as "..x"), and the reply ends with
// the ".\r\n" terminator.
QByteArray stuffed(const QList<QByteArray> &lines)
{
    QByteArray reply;
    for (const QByteArray &line : lines)
        reply += (line.startsWith('.') ? "." + line : line) + "\r\n";
    return reply + ".\r\n";
}

// A TCP server whose connections are QSslSockets, so a session can start TLS.
class TlsCapableServer : public QTcpServer
{
protected:
    // Hands out QSslSockets, which the newConnection handler in start() casts to; a socket is the
    // server's child until Session reparents it.
    void incomingConnection(qintptr descriptor) override
    {
        auto *socket = new QSslSocket(this);
        socket->setSocketDescriptor(descriptor);
        addPendingConnection(socket);
    }
};

class Session : public QObject
{
public:
    // The socket becomes this session's child, so deleting the session deletes it. The index is
    // taken and its commandsPerRead slot appended under one lock, so the index always matches its
    // slot. With implicit TLS, encryption starts before the greeting is written.
    Session(QSslSocket *socket, std::shared_ptr<Shared> shared, QObject *parent)
        : QObject(parent), m_socket(socket), m_shared(std::move(shared))
    {
        m_socket->setParent(this);
        QObject::connect(m_socket, &QIODevice::readyRead, this, [this] { readCommands(); });
        QObject::connect(m_socket, &QAbstractSocket::disconnected, this, [this] { end(); });
        {
            QMutexLocker lock(&m_shared->mutex);
            m_index = m_shared->sessions;
            m_shared->commandsPerRead.append(QList<QList<QByteArray>>());
            ++m_shared->sessions;
            ++m_shared->active;
            m_shared->maxActive = std::max(m_shared->maxActive, m_shared->active);
            if (m_shared->implicitTls)
                startTls();
        }
        send("+OK fake POP3 ready\r\n");
    }

    ~Session() override
    {
        // The socket is deleted after this body as a child; it must not call end() on a half-gone session.
        QObject::disconnect(m_socket, nullptr, this, nullptr);
    }

private:
    void startTls()
    {
        // Uses the certificate and key loaded by setTls().
        m_socket->setLocalCertificate(m_shared->certificate);
        m_socket->setPrivateKey(m_shared->key);
        m_socket->startServerEncryption();
    }

    void send(const QByteArray &bytes) { m_socket->write(bytes); }

    void end()
    {
        // The flag makes the counters drop only once; deleteLater is used because end() runs from
        // the socket's own signal.
        if (m_ended)
            return;
        m_ended = true;
        {
            QMutexLocker lock(&m_shared->mutex);
            --m_shared->active;
            if (m_loggedIn)
                --m_shared->loggedIn;
        }
        deleteLater();
    }

    void close()
    {
        // m_closing stops readCommands() from answering the rest of a pipelined read; the
        // disconnected signal then ends the session.
        m_closing = true;
        m_socket->disconnectFromHost();
    }

    void readCommands()
    {
        // Every complete line of this read is taken first and recorded as one group; the answers
        // follow in order, as a pipelining server gives them.
        QList<QByteArray> lines;
        while (m_socket->canReadLine()) {
            QByteArray line = m_socket->readLine();
            while (line.endsWith('\n') || line.endsWith('\r'))
                line.chop(1);
            lines.append(line);
        }
        // An unfinished line stays buffered in the socket until a later read completes it.
        if (lines.isEmpty())
            return;
        {
            QMutexLocker lock(&m_shared->mutex);
            // The group is recorded in full, including lines that will go unanswered because of a
            // stall or a close.
            m_shared->commandsPerRead[m_index].append(lines);
        }
        for (const QByteArray &line : lines) {
            // After a stall, this read and all later ones are still recorded per read, but they
            // never reach answer(), so commands() leaves them out.
            if (m_closing || m_stalled)
                return;
            answer(line);
        }
    }

    // The message with this number in the session's view, or nullptr with an error sent.
    const QByteArray *message(const QByteArray &argument)
    {
        bool ok = false;
        const int number = argument.toInt(&ok);
        // Numbers are 1-based in the session's own view: with 3 messages, "0", "4", "x" or a
        // number already marked deleted all get -ERR.
        if (!ok || number < 1 || number > m_messages.size() || m_deleted.contains(number)) {
            send("-ERR no such message\r\n");
            return nullptr;
        }
        return &m_messages[number - 1];
    }

    void answer(const QByteArray &line)
    {
        // A snapshot of the faults is taken with the command logged, so the rest of the command
        // reads no shared state for them.
        FakePop3Faults faults;
        {
            QMutexLocker lock(&m_shared->mutex);
            m_shared->commands.append(line);
            faults = m_shared->faults;
        }
        // Counts every line that reaches answer(), including the stalled and dropped ones.
        ++m_commandCount;
        // stallOn and dropOn are case-sensitive prefixes of the raw line.
        if (!faults.stallOn.isEmpty() && line.startsWith(faults.stallOn)) {
            m_stalled = true; // later commands wait behind it forever, as on a real server
            return;
        }
        if (!faults.dropOn.isEmpty() && line.startsWith(faults.dropOn)) {
            close();
            return;
        }

        // The verb is uppercased so commands are case-insensitive; number is 0 when the argument
        // is missing or not numeric.
        const QList<QByteArray> words = line.split(' ');
        const QByteArray verb = words.value(0).toUpper();
        const QByteArray first = words.value(1);
        const int number = first.toInt();

        // Accepted before login too; commitDeletions() returns at once when nothing was marked.
        if (verb == "QUIT") {
            commitDeletions();
            send("+OK Logging out.\r\n");
            close();
            return;
        }
        if (verb == "CAPA") {
            // STLS is announced only with a certificate loaded; UIDL and PIPELINING only when the
            // faults ask for them.
            send("+OK\r\nTOP\r\nUSER\r\n" + QByteArray(m_shared->certificate.isNull() ? "" : "STLS\r\n")
                 + QByteArray(faults.uidl ? "UIDL\r\n" : "")
                 + QByteArray(faults.announcePipelining ? "PIPELINING\r\n" : "") + ".\r\n");
        } else if (verb == "STLS") {
            // Refused without a certificate, when TLS is already on, or after login.
            if (m_shared->certificate.isNull() || m_tls || m_loggedIn) {
                send("-ERR TLS not available\r\n");
            } else {
                // The flush lets the plain-text answer go out before the handshake begins.
                // injectAfterStls adds an unsolicited line in the same write.
                send(faults.injectAfterStls ? "+OK Begin TLS.\r\n+OK injected\r\n" : "+OK Begin TLS.\r\n");
                m_socket->flush();
                m_tls = true;
                startTls();
            }
        } else if (verb == "USER") {
            // Any name is taken here; it is checked only at PASS.
            m_user = first;
            send("+OK\r\n");
        } else if (verb == "PASS") {
            // Everything after "PASS " is the password, spaces included.
            login(line.mid(5), faults);
        } else if (!m_loggedIn) {
            send("-ERR not logged in\r\n");
        } else if (verb == "STAT") {
            qint64 size = 0;
            int count = 0;
            for (int i = 0; i < m_messages.size(); ++i) {
                if (!m_deleted.contains(i + 1)) {
                    ++count;
                    size += octets(m_messages[i]);
                }
            }
            // statCount replaces only the count; the size stays the real sum.
            if (faults.statCount >= 0)
                count = faults.statCount;
            send("+OK " + QByteArray::number(count) + ' ' + QByteArray::number(size) + "\r\n");
        } else if (verb == "LIST" && first.isEmpty()) {
            sizes(faults);
        } else if (verb == "LIST") {
            // The listed size for this number is the non-numeric "lots".
            if (faults.badListFor != 0 && number == faults.badListFor) {
                send("+OK " + first + " lots\r\n");
            } else if (const QByteArray *m = message(first)) {
                send("+OK " + first + ' ' + QByteArray::number(octets(*m)) + "\r\n");
            }
        } else if (verb == "TOP" || verb == "RETR") {
            top(verb, number, words, faults);
        } else if (verb == "DELE") {
            if (faults.errOnDele != 0 && number == faults.errOnDele) {
                send("-ERR cannot delete\r\n");
            } else if (message(first)) {
                // message() refuses numbers already marked, so a second DELE of the same number
                // gets -ERR.
                m_deleted.append(number);
                send("+OK message deleted\r\n");
            }
        } else if (verb == "UIDL" && faults.uidl) {
            uniqueIds(first, faults.uniqueIdLength);
        } else if (verb == "NOOP") {
            send("+OK\r\n");
        } else {
            send("-ERR unknown command\r\n");
        }
        // With dropAfterCommands 3, the session closes right after replying to its third command.
        // Stall and drop return earlier and never reach this check.
        if (faults.dropAfterCommands > 0 && m_commandCount >= faults.dropAfterCommands)
            close();
    }

    void login(const QByteArray &password, const FakePop3Faults &faults)
    {
        // The credentials are fixed as "user" and "secret".
        if (m_user != "user" || password != "secret") {
            send("-ERR [AUTH] Authentication failed.\r\n");
            return;
        }
        QMutexLocker lock(&m_shared->mutex);
        // The check and the increment sit under one lock, so two sessions cannot both pass as the
        // first.
        if (faults.refuseSecondSession && m_shared->loggedIn > 0) {
            send("-ERR [IN-USE] Mailbox is locked by another session.\r\n");
            return;
        }
        ++m_shared->loggedIn;
        m_loggedIn = true;
        // The session works on its own copy, so later changes to the shared mailbox are not seen.
        m_messages = m_shared->mailbox;
        // Only the first successful login hides a message: with hiddenFromFirstSession 2 and 5
        // messages, that session sees 4, and its number 2 is the mailbox's third message.
        if (++m_shared->logins == 1 && faults.hiddenFromFirstSession > 0
            && faults.hiddenFromFirstSession <= m_messages.size())
            m_messages.removeAt(faults.hiddenFromFirstSession - 1);
        send("+OK Logged in.\r\n");
    }

    void top(const QByteArray &verb, int number, const QList<QByteArray> &words, const FakePop3Faults &faults)
    {
        // These faults are checked before the number is looked up, so they apply even to numbers
        // that do not exist.
        if (verb == "TOP" && faults.errOnTop != 0 && number == faults.errOnTop) {
            send("-ERR no such message\r\n");
            return;
        }
        if (verb == "TOP" && faults.errOnTopWithBody != 0 && number == faults.errOnTopWithBody
            && words.value(2).toInt() > 0) {
            send("-ERR cannot read message\r\n");
            return;
        }
        if (verb == "TOP" && faults.unterminatedTop != 0 && number == faults.unterminatedTop) {
            // 100 KiB of 'u' with no line break and no terminator.
            send("+OK\r\n" + QByteArray(100 * 1024, 'u'));
            return;
        }
        const QByteArray *m = message(words.value(1));
        if (!m)
            return;
        QList<QByteArray> lines = messageLines(*m);
        if (verb == "TOP") {
            bool ok = false;
            const int bodyLines = words.value(2).toInt(&ok);
            // A missing, non-numeric or negative line count is refused.
            if (!ok || bodyLines < 0) {
                send("-ERR bad line count\r\n");
                return;
            }
            const qsizetype headerEnd = lines.indexOf(QByteArray());
            if (headerEnd >= 0)
                lines = lines.mid(0, std::min(lines.size(), headerEnd + 1 + bodyLines));
        }
        const QByteArray reply = "+OK\r\n" + stuffed(lines);
        if (verb == "TOP" && faults.dropMidTop != 0 && number == faults.dropMidTop) {
            // Sends the first half of the reply's bytes, then closes.
            send(reply.first(reply.size() / 2));
            close();
            return;
        }
        send(reply);
    }

    void uniqueIds(const QByteArray &argument, int idLength)
    {
        // The MD5 hex id has 32 characters and is padded with 'x' up to idLength but never
        // shortened: idLength 40 gives 32 hex digits plus 8 x's.
        const auto uniqueIdOf = [idLength](const QByteArray &m) {
            const QByteArray id = FakePop3Server::uniqueIdOf(m);
            return id.leftJustified(std::max<qsizetype>(idLength, id.size()), 'x');
        };
        // With an argument the answer is one line; without one it is a multi-line listing that
        // skips deleted messages.
        if (!argument.isEmpty()) {
            if (const QByteArray *m = message(argument))
                send("+OK " + argument + ' ' + uniqueIdOf(*m) + "\r\n");
            return;
        }
        QByteArray reply = "+OK\r\n";
        for (int i = 0; i < m_messages.size(); ++i) {
            if (!m_deleted.contains(i + 1))
                reply += QByteArray::number(i + 1) + ' ' + uniqueIdOf(m_messages[i]) + "\r\n";
        }
        send(reply + ".\r\n");
    }

    // "LIST" without a number: every message's size in one reply.
    void sizes(const FakePop3Faults &faults)
    {
        if (faults.refuseListAll) {
            send("-ERR LIST needs a message number\r\n");
            return;
        }
        QByteArray reply = "+OK\r\n";
        for (int i = 0; i < m_messages.size(); ++i) {
            // The bad entry is listed even when that message is marked deleted.
            if (faults.badListFor == i + 1)
                reply += QByteArray::number(i + 1) + " lots\r\n";
            else if (!m_deleted.contains(i + 1))
                reply += QByteArray::number(i + 1) + ' ' + QByteArray::number(octets(m_messages[i])) + "\r\n";
        }
        send(reply + ".\r\n");
    }

    // The session's numbers may differ from the mailbox's order (hiddenFromFirstSession): deleted
    // messages are found by their bytes.
    void commitDeletions()
    {
        if (m_deleted.isEmpty())
            return;
        QMutexLocker lock(&m_shared->mutex);
        // removeOne removes the first message with equal bytes. An id is recorded only when a
        // removal happened, so a message another session already removed is not counted twice.
        std::sort(m_deleted.begin(), m_deleted.end());
        for (int number : m_deleted) {
            const QByteArray &deleted = m_messages[number - 1];
            if (m_shared->mailbox.removeOne(deleted))
                m_shared->deletedUniqueIds << FakePop3Server::uniqueIdOf(deleted);
        }
        m_deleted.clear();
    }

    QSslSocket *m_socket;
    std::shared_ptr<Shared> m_shared;
    QByteArray m_user;
    // The mailbox as this session saw it at login; m_deleted holds numbers in this view.
    QList<QByteArray> m_messages;
    QList<int> m_deleted;
    int m_commandCount = 0;
    int m_index = 0; // in the order sessions were opened
    bool m_loggedIn = false;
    bool m_stalled = false;
    bool m_tls = false;
    bool m_closing = false;
    bool m_ended = false;
};
} // namespace

FakePop3Server::FakePop3Server(const QList<QByteArray> &messages, const FakePop3Faults &faults)
    : m_shared(std::make_shared<Shared>())
{
    // Only the data is set here; no thread or socket exists until start().
    m_shared->mailbox = messages;
    m_shared->faults = faults;
}

FakePop3Server::~FakePop3Server()
{
    if (m_listener)
        QMetaObject::invokeMethod(m_listener, [this] { delete m_listener; }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

// Writes Shared without the mutex, so it belongs before start(). The key is read as an EC key, and
// when either file fails to open, the certificate stays null.
void FakePop3Server::setTls(const QString &certFile, const QString &keyFile, bool implicitTls)
{
    QFile cert(certFile);
    QFile key(keyFile);
    if (cert.open(QIODevice::ReadOnly) && key.open(QIODevice::ReadOnly)) {
        m_shared->certificate = QSslCertificate(cert.readAll());
        m_shared->key = QSslKey(key.readAll(), QSsl::Ec);
    }
    // Implicit TLS is set even when loading failed.
    m_shared->implicitTls = implicitTls;
}

bool FakePop3Server::start(const QHostAddress &address)
{
    m_thread.start();
    m_listener = new QObject;
    m_listener->moveToThread(&m_thread);
    bool listening = false;
    // Runs on the worker thread; the blocking call makes the by-reference capture valid and
    // ensures listening and m_port are final on return. Port 0 picks a free port.
    QMetaObject::invokeMethod(
        m_listener,
        [&] {
            auto *server = new TlsCapableServer;
            server->setParent(m_listener);
            listening = server->listen(address, 0);
            m_port = server->serverPort();
            QObject::connect(server, &QTcpServer::newConnection, server, [server, shared = m_shared, listener = m_listener] {
                // Sessions are parented to the listener, which the destructor deletes.
                while (QTcpSocket *socket = server->nextPendingConnection())
                    new Session(static_cast<QSslSocket *>(socket), shared, listener);
            });
        },
        Qt::BlockingQueuedConnection);
    return listening;
}

QList<QByteArray> FakePop3Server::commands() const
{
    QMutexLocker lock(&m_shared->mutex);
    return m_shared->commands;
}

QList<QByteArray> FakePop3Server::commandsStartingWith(const QByteArray &verb) const
{
    QList<QByteArray> result;
    // The prefix match is case-sensitive on the raw lines: "RETR" does not match "retr 1".
    for (const QByteArray &command : commands()) {
        if (command.startsWith(verb))
            result << command;
    }
    return result;
}

QList<QList<QByteArray>> FakePop3Server::commandsPerRead(int session) const
{
    QMutexLocker lock(&m_shared->mutex);
    // An index with no session gives an empty list.
    return m_shared->commandsPerRead.value(session);
}

int FakePop3Server::sessionCount() const
{
    QMutexLocker lock(&m_shared->mutex);
    return m_shared->sessions;
}

int FakePop3Server::activeSessions() const
{
    QMutexLocker lock(&m_shared->mutex);
    return m_shared->active;
}

int FakePop3Server::maxConcurrentSessions() const
{
    QMutexLocker lock(&m_shared->mutex);
    return m_shared->maxActive;
}

QList<QByteArray> FakePop3Server::mailbox() const
{
    QMutexLocker lock(&m_shared->mutex);
    return m_shared->mailbox;
}

QList<QByteArray> FakePop3Server::deletedUniqueIds() const
{
    QMutexLocker lock(&m_shared->mutex);
    return m_shared->deletedUniqueIds;
}

QByteArray FakePop3Server::uniqueIdOf(const QByteArray &message)
{
    // The MD5 of the whole message bytes in hex, so identical messages share an id.
    return QCryptographicHash::hash(message, QCryptographicHash::Md5).toHex();
}

QList<QByteArray> FakePop3Server::sampleMessages(int count)
{
    QList<QByteArray> messages;
    // Each message has four headers, a blank line, a dot-leading line that tests dot-stuffing, and
    // i % 5 + 1 body lines: message 4 has 5 and message 7 has 3.
    for (int i = 1; i <= count; ++i) {
        QByteArray m = "From: Sender " + QByteArray::number(i) + " <sender" + QByteArray::number(i)
                     + "@example.org>\r\nTo: user@example.org\r\nSubject: Message " + QByteArray::number(i)
                     + "\r\nDate: Mon, 2 Jan 2006 15:04:05 +0000\r\n\r\n";
        m += ".starts with a dot\r\n";
        for (int line = 1; line <= i % 5 + 1; ++line)
            m += "Body line " + QByteArray::number(line) + "\r\n";
        messages.append(m);
    }
    return messages;
}
