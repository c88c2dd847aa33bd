/*
 * Runs HeaderCache jobs on one worker thread. post() appends a job to m_jobs under m_mutex and
 * wakes the worker. run() takes the jobs in order and calls each with the one HeaderCache it made.
 * waitUntilDone() sleeps on m_done until no job is queued or running. The destructor sets
 * m_stopping, so run() drains what is left and returns.
 */
#include "store/headercachequeue.h"

#include <QThread>

HeaderCacheQueue::HeaderCacheQueue(const QString &folder, int busyTimeoutMs)
    : m_folder(folder), m_busyTimeoutMs(busyTimeoutMs)
{
    m_thread.reset(QThread::create([this] { run(); }));
    m_thread->setObjectName(QStringLiteral("Header cache"));
    m_thread->start();
}

HeaderCacheQueue::~HeaderCacheQueue()
{
    {
        QMutexLocker lock(&m_mutex);
        m_stopping = true;
        m_queued.wakeAll();
    }
    m_thread->wait();
}

void HeaderCacheQueue::post(Job job)
{
    QMutexLocker lock(&m_mutex);
    m_jobs.push_back(std::move(job));
    m_queued.wakeAll();
}

void HeaderCacheQueue::waitUntilDone()
{
    Q_ASSERT(QThread::currentThread() != m_thread.get());
    QMutexLocker lock(&m_mutex);
    while (m_running || !m_jobs.empty())
        m_done.wait(&m_mutex);
}

void HeaderCacheQueue::run()
{
    // Made, used and destroyed on this thread, as Qt SQL wants a connection.
    HeaderCache cache(m_folder, m_busyTimeoutMs);
    QMutexLocker lock(&m_mutex);
    for (;;) {
        while (m_jobs.empty() && !m_stopping)
            m_queued.wait(&m_mutex);
        // The queue is found empty here only when stopping, so every queued job has run before the
        // thread ends.
        if (m_jobs.empty())
            break;
        Job job = std::move(m_jobs.front());
        m_jobs.pop_front();
        m_running = true;
        // The mutex is released while the job runs, so post() and waitUntilDone() never wait
        // behind SQLite.
        lock.unlock();
        job(cache);
        lock.relock();
        m_running = false;
        m_done.wakeAll();
    }
    m_done.wakeAll();
}
