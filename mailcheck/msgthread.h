#pragma once

#include "accounts/pop3hostinfo.h"
#include "mailcheck/pop3messagelist.h"

#include <QList>
#include <QThread>

#include <atomic>
#include <memory>
#include <vector>

class Pop3Client;

// A worker of a retrieval or deletion run. It takes message numbers from the list's queue in
// batches (one at a time when the server does not pipeline) and, for each, retrieves header and
// size (appending a TPOP3Message) or deletes the message (removing it from the list). A retrieval
// batch takes further numbers as it goes, so that its pipeline never runs dry between parts; the
// size comes from the main session's listing where it gave one. On the main connection a batch
// ends early when the window waits for the connection (a preview), and the worker lets it go
// first. Stop is honoured between replies. A header the client had to cut is listed with what was kept, its
// subject marked with TPOP3Message::HeaderCutMark.
//
// On a failure every number of the batch that was not done goes back to the queue, in order; the
// failure is charged to the number it happened on (see TPOP3MessageList::EndBatch), so that a
// message that fails again is set aside, whether the failure left the session open or ended it
// (a time-out, a reply past its bounds, a protocol error). A retrieval goes on after a failure: on
// its own connection, once logged in again when the failure ended the session, unless its session
// ended so twice in a row with nothing listed in between: the worker then gives up, and a run whose
// every session keeps failing ends within about two read time-outs, its untried numbers pending. On
// the main connection it goes on while the connection is open. A deletion ends at its first failure.
//
// A session of its own may number the messages otherwise than the main session (another client
// removed some meanwhile). Where the main session gave unique ids, each message's id shows it: a
// message whose id is not the main session's id of the number asked for is not listed, and the
// worker reads its session's id listing once to ask for each message by its own session's number
// from then on. A message that session does not hold fails; so does one whose id still differs.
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
    // Once retire says yes, the worker ends after the part under way. Made on any thread, the worker
    // lives in the application's main thread, which frees it.
    TMsgThread(TPOP3MessageList &List, TRunMode Mode, bool ConnectNow, const TPOP3HostInfo &Account,
               Pop3Client *mainConnection, std::shared_ptr<const std::atomic<bool>> retire = {});
    ~TMsgThread() override;

    // Connects an own connection that is not connected; on failure records the error in
    // List.LastError and marks the worker as terminated. A first login that fails, unless the user
    // stopped it, marks the session as refused: no worker then asks for a first session
    // (List.SessionUse).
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
        // taken grows with the batch; took() counts what joined it.
        BatchProgress(TPOP3MessageList &list, const QList<qint32> &taken);
        ~BatchProgress();
        void took(int count);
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
    bool retired() const { return m_retire && m_retire->load(); }
    // After a batch that met a message of another number: reads the session's id listing.
    void readSessionNumbers();

    TPOP3MessageList &List;
    Pop3Client *Connection;
    std::unique_ptr<Pop3Client> m_ownConnection;
    const bool SharedConnection;
    const TRunMode Mode;
    const QString m_hostName;
    const std::shared_ptr<const std::atomic<bool>> m_retire;
    std::atomic<bool> m_terminated{false};
    int m_interruptId = 0;
    bool m_finished = false;
    bool m_sessionCounted = false; // counted in List.SessionUse.Opened
    // Sessions of its own that ended with a failure in a row, nothing listed in between.
    int m_failedSessions = 0;
    // The numbering of the current session of its own: whether it gave a message of another number,
    // and then this session's number of each main session number (TPOP3MessageList::
    // SessionNumbersOfMain), or, where its listing could not be read, that it can't be matched.
    bool m_numberingDiffers = false;
    std::vector<qint32> m_sessionNumbers; // from the main number m_sessionNumbersFrom on
    qint32 m_sessionNumbersFrom = 1;
    bool m_sessionUnmatched = false;
};
