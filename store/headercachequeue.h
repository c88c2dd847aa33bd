#pragma once

#include "store/headercache.h"

#include <QMutex>
#include <QString>
#include <QWaitCondition>

#include <deque>
#include <functional>
#include <memory>

class QThread;

// Header cache work on a thread of its own, so that no caller waits for SQLite: opening the file
// (with its retries and quick check while another copy of the program holds a lock), lookups and
// writes. One HeaderCache lives on that thread; jobs run one after the other in the order they were
// posted, each given that instance, which a job opens for its account and the later ones find as
// the last job left it. A job reports back through what it captured (a promise, a shared state).
//
// Threads: post() and waitUntilDone() from any thread; the jobs run on the queue's thread only. The
// destructor runs the jobs still queued (writes are not lost), then ends the thread.
class HeaderCacheQueue
{
public:
    using Job = std::function<void(HeaderCache &cache)>;

    explicit HeaderCacheQueue(const QString &folder = HeaderCacheFolder(),
                              int busyTimeoutMs = HeaderCache::DefaultBusyTimeoutMs);
    ~HeaderCacheQueue();
    HeaderCacheQueue(const HeaderCacheQueue &) = delete;
    HeaderCacheQueue &operator=(const HeaderCacheQueue &) = delete;

    void post(Job job);
    // Blocks until every job posted before has run. For tests and tools; never from the GUI thread.
    void waitUntilDone();

private:
    void run();

    QString m_folder;
    int m_busyTimeoutMs;
    QMutex m_mutex;
    QWaitCondition m_queued;
    QWaitCondition m_done;
    std::deque<Job> m_jobs;
    bool m_running = false; // a job is under way
    bool m_stopping = false;
    std::unique_ptr<QThread> m_thread;
};
