#pragma once

#include "accounts/pop3hostinfo.h"
#include "mailcheck/pop3messagelist.h"

#include <QList>
#include <QThread>

#include <atomic>
#include <memory>

class Pop3Client;

// A worker of a retrieval or deletion run. It takes message numbers from the list's queue in
// batches (one at a time when the server does not pipeline) and, for each, retrieves header and
// size (appending a TPOP3Message) or deletes the message (removing it from the list). Stop is
// honoured between replies. On any failure the failed number and every number of its batch that
// was not done go back to the queue, in order, and the worker ends.
//
// Threads: created on the GUI thread, runs on its own. It uses only the message list and its
// connection: the main connection (shared, used under ListLock's partner ConnectionLock for every
// batch) or its own, made by the list's WorkerConnectionFactory. It frees itself after its run.
class TMsgThread : public QThread
{
    Q_OBJECT

public:
    // Counts itself in List.ThreadCount. With ConnectNow, connects its own connection at once, so the
    // caller learns of a failure before it starts further workers: through List.BlockingCallRunner
    // when set, else on the calling thread.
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
    bool retrieve(const QList<qint32> &numbers);
    bool remove(const QList<qint32> &numbers);
    // Keeps the list's progress figures in step with a batch; at the end of its scope the numbers
    // not done go back to the queue.
    class BatchProgress
    {
    public:
        BatchProgress(TPOP3MessageList &list, const QList<qint32> &taken);
        ~BatchProgress();
        void done(qint32 number);

    private:
        TPOP3MessageList &m_list;
        const QList<qint32> &m_taken;
        QList<qint32> m_done;
        int m_uncounted; // numbers of the batch still counted in InProgress
    };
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
