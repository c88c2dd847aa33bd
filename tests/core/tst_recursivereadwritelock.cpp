/*
 * Tests a recursive read-write lock, both through its WriteLocker and ReadLocker scope guards and
 * through direct lockForRead and unlockRead calls. The cases are: a writing thread may nest reads
 * and writes, several readers hold the lock at once, a writer waits until readers let go, and a
 * thread that already reads may read again while a writer waits. A reader asking for write gets
 * std::logic_error, and a mixed stress run shows writers stay alone. Each test builds its own
 * lock, so no state passes between tests.
 */
#include "mailcheck/recursivereadwritelock.h"

#include <QtTest>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

class TestRecursiveReadWriteLock : public QObject
{
    Q_OBJECT

private slots:
    // The guards release in reverse order when the scope ends, so write ownership must be gone
    // only after all four have left.
    void writerMayNestReadsAndWrites()
    {
        RecursiveReadWriteLock lock;
        {
            WriteLocker outer(lock);
            ReadLocker read(lock);
            WriteLocker inner(lock);
            ReadLocker deeper(lock);
            QVERIFY(lock.isWriteLockedByCurrentThread());
        }
        QVERIFY(!lock.isWriteLockedByCurrentThread());
        // Fully released: another thread can write now.
        std::thread other([&] { WriteLocker w(lock); });
        other.join();
    }

    void readersShareTheLock()
    {
        RecursiveReadWriteLock lock;
        std::atomic<int> inside{0};
        std::atomic<int> maxInside{0};
        std::vector<std::thread> readers;
        for (int i = 0; i < 4; ++i)
            readers.emplace_back([&] {
                ReadLocker r(lock);
                const int now = ++inside;
                // Lock-free maximum: compare_exchange_weak reloads seen on failure, so the loop
                // stops once maxInside is at least now.
                int seen = maxInside;
                while (now > seen && !maxInside.compare_exchange_weak(seen, now)) {
                }
                // The sleep keeps each reader inside long enough for others to enter; with shared
                // reading, at least two overlap and maxInside exceeds 1.
                std::this_thread::sleep_for(100ms);
                --inside;
            });
        for (auto &t : readers)
            t.join();
        QVERIFY(maxInside > 1);
    }

    void writerWaitsForReaders()
    {
        RecursiveReadWriteLock lock;
        std::atomic<bool> writerIn{false};
        lock.lockForRead();
        std::thread writer([&] {
            WriteLocker w(lock);
            writerIn = true;
        });
        // Gives the writer time to reach the lock, where it must still be waiting.
        std::this_thread::sleep_for(100ms);
        QVERIFY(!writerIn);
        lock.unlockRead();
        writer.join();
        QVERIFY(writerIn);
    }

    void nestedReadDoesNotBlockBehindWaitingWriter()
    {
        RecursiveReadWriteLock lock;
        std::atomic<bool> writerIn{false};
        lock.lockForRead();
        std::thread writer([&] {
            WriteLocker w(lock);
            writerIn = true;
        });
        std::this_thread::sleep_for(50ms);
        lock.lockForRead(); // would deadlock if the waiting writer blocked nested readers
        lock.unlockRead();
        // The outer read taken before the writer started is still held, so the writer must still
        // be outside.
        QVERIFY(!writerIn);
        lock.unlockRead();
        writer.join();
        QVERIFY(writerIn);
    }

    void upgradeIsRefused()
    {
        RecursiveReadWriteLock lock;
        ReadLocker r(lock);
        // Asking for write while holding read throws instead of blocking on itself.
        QVERIFY_THROWS_EXCEPTION(std::logic_error, lock.lockForWrite());
    }

    void stressKeepsWritersExclusive()
    {
        RecursiveReadWriteLock lock;
        long long counter = 0; // guarded by lock
        std::atomic<bool> torn{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < 6; ++t)
            threads.emplace_back([&, t] {
                for (int i = 0; i < 3000; ++i) {
                    // One iteration in three writes. Because 3000 is a multiple of 3, each thread
                    // writes exactly 1000 times whatever t is, so the total is 6 times 1000.
                    if ((i + t) % 3 == 0) {
                        WriteLocker w(lock);
                        ReadLocker nested(lock);
                        const long long before = counter;
                        counter = before + 1;
                        if (counter != before + 1)
                            torn = true;
                    } else {
                        ReadLocker r(lock);
                        const long long a = counter;
                        // Yielding while reading gives another thread a chance to run; if a writer
                        // got in, counter would change under the reader and set torn.
                        std::this_thread::yield();
                        if (counter != a)
                            torn = true;
                    }
                }
            });
        for (auto &t : threads)
            t.join();
        QVERIFY(!torn);
        QCOMPARE(counter, 6LL * 1000);
    }
};

QTEST_GUILESS_MAIN(TestRecursiveReadWriteLock)
#include "tst_recursivereadwritelock.moc"
