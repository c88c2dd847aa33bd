#include "mailcheck/msgthread.h"

#include "mailcheck/cachedmessage.h"
#include "pop3/pop3client.h"

#include <QCoreApplication>
#include <QFile>
#include <QHash>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <chrono>
#include <mutex>
#include <numeric>
#include <optional>
#include <utility>
#include <vector>

namespace {
// Numbers a worker takes at a time when its server pipelines. A batch takes further parts as it
// goes (Pop3Client::MoreNumbers), so its pipeline stays full from one part to the next. On its own
// connection parts are small, so that the last ones spread over all workers.
constexpr int OwnConnectionPart = 128;
constexpr int SharedConnectionPart = 512;
// Retrieved messages join the list in groups of this many while a batch goes on.
constexpr size_t ListedTogether = 256;

const QString ConnectionFailedText = QStringLiteral("Connection to '%1' failed: %2");
const QString MessageFailedText = QStringLiteral("message %1: %2");
const QString NoUniqueIdText = QStringLiteral("the server gave no unique id for it.");
const QString NotInSessionText =
    QStringLiteral("a new session of the server no longer holds it (another mail client may have removed it).");
const QString OtherMessageText = QStringLiteral("the server gave another message for its number.");

// A worker whose own sessions end with a failure this many times in a row, nothing listed in
// between, gives up: the server fails every session, not a message. One message that ends sessions
// takes two of them (it is set aside at its second failure, which may come first in a session), so
// a third tells the server apart.
constexpr int FailedSessionsToGiveUp = 3;

// glibc gives threads allocation arenas of their own, up to eight per core, and an arena keeps what
// its thread freed: 25 workers that each parsed headers of 1 MiB would hold hundreds of megabytes
// the program no longer uses. A few shared arenas keep the whole program within its bound.
// glibc also raises its mmap threshold to the largest block freed so far (up to 32 MiB): the
// listings, sort keys and cache batches of a large mailbox then come from the heap, between the
// rows that stay, and leave holes it cannot give back (about 7 MB of 140 at 100,000 messages,
// bench_windowmemory). A fixed threshold keeps such blocks mapped apart and returned when freed.
void limitAllocatorHoldings()
{
#ifdef __GLIBC__
    static std::once_flag once;
    std::call_once(once, [] {
        mallopt(M_ARENA_MAX, 2);
        mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    });
#endif
}

// The time all processors spent so far, and of it idle, in the system's ticks; nullopt where the
// system does not tell (only Linux's /proc/stat is read).
struct ProcessorTimes
{
    quint64 total = 0;
    quint64 idle = 0;
};
std::optional<ProcessorTimes> processorTimes()
{
#ifdef Q_OS_LINUX
    QFile stat(QStringLiteral("/proc/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return std::nullopt;
    // "cpu  user nice system idle iowait irq softirq steal ..."
    const QList<QByteArray> fields = stat.readLine(512).simplified().split(' ');
    if (fields.size() < 5 || fields[0] != "cpu")
        return std::nullopt;
    ProcessorTimes times;
    for (qsizetype i = 1; i < fields.size() && i <= 8; ++i)
        times.total += fields[i].toULongLong();
    times.idle = fields[4].toULongLong() + (fields.size() > 5 ? fields[5].toULongLong() : 0);
    return times;
#else
    return std::nullopt;
#endif
}

std::unique_ptr<TPOP3Message> messageFrom(const Pop3HeaderAndSize &result)
{
    auto message = std::make_unique<TPOP3Message>(messageOfHeader(result));
    if (result.headerCut)
        message->Subject = TPOP3Message::BoundedField(TPOP3Message::HeaderCutMark + message->Subject);
    if (result.size < 0)
        message->Subject = TPOP3Message::BoundedField(TPOP3Message::SizeUnknownMark + message->Subject);
    return message;
}
} // namespace

int TPOP3MessageList::WorkerCount(qint32 runTotal)
{
    if (runTotal >= 1000)
        return 25;
    if (runTotal >= 500)
        return 15;
    if (runTotal >= 100)
        return 10;
    if (runTotal >= 10)
        return 5;
    return 2;
}

bool TPOP3MessageList::StartWorkers(TRunMode Mode, qint32 Count, Pop3Client *Connection,
                                    const TPOP3HostInfo &Account, bool Fresh)
{
    limitAllocatorHoldings();
    StopAndWait();
    {
        WriteLocker lock(ListLock);
        if (Mode == TRunMode::rmRetrieve && (LastMode != TRunMode::rmRetrieve || Fresh)) {
            Clear();
            // The newest messages when the mailbox holds more than the list can.
            const qint32 lowest = LowestListedNumber(Count);
            m_notListed = lowest - 1;
            std::vector<qint32> numbers(static_cast<size_t>(std::max(Count - lowest + 1, 0)));
            std::iota(numbers.begin(), numbers.end(), lowest);
            m_pending.assign(numbers); // lowest first
        }
        LastMode = Mode;
        RunTotal = qint32(m_pending.size());
        takenNotStarted = 0; // no worker is left after StopAndWait
    }
    const bool oneSession = Account.OneSession || Mode == TRunMode::rmDelete;
    const int workers = oneSession ? 0 : WorkerCount(RunTotal);
    // Read while no worker uses the main connection.
    const bool mainPipelines = Connection && Connection->isConnected() && Connection->capabilities().pipelining;
    const bool addWhileHelping = !oneSession && mainPipelines && SessionPlan == TSessionPlan::AddWhileHelping;
    {
        WriteLocker lock(ListLock);
        SessionUse = {.Planned = workers, .Opened = addWhileHelping ? 1 : 0};
    }
    if (oneSession || addWhileHelping) {
        (new TMsgThread(*this, Mode, false, Account, Connection))->start();
        if (addWhileHelping) {
            {
                WriteLocker lock(ListLock);
                ++ThreadCount; // the run goes on while sessions may still be added
            }
            m_sessionScaler = std::thread([this, Mode, Account, workers] {
                addSessionsWhileTheyHelp(Mode, Account, workers);
                WriteLocker lock(ListLock);
                --ThreadCount;
            });
        }
        return true;
    }
    for (int i = 1; i <= workers; ++i) {
        auto *worker = new TMsgThread(*this, Mode, i == 1, Account, nullptr);
        if (i == 1 && worker->IsTerminated()) {
            delete worker; // never started: its destructor ends its count
            bool refused = false; // not when the user ended the login
            {
                ReadLocker lock(ListLock);
                refused = SessionUse.Refused;
            }
            return refused && listOverMainSession(Mode, Connection, Account);
        }
        worker->start();
        ReadLocker lock(ListLock);
        if (SessionUse.Refused)
            break;
    }
    return true;
}

bool TPOP3MessageList::listOverMainSession(TRunMode Mode, Pop3Client *Connection, const TPOP3HostInfo &Account)
{
    bool answers = false;
    const auto probe = [&] {
        WriteLocker lock(ConnectionLock);
        answers = Connection->isConnected() && bool(Connection->messageCount());
    };
    if (BlockingCallRunner)
        BlockingCallRunner(probe, [Connection] { Connection->interrupt(); });
    else
        probe();
    if (!answers)
        return false;
    {
        WriteLocker lock(ListLock);
        SessionUse.OverMainSession = true;
        LastError.clear(); // the refused session is not a failure of the run
    }
    (new TMsgThread(*this, Mode, false, Account, Connection))->start();
    return true;
}

void TPOP3MessageList::addSessionsWhileTheyHelp(TRunMode Mode, TPOP3HostInfo Account, int MaxSessions)
{
    using namespace std::chrono;
    // Long enough to see a session's effect over the noise of a busy machine, short enough that a
    // mailbox of 100,000 messages sees several steps.
    constexpr milliseconds MeasureFor{300};
    constexpr double RequiredGain = 1.10;
    // Fewer numbers left than this, or than the run lists in WorthAnotherSessionFor at its rate: a new
    // session's login and its trial would not pay for themselves, and a trial that does not help
    // costs a small part of the run.
    constexpr qsizetype WorthAnotherSession = 2000;
    constexpr double WorthAnotherSessionFor = 2.0; // seconds
    double rateSoFar = 0;

    const auto progress = [this] {
        ReadLocker lock(ListLock);
        return qint64(m_items.size()) + qint64(m_failed.size());
    };
    const auto goingOn = [this, &rateSoFar] {
        ReadLocker lock(ListLock);
        const qsizetype pending = m_pending.size();
        return !m_stopRequested && pending >= WorthAnotherSession && pending >= rateSoFar * WorthAnotherSessionFor;
    };
    // A session needs CPU time, here and, for a server on this machine, there: with less than half a
    // processor idle the machine is the bottleneck, and a trial would only take from the others.
    constexpr double IdleProcessorsForAnother = 0.5;
    double idleProcessors = IdleProcessorsForAnother; // unknown where the system does not tell

    // The run's rate over the next MeasureFor; nullopt when the run ends or stops meanwhile.
    const auto measureRate = [&]() -> std::optional<double> {
        const qint64 before = progress();
        const std::optional<ProcessorTimes> timesBefore = processorTimes();
        const auto start = steady_clock::now();
        while (steady_clock::now() - start < MeasureFor) {
            if (!goingOn())
                return std::nullopt;
            std::this_thread::sleep_for(milliseconds(10));
        }
        const std::optional<ProcessorTimes> timesAfter = processorTimes();
        if (timesBefore && timesAfter && timesAfter->total > timesBefore->total)
            idleProcessors = double(timesAfter->idle - timesBefore->idle) / double(timesAfter->total - timesBefore->total)
                             * std::max(1u, std::thread::hardware_concurrency());
        return double(progress() - before) / duration<double>(steady_clock::now() - start).count();
    };

    // The main session's rate once it lists: its login, listings and first replies are not its pace.
    const qint64 atStart = progress();
    while (progress() == atStart) {
        if (!goingOn())
            return;
        std::this_thread::sleep_for(milliseconds(10));
    }
    std::optional<double> rate = measureRate();
    for (int sessions = 1; rate && sessions < MaxSessions; ++sessions) {
        rateSoFar = *rate;
        if (!goingOn() || idleProcessors < IdleProcessorsForAnother)
            return;
        QString lastError;
        int opened = 0;
        {
            ReadLocker lock(ListLock);
            lastError = LastError;
            opened = SessionUse.Opened;
        }
        auto retire = std::make_shared<std::atomic<bool>>(false);
        (new TMsgThread(*this, Mode, false, Account, nullptr, retire))->start();
        // Its login first: the rate counts from its first listing on.
        for (;;) {
            {
                ReadLocker lock(ListLock);
                if (SessionUse.Refused || SessionUse.Opened > opened || m_stopRequested || m_pending.size() == 0)
                    break;
            }
            std::this_thread::sleep_for(milliseconds(5));
        }
        {
            WriteLocker lock(ListLock);
            if (SessionUse.Refused) {
                // The server's limit, not a failure of the run: the sessions it has list everything.
                SessionUse.OverMainSession = SessionUse.Opened == 1;
                LastError = lastError;
                return;
            }
        }
        const std::optional<double> withIt = measureRate();
        if (!withIt)
            return;
        if (*withIt < *rate * RequiredGain) {
            *retire = true;
            return;
        }
        rate = withIt;
    }
}

TMsgThread::TMsgThread(TPOP3MessageList &List, TRunMode Mode, bool ConnectNow, const TPOP3HostInfo &Account,
                       Pop3Client *mainConnection, std::shared_ptr<const std::atomic<bool>> retire)
    : List(List), Connection(mainConnection), SharedConnection(mainConnection != nullptr), Mode(Mode),
      m_hostName(Account.HostName), m_retire(std::move(retire))
{
    if (QCoreApplication *application = QCoreApplication::instance(); application && thread() != application->thread())
        moveToThread(application->thread());
    if (!mainConnection) {
        m_ownConnection = List.WorkerConnectionFactory(Account);
        Connection = m_ownConnection.get();
    }
    // Freed on the creating thread once its run has ended.
    connect(this, &QThread::finished, this, &QObject::deleteLater);
    {
        WriteLocker lock(List.ListLock);
        ++List.ThreadCount;
    }
    const auto interrupt = [connection = Connection] { connection->interrupt(); };
    m_interruptId = List.RegisterInterrupt(interrupt);
    if (ConnectNow) {
        // A slow login must not freeze the window that waits for it.
        if (List.BlockingCallRunner)
            List.BlockingCallRunner([this] { ConnectIfNeeded(); }, interrupt);
        else
            ConnectIfNeeded();
    }
}

TMsgThread::~TMsgThread()
{
    wait();
    if (!m_finished)
        finish(); // never started
}

void TMsgThread::ConnectIfNeeded()
{
    if (SharedConnection || Connection->isConnected())
        return;
    if (!m_sessionCounted) {
        // A server that refused a session (a mailbox lock, a connection limit) refuses the next too;
        // a worker whose session was lost logs in again as before.
        ReadLocker lock(List.ListLock);
        if (List.SessionUse.Refused) {
            m_terminated = true;
            return;
        }
    }
    // A new session numbers the messages as it does.
    m_numberingDiffers = false;
    m_sessionNumbers.clear();
    m_sessionUnmatched = false;
    const auto result = Connection->connectAndLogin();
    const bool stopped = List.IsStopRequested() || (!result && result.error().code == Pop3ErrorCode::Interrupted);
    WriteLocker lock(List.ListLock);
    if (!result) {
        List.LastError = ConnectionFailedText.arg(m_hostName, result.error().text());
        List.SessionUse.Refused = List.SessionUse.Refused || (!stopped && !m_sessionCounted);
        m_terminated = true;
    } else if (!std::exchange(m_sessionCounted, true)) {
        ++List.SessionUse.Opened;
    }
}

void TMsgThread::Execute()
{
    // A worker asked to stop before it has connected has nothing to do on the server.
    if (!List.IsStopRequested())
        ConnectIfNeeded();
    while (!m_terminated && !List.IsStopRequested() && !retired()) {
        if (!Connection->isConnected()) {
            // The main session is the window's to open again.
            if (SharedConnection)
                break;
            ConnectIfNeeded(); // ends the worker when it fails
            continue;
        }
        // Without pipelining a batch brings nothing but a longer hold of the connection lock.
        const int batchSize = !Connection->capabilities().pipelining ? 1
                              : SharedConnection                     ? SharedConnectionPart
                                                                     : OwnConnectionPart;
        const QList<qint32> numbers = List.PopPendingBatch(batchSize);
        if (numbers.isEmpty())
            break;
        // Each failed retrieval is charged to a message, and a message is set aside after its second
        // failure: the run ends even when every message fails.
        const bool done = Mode == TRunMode::rmRetrieve ? retrieve(numbers) : remove(numbers);
        if (!done && Mode == TRunMode::rmDelete)
            break;
        if (SharedConnection) {
            // A batch on the main connection ends early for the window (a preview): it goes first.
            while (List.ConnectionLock.hasWaitingWriters() && !List.IsStopRequested())
                QThread::msleep(1);
            continue;
        }
        if (List.IsStopRequested())
            continue;
        if (Connection->isConnected() && m_numberingDiffers && m_sessionNumbers.empty() && !m_sessionUnmatched)
            readSessionNumbers();
        // Logging in again and again to a server that fails every session would keep the run going
        // for two read time-outs per message.
        if (!Connection->isConnected() && ++m_failedSessions >= FailedSessionsToGiveUp)
            break;
    }
    finish();
}

void TMsgThread::readSessionNumbers()
{
    const Pop3Result<qint32> count = Connection->messageCount();
    const Pop3Result<QList<Pop3UniqueIdLine>> listing =
        count ? Connection->uniqueIdListing(*count, TPOP3MessageList::LowestListedNumber(*count))
              : Pop3Result<QList<Pop3UniqueIdLine>>(count.error());
    if (!listing) {
        // Its messages can't be matched to the main session's: each that differs fails from now on.
        m_sessionUnmatched = true;
        return;
    }
    QList<std::pair<qint32, QString>> numbered;
    numbered.reserve(listing->size());
    for (const Pop3UniqueIdLine &line : *listing)
        numbered.append({line.number, QString::fromLatin1(line.uid)});
    m_sessionNumbers = List.SessionNumbersOfMain(numbered, &m_sessionNumbersFrom);
    if (m_sessionNumbers.empty())
        m_sessionUnmatched = true;
}

bool TMsgThread::retrieve(const QList<qint32> &numbers)
{
    QList<qint32> taken = numbers; // grows as the batch takes further parts
    BatchProgress progress(List, taken);
    // Each header is parsed as it completes, so that a batch holds one raw header at a time (up to
    // 1 MiB each) and only the bounded fields of the others.
    std::vector<std::unique_ptr<TPOP3Message>> retrieved;
    bool listedAny = false;
    // A session of its own may number messages otherwise than the main session: it names each
    // message's id itself. On the main connection the main session's listing names them.
    const bool askUniqueIds = !SharedConnection && List.HasMainUniqueIds();
    // With the main session's sizes, the pipeline carries TOP (and UIDL on a session of its own) alone.
    const bool sizesListed = List.HasMainSizes();
    // Once this session's numbers are known, each message is asked for by its number here.
    const bool translated = askUniqueIds && !m_sessionNumbers.empty();
    QList<qint32> asked;
    QHash<qint32, qint32> mainNumberOf; // by this session's number, when translated
    if (translated) {
        asked.reserve(numbers.size());
        for (qint32 number : numbers) {
            const qint64 index = qint64(number) - m_sessionNumbersFrom;
            const qint32 own =
                index >= 0 && index < qint64(m_sessionNumbers.size()) ? m_sessionNumbers[size_t(index)] : 0;
            if (own == 0) {
                progress.failed(number, MessageFailedText.arg(QString::number(number), NotInSessionText));
                continue;
            }
            asked.append(own);
            mainNumberOf.insert(own, number);
        }
    } else {
        asked = numbers;
    }
    const auto mainNumber = [&](qint32 number) { return translated ? mainNumberOf.value(number) : number; };
    // Until this session's numbers are known, a message of another number ends the batch early.
    const bool matchable = askUniqueIds && !translated && !m_sessionUnmatched;
    const auto listRetrieved = [&] {
        if (retrieved.empty())
            return;
        listedAny = true;
        List.AddMany(std::move(retrieved), !askUniqueIds);
        retrieved.clear();
    };
    Pop3Client::MoreNumbers moreNumbers;
    if (Connection->capabilities().pipelining && !translated) {
        moreNumbers = [&, part = SharedConnection ? SharedConnectionPart : OwnConnectionPart] {
            QList<qint32> more = List.PopMoreOfBatch(part);
            taken.append(more);
            progress.took(int(more.size()));
            return more;
        };
    }
    Pop3Result<void> result;
    if (!asked.isEmpty()) {
        std::optional<WriteLocker> connectionLock;
        if (SharedConnection)
            connectionLock.emplace(List.ConnectionLock);
        result = Connection->retrieveHeaders(
            asked,
            [&](Pop3HeaderAndSize &&retrievedOne) {
                const qint32 number = mainNumber(retrievedOne.number);
                if (askUniqueIds) {
                    // Without its id the message cannot be matched to the main session's: not done.
                    if (retrievedOne.uniqueId.isEmpty()) {
                        progress.failed(number, MessageFailedText.arg(QString::number(number), NoUniqueIdText));
                        return;
                    }
                    // Another message than the main session's of that number: never listed in its place.
                    if (QString::fromLatin1(retrievedOne.uniqueId) != List.MainUniqueIdOf(number)) {
                        if (matchable)
                            m_numberingDiffers = true; // asked again by this session's number: no failure
                        else
                            progress.failed(number, MessageFailedText.arg(QString::number(number), OtherMessageText));
                        return;
                    }
                }
                // The same id on both sessions: the same message, of the size the main session listed.
                if (sizesListed)
                    retrievedOne.size = List.MainSizeOf(number);
                progress.done(number);
                auto message = messageFrom(retrievedOne);
                message->Number = number;
                if (askUniqueIds)
                    message->UniqueId = QString::fromLatin1(retrievedOne.uniqueId);
                retrieved.push_back(std::move(message));
                if (retrieved.size() >= ListedTogether)
                    listRetrieved();
            },
            [this, matchable] {
                return List.IsStopRequested() || (matchable && m_numberingDiffers) || retired()
                       || (SharedConnection && List.ConnectionLock.hasWaitingWriters());
            },
            {.size = !sizesListed, .uniqueId = askUniqueIds},
            [&](qint32 number, const Pop3Error &error) {
                // A session that holds fewer messages refuses the main session's higher numbers: it is
                // asked again by this session's number, as for a message of another id.
                if (matchable && error.code == Pop3ErrorCode::ServerError) {
                    m_numberingDiffers = true;
                    return;
                }
                // An interrupted read after Stop is no fault of the message.
                if (!List.IsStopRequested()) {
                    const qint32 main = mainNumber(number);
                    progress.failed(main, MessageFailedText.arg(QString::number(main), error.text()));
                }
            },
            moreNumbers);
    }
    // A failure before any reply (a write that failed) is charged too, so that a run always ends.
    if (!result && !List.IsStopRequested())
        progress.failedAtNext(result.error().text());
    listRetrieved();
    if (listedAny)
        m_failedSessions = 0;
    return result.ok();
}

bool TMsgThread::remove(const QList<qint32> &numbers)
{
    BatchProgress progress(List, numbers);
    std::optional<WriteLocker> connectionLock;
    if (SharedConnection)
        connectionLock.emplace(List.ConnectionLock);
    QList<qint32> deleted;
    const bool ok = Connection
                        ->deleteMessages(
                            numbers,
                            [&](qint32 number) {
                                deleted.append(number);
                                progress.done(number);
                            },
                            [this] { return List.IsStopRequested(); })
                        .ok();
    List.RemoveByNumbers(deleted);
    return ok;
}

TMsgThread::BatchProgress::BatchProgress(TPOP3MessageList &list, const QList<qint32> &taken)
    : m_list(list), m_taken(taken), m_uncounted(int(taken.size()) - 1)
{
}

void TMsgThread::BatchProgress::took(int count)
{
    m_uncounted += count;
}

void TMsgThread::BatchProgress::done(qint32 number)
{
    m_done.append(number);
    next();
}

void TMsgThread::BatchProgress::failed(qint32 number, const QString &error)
{
    m_failed.append(number);
    m_error = error;
    next();
}

void TMsgThread::BatchProgress::failedAtNext(const QString &error)
{
    if (!m_failed.isEmpty())
        return;
    for (qint32 number : m_taken) {
        if (!m_done.contains(number)) {
            m_failed.append(number);
            m_error = MessageFailedText.arg(QString::number(number), error);
            return;
        }
    }
}

void TMsgThread::BatchProgress::next()
{
    if (m_uncounted > 0) {
        m_list.NextOfBatch();
        --m_uncounted;
    }
}

TMsgThread::BatchProgress::~BatchProgress()
{
    // The batch hands results over in its own order, so the done numbers are a subsequence.
    QList<qint32> notDone;
    qsizetype next = 0;
    for (qint32 number : m_taken) {
        if (next < m_done.size() && m_done[next] == number)
            ++next;
        else
            notDone.append(number);
    }
    m_list.EndBatch(std::max(m_uncounted, 0), notDone, m_failed, m_error);
}

void TMsgThread::finish()
{
    m_finished = true;
    // An own connection ends without QUIT: it never deletes anything.
    if (m_ownConnection)
        m_ownConnection->close();
    List.UnregisterInterrupt(m_interruptId);
    WriteLocker lock(List.ListLock);
    --List.ThreadCount;
}
