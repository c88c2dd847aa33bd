/*
 * Holds the listed messages of a mailbox check and the work queue that the GUI thread and the
 * workers share; most public methods take the re-entrant ListLock themselves, so they can call one
 * another under one hold. Rows arrive through Add, AddMany and AddListed into append, which bounds
 * their text, shares repeated strings and marks them by the rules. The main session's listing
 * (SetMainUniqueIds) maps ids to numbers, so a row names its message on the main connection.
 * Workers take numbers with PopPendingBatch and MoreOfBatch, step with NextOfBatch and return them
 * through EndBatch, which counts failures and puts numbers back with AddPendingBatch. Sorting
 * copies the keys in TakeSortSnapshot, orders them with no lock held, and ApplySort reorders the
 * rows only if m_orderChanges has not moved since the snapshot.
 */
#include "mailcheck/pop3messagelist.h"

#include <QSet>

#include <tuple>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <thread>

TPOP3MessageList::TPOP3MessageList() = default;

TPOP3MessageList::~TPOP3MessageList()
{
    // This runs before the members are destroyed, so the workers are stopped and waited for while
    // the rows they use still exist.
    StopAndWait();
}

namespace {
// Counts the characters the message's text fields hold, including its rule fields when it has
// them. append adds this to m_textLength and RemoveByNumbers subtracts it, so both must measure
// the same fields.
qint64 textLengthOf(const TPOP3Message &message)
{
    qint64 length = message.ContentType.size() + message.From.size() + message.To.size() + message.Subject.size()
                  + message.UniqueId.size();
    if (const TPOP3RuleFields *fields = message.RuleFields.get())
        length += fields->Cc.size() + fields->ReplyTo.size() + fields->ListId.size() + fields->ReturnPath.size()
                + fields->SpamStatus.size();
    return length;
}

// The address of a sender rendered as "Name <addr>", "\"Name\" <addr>" or "addr" (MessageHeader::from),
// the first of several; and the display name without its quotes.
std::pair<QString, QString> splitSender(const QString &from)
{
    // With no comma outside quotes, the whole text is the first address.
    QString first = from;
    // Addresses are joined with ", "; a quoted name may hold a comma, so split only outside quotes.
    bool quoted = false;
    for (qsizetype i = 0; i < from.size(); ++i) {
        const QChar c = from.at(i);
        // Inside quotes a backslash skips the next character, so an escaped quote does not end the
        // quoted name. In "\"Doe, J\" <j@x>, b@y" the text is split only before ", b@y".
        if (c == QLatin1Char('\\') && quoted)
            ++i;
        else if (c == QLatin1Char('"'))
            quoted = !quoted;
        else if (c == QLatin1Char(',') && !quoted) {
            first = from.left(i);
            break;
        }
    }
    first = first.trimmed();
    // Only a text that ends in '>' has the angle form; a bare address is returned as it is, with
    // an empty name.
    if (first.endsWith(QLatin1Char('>'))) {
        const qsizetype open = first.lastIndexOf(QLatin1Char('<'));
        if (open >= 0) {
            QString name = first.left(open).trimmed();
            if (name.size() >= 2 && name.startsWith(QLatin1Char('"')) && name.endsWith(QLatin1Char('"'))) {
                // The outer quotes are removed, then escaped quotes and escaped backslashes are
                // unescaped.
                name = name.mid(1, name.size() - 2);
                name.replace(QStringLiteral("\\\""), QStringLiteral("\""));
                name.replace(QStringLiteral("\\\\"), QStringLiteral("\\"));
            }
            // The address lies between the last '<' and the final '>'. For "Ann <a@x>" (9
            // characters), open is 4, and mid(5, 9 - 4 - 2) gives "a@x".
            return {first.mid(open + 1, first.size() - open - 2).trimmed(), name};
        }
    }
    return {first, QString()};
}
} // namespace

const QString TPOP3Message::HeaderCutMark = QStringLiteral("[header cut] ");
const QString TPOP3Message::SizeUnknownMark = QStringLiteral("[size unknown] ");
const QString TPOP3Message::AttachmentContentType = QStringLiteral("multipart/mixed");

void TPOP3MessageList::Clear()
{
    WriteLocker lock(ListLock);
    m_items.clear();
    // Counted as an order change, so any sort snapshot taken before the clear is refused.
    ++m_orderChanges;
    m_textLength = 0;
    m_notListed = 0;
    m_textNotKept = 0;
    m_sharedTexts.clear();
    RunTotal = 0;
    // The queue and the failure counts go too, so a later run starts with no numbers set aside.
    m_pending.clear();
    m_failures.clear();
    m_failed.clear();
    // Completed and removed ids stay until taken: they are the header cache's still.
    m_listedUniqueIds.clear();
    m_newCount = 0;
}

