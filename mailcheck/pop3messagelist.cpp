#include "mailcheck/pop3messagelist.h"

#include <algorithm>
#include <chrono>
#include <thread>

TPOP3MessageList::TPOP3MessageList() = default;

TPOP3MessageList::~TPOP3MessageList()
{
    StopAndWait();
}

void TPOP3MessageList::Clear()
{
    WriteLocker lock(ListLock);
    m_items.clear();
    RunTotal = 0;
    m_pending.clear();
    // Completed and removed ids stay until taken: they are the header cache's still.
    m_listedUniqueIds.clear();
    m_newCount = 0;
}

TPOP3Message *TPOP3MessageList::Get(int Position)
{
    ReadLocker lock(ListLock);
    if (Position < 1 || Position > int(m_items.size()))
        return nullptr;
    return m_items[Position - 1].get();
}

int TPOP3MessageList::Count()
{
    ReadLocker lock(ListLock);
    return int(m_items.size());
}

void TPOP3MessageList::Add(std::unique_ptr<TPOP3Message> message)
{
    WriteLocker lock(ListLock);
    if (!message->UniqueId.isEmpty() && !m_mainNumbers.isEmpty()) {
        // A worker's session may number messages otherwise than the main session, and may so list a
        // message that is listed already.
        if (m_listedUniqueIds.contains(message->UniqueId))
            return;
        m_listedUniqueIds.insert(message->UniqueId);
        if (const qint32 mainNumber = m_mainNumbers.value(message->UniqueId))
            message->Number = mainNumber;
        message->IsNew = m_markNew;
        if (m_recordCompleted)
            m_completed.push_back(*message);
    }
    if (message->IsNew)
        ++m_newCount;
    m_items.push_back(std::move(message));
}

qint64 TPOP3MessageList::TotalSize()
{
    ReadLocker lock(ListLock);
    qint64 total = 0;
    for (const auto &message : m_items)
        total += message->Size;
    return total;
}

void TPOP3MessageList::RemoveByNumber(qint32 Number)
{
    WriteLocker lock(ListLock);
    // A row whose id the main session does not hold carries another session's number.
    auto it = std::find_if(m_items.begin(), m_items.end(), [this, Number](const auto &message) {
        return message->Number == Number
            && (message->UniqueId.isEmpty() || m_mainNumbers.value(message->UniqueId) == Number);
    });
    if (it == m_items.end())
        return;
    if (!(*it)->UniqueId.isEmpty()) {
        m_removedUniqueIds << (*it)->UniqueId;
        m_listedUniqueIds.remove((*it)->UniqueId);
    }
    if ((*it)->IsNew)
        --m_newCount;
    m_items.erase(it);
}

void TPOP3MessageList::SetMainUniqueIds(const QList<std::pair<qint32, QString>> &listing, bool MarkNew,
                                        bool RecordCompleted)
{
    WriteLocker lock(ListLock);
    m_mainNumbers.clear();
    m_mainNumbers.reserve(listing.size());
    m_mainUniqueIds.clear();
    for (const auto &[number, uid] : listing) {
        m_mainNumbers.insert(uid, number);
        if (size_t(number) >= m_mainUniqueIds.size())
            m_mainUniqueIds.resize(size_t(number) + 1);
        m_mainUniqueIds[size_t(number)] = uid;
    }
    m_markNew = MarkNew;
    m_recordCompleted = RecordCompleted;
    m_completed.clear();
    m_removedUniqueIds.clear();
}

void TPOP3MessageList::ClearUniqueIds()
{
    SetMainUniqueIds({}, false, false);
}

bool TPOP3MessageList::HasMainUniqueIds()
{
    ReadLocker lock(ListLock);
    return !m_mainNumbers.isEmpty();
}

qint32 TPOP3MessageList::MainNumberOf(const QString &UniqueId)
{
    ReadLocker lock(ListLock);
    return m_mainNumbers.value(UniqueId);
}

QString TPOP3MessageList::MainUniqueIdOf(qint32 Number)
{
    ReadLocker lock(ListLock);
    return Number > 0 && size_t(Number) < m_mainUniqueIds.size() ? m_mainUniqueIds[size_t(Number)] : QString();
}

void TPOP3MessageList::AddListed(std::vector<std::unique_ptr<TPOP3Message>> messages)
{
    WriteLocker lock(ListLock);
    m_items.reserve(m_items.size() + messages.size());
    for (auto &message : messages) {
        if (!message->UniqueId.isEmpty()) {
            if (m_listedUniqueIds.contains(message->UniqueId))
                continue;
            m_listedUniqueIds.insert(message->UniqueId);
        }
        if (message->IsNew)
            ++m_newCount;
        m_items.push_back(std::move(message));
    }
}

void TPOP3MessageList::QueueForRetrieval(const std::vector<qint32> &Numbers)
{
    WriteLocker lock(ListLock);
    m_pending.assign(Numbers.rbegin(), Numbers.rend()); // taken from the end
    LastMode = TRunMode::rmRetrieve;
}

