#pragma once

#include "accounts/pop3hostinfo.h"
#include "base/datakinds.h"
#include "mailcheck/pendingqueue.h"
#include "mailcheck/recursivereadwritelock.h"
#include "pop3/pop3reply.h"
#include "rules/ruleengine.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <thread>
#include <utility>
#include <vector>

class Pop3Client;

// The header fields of a message that only rules look at, decoded, each at most
// RuleEngine::MaxFieldLength characters. X-Spam-Flag and X-Spam-Status are joined in SpamStatus.
struct TPOP3RuleFields
{
    QString Cc;
    QString ReplyTo;
    QString ListId;
    QString ReturnPath;
    QString SpamStatus;
    friend bool operator==(const TPOP3RuleFields &, const TPOP3RuleFields &) = default;
};

// One message of the mailbox as listed: header fields and size, no body. Plain data. The text fields
// hold at most MaxFieldLength characters (see BoundedField), whatever the server sent.
struct TPOP3Message
{
    static constexpr qsizetype MaxFieldLength = 4096;
    // text cut to maxLength characters, the last of them "…" where it was cut.
    static QString BoundedField(QString text, qsizetype maxLength = MaxFieldLength);
    // Put before the subject of a message whose header the client had to cut (Pop3HeaderAndSize::headerCut),
    // so that the list shows which rows hold only part of what the server sent.
    static const QString HeaderCutMark;
    // Put before the subject of a message whose size reply was unusable (Pop3HeaderAndSize::size -1:
    // not a number, or another message's), beside the "?" of the size column.
    static const QString SizeUnknownMark;
    // A Content-Type that contains it (case-sensitive) is a message with attachments: the list shows
    // the paper clip, the header cache keeps HasAttachment, the preview says so.
    static const QString AttachmentContentType;

    qint32 Number = 0;       // POP3 message number on the server, from 1
    qint32 Size = 0;         // octets as the server reported them; -1 when unknown (not a number that fits)
    QString ContentType;
    QString From;            // sender rendered as name and address
    QString To;
    QString Subject;
    TDateTime Date = 0;      // 0 when the header had no readable date
    QString UniqueId;        // the server's unique id (UIDL); empty when the server gives none
    // The further header fields only rules look at; null when the header had none of them.
    std::shared_ptr<const TPOP3RuleFields> RuleFields;
    bool Selected = false;   // list view selection, carried across a sort
    bool IsNew = false;      // the id was not in the header cache when the check began
    // What the list's rules made of the message (TPOP3MessageList::SetRules): the kind, and which
    // rule (RuleNameOf). None until rules are set.
    RuleVerdict::Kind Mark = RuleVerdict::Kind::None;
    qint16 MarkRule = RuleVerdict::NoRule;
};

// The kind of a worker run.
enum class TRunMode { rmRetrieve, rmDelete };

// The shared state of a mailbox check: the listed messages in display order, the work queue of
// message numbers and the counters the progress display reads.
//
// Every public operation may be called from any thread; each takes ListLock itself except
// SortByColumn and ApplySort, whose caller holds it for writing, and mainSessionNumber, whose caller
// holds it.
// ConnectionLock is never taken by the list's own operations: it serialises the main POP3
// connection between the GUI thread and one worker, and is always taken before ListLock. Positions
// count from 1.
class TPOP3MessageList
{
public:
    TPOP3MessageList();
    ~TPOP3MessageList(); // StopAndWait, then frees the messages
    TPOP3MessageList(const TPOP3MessageList &) = delete;
    TPOP3MessageList &operator=(const TPOP3MessageList &) = delete;

    RecursiveReadWriteLock ListLock;
    RecursiveReadWriteLock ConnectionLock;

