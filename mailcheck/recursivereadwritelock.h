#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>

// A multi-reader/single-writer lock that is re-entrant for the thread holding it:
// - a thread holding the write lock may take the read or the write lock again (a read then counts
//   as a nested write), and releases them in the opposite order;
// - a thread holding a read lock may take further read locks, even while a writer waits;
// - a writer waits for all readers to leave; while a writer waits, threads that hold no lock yet
//   wait too, so a stream of readers cannot starve a writer.
// Taking the write lock while holding only a read lock is a programming error (it would deadlock
// against any other reader) and throws std::logic_error.
// Qt's QReadWriteLock(Recursive) refuses a read lock to the writer and std::shared_mutex is not
// re-entrant, hence this class.
class RecursiveReadWriteLock
{
public:
    RecursiveReadWriteLock() = default;
    RecursiveReadWriteLock(const RecursiveReadWriteLock &) = delete;
    RecursiveReadWriteLock &operator=(const RecursiveReadWriteLock &) = delete;

    void lockForRead();
    void unlockRead();
    void lockForWrite();
    void unlockWrite();

    // Whether the calling thread holds the write lock.
    bool isWriteLockedByCurrentThread() const;
    // Whether another thread waits for the write lock: a long holder may make way for it.
    bool hasWaitingWriters() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::thread::id m_writer;
    int m_writeDepth = 0;
    int m_waitingWriters = 0;
    std::unordered_map<std::thread::id, int> m_readDepths;
};

// RAII guards: the lock is released on every way out of the scope.
class ReadLocker
{
public:
    explicit ReadLocker(RecursiveReadWriteLock &lock) : m_lock(lock) { m_lock.lockForRead(); }
    ~ReadLocker() { m_lock.unlockRead(); }
    ReadLocker(const ReadLocker &) = delete;
    ReadLocker &operator=(const ReadLocker &) = delete;

private:
    RecursiveReadWriteLock &m_lock;
};

class WriteLocker
{
public:
    explicit WriteLocker(RecursiveReadWriteLock &lock) : m_lock(lock) { m_lock.lockForWrite(); }
    ~WriteLocker() { m_lock.unlockWrite(); }
    WriteLocker(const WriteLocker &) = delete;
    WriteLocker &operator=(const WriteLocker &) = delete;

private:
    RecursiveReadWriteLock &m_lock;
};