TPOP3Message *TPOP3MessageList::Get(int Position)
{
    ReadLocker lock(ListLock);
    // Positions count from 1; 0, a negative position or one past the end gives nullptr.
    if (Position < 1 || Position > int(m_items.size()))
        return nullptr;
    return m_items[Position - 1].get();
}

int TPOP3MessageList::Count()
{
    ReadLocker lock(ListLock);
    return int(m_items.size());
}

QString TPOP3Message::BoundedField(QString text, qsizetype maxLength)
{
    // Otherwise the text is cut to maxLength - 1 units and an ellipsis is appended, so the result
    // is maxLength long, or one shorter where the cut would split a surrogate pair. With maxLength
    // 80 it keeps 79 units plus "…". maxLength must be at least 2 for text.at(keep - 1) to be
    // valid.
    if (text.size() <= maxLength)
        return text;
    qsizetype keep = maxLength - 1;
    if (text.at(keep - 1).isHighSurrogate())
        --keep; // never half a character
    text.truncate(keep);
    text.append(QChar(0x2026));
    return text;
}

void TPOP3MessageList::AddMany(std::vector<std::unique_ptr<TPOP3Message>> messages, bool MainUniqueIds)
{
    WriteLocker lock(ListLock);
    for (auto &message : messages) {
        if (MainUniqueIds && message->UniqueId.isEmpty()) {
            // Main ids are stored by their number's offset from m_lowestMainNumber; a number
            // outside that range gets no id.
            const qint64 index = qint64(message->Number) - m_lowestMainNumber;
            if (index >= 0 && index < qint64(m_mainUniqueIds.size()))
                message->UniqueId = m_mainUniqueIds[size_t(index)];
        }
        Add(std::move(message)); // the lock is re-entrant
    }
}

void TPOP3MessageList::Add(std::unique_ptr<TPOP3Message> message)
{
    WriteLocker lock(ListLock);
    // Duplicates are dropped and numbers remapped only when the message has an id and a main
    // listing exists. Otherwise the message is appended as it came, keeping the IsNew its caller
    // set.
    if (!message->UniqueId.isEmpty() && !m_mainNumbers.isEmpty()) {
        // A worker's session may number messages otherwise than the main session, and may so list a
        // message that is listed already.
        if (m_listedUniqueIds.contains(message->UniqueId))
            return;
        if (const auto main = m_mainNumbers.constFind(message->UniqueId); main != m_mainNumbers.constEnd()) {
            message->Number = main.value();
            // The listing's copy of the id: a million rows would otherwise hold each id twice.
            message->UniqueId = main.key();
        }
        // Inserted after the id was replaced by the listing's copy, so the set shares those
        // characters too.
        m_listedUniqueIds.insert(message->UniqueId);
        // New only when marking is on and the cache did not already know the id with its header
        // fetched again.
        message->IsNew = m_markNew && !m_knownButFetched.contains(message->UniqueId);
        if (m_recordCompleted)
            m_completed.push_back(*message);
    }
    if (message->IsNew)
        ++m_newCount;
    append(std::move(message));
}

void TPOP3MessageList::append(std::unique_ptr<TPOP3Message> message)
{
    Q_ASSERT(ListLock.isWriteLockedByCurrentThread());
    // Past MaxRows the message is counted as not listed and dropped.
    if (m_items.size() >= size_t(MaxRows)) {
        ++m_notListed;
        return;
    }
    // Marked before BoundText, which drops RuleFields once the budget is reached, so the rules see
    // the full fields.
    if (m_rules)
        mark(*message, wallClockNow());
    // Counted when the kept text has already reached TextCap, the point at which BoundText empties
    // the fields.
    if (m_textLength >= TextCap)
        ++m_textNotKept;
    // m_textLength grows by what the message keeps after cutting, so a row past TextCap adds only
    // the length of its unique id.
    m_textLength += BoundText(*message, m_textLength);
    for (QString *field : {&message->ContentType, &message->From, &message->To, &message->Subject})
        shareText(*field);
    m_items.push_back(std::move(message));
}

void TPOP3MessageList::shareText(QString &text)
{
    if (text.isEmpty())
        return;
    // When an equal text is found, assigning the stored copy makes both QStrings share one
    // implicitly shared buffer.
    if (const auto shared = m_sharedTexts.constFind(text); shared != m_sharedTexts.constEnd()) {
        text = *shared;
        return;
    }
    // When the set is full it is dropped whole instead of losing one entry at a time. Rows that
    // already share a text keep its characters.
    if (m_sharedTexts.size() >= SharedTextLimit)
        m_sharedTexts.clear();
    m_sharedTexts.insert(text);
}