    void Clear();
    // The message at Position, or nullptr. Valid only while the caller holds ListLock: copy what you need.
    TPOP3Message *Get(int Position);
    int Count();
    // Every message in list order, for a reader that walks many: Get takes the lock for each. Valid
    // only while the caller holds ListLock.
    std::span<const std::unique_ptr<TPOP3Message>> Rows() const { return m_items; }
    // Add and AddListed keep the list bounded whatever the server sends. Once the listed messages'
    // text holds TextBudget characters, the text fields of each further message are cut to
    // ShortFieldLength characters (see BoundedField); once it holds TextCap, they are not kept at all
    // (TextNotKeptCount). Unique ids are never cut. The list holds at most MaxRows messages: a
    // retrieval queues the MaxRows highest numbers only (the newest messages), and a message past
    // the bound is not listed (NotListedCount). Two bytes per character of text, and about 450 per
    // row with its 70-character id and the main listing's entry, keep the whole list near 600 MB
    // (bench_memorybound).
    static constexpr qint64 TextBudget = 48 * 1024 * 1024;
    static constexpr qint64 TextCap = 64 * 1024 * 1024;
    static constexpr qsizetype ShortFieldLength = 80;
    static constexpr qint32 MaxRows = 1000000;
    // A mailbox repeats its recipients, content types, many senders and some subjects: a row whose
    // text equals one of the last texts listed shares its characters instead of holding a copy of its
    // own. The list remembers at most SharedTextLimit texts to share, and forgets them all once full,
    // so that it stays small and follows what repeats lately.
    static constexpr qsizetype SharedTextLimit = 4096;
    // The lowest number a mailbox of messageCount messages has listed: the newest MaxRows.
    static qint32 LowestListedNumber(qint32 messageCount) { return std::max(messageCount - MaxRows + 1, 1); }
    // The text bound itself, for any holder of many messages (a background check holds what it
    // fetched until it stores it): cuts message's text fields once textKept, the characters kept of
    // the messages before it, reached TextBudget, and empties them once it reached TextCap. Returns
    // what message keeps. Any thread.
    static qint64 BoundText(TPOP3Message &message, qint64 textKept);
    void Add(std::unique_ptr<TPOP3Message> message);
    // Adds each as Add does, under one hold of the write lock, so that a worker listing thousands of
    // messages a second does not queue the window's reads behind a write for each. With
    // MainUniqueIds, a message without an id first takes the main session's id of its number.
    void AddMany(std::vector<std::unique_ptr<TPOP3Message>> messages, bool MainUniqueIds);
    // Messages of the mailbox the list does not hold because of MaxRows (never queued, or past the
    // bound when they came), and listed messages whose text fields were not kept (TextCap), since
    // the list was last emptied.
    qint64 NotListedCount();
    qint64 TextNotKeptCount();
    // The sum of the known sizes.
    qint64 TotalSize();
    // Removes, for each number, the first row that carries it as its Number and its mainSessionNumber
    // (a row whose id the main session does not hold carries another session's number: never
    // removed), in one pass over the list.
    void RemoveByNumbers(const QList<qint32> &Numbers);
    // Selected of every message in list order, read under one lock.
    std::vector<bool> SelectedFlags();
    // Selected of message i + 1 := Flags[i], false past the end of Flags; under one write lock.
    void SetSelectedFlags(const std::vector<bool> &Flags);

    void RequestStop();
    bool IsStopRequested();
    // Asks the workers to stop after their current message and waits until none is left, polling
    // every 50 ms. A worker still blocked on its connection after StopGraceMs has that connection
    // interrupted; its message goes back to the queue.
    void StopAndWait();
    int StopGraceMs = 3000;

    // Starts a run of workers (TMsgThread). For a retrieval that is new (Fresh, or after another
    // mode) the queue is filled with Count down to 1. One worker on Connection in single-session
    // mode and for deletions. Otherwise, when the main session pipelines, one worker starts on
    // Connection and further ones on sessions of their own are added while they add throughput (see
    // addSessionsWhileTheyHelp), up to WorkerCount(RunTotal) sessions in all; a server that does not
    // pipeline gets WorkerCount(RunTotal) workers on sessions of their own at once. When the server
    // refuses the first of those (a mailbox lock, a connection limit), no further one is opened and
    // one worker lists over Connection instead, once the main session has answered a STAT (through
    // BlockingCallRunner). False when that session does not answer either, or the user stopped
    // (interrupted) the first worker's login. GUI thread.
    // How a multi-session run against a pipelining server opens its sessions: added while they help
    // (the default), or all at once as against a server that does not pipeline (for tests of the
    // workers on sessions of their own, and for comparison in benchmarks).
    enum class TSessionPlan { AddWhileHelping, AllAtOnce };
    TSessionPlan SessionPlan = TSessionPlan::AddWhileHelping;
    bool StartWorkers(TRunMode Mode, qint32 Count, Pop3Client *Connection, const TPOP3HostInfo &Account,
                      bool Fresh);
    static int WorkerCount(qint32 runTotal);
    // Makes the own connection of a multi-session worker, with the account's server and SessionPassword.
    using TConnectionFactory = std::function<std::unique_ptr<Pop3Client>(const TPOP3HostInfo &Account)>;
    TConnectionFactory WorkerConnectionFactory;
    // Runs a blocking call of the GUI thread (the first worker's login in StartWorkers) so that the
    // window keeps handling events meanwhile; Interrupt ends the call early (any thread). Unset: the
    // call runs directly.
    using TBlockingCallRunner =
        std::function<void(const std::function<void()> &Call, const std::function<void()> &Interrupt)>;
    TBlockingCallRunner BlockingCallRunner;

