/*
 * Implements a re-entrant reader/writer lock on one mutex guarding the per-thread read depths, the
 * writer's id and depth, and the count of waiting writers. One condition variable is notified when
 * the last reader leaves or the outermost write is released. A waiting writer blocks new readers
 * but not nested reads. A read taken by the writer counts as a nested write, so unlockRead undoes
 * it on that same thread.
 */
#include "mailcheck/recursivereadwritelock.h"

#include <stdexcept>

void RecursiveReadWriteLock::lockForRead()
{
    const auto self = std::this_thread::get_id();
    std::unique_lock guard(m_mutex);
    if (m_writeDepth > 0 && m_writer == self) {
        ++m_writeDepth;
        return;
    }
    if (auto it = m_readDepths.find(self); it != m_readDepths.end()) {
        // Nested read: never wait here, or a waiting writer and this reader would wait on each other.
        ++it->second;
        return;
    }
    // New readers also wait while any writer waits, which gives writers precedence over fresh
    // readers.
    m_changed.wait(guard, [this] { return m_writeDepth == 0 && m_waitingWriters == 0; });
    m_readDepths.emplace(self, 1);
}

void RecursiveReadWriteLock::unlockRead()
{
    const auto self = std::this_thread::get_id();
    std::lock_guard guard(m_mutex);
    if (m_writeDepth > 0 && m_writer == self) {
        if (--m_writeDepth == 0) {
            m_writer = {};
            m_changed.notify_all();
        }
        return;
    }
    auto it = m_readDepths.find(self);
    if (it == m_readDepths.end())
        throw std::logic_error("unlockRead without a read lock");
    if (--it->second == 0) {
        // Zero-depth entries are erased because writers wait for the map to become empty.
        m_readDepths.erase(it);
        // Waiters are woken only when no reader is left, since a writer cannot proceed before
        // then.
        if (m_readDepths.empty())
            m_changed.notify_all();
    }
}

void RecursiveReadWriteLock::lockForWrite()
{
    const auto self = std::this_thread::get_id();
    std::unique_lock guard(m_mutex);
    if (m_writeDepth > 0 && m_writer == self) {
        ++m_writeDepth;
        return;
    }
    // Without this check, the thread would wait for m_readDepths to empty while its own entry
    // keeps it non-empty.
    if (m_readDepths.count(self))
        throw std::logic_error("a read lock cannot be upgraded to a write lock");
    // Counted before waiting, so threads arriving at lockForRead queue behind this writer.
    ++m_waitingWriters;
    m_changed.wait(guard, [this] { return m_writeDepth == 0 && m_readDepths.empty(); });
    --m_waitingWriters;
    m_writer = self;
    m_writeDepth = 1;
}

void RecursiveReadWriteLock::unlockWrite()
{
    const auto self = std::this_thread::get_id();
    std::lock_guard guard(m_mutex);
    if (m_writeDepth == 0 || m_writer != self)
        throw std::logic_error("unlockWrite without the write lock");
    if (--m_writeDepth == 0) {
        m_writer = {};
        m_changed.notify_all();
    }
}

bool RecursiveReadWriteLock::isWriteLockedByCurrentThread() const
{
    std::lock_guard guard(m_mutex);
    return m_writeDepth > 0 && m_writer == std::this_thread::get_id();
}

bool RecursiveReadWriteLock::hasWaitingWriters() const
{
    std::lock_guard guard(m_mutex);
    return m_waitingWriters > 0;
}