qint64 TPOP3MessageList::BoundText(TPOP3Message &message, qint64 textKept)
{
    // A mailbox of 100,000 ordinary messages holds a fraction of the budget; many messages that
    // each carry fields of thousands of characters would otherwise hold gigabytes.
    if (textKept >= TextBudget) {
        // Between TextBudget and TextCap the fields shrink to ShortFieldLength; from TextCap on
        // they are emptied. With 50 MiB kept, each field keeps 80 characters; with 70 MiB, none.
        const qsizetype keep = textKept >= TextCap ? 0 : ShortFieldLength;
        for (QString *field : {&message.ContentType, &message.From, &message.To, &message.Subject})
            *field = keep == 0 ? QString() : TPOP3Message::BoundedField(std::move(*field), keep);
        message.RuleFields.reset(); // marked already

    }
    // Measured after cutting; below TextBudget the message is left untouched.
    return textLengthOf(message);
}

qint64 TPOP3MessageList::NotListedCount()
{
    ReadLocker lock(ListLock);
    return m_notListed;
}

qint64 TPOP3MessageList::TextNotKeptCount()
{
    ReadLocker lock(ListLock);
    return m_textNotKept;
}

qint64 TPOP3MessageList::TotalSize()
{
    ReadLocker lock(ListLock);
    qint64 total = 0;
    for (const auto &message : m_items)
        total += std::max(message->Size, 0);
    return total;
}

void TPOP3MessageList::RemoveByNumbers(const QList<qint32> &Numbers)
{
    if (Numbers.isEmpty())
        return;
    // A set, so each number is found in constant time and can be removed once it has been used.
    QSet<qint32> numbers(Numbers.begin(), Numbers.end());
    WriteLocker lock(ListLock);
    // One pass for a whole batch: a search per number made deleting 100,000 rows quadratic. Each
    // number removes its first matching row only. A row whose id the main session does not hold
    // carries another session's number.
    const auto removed = [this, &numbers](const std::unique_ptr<TPOP3Message> &message) {
        if (mainSessionNumber(*message) != message->Number || !numbers.contains(message->Number))
            return false;
        numbers.remove(message->Number);
        if (!message->UniqueId.isEmpty()) {
            m_removedUniqueIds << message->UniqueId;
            m_listedUniqueIds.remove(message->UniqueId);
        }
        if (message->IsNew)
            --m_newCount;
        // Keeps m_textLength equal to the text of the rows still held, so the budget frees up as
        // rows go.
        m_textLength -= textLengthOf(*message);
        return true;
    };
    // remove_if keeps the remaining rows in their order and moves the removed ones to the tail,
    // and erase then drops them.
    const auto firstRemoved = std::remove_if(m_items.begin(), m_items.end(), removed);
    // The order count changes only when a row actually went, so a snapshot survives a batch that
    // matched nothing.
    if (firstRemoved != m_items.end())
        ++m_orderChanges;
    m_items.erase(firstRemoved, m_items.end());
}

void TPOP3MessageList::SetMainUniqueIds(const QList<std::pair<qint32, QString>> &listing, bool MarkNew,
                                        bool RecordCompleted)
{
    WriteLocker lock(ListLock);
    m_mainNumbers.clear();
    m_mainNumbers.reserve(listing.size());
    m_mainUniqueIds.clear();
    // The sizes are dropped because they are indexed from the same base, which is about to change.
    m_mainSizes.clear();
    // From the lowest number listed: a listing of the newest million of ten million messages keeps
    // a million entries, not ten.
    m_lowestMainNumber = listing.isEmpty() ? 1 : std::numeric_limits<qint32>::max();
    qint32 highest = 0;
    for (const auto &[number, uid] : listing) {
        m_lowestMainNumber = std::min(m_lowestMainNumber, number);
        highest = std::max(highest, number);
    }
    // Sized from the lowest number to the highest. A listing of 900001 to 1000000 gives 100000
    // slots, indexed by number - 900001. An empty listing gives 0 - 1 + 1 = 0 slots.
    m_mainUniqueIds.resize(size_t(std::max(highest - m_lowestMainNumber + 1, 0)));
    for (const auto &[number, uid] : listing) {
        m_mainNumbers.insert(uid, number);
        m_mainUniqueIds[size_t(number - m_lowestMainNumber)] = uid;
    }
    m_markNew = MarkNew;
    m_knownButFetched.clear();
    m_recordCompleted = RecordCompleted;
    // Completed rows and removed ids belong to the previous mapping; RematchUniqueIds saves
    // m_completed around this call.
    m_completed.clear();
    m_removedUniqueIds.clear();
}