    // Live workers register how to break their blocked reads, for StopAndWait.
    int RegisterInterrupt(std::function<void()> interrupt);
    void UnregisterInterrupt(int id);

    // Takes up to Max numbers from the end of the queue, the last one queued first. The first counts
    // as taken at once; the others are counted in takenNotStarted until the worker gets to them
    // (NextOfBatch) or ends the batch (EndBatch).
    QList<qint32> PopPendingBatch(int Max);
    // Takes up to Max more numbers for a batch under way: each counts in takenNotStarted.
    QList<qint32> PopMoreOfBatch(int Max);
    // The worker has finished one number of its batch and goes on with the next, which now counts
    // as taken.
    void NextOfBatch();
    // The worker ends a batch: the Uncounted numbers it never got to leave takenNotStarted, and
    // NotDone go back to the queue as AddPendingBatch puts them. Failed (numbers of NotDone) are
    // those the batch failed on, and Error, when given, becomes LastError: a number that has failed
    // FailuresToSetAside times since the run began is set aside as failed instead of going back,
    // so that one message the client cannot take does not end every worker that takes it. Under
    // one lock, so that the progress figures never show half of it.
    void EndBatch(int Uncounted, const QList<qint32> &NotDone, const QList<qint32> &Failed = {},
                  const QString &Error = {});
    static constexpr int FailuresToSetAside = 2;
    // The numbers set aside as failed, and those numbers in the order they were set aside.
    int FailedCount();
    std::vector<qint32> FailedNumbers();
    // Continue: the queue is put back in number order, so that the run resumes from the lowest
    // number whichever worker's batch ended last; the numbers set aside go in front of it, to be
    // taken first; and every failure is forgotten. Clear forgets them too.
    void RequeueFailed();
    // Puts numbers back so that they are taken next, in the given order (the first one first); a
    // number queued already stays where it is.
    void AddPendingBatch(const QList<qint32> &Numbers);
    void ClearPending();
    int PendingCount();
    // Queues the numbers of the messages at Positions in the order given: positions out of range and
    // numbers already queued (or given twice) are skipped. The workers take numbers from the end of
    // the queue, so pass the positions from the last row wanted to the first.
    // One write lock and O(n) for n positions. The number queued is the
    // row's mainSessionNumber; the positions where that is 0 (an id the main session does not hold)
    // are queued not at all but returned.
    std::vector<int> QueueByPositions(const std::vector<int> &Positions);

    // The list's one sort order. By list view column 0 "Idx" (Number), 1 "From", 2 "Size", 3
    // "Subject", 4 "Date" (tdateTimeFieldOrderKey: by calendar fields to the millisecond; undated
    // counts as 0), 5 "To" or 6 "Rule" (RuleNameOf, "" for unmarked rows); texts case-sensitive by
    // code, a proper prefix first; ties broken by Number, so the order is total.
    // Descending is ascending reversed. Any other column leaves the order. Each message's key is read
    // once. Messages added since the last sort by the same column and direction are sorted alone and
    // merged in, so the re-sorts during a run cost little more than reading the keys.
    void SortByColumn(int Column, bool Ascending);

