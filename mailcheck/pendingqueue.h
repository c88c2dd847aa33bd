#pragma once

#include <QList>
#include <QtGlobal>

#include <vector>

// The message numbers a run still has to work on, each at most once. Every operation costs what it
// adds or takes, never a pass over the whole queue: a run of 100,000 messages whose batches all fail
// puts numbers back hundreds of times. Not thread-safe: the message list guards it with its lock.
class PendingQueue
{
public:
    // Replaces the queue with Numbers, in the order they are to be taken; a number given twice is
    // kept where it came first, and numbers below 1 are left out.
    void assign(const std::vector<qint32> &numbers);
    // Puts the number to be taken next; false, and nothing changes, when it is queued already or
    // below 1.
    bool putNext(qint32 number);
    // Takes up to max numbers, the next one first.
    QList<qint32> takeNext(qsizetype max);
    // Puts the queue in number order, the lowest to be taken first.
    void sortLowestFirst();
    void clear();
    bool contains(qint32 number) const;
    qsizetype size() const { return qsizetype(m_numbers.size()); }

private:
    void mark(qint32 number, bool queued); // number >= 1

    std::vector<qint32> m_numbers; // the next to be taken last
    std::vector<bool> m_queued;    // by number
};