void TPOP3MessageList::SetKnownButFetched(QSet<QString> uids)
{
    WriteLocker lock(ListLock);
    m_knownButFetched = std::move(uids);
}

void TPOP3MessageList::SetRules(std::shared_ptr<const RuleEngine> Rules)
{
    WriteLocker lock(ListLock);
    m_rules = std::move(Rules);
    // One moment for every row, so date rules compare all rows against the same now.
    const QDateTime now = wallClockNow();
    for (const auto &message : m_items)
        mark(*message, now);
}

std::shared_ptr<const RuleEngine> TPOP3MessageList::Rules()
{
    ReadLocker lock(ListLock);
    return m_rules;
}

QString TPOP3MessageList::RuleNameOf(const TPOP3Message &row) const
{
    // The caller holds ListLock, because m_rules is read here without taking it.
    return m_rules ? m_rules->ruleName(row.MarkRule) : QString();
}

RuleMessage TPOP3MessageList::RuleMessageOf(const TPOP3Message &message)
{
    RuleMessage rule;
    std::tie(rule.fromAddress, rule.fromName) = splitSender(message.From);
    rule.to = message.To;
    rule.subject = message.Subject;
    if (const TPOP3RuleFields *fields = message.RuleFields.get()) {
        rule.cc = fields->Cc;
        rule.replyTo = fields->ReplyTo;
        rule.listId = fields->ListId;
        rule.returnPath = fields->ReturnPath;
        rule.spamStatus = fields->SpamStatus;
    }
    rule.size = message.Size;
    // A case-sensitive substring test: any Content-Type containing multipart/mixed counts as
    // having attachments.
    rule.hasAttachment = message.ContentType.contains(TPOP3Message::AttachmentContentType, Qt::CaseSensitive);
    // A Date of 0 means the header had no readable date, so rule.date keeps its default.
    if (message.Date != 0)
        rule.date = wallClockOfTDateTime(message.Date); // the classifying caller's now is wallClockNow()
    return rule;
}

void TPOP3MessageList::mark(TPOP3Message &message, const QDateTime &now) const
{
    if (!m_rules) {
        message.Mark = RuleVerdict::Kind::None;
        message.MarkRule = RuleVerdict::NoRule;
        return;
    }
    const RuleVerdict verdict = m_rules->classify(RuleMessageOf(message), now);
    message.Mark = verdict.kind;
    message.MarkRule = verdict.ruleIndex;
}

void TPOP3MessageList::ClearUniqueIds()
{
    // Empties the mapping, and with it the sizes, completed rows and removed ids; it also turns
    // off new-marking and recording.
    SetMainUniqueIds({}, false, false);
}

bool TPOP3MessageList::HasMainUniqueIds()
{
    ReadLocker lock(ListLock);
    return !m_mainNumbers.isEmpty();
}

qint32 TPOP3MessageList::mainSessionNumber(const TPOP3Message &row) const
{
    // QHash::value gives 0 for an id the main session does not hold, which callers read as not
    // held.
    return row.UniqueId.isEmpty() ? row.Number : m_mainNumbers.value(row.UniqueId);
}

QString TPOP3MessageList::MainUniqueIdOf(qint32 Number)
{
    ReadLocker lock(ListLock);
    const qint64 index = qint64(Number) - m_lowestMainNumber;
    // Returns an empty string for numbers below the listing's lowest or above its highest.
    return index >= 0 && index < qint64(m_mainUniqueIds.size()) ? m_mainUniqueIds[size_t(index)] : QString();
}

void TPOP3MessageList::SetMainSizes(const QList<Pop3SizeLine> &sizes)
{
    WriteLocker lock(ListLock);
    // Every slot starts at -1, so a number that the LIST reply left out reads as unknown.
    m_mainSizes.assign(m_mainUniqueIds.size(), -1);
    for (const Pop3SizeLine &line : sizes) {
        const qint64 index = qint64(line.number) - m_lowestMainNumber;
        if (index >= 0 && index < qint64(m_mainSizes.size()))
            m_mainSizes[size_t(index)] = line.size;
    }
}

bool TPOP3MessageList::HasMainSizes()
{
    ReadLocker lock(ListLock);
    return !m_mainSizes.empty();
}

