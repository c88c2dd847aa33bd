#pragma once

#include "pop3/pop3client.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QtGlobal>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

// One connection of FaultPop3Server, as its script sees it. Every call returns promptly once the
// client has gone or the server is being destroyed, so a script never outlives its test.
class FaultSession
{
public:
    // Sends bytes as they are: no line end is added.
    void send(QByteArrayView bytes);
    // Sends one byte at a time with a pause after each (a server that drips its reply).
    void sendSlowly(QByteArrayView bytes, int msPerByte);
    // The next command line without its line end; nothing when the client closed, the time ran out
    // or the server stops.
    std::optional<QByteArray> readCommand(int timeoutMs = 5000);
    // The usual opening: the greeting, then "-ERR" to CAPA (or the given capability lines) and
    // "+OK" to USER and PASS. False when the client did not follow it.
    bool login(const QByteArrayList &capabilities = {});
    // Reads one command and answers it with reply when it starts with `command` (case-sensitive).
    bool answer(QByteArrayView command, QByteArrayView reply);
    // Keeps the connection open without answering until the client closes it or the server stops.
    void holdUntilClosed();
    // Ends the connection with a reset instead of an orderly close.
    void reset();
    bool stopping() const;

private:
    friend class FaultPop3Server;
    struct Shared;
    FaultSession(int fd, std::shared_ptr<Shared> shared) : m_fd(fd), m_shared(std::move(shared)) {}
    bool waitReadable(int timeoutMs);

    int m_fd;
    std::shared_ptr<Shared> m_shared;
    QByteArray m_pending;
};

// A POP3 server that plays a script of the test's own for every connection: greetings, framing,
// numbers and timing that a real server never produces. Listens on 127.0.0.1 on a free port; each
// session runs on a thread of its own. Records every command line it read, over all sessions.
class FaultPop3Server
{
public:
    using Script = std::function<void(FaultSession &session)>;

    explicit FaultPop3Server(Script script);
    ~FaultPop3Server(); // ends every session and waits for the scripts to return
    FaultPop3Server(const FaultPop3Server &) = delete;
    FaultPop3Server &operator=(const FaultPop3Server &) = delete;

    bool start();
    quint16 port() const { return m_port; }
    // What a client of this server connects with: its address and port, the user and password
    // FaultSession::login takes, and the given read time-out.
    Pop3ConnectionSettings clientSettings(int readTimeoutMs) const;
    QList<QByteArray> received() const;
    int sessionCount() const;

private:
    void acceptLoop();

    Script m_script;
    std::shared_ptr<FaultSession::Shared> m_shared;
    int m_listener = -1;
    quint16 m_port = 0;
    std::thread m_acceptor;
};
