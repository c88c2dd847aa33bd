#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QMutex>
#include <QString>
#include <QThread>

#include <memory>

// Faults the fake server puts into its answers. Message numbers count from 1; 0 means "off".
struct FakePop3Faults
{
    qint32 errOnTop = 0;          // "TOP n ..." answers "-ERR no such message"
    qint32 errOnTopWithBody = 0;  // "TOP n k" with k > 0 (a preview) answers "-ERR"; "TOP n 0" works
    qint32 dropMidTop = 0;        // "TOP n ..." sends half of its reply, then closes the session
    qint32 unterminatedTop = 0;   // "TOP n ..." sends "+OK" and then 100 KiB without a line end
    qint32 badListFor = 0;        // "LIST n" answers "+OK n lots", and so does its line of "LIST"
    bool refuseListAll = false;   // "LIST" without a number answers "-ERR"
    qint32 errOnDele = 0;         // "DELE n" answers "-ERR"
    qint32 statCount = -1;        // STAT reports this count (>= 0) instead of the real one
    int dropAfterCommands = 0;    // a session closes after answering this many commands
    QByteArray stallOn;           // commands starting with this get no answer at all
    QByteArray dropOn;            // commands starting with this close the session without an answer
    bool refuseSecondSession = false; // PASS fails with "-ERR [IN-USE]" while another session is logged in
    bool injectAfterStls = false; // the "+OK" to STLS is followed by a plain-text line in the same write
    // Unique ids: UIDL works and CAPA announces it. A message's id is uniqueIdOf() its bytes.
    bool uidl = false;
    int uniqueIdLength = 0; // with uidl, ids are padded with 'x' to this many characters
    // The first session that logs in sees the mailbox without message k, as if k had come after
    // it; later sessions see all. Their numbers from k on are one higher than the first session's.
    qint32 hiddenFromFirstSession = 0;
    // Not a fault but a feature, kept here so that a test table can switch it: CAPA announces
    // PIPELINING. Off by default, so clients work in lock-step as with an RFC 1939 server.
    bool announcePipelining = false;
};

// A scriptable POP3 server for tests. It listens on a loopback address and a free port, runs in its
// own thread and serves any number of sessions at once from one shared mailbox. It answers
// pipelined commands in order, several from one read. User "user",
// password "secret". STLS (and implicit TLS) work when a certificate was given. Deletions are
// carried out when a session ends with QUIT, as a real server does.
//
// Everything the clients sent is recorded; the accessors may be called from the test's thread
// while sessions run.
class FakePop3Server
{
public:
    explicit FakePop3Server(const QList<QByteArray> &messages, const FakePop3Faults &faults = {});
    ~FakePop3Server();
    FakePop3Server(const FakePop3Server &) = delete;
    FakePop3Server &operator=(const FakePop3Server &) = delete;

    // Before start(): serve STLS, or TLS from the first byte, with this certificate.
    void setTls(const QString &certFile, const QString &keyFile, bool implicitTls = false);

    // Starts listening; false when the address cannot be bound (no IPv6, for example).
    bool start(const QHostAddress &address = QHostAddress::LocalHost);
    quint16 port() const { return m_port; }

    // Every command line received, in order of arrival over all sessions, without line ends.
    QList<QByteArray> commands() const;
    // Those of them that start with verb, in order of arrival.
    QList<QByteArray> commandsStartingWith(const QByteArray &verb) const;
    // The command lines of one session (0 = the first opened), grouped by the read from the socket
    // that brought them: a group of several commands arrived before the first of them was
    // answered. Reads that completed no line are left out.
    QList<QList<QByteArray>> commandsPerRead(int session) const;
    int sessionCount() const;   // sessions opened so far
    int activeSessions() const; // sessions open now
    int maxConcurrentSessions() const;
    QList<QByteArray> mailbox() const;
    // The unique ids of the messages sessions deleted (carried out at QUIT), in order.
    QList<QByteArray> deletedUniqueIds() const;
    static QByteArray uniqueIdOf(const QByteArray &message);

    // N small, distinct messages ("Subject: Message n"), with a dot-stuffing line and a few body lines.
    static QList<QByteArray> sampleMessages(int count);

    struct Shared; // state of the server thread and the test thread, behind a mutex

private:
    std::shared_ptr<Shared> m_shared;
    QThread m_thread;
    QObject *m_listener = nullptr;
    quint16 m_port = 0;
};
