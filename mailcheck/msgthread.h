#pragma once

#include "accounts/pop3hostinfo.h"
#include "mailcheck/pop3messagelist.h"

#include <QThread>

#include <atomic>
#include <memory>

class Pop3Client;

// A worker of a retrieval or deletion run. It takes message numbers from the list's queue one at a
// time and, for each, retrieves header and size (appending a TPOP3Message) or deletes the message
// (removing it from the list). On any failure the number goes back to the queue and the worker ends.
//
// Threads: created on the GUI thread, runs on its own. It uses only the message list and its
// connection: the main connection (shared, used under ListLock's partner ConnectionLock for every
// message) or its own, made by the list's WorkerConnectionFactory. It frees itself after its run.
class TMsgThread : public QThread
{
    Q_OBJECT

public:
    // Counts itself in List.ThreadCount. With ConnectNow, connects its own connection at once on the
    // calling thread, so the caller learns of a failure before it starts further workers.
    TMsgThread(TPOP3MessageList &List, TRunMode Mode, bool ConnectNow, const TPOP3HostInfo &Account,
               Pop3Client *SharedConnection);
    ~TMsgThread() override;

    // Connects an own connection that is not connected; on failure records the error in
    // List.LastError and marks the worker as terminated.
    void ConnectIfNeeded();
    bool IsTerminated() const { return m_terminated.load(); }

protected:
    void run() override { Execute(); }

private:
    void Execute();
    bool retrieve(qint32 number);
    bool remove(qint32 number);
    void finish();

    TPOP3MessageList &List;
    Pop3Client *Connection;
    std::unique_ptr<Pop3Client> m_ownConnection;
    const bool SharedConnection;
    const TRunMode Mode;
    const QString m_hostName;
    std::atomic<bool> m_terminated{false};
    int m_interruptId = 0;
    bool m_finished = false;
};