qint32 TPOP3MessageList::MainSizeOf(qint32 Number)
{
    ReadLocker lock(ListLock);
    const qint64 index = qint64(Number) - m_lowestMainNumber;
    // Also -1 when SetMainSizes has not run since the last SetMainUniqueIds, because the vector is
    // then empty.
    return index >= 0 && index < qint64(m_mainSizes.size()) ? m_mainSizes[size_t(index)] : -1;
}

std::vector<qint32> TPOP3MessageList::SessionNumbersOfMain(const QList<std::pair<qint32, QString>> &sessionListing,
                                                          qint32 *lowestMainNumber)
{
    ReadLocker lock(ListLock);
    *lowestMainNumber = m_lowestMainNumber;
    if (m_mainNumbers.isEmpty())
        return {};
    // One slot per main number from m_lowestMainNumber, and 0 where this session does not list the
    // id. With a main lowest of 5, a session that lists main message 7's id as 3 sets numbers[2] =
    // 3.
    std::vector<qint32> numbers(m_mainUniqueIds.size(), 0);
    for (const auto &[number, uid] : sessionListing) {
        // mainNumber > 0 skips ids that the main session does not hold.
        if (const qint32 mainNumber = m_mainNumbers.value(uid); mainNumber > 0)
            numbers[size_t(mainNumber - m_lowestMainNumber)] = number;
    }
    return numbers;
}

void TPOP3MessageList::AddListed(std::vector<std::unique_ptr<TPOP3Message>> messages)
{
    WriteLocker lock(ListLock);
    m_items.reserve(m_items.size() + messages.size());
    for (auto &message : messages) {
        // Unlike Add, there is no renumbering, new-marking or completion record: cache rows keep
        // the Number and IsNew they came with, and only duplicate ids are dropped.
        if (!message->UniqueId.isEmpty()) {
            if (m_listedUniqueIds.contains(message->UniqueId))
                continue;
            m_listedUniqueIds.insert(message->UniqueId);
        }
        if (message->IsNew)
            ++m_newCount;
        append(std::move(message));
    }
}

void TPOP3MessageList::RematchUniqueIds(const QList<std::pair<qint32, QString>> &listing)
{
    WriteLocker lock(ListLock);
    std::vector<TPOP3Message> completed = std::move(m_completed); // not stored in the cache yet
    SetMainUniqueIds(listing, m_markNew, m_recordCompleted);
    // Put back after SetMainUniqueIds cleared it, so completed rows still reach the cache; the
    // removed ids stay cleared.
    m_completed = std::move(completed);
    for (const auto &message : m_items) {
        // A row whose id the new session lacks gets 0 and keeps its old number; a row without an
        // id keeps its own Number.
        if (const qint32 number = mainSessionNumber(*message))
            message->Number = number;
    }
    std::vector<qint32> toFetch;
    for (const auto &[number, uid] : listing) {
        // Only ids that no row holds are queued; sort and unique then drop repeated numbers.
        if (!m_listedUniqueIds.contains(uid))
            toFetch.push_back(number);
    }
    std::sort(toFetch.begin(), toFetch.end());
    toFetch.erase(std::unique(toFetch.begin(), toFetch.end()), toFetch.end());
    m_pending.assign(toFetch); // lowest first
    // rmRetrieve makes StartWorkers keep this queue instead of refilling it.
    LastMode = TRunMode::rmRetrieve;
}

void TPOP3MessageList::QueueForRetrieval(const std::vector<qint32> &Numbers, qint64 notListed)
{
    WriteLocker lock(ListLock);
    m_pending.assign(Numbers);
    m_notListed = notListed;
    LastMode = TRunMode::rmRetrieve;
}

int TPOP3MessageList::NewCount()
{
    ReadLocker lock(ListLock);
    return m_newCount;
}

int TPOP3MessageList::MarkSeen(const QSet<QString> &uids)
{
    WriteLocker lock(ListLock);
    int changed = 0;
    for (const auto &message : m_items) {
        if (message->IsNew && uids.contains(message->UniqueId)) {
            message->IsNew = false;
            ++changed;
        }
    }
    // Only rows that were new are counted, so m_newCount stays equal to the number of new rows
    // held.
    m_newCount -= changed;
    return changed;
}

std::vector<TPOP3Message> TPOP3MessageList::TakeCompleted()
{
    WriteLocker lock(ListLock);
    // exchange hands over the rows and leaves the member empty for the next call.
    return std::exchange(m_completed, {});
}

QStringList TPOP3MessageList::TakeRemovedUniqueIds()
{
    WriteLocker lock(ListLock);
    return std::exchange(m_removedUniqueIds, {});
}