    // The same sort in three steps, so that ordering a large list holds no lock and can run on a
    // thread of its own: TakeSortSnapshot copies each row's key under the read lock, let go after
    // every few thousand rows (any thread; Cancel, when set meanwhile, or a change of OrderChanges
    // ends it early with an incomplete snapshot, which ApplySort refuses), SortSnapshot orders the copy
    // without any lock (any thread), and ApplySort (caller holds the write lock) puts the list in
    // that order, with the rows appended since the snapshot sorted in. ApplySort returns false and
    // leaves the list as it is when rows were moved or removed since the snapshot (OrderChanges): its
    // order names rows that may be gone, so take a new snapshot.
    struct TSortKey
    {
        qint64 value = 0;  // size, date key or number; for texts their first four UTF-16 units
        QString text;      // a shared copy of the text sorted by, empty for the other columns
        qint32 number = 0;
        std::uint32_t index = 0; // the row's position in the list when the key was taken, from 0
    };
    struct TSortSnapshot
    {
        int Column = -1;
        bool Ascending = true;
        quint64 OrderChanges = 0;
        bool Complete = false; // every row's key was taken (not cancelled)
        std::vector<TSortKey> Keys;
    };
    TSortSnapshot TakeSortSnapshot(int Column, bool Ascending, const std::atomic<bool> *Cancel = nullptr);
    static void SortSnapshot(TSortSnapshot &Snapshot);
    bool ApplySort(TSortSnapshot &Snapshot);
    // Counts the changes that moved or removed rows (Clear, RemoveByNumbers, SortByColumn) since the
    // list was made; appending rows leaves it. A reader that kept positions knows from it whether they
    // still name the same messages. The caller holds ListLock.
    quint64 OrderChanges() const { return m_orderChanges; }

    // Counters, read and written under ListLock.
    qint32 RunTotal = 0;
    // Numbers a worker has taken from the queue in a batch and not started yet: RunTotal -
    // PendingCount - takenNotStarted numbers of the run are done or being worked on (one per worker).
    qint32 takenNotStarted = 0;
    qint32 ThreadCount = 0;
    TRunMode LastMode = TRunMode::rmRetrieve;
    QString LastError;
    // The sessions of the last multi-session run: the most it may use (Planned), how many logged in
    // (the main session counted when it lists too), whether the server refused one (after which no
    // worker asks for another), and whether the main session listed alone because of that. All zero
    // otherwise.
    struct TSessionUse
    {
        int Planned = 0;
        int Opened = 0;
        bool Refused = false;
        bool OverMainSession = false;
    };
    TSessionUse SessionUse;

    // Unique ids. With SetMainUniqueIds the list knows the main session's id of each number for the
    // rest of the session (numbers do not change within a POP3 session). Add then gives a message
    // whose id the main session holds that session's number, so that deletion and preview on the
    // main connection name the message on the row even when a worker's session numbered it
    // otherwise (workers list only messages the main session holds); keeps the message's number for
    // an id the main session does not hold; drops a message
    // whose id is listed already; and marks it IsNew when MarkNew. RemoveByNumbers removes only a row
    // whose message the main session holds. Set by the GUI thread while no worker runs.
    void SetMainUniqueIds(const QList<std::pair<qint32, QString>> &listing, bool MarkNew, bool RecordCompleted);
    // Ids of messages the header cache knew but whose header is fetched again only to complete what the
    // cache keeps of it: Add does not mark them IsNew. Until the next SetMainUniqueIds.
    void SetKnownButFetched(QSet<QString> uids);
    void ClearUniqueIds();
    bool HasMainUniqueIds();
    // The number that names the row's message on the main connection (deletion, preview). A row with
    // a unique id: the main session's number of that id, 0 when the main session does not hold it. A
    // row without one: its own Number, whichever session listed it. The caller holds ListLock (read
    // or write) and keeps it while it uses the number with the row.
    qint32 mainSessionNumber(const TPOP3Message &row) const;
    // The main session's id of the number; empty when unknown.
    QString MainUniqueIdOf(qint32 Number);
    // The main session's size of each number, from its "LIST" listing, until the next
    // SetMainUniqueIds: workers then take sizes from it and ask the server for headers alone.
    void SetMainSizes(const QList<Pop3SizeLine> &sizes);
    bool HasMainSizes();
    // The main session's size of the number; -1 when its listing named none.
    qint32 MainSizeOf(qint32 Number);
    // Another session's numbers of the main session's messages, from that session's listing (each
    // number with its id): by main session number, the other session's number of the message with
    // the same id, 0 where that session does not hold it; index 0 is *lowestMainNumber (the main
    // listing's lowest number). Empty without the main session's ids.
    std::vector<qint32> SessionNumbersOfMain(const QList<std::pair<qint32, QString>> &sessionListing,
                                             qint32 *lowestMainNumber);
    // Appends messages listed from the header cache (not recorded as completed).
    void AddListed(std::vector<std::unique_ptr<TPOP3Message>> messages);
    // A new main session replaces one that was lost: its listing gives the numbers from now on. Rows
    // whose id it holds take its number; the others stay listed under their old number, which no
    // longer names a message of the main session. The queue becomes the numbers of the ids not
    // listed, taken in ascending order, and LastMode rmRetrieve. Rows removed by deletions of the
    // lost session are no longer counted as removed: that session never ended with QUIT, so the
    // server kept them. GUI thread, while no worker runs.
    void RematchUniqueIds(const QList<std::pair<qint32, QString>> &listing);
    // Empties the queue and fills it for a retrieval of these numbers, taken in the given order;
    // LastMode becomes rmRetrieve, so StartWorkers keeps the queue. notListed: messages of the
    // mailbox left out because of MaxRows (NotListedCount).
    void QueueForRetrieval(const std::vector<qint32> &Numbers, qint64 notListed = 0);
    int NewCount();
    // Clears IsNew of the rows whose id is one of uids (the user marked them seen outside the list);
    // returns how many rows changed.
    int MarkSeen(const QSet<QString> &uids);
    // Copies of the messages with an id added since the last call (only when RecordCompleted): each
    // is complete, as a worker adds a message only after its header and size arrived.
    std::vector<TPOP3Message> TakeCompleted();
    // The ids of the rows RemoveByNumbers removed since the last call.
    QStringList TakeRemovedUniqueIds();

