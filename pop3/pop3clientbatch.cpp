// The batches of Pop3Client: a list of numbers, the commands of each number, and the replies read
// strictly in command order; pipelined (RFC 2449) within Pop3PipelineLimits when the server
// announced PIPELINING, in lock-step otherwise. The single commands and the login are in
// pop3client.cpp.

#include "pop3/pop3client.h"

#include <algorithm>
#include <deque>
#include <optional>
#include <utility>

namespace {
// Filled with the first offending number through QString::arg(), both when the caller's list is
// checked and when a list from moreNumbers is.
const char *const DetailMessageNumber = "message number %1 is below 1.";

// Rebuilds the header block from the dot-unstuffed lines by giving each line back a "\r\n"; the
// size is summed first so the result is allocated once. For example, the lines "Subject: a" and ""
// give "Subject: a\r\n\r\n", 14 bytes.
QByteArray joinedLines(const QList<QByteArray> &lines)
{
    qsizetype size = 0;
    for (const QByteArray &line : lines)
        size += line.size() + 2;
    QByteArray joined;
    joined.reserve(size);
    for (const QByteArray &line : lines)
        joined.append(line).append("\r\n");
    return joined;
}
} // namespace

Pop3Result<void> Pop3Client::retrieveHeaders(const QList<qint32> &numbers,
                                             const std::function<void(Pop3HeaderAndSize &&result)> &onRetrieved,
                                             const StopPredicate &stopRequested, Pop3HeaderRequest request,
                                             const FailureCallback &onFailed, const MoreNumbers &moreNumbers)
{
    // A copy, because runBatch() appends what moreNumbers gives to the list it is handed.
    QList<qint32> batch = numbers;
    return runBatch(
        batch,
        [request](qint32 number) {
            // TOP always comes first, so replies[0] is the header and the optional LIST and UIDL
            // replies follow it in this same order; the reply handler below counts on that order.
            QList<BatchCommand> commands{{"TOP " + QByteArray::number(number) + " 0", Pop3Limits::MaxHeaderBytes}};
            if (request.size)
                commands.append({"LIST " + QByteArray::number(number), 0});
            if (request.uniqueId)
                commands.append({"UIDL " + QByteArray::number(number), 0});
            return commands;
        },
        [&](qint32 number, QList<BatchReply> &&replies) {
            Pop3HeaderAndSize result;
            result.number = number;
            result.header = joinedLines(replies[0].data.lines);
            result.headerCut = replies[0].data.cut;
            // Stays -1 when LIST was not asked for or its reply fails the checks below.
            result.size = -1;
            qsizetype next = 1;
            if (request.size) {
                // A reply for another message (a server's fault, or a stray line read as this reply)
                // leaves the size unknown rather than giving this message another's.
                const std::optional<Pop3SizeLine> size = parseSizeLine(replies[next++].status.text);
                if (size && size->number == number)
                    result.size = size->size;
            }
            if (request.uniqueId) {
                // When size was asked for, next is 2 here, since the LIST reply took index 1;
                // otherwise it is still 1.
                std::optional<Pop3UniqueIdLine> id = parseUniqueIdLine(replies[next].status.text);
                if (id && id->number == number)
                    result.uniqueId = std::move(id->uid);
            }
            onRetrieved(std::move(result));
        },
        stopRequested, onFailed, moreNumbers);
}

Pop3Result<void> Pop3Client::deleteMessages(const QList<qint32> &numbers,
                                            const std::function<void(qint32 number)> &onDeleted,
                                            const StopPredicate &stopRequested)
{
    QList<qint32> batch = numbers;
    // Deletion passes no onFailed or moreNumbers, so only the caller's own numbers are sent.
    return runBatch(
        batch, [](qint32 number) { return QList<BatchCommand>{{"DELE " + QByteArray::number(number), 0}}; },
        [&](qint32 number, QList<BatchReply> &&) { onDeleted(number); }, stopRequested);
}

