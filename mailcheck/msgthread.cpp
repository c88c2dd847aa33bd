#include "mailcheck/msgthread.h"

#include "pop3/messageheader.h"
#include "pop3/pop3client.h"

#include <optional>

namespace {
const QString ConnectionFailedText = QStringLiteral("Connection to '%1' failed: %2");

std::unique_ptr<TPOP3Message> messageFrom(qint32 number, const QByteArray &header, qint32 size)
{
    const MessageHeader parsed = MessageHeader::parse(header);
    auto message = std::make_unique<TPOP3Message>();
    message->Number = number;
    message->ContentType = parsed.contentType();
    message->From = parsed.from();
    message->To = parsed.headerValue("To");
    message->Subject = parsed.subject();
    message->Size = size;
    message->Date = parsed.date();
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
    StopAndWait();
    {
        WriteLocker lock(ListLock);
        if (Mode == TRunMode::rmRetrieve && (LastMode != TRunMode::rmRetrieve || Fresh)) {
            Clear();
            for (qint32 n = Count; n >= 1; --n)
                m_pending.push_back(n); // numbers from Count down to 1 are unique: no need to test
        }
        LastMode = Mode;
        RunTotal = qint32(m_pending.size());
    }
    if (Account.OneSession || Mode == TRunMode::rmDelete) {
        (new TMsgThread(*this, Mode, false, Account, Connection))->start();
        return true;
    }
    const int workers = WorkerCount(RunTotal);
    for (int i = 1; i <= workers; ++i) {
        auto *worker = new TMsgThread(*this, Mode, i == 1, Account, nullptr);
        if (i == 1 && worker->IsTerminated()) {
            delete worker; // never started: its destructor ends its count
            return false;
        }
        worker->start();
    }
    return true;
}

TMsgThread::TMsgThread(TPOP3MessageList &List, TRunMode Mode, bool ConnectNow, const TPOP3HostInfo &Account,
                       Pop3Client *SharedConnection)
    : List(List), Connection(SharedConnection), SharedConnection(SharedConnection != nullptr), Mode(Mode),
      m_hostName(Account.HostName)
{
    if (!SharedConnection) {
        m_ownConnection = List.WorkerConnectionFactory(Account);
        Connection = m_ownConnection.get();
    }
    // Freed on the creating thread once its run has ended.
    connect(this, &QThread::finished, this, &QObject::deleteLater);
    {
        WriteLocker lock(List.ListLock);
        ++List.ThreadCount;
    }
    m_interruptId = List.RegisterInterrupt([connection = Connection] { connection->interrupt(); });
    if (ConnectNow)
        ConnectIfNeeded();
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
    const auto result = Connection->connectAndLogin();
    if (!result) {
        WriteLocker lock(List.ListLock);
        List.LastError = ConnectionFailedText.arg(m_hostName, result.error().text());
        m_terminated = true;
    }
}

void TMsgThread::Execute()
{
    // A worker asked to stop before it has connected has nothing to do on the server.
    if (!List.IsStopRequested())
        ConnectIfNeeded();
    while (!m_terminated) {
        if (List.IsStopRequested())
            break;
        const qint32 number = List.PopPending();
        if (number <= 0)
            break;
        const bool done = Mode == TRunMode::rmRetrieve ? retrieve(number) : remove(number);
        if (!done) {
            List.AddPending(number);
            break;
        }
    }
    finish();
}

bool TMsgThread::retrieve(qint32 number)
{
    QByteArray header;
    qint32 size = 0;
    // On the main connection the main session's listing names the message; a session of its own
    // numbers messages its own way and is asked.
    QString uniqueId = SharedConnection ? List.MainUniqueIdOf(number) : QString();
    const bool askUniqueId = !SharedConnection && List.HasMainUniqueIds();
    {
        std::optional<WriteLocker> connectionLock;
        if (SharedConnection)
            connectionLock.emplace(List.ConnectionLock);
        auto headerResult = Connection->retrieveHeader(number);
        if (!headerResult)
            return false;
        auto sizeResult = Connection->messageSize(number);
        if (!sizeResult)
            return false;
        if (askUniqueId) {
            auto uniqueIdResult = Connection->uniqueId(number);
            if (!uniqueIdResult)
                return false;
            uniqueId = QString::fromLatin1(uniqueIdResult.value());
        }
        header = std::move(headerResult).value();
        size = sizeResult.value();
    }
    auto message = messageFrom(number, header, size);
    message->UniqueId = uniqueId;
    List.Add(std::move(message));
    return true;
}

bool TMsgThread::remove(qint32 number)
{
    std::optional<WriteLocker> connectionLock;
    if (SharedConnection)
        connectionLock.emplace(List.ConnectionLock);
    if (!Connection->deleteMessage(number))
        return false;
    List.RemoveByNumber(number);
    return true;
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