std::vector<bool> TPOP3MessageList::SelectedFlags()
{
    ReadLocker lock(ListLock);
    std::vector<bool> flags;
    flags.reserve(m_items.size());
    for (const auto &message : m_items)
        flags.push_back(message->Selected);
    return flags;
}

void TPOP3MessageList::SetSelectedFlags(const std::vector<bool> &Flags)
{
    WriteLocker lock(ListLock);
    for (std::size_t i = 0; i < m_items.size(); ++i)
        m_items[i]->Selected = i < Flags.size() && Flags[i];
}

void TPOP3MessageList::RequestStop()
{
    WriteLocker lock(ListLock);
    // With no workers the flag stays unset, so a later run does not stop as soon as it starts.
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
    // Interrupts begin only after the grace period; until then, workers finish their current
    // message.
    const auto interruptAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(StopGraceMs);
    for (;;) {
        {
            // The lock is held only for the check, and the sleep happens outside it, so workers
            // can take the write lock to finish.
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
    if (m_sessionScaler.joinable()) // it has ended: it counted itself in ThreadCount
        m_sessionScaler.join();
    WriteLocker lock(ListLock);
    // Reset only after every worker has left, so the next run does not start stopped.
    m_stopRequested = false;
}

int TPOP3MessageList::RegisterInterrupt(std::function<void()> interrupt)
{
    WriteLocker lock(ListLock);
    // Ids only grow, so a stale id passed to UnregisterInterrupt never removes another worker's
    // entry.
    const int id = m_nextInterruptId++;
    m_interrupts.emplace(id, std::move(interrupt));
    return id;
}

void TPOP3MessageList::UnregisterInterrupt(int id)
{
    WriteLocker lock(ListLock);
    m_interrupts.erase(id);
}

QList<qint32> TPOP3MessageList::PopPendingBatch(int Max)
{
    WriteLocker lock(ListLock);
    QList<qint32> numbers = m_pending.takeNext(Max);
    // The first number counts as started at once: taking 5 numbers adds 4 to takenNotStarted.
    if (numbers.size() > 1)
        takenNotStarted += qint32(numbers.size() - 1);
    return numbers;
}

QList<qint32> TPOP3MessageList::PopMoreOfBatch(int Max)
{
    WriteLocker lock(ListLock);
    QList<qint32> numbers = m_pending.takeNext(Max);
    // All of them count, because the worker is still busy with an earlier number of its batch.
    takenNotStarted += qint32(numbers.size());
    return numbers;
}

void TPOP3MessageList::NextOfBatch()
{
    WriteLocker lock(ListLock);
    // Clamped at 0, so extra calls never make the count negative.
    takenNotStarted = std::max(0, takenNotStarted - 1);
}

void TPOP3MessageList::EndBatch(int Uncounted, const QList<qint32> &NotDone, const QList<qint32> &Failed,
                                const QString &Error)
{
    WriteLocker lock(ListLock);
    // Clamped the same way, so an Uncounted larger than the count cannot make it negative.
    takenNotStarted = std::max(0, takenNotStarted - Uncounted);
    if (!Error.isEmpty())
        LastError = Error;
    const QSet<qint32> failed(Failed.begin(), Failed.end());
    QList<qint32> returning;
    returning.reserve(NotDone.size());
    for (qint32 number : NotDone) {
        // A number reaches the count once: set aside, it is not queued again until RequeueFailed
        // forgets the counts, so no search of the numbers set aside is needed.
        if (failed.contains(number)) {
            const int failures = ++m_failures[number];
            // Equality records a number in m_failed only on the failure that reaches the limit,
            // here the second.
            if (failures == FailuresToSetAside)
                m_failed.push_back(number);
            if (failures >= FailuresToSetAside)
                continue;
        }
        returning.append(number);
    }
    // Puts the returning numbers back so that the first of them is taken next.
    AddPendingBatch(returning);
}

int TPOP3MessageList::FailedCount()
{
    ReadLocker lock(ListLock);
    return int(m_failed.size());
}

std::vector<qint32> TPOP3MessageList::FailedNumbers()
{
    ReadLocker lock(ListLock);
    return m_failed;
}

void TPOP3MessageList::RequeueFailed()
{
    WriteLocker lock(ListLock);
    m_failures.clear();
    // Sorted first, and the failed numbers are put in front after that, so they come before every
    // other number.
    m_pending.sortLowestFirst();
    // Then the failed ones before them, in the order they failed.
    QList<qint32> failed(m_failed.begin(), m_failed.end());
    m_failed.clear();
    AddPendingBatch(failed);
}

void TPOP3MessageList::AddPendingBatch(const QList<qint32> &Numbers)
{
    WriteLocker lock(ListLock);
    // Walked in reverse so the first number ends at the back and is taken first: [4, 7] puts 7,
    // then 4, and 4 is taken next.
    for (auto it = Numbers.rbegin(); it != Numbers.rend(); ++it)
        m_pending.putNext(*it);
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

std::vector<int> TPOP3MessageList::QueueByPositions(const std::vector<int> &Positions)
{
    WriteLocker lock(ListLock);
    std::vector<int> notHeld;
    for (int position : Positions) {
        if (position < 1 || position > int(m_items.size()))
            continue;
        // The first occurrence of each number counts; numbers already queued keep their place.
        if (const qint32 number = mainSessionNumber(*m_items[position - 1]); number > 0)
            m_pending.putNext(number);
        else
            notHeld.push_back(position);
    }
    return notHeld;
}

namespace {
using TSortKey = TPOP3MessageList::TSortKey;

bool isTextColumn(int column)
{
    // The From, Subject, To and Rule columns sort by text; the others sort by value.
    return column == 1 || column == 3 || column == 5 || column == 6;
}

// The first four UTF-16 units of text in one number that orders as the text does: a missing unit
// counts as 0, so a proper prefix comes first. Equal numbers say nothing: compare the texts then.
qint64 textPrefixKey(const QString &text)
{
    quint64 key = 0;
    for (qsizetype i = 0; i < 4; ++i)
        key = (key << 16) | (i < text.size() ? text.at(i).unicode() : 0u);
    // Flipping the sign bit maps unsigned order onto qint64 order, so a first unit of 0x8000 or
    // more still sorts after the smaller ones.
    return qint64(key ^ (quint64(1) << 63)); // the top unit compares unsigned
}

// Texts case-sensitive by code (a proper prefix first), the rest by value; ties broken by number.
bool textKeyLess(const TSortKey &a, const TSortKey &b)
{
    // The prefix keys decide most pairs without comparing the texts themselves.
    if (a.value != b.value)
        return a.value < b.value;
    const int result = a.text.compare(b.text, Qt::CaseSensitive);
    return result != 0 ? result < 0 : a.number < b.number;
}

bool valueKeyLess(const TSortKey &a, const TSortKey &b)
{
    return a.value != b.value ? a.value < b.value : a.number < b.number;
}

// Sorts keys[from, end) and merges them into keys[0, from), which is sorted already.
template <typename Less>
void sortTailAndMerge(std::vector<TSortKey> &keys, std::size_t from, Less less)
{
    // The tail of k rows is sorted alone in O(k log k); inplace_merge then joins it to the sorted
    // head in a linear pass.
    std::sort(keys.begin() + std::ptrdiff_t(from), keys.end(), less);
    std::inplace_merge(keys.begin(), keys.begin() + std::ptrdiff_t(from), keys.end(), less);
}

// The same, in the column's order and direction; from npos: keys in list order, of which a list
// sorted before keeps that order, with the messages added since at its end.
void orderKeys(std::vector<TSortKey> &keys, int column, bool ascending, std::size_t from = std::size_t(-1))
{
    const auto run = [&](auto less) {
        if (from == std::size_t(-1))
            from = std::size_t(std::is_sorted_until(keys.begin(), keys.end(), less) - keys.begin());
        sortTailAndMerge(keys, from, less);
    };
    const bool text = isTextColumn(column);
    if (ascending && text)
        run(textKeyLess);
    else if (ascending)
        run(valueKeyLess);
    else if (text)
        run([](const TSortKey &a, const TSortKey &b) { return textKeyLess(b, a); });
    else
        run([](const TSortKey &a, const TSortKey &b) { return valueKeyLess(b, a); });
}
} // namespace

TPOP3MessageList::TSortKey TPOP3MessageList::sortKeyOf(int Column, std::uint32_t index,
                                                       std::map<qint16, QString> &ruleNames) const
{
    const TPOP3Message &m = *m_items[index];
    TSortKey key;
    key.number = m.Number;
    key.index = index;
    switch (Column) {
    case 1:
        key.text = m.From;
        break;
    case 2:
        key.value = m.Size;
        break;
    case 3:
        key.text = m.Subject;
        break;
    case 4:
        // Dates order by tdateTimeFieldOrderKey, and an undated row's 0 gives its key.
        key.value = tdateTimeFieldOrderKey(m.Date);
        break;
    case 5:
        key.text = m.To;
        break;
    case 6: {
        // ruleNames looks up each rule index's name only once per snapshot, however many rows
        // carry it.
        auto name = ruleNames.find(m.MarkRule);
        if (name == ruleNames.end())
            name = ruleNames.emplace(m.MarkRule, RuleNameOf(m)).first;
        key.text = name->second;
        break;
    }
    default:
        // Column 0, and any other column, orders by Number.
        key.value = m.Number;
        break;
    }
    if (isTextColumn(Column))
        key.value = textPrefixKey(key.text);
    return key;
}

TPOP3MessageList::TSortSnapshot TPOP3MessageList::TakeSortSnapshot(int Column, bool Ascending,
                                                                   const std::atomic<bool> *Cancel)
{
    TSortSnapshot snapshot;
    snapshot.Column = Column;
    snapshot.Ascending = Ascending;
    // Locked and unlocked by hand, because the hold is let go partway through the loop.
    ListLock.lockForRead();
    snapshot.OrderChanges = m_orderChanges;
    // Out of range: a complete snapshot with no keys, after which ApplySort leaves the order as it
    // is.
    if (Column < 0 || Column > 6) {
        ListLock.unlockRead();
        snapshot.Complete = true;
        return snapshot;
    }
    const std::size_t rows = m_items.size();
    std::map<qint16, QString> ruleNames;
    snapshot.Keys.reserve(rows);
    for (std::size_t i = 0; i < rows; ++i) {
        // The lock is let go now and then, so that workers waiting to append, and the readers queued
        // behind them, do not wait for all keys. Appending keeps the places of the rows read so far.
        if (i % 4096 == 4095) {
            ListLock.unlockRead();
            if (Cancel && Cancel->load(std::memory_order_relaxed))
                return snapshot; // not Complete
            ListLock.lockForRead();
            // A clear, removal or sort while the lock was let go invalidates the indices read so
            // far.
            if (m_orderChanges != snapshot.OrderChanges) {
                ListLock.unlockRead();
                return snapshot; // rows moved or went: ApplySort refuses it
            }
        }
        snapshot.Keys.push_back(sortKeyOf(Column, std::uint32_t(i), ruleNames));
    }
    ListLock.unlockRead();
    snapshot.Complete = true;
    return snapshot;
}

void TPOP3MessageList::SortSnapshot(TSortSnapshot &Snapshot)
{
    // No lock: this works only on the copied keys, and an incomplete snapshot is left unsorted.
    if (Snapshot.Complete && Snapshot.Column >= 0 && Snapshot.Column <= 6)
        orderKeys(Snapshot.Keys, Snapshot.Column, Snapshot.Ascending);
}

bool TPOP3MessageList::ApplySort(TSortSnapshot &Snapshot)
{
    Q_ASSERT(ListLock.isWriteLockedByCurrentThread());
    // Refused when the snapshot is incomplete or rows moved or went since it was taken, since its
    // indices may then name other rows.
    if (!Snapshot.Complete || Snapshot.OrderChanges != m_orderChanges)
        return false;
    if (Snapshot.Column < 0 || Snapshot.Column > 6)
        return true;
    // Only rows appended since the snapshot: the list starts with the snapshot's rows, in the same places.
    const std::size_t sorted = Snapshot.Keys.size();
    std::map<qint16, QString> ruleNames;
    // Rows appended since the snapshot get their keys now, under the write lock; passing sorted to
    // orderKeys merges them into the already ordered keys.
    for (std::size_t i = sorted; i < m_items.size(); ++i)
        Snapshot.Keys.push_back(sortKeyOf(Snapshot.Column, std::uint32_t(i), ruleNames));
    orderKeys(Snapshot.Keys, Snapshot.Column, Snapshot.Ascending, sorted);
    std::vector<std::unique_ptr<TPOP3Message>> ordered;
    ordered.reserve(m_items.size());
    for (const TSortKey &key : Snapshot.Keys)
        ordered.push_back(std::move(m_items[key.index]));
    m_items = std::move(ordered);
    // A sort moves rows, so the count changes, and positions that readers kept become invalid.
    ++m_orderChanges;
    return true;
}

void TPOP3MessageList::SortByColumn(int Column, bool Ascending)
{
    Q_ASSERT(ListLock.isWriteLockedByCurrentThread());
    if (Column < 0 || Column > 6)
        return;
    // The three steps run back to back on the caller's thread, while the caller holds the write
    // lock.
    TSortSnapshot snapshot = TakeSortSnapshot(Column, Ascending);
    SortSnapshot(snapshot);
    ApplySort(snapshot);
}