Pop3Result<void> Pop3Client::runBatch(QList<qint32> &numbers,
                                      const std::function<QList<BatchCommand>(qint32 number)> &commandsFor,
                                      const std::function<void(qint32 number, QList<BatchReply> &&replies)> &onAnswered,
                                      const StopPredicate &stopRequested, const FailureCallback &onFailed,
                                      const MoreNumbers &moreNumbers)
{
    const auto firstBelowOne = [](const QList<qint32> &list) {
        return std::find_if(list.cbegin(), list.cend(), [](qint32 number) { return number < 1; });
    };
    // Checked before the channel and before anything is written, so a bad list sends nothing.
    if (auto below = firstBelowOne(numbers); below != numbers.cend())
        return Pop3Error{Pop3ErrorCode::InvalidArgument, QString::fromLatin1(DetailMessageNumber).arg(*below)};
    if (!m_channel->isOpen())
        return Pop3Error{Pop3ErrorCode::NotConnected, {}};
    // Replies to STAT, UIDL or LIST written ahead would otherwise be read as this batch's replies.
    if (Pop3Result<void> dropped = dropRepliesSentAhead(); !dropped)
        return dropped.error();
    // RFC 2449: a client pipelines only when the server announced it.
    const bool pipelining = m_capabilities.pipelining;
    // Without pipelining, one command in flight and a refill threshold of 0 give lock-step: a
    // bunch is built only when nothing is in flight, and it stops after its first command. With
    // pipelining, writing resumes once at most 8192 - 256 = 7936 commands are unanswered.
    const int maxCommands = pipelining ? Pop3PipelineLimits::MaxCommandsInFlight : 1;
    const int refillBelow = pipelining ? maxCommands - Pop3PipelineLimits::RefillCommands : 0;

    // index points into numbers, bytes counts the line with its CRLF, and lastOfNumber marks the
    // reply that completes a number.
    struct SentCommand
    {
        qsizetype index;
        qsizetype maxDataBytes;
        qsizetype bytes;
        bool lastOfNumber;
    };
    std::deque<SentCommand> inFlight;
    qsizetype bytesInFlight = 0;
    QList<BatchCommand> commands; // those of numbers[nextIndex]
    qsizetype nextIndex = 0;
    qsizetype nextStep = 0;
    bool sending = true;
    std::optional<Pop3Error> refused;
    std::optional<Pop3Error> invalid;
    QList<BatchReply> replies; // of the number whose replies are being read
    std::optional<Pop3Error> numberRefused;
    qsizetype numberIndex = 0;
    // Reports the failure for the number at index and passes the error through, so it serves both
    // in a return and as a plain statement.
    const auto failedAt = [&](qsizetype index, const Pop3Error &error) {
        if (onFailed)
            onFailed(numbers[index], error);
        return error;
    };

    for (;;) {
        if (sending && int(inFlight.size()) <= refillBelow) {
            // The send buffer grows with the connection's needs; measured once per bunch.
            const qsizetype maxBytes =
                pipelining ? std::max(Pop3PipelineLimits::MinBytesInFlight, m_channel->sendBufferSize()) : 0;
            const bool repliesAwaited = !inFlight.empty();
            QByteArray bunch;
            std::optional<bool> stop; // asked at most once per bunch
            while (sending) {
                // Stop and moreNumbers are consulted only between numbers. A number whose first
                // command went out always gets its remaining commands, even when a bunch broke off
                // in the middle of it.
                if (nextStep == 0) {
                    if (!stop)
                        stop = stopRequested && stopRequested();
                    if (*stop) {
                        sending = false;
                        break;
                    }
                    if (nextIndex == numbers.size() && moreNumbers) {
                        const QList<qint32> more = moreNumbers();
                        if (auto below = firstBelowOne(more); below != more.cend()) {
                            invalid = Pop3Error{Pop3ErrorCode::InvalidArgument,
                                                QString::fromLatin1(DetailMessageNumber).arg(*below)};
                            sending = false;
                            break;
                        }
                        numbers.append(more);
                    }
                    if (nextIndex == numbers.size()) {
                        sending = false;
                        break;
                    }
                    // Kept in commands across bunches, so commandsFor() runs once per number.
                    commands = commandsFor(numbers[nextIndex]);
                }
                const BatchCommand &command = commands[nextStep];
                const qsizetype bytes = command.line.size() + 2;
                // The first command of a bunch goes out when nothing is in flight even if it
                // exceeds maxBytes, so lock-step, where maxBytes is 0, still makes progress.
                if (!inFlight.empty() && (int(inFlight.size()) >= maxCommands || bytesInFlight + bytes > maxBytes))
                    break;
                bunch.append(command.line).append("\r\n");
                inFlight.push_back({nextIndex, command.maxDataBytes, bytes, nextStep + 1 == commands.size()});
                bytesInFlight += bytes;
                if (++nextStep == commands.size()) {
                    nextStep = 0;
                    ++nextIndex;
                }
            }
            if (!bunch.isEmpty()) {
                // repliesAwaited was taken before this bunch, so with an idle connection any bytes
                // already received show a stray reply rather than an answer.
                if (Pop3Result<void> written = writeCommands(bunch, repliesAwaited); !written)
                    return written.error();
            }
        }
        if (inFlight.empty())
            break;
        const SentCommand command = inFlight.front();
        inFlight.pop_front();
        bytesInFlight -= command.bytes;

        Pop3Result<Pop3StatusLine> status = readStatus();
        // A transport or framing error ends the batch at once. Nothing more is read, and the
        // number being read is reported as failed.
        if (!status)
            return failedAt(command.index, status.error());
        BatchReply reply{*std::move(status), {}};
        // Data lines are read only after "+OK"; a "-ERR" has none, so reading them would
        // desynchronise the session.
        if (reply.status.positive && command.maxDataBytes > 0) {
            Pop3Result<DataLines> data = readDataLines(command.maxDataBytes);
            if (!data)
                return failedAt(command.index, data.error());
            reply.data = std::move(data).value();
        }
        // A refusal stops further writing, but the replies already in flight are still read so the
        // session stays in step. The first refusal of a number and the first of the batch are kept
        // separately.
        if (!reply.status.positive) {
            sending = false;
            if (!numberRefused)
                numberRefused = Pop3Error{Pop3ErrorCode::ServerError, cleanServerText(reply.status.text)};
            if (!refused)
                refused = numberRefused;
        }
        replies.append(std::move(reply));
        numberIndex = command.index;
        // A number is handed over only after all its replies came in positive; one refusal among
        // them reports the number as failed instead.
        if (command.lastOfNumber) {
            if (!numberRefused)
                onAnswered(numbers[command.index], std::move(replies));
            else
                failedAt(command.index, *numberRefused);
            replies.clear();
            numberRefused.reset();
        }
    }
    // Set here only when sending stopped partway through the number, so its last reply never came
    // and the loop did not report it.
    if (numberRefused) // its later commands were never sent
        failedAt(numberIndex, *numberRefused);
    // A refusal takes precedence over an invalid number from moreNumbers when both occurred.
    if (refused)
        return *refused;
    if (invalid)
        return *invalid;
    return {};
}
