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
// honoured between replies. A header the client had to cut is listed with what was kept, its
// subject marked with TPOP3Message::HeaderCutMark.
//
// On a failure every number of the batch that was not done goes back to the queue, in order; the
// failure is charged to the number it happened on (see TPOP3MessageList::EndBatch), so that a
// message that fails again is set aside. A retrieval goes on after a failure: on its own
// connection, once logged in again when the failure ended the session; on the main connection
// while it is open. A deletion ends at its first failure.
//
// Threads: created on the GUI thread, runs on its own. It uses only the message list and its
// connection: the main connection (shared, used under ListLock's partner ConnectionLock for every
// batch) or its own, made by the list's WorkerConnectionFactory. It frees itself after its run.
class TMsgThread : public QThread
{
    Q_OBJECT

public:
    // Counts itself in List.ThreadCount. Works on mainConnection, shared with the window, or with
    // nullptr on a connection of its own. With ConnectNow, connects its own connection at once, so
    // the caller learns of a failure before it starts further workers: through
    // List.BlockingCallRunner when set, else on the calling thread.
    TMsgThread(TPOP3MessageList &List, TRunMode Mode, bool ConnectNow, const TPOP3HostInfo &Account,
               Pop3Client *mainConnection);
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
    // not done go back to the queue, with the failures charged (TPOP3MessageList::EndBatch).
    class BatchProgress
    {
    public:
        BatchProgress(TPOP3MessageList &list, const QList<qint32> &taken);
        ~BatchProgress();
        void done(qint32 number);
        // The batch failed on the number.
        void failed(qint32 number, const QString &error);
        // The batch ended with an error that named no number: charged to the first number not
        // done, unless a failure was charged already.
        void failedAtNext(const QString &error);

    private:
        void next();

        TPOP3MessageList &m_list;
        const QList<qint32> &m_taken;
        QList<qint32> m_done;
        QList<qint32> m_failed;
        QString m_error;
        int m_uncounted; // numbers of the batch still counted in takenNotStarted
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