int TPOP3MessageList::NewCount()
{
    ReadLocker lock(ListLock);
    return m_newCount;
}

std::vector<TPOP3Message> TPOP3MessageList::TakeCompleted()
{
    WriteLocker lock(ListLock);
    return std::exchange(m_completed, {});
}

QStringList TPOP3MessageList::TakeRemovedUniqueIds()
{
    WriteLocker lock(ListLock);
    return std::exchange(m_removedUniqueIds, {});
}

void TPOP3MessageList::RequestStop()
{
    WriteLocker lock(ListLock);
    if (ThreadCount > 0)
        m_stopRequested = true;
}

bool TPOP3MessageList::IsStopRequested()
{
    ReadLocker lock(ListLock);
    return m_stopRequested;
}

void TPOP3MessageList::StopAndWait()
{
    RequestStop();
    const auto interruptAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(StopGraceMs);
    for (;;) {
        {
            ReadLocker lock(ListLock);
            if (ThreadCount == 0)
                break;
            // Again on every round: a worker may have begun a new blocking call since the last one.
            if (std::chrono::steady_clock::now() >= interruptAt) {
                for (const auto &[id, interrupt] : m_interrupts)
                    interrupt();
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    WriteLocker lock(ListLock);
    m_stopRequested = false;
}

int TPOP3MessageList::RegisterInterrupt(std::function<void()> interrupt)
{
    WriteLocker lock(ListLock);
    const int id = m_nextInterruptId++;
    m_interrupts.emplace(id, std::move(interrupt));
    return id;
}

void TPOP3MessageList::UnregisterInterrupt(int id)
{
    WriteLocker lock(ListLock);
    m_interrupts.erase(id);
}

void TPOP3MessageList::AddPending(qint32 Number)
{
    WriteLocker lock(ListLock);
    if (std::find(m_pending.begin(), m_pending.end(), Number) == m_pending.end())
        m_pending.push_back(Number);
}

qint32 TPOP3MessageList::PopPending()
{
    WriteLocker lock(ListLock);
    if (m_pending.empty())
        return 0;
    const qint32 number = m_pending.back();
    m_pending.pop_back();
    return number;
}

void TPOP3MessageList::ClearPending()
{
    WriteLocker lock(ListLock);
    m_pending.clear();
}

int TPOP3MessageList::PendingCount()
{
    ReadLocker lock(ListLock);
    return int(m_pending.size());
}

void TPOP3MessageList::QueueByPosition(int Position)
{
    WriteLocker lock(ListLock);
    if (const TPOP3Message *message = Get(Position))
        AddPending(message->Number);
}

void TPOP3MessageList::Sort(Comparator compare)
{
    Q_ASSERT(ListLock.isWriteLockedByCurrentThread());
    std::sort(m_items.begin(), m_items.end(),
              [compare](const auto &a, const auto &b) { return compare(*a, *b) < 0; });
}

void TPOP3MessageList::Reverse()
{
    Q_ASSERT(ListLock.isWriteLockedByCurrentThread());
    std::reverse(m_items.begin(), m_items.end());
}

namespace {
int compareNumbers(qint64 a, qint64 b)
{
    return a < b ? -1 : (a > b ? 1 : 0);
}

// Case-sensitive, code by code; a proper prefix sorts first.
int compareTexts(const QString &a, const QString &b)
{
    return QString::compare(a, b, Qt::CaseSensitive);
}

int orByNumber(int result, const TPOP3Message &a, const TPOP3Message &b)
{
    return result != 0 ? result : TPOP3MessageList::CompareByNumber(a, b);
}
} // namespace

int TPOP3MessageList::CompareByNumber(const TPOP3Message &a, const TPOP3Message &b)
{
    return compareNumbers(a.Number, b.Number);
}

int TPOP3MessageList::CompareByFrom(const TPOP3Message &a, const TPOP3Message &b)
{
    return orByNumber(compareTexts(a.From, b.From), a, b);
}

int TPOP3MessageList::CompareBySize(const TPOP3Message &a, const TPOP3Message &b)
{
    return orByNumber(compareNumbers(a.Size, b.Size), a, b);
}

int TPOP3MessageList::CompareBySubject(const TPOP3Message &a, const TPOP3Message &b)
{
    return orByNumber(compareTexts(a.Subject, b.Subject), a, b);
}

int TPOP3MessageList::CompareByDate(const TPOP3Message &a, const TPOP3Message &b)
{
    return orByNumber(compareNumbers(tdateTimeFieldOrderKey(a.Date), tdateTimeFieldOrderKey(b.Date)), a, b);
}

int TPOP3MessageList::CompareByTo(const TPOP3Message &a, const TPOP3Message &b)
{
    return orByNumber(compareTexts(a.To, b.To), a, b);
}

TPOP3MessageList::Comparator TPOP3MessageList::ComparatorForColumn(int column)
{
    static constexpr Comparator byColumn[] = {CompareByNumber, CompareByFrom, CompareBySize,
                                              CompareBySubject, CompareByDate, CompareByTo};
    return column >= 0 && column < 6 ? byColumn[column] : nullptr;
}