    // Rules. Every row is marked (TPOP3Message::Mark, MarkRule) as it is added, and all rows again
    // when the rules change; null: no rules, every row None. Any thread; marking all rows holds the
    // write lock for the time it takes (100,000 rows of a large rule set: well under a second,
    // bench_rules).
    void SetRules(std::shared_ptr<const RuleEngine> Rules);
    std::shared_ptr<const RuleEngine> Rules();
    // The name of the rule that marked row ("" when none). The caller holds ListLock.
    QString RuleNameOf(const TPOP3Message &row) const;
    // What rules look at of a message: its fields, the sender split into address and display name, the
    // date as wallClockOfTDateTime gives it (classify with wallClockNow()).
    static RuleMessage RuleMessageOf(const TPOP3Message &message);

private:
    // StartWorkers after the server refused the first session of its own: one worker on
    // Connection, once that session has answered.
    bool listOverMainSession(TRunMode Mode, Pop3Client *Connection, const TPOP3HostInfo &Account);
    // On a thread of its own, counted in ThreadCount, while the main session's worker lists: measures
    // the run's rate, adds a session of its own, measures again, and keeps adding while each added
    // session raised the rate by a tenth or more; the one that did not is retired after its part,
    // and no further one is added. Ends at MaxSessions, once little is left to hand out, when the
    // machine has no processor time to spare, at a refusal or at Stop. One session that fills the
    // link leaves nothing for more to add, and their logins would only cost.
    void addSessionsWhileTheyHelp(TRunMode Mode, TPOP3HostInfo Account, int MaxSessions);
    std::thread m_sessionScaler;
    // Marks message by the rules; under the write lock.
    void mark(TPOP3Message &message, const QDateTime &now) const;
    // The key of row index for the column; ruleNames holds the name of each rule index already seen.
    TSortKey sortKeyOf(int Column, std::uint32_t index, std::map<qint16, QString> &ruleNames) const;
    // Appends under the write lock, within the text budget.
    void append(std::unique_ptr<TPOP3Message> message);
    // Gives text the characters of an equal text in m_sharedTexts, or adds it there; under the write
    // lock.
    void shareText(QString &text);

    bool m_stopRequested = false;
    int m_nextInterruptId = 1;
    std::map<int, std::function<void()>> m_interrupts;
    std::vector<std::unique_ptr<TPOP3Message>> m_items;
    quint64 m_orderChanges = 0;
    PendingQueue m_pending;
    QHash<qint32, int> m_failures; // failures of each number since the run began
    std::vector<qint32> m_failed;  // set aside
    qint64 m_textLength = 0;
    qint64 m_notListed = 0;
    qint64 m_textNotKept = 0;
    QSet<QString> m_sharedTexts;
    QHash<QString, qint32> m_mainNumbers;
    std::vector<QString> m_mainUniqueIds; // by number, from m_lowestMainNumber
    std::vector<qint32> m_mainSizes;      // by number, from m_lowestMainNumber; -1: none listed
    qint32 m_lowestMainNumber = 1;
    QSet<QString> m_listedUniqueIds;
    bool m_markNew = false;
    QSet<QString> m_knownButFetched;
    std::shared_ptr<const RuleEngine> m_rules;
    bool m_recordCompleted = false;
    int m_newCount = 0;
    std::vector<TPOP3Message> m_completed;
    QStringList m_removedUniqueIds;
};
