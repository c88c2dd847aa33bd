/*
 * Keeps a queue of positive message numbers, each at most once, where each operation costs only
 * what it adds or takes. m_numbers holds the numbers with the next to be taken at its back, so
 * putNext and takeNext work only at the end of the vector. m_queued is one flag per number, grown
 * on demand, and lets contains answer without a search. Each change to m_numbers comes with a
 * matching mark, which keeps the two in step.
 */
#include "mailcheck/pendingqueue.h"

#include <algorithm>
#include <functional>

void PendingQueue::assign(const std::vector<qint32> &numbers)
{
    clear();
    std::vector<qint32> once; // in the order they are to be taken
    once.reserve(numbers.size());
    for (qint32 number : numbers) {
        if (number < 1 || contains(number))
            continue;
        mark(number, true);
        once.push_back(number);
    }
    // Stored reversed so that the first number given ends at the back: [5, 3, 9] is stored as [9,
    // 3, 5], and 5 is taken first.
    m_numbers.assign(once.rbegin(), once.rend());
}

bool PendingQueue::putNext(qint32 number)
{
    if (number < 1 || contains(number))
        return false;
    mark(number, true);
    m_numbers.push_back(number);
    return true;
}

QList<qint32> PendingQueue::takeNext(qsizetype max)
{
    const qsizetype count = std::clamp<qsizetype>(max, 0, size());
    QList<qint32> taken(m_numbers.rbegin(), m_numbers.rbegin() + count);
    m_numbers.resize(m_numbers.size() - size_t(count));
    for (qint32 number : taken)
        mark(number, false);
    return taken;
}

void PendingQueue::sortLowestFirst()
{
    // Descending storage puts the lowest number at the back, which is where takeNext reads.
    std::sort(m_numbers.begin(), m_numbers.end(), std::greater<>());
}

void PendingQueue::clear()
{
    m_numbers.clear();
    m_queued.clear();
}

bool PendingQueue::contains(qint32 number) const
{
    return number >= 1 && size_t(number) < m_queued.size() && m_queued[size_t(number)];
}

void PendingQueue::mark(qint32 number, bool queued)
{
    if (size_t(number) >= m_queued.size())
        m_queued.resize(std::max(size_t(number) + 1, m_queued.size() * 2), false);
    m_queued[size_t(number)] = queued;
}
