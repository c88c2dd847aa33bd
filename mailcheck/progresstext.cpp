/*
 * Builds the status-bar texts for a retrieval or deletion run and computes the percent and rate
 * figures shown in them. Each text is a file-local template filled with QString::arg, with counts
 * and rates formatted in the current default locale and sizes through FormatByteSize.
 * RetrievalEndStatusText uses the plain completed text when nothing fell short; otherwise it
 * appends one clause for each nonzero shortfall and ends with a period or the last error.
 */
#include "mailcheck/progresstext.h"

#include "mailcheck/pop3messagelist.h"

#include "base/texts.h"

#include <QLocale>

namespace {
const QString completedText = QStringLiteral("Completed, %1 messages, size: %2.");
// No closing period here, unlike completedText: the clauses below are appended first, and the
// return statement supplies the ending.
const QString completedPartlyText = QStringLiteral("Completed, %1 of %2 messages, size: %3");
const QString failedPart = QStringLiteral(", %1 failed");
const QString pendingPart = QStringLiteral(", %1 pending");
const QString notListedPart = QStringLiteral(", %1 not listed (the list holds at most %2)");
const QString textNotKeptPart = QStringLiteral(", text of %1 not kept (the list is full)");
const QString unknownSizeText = QStringLiteral("?");
const QString receivedText = QStringLiteral("%1 of %2 messages received (%3 msg/sec), size: %4, %5...");
const QString deletedText = QStringLiteral("%1 of %2 messages deleted (%3 msg/sec), size: %4, %5...");

QString count(qint64 value)
{
    // A fresh QLocale() takes the default locale at each call, so a changed default applies to the
    // next text built.
    return QLocale().toString(value);
}

QString rateText(double rate)
{
    // One decimal place with the locale's decimal separator, e.g. 12.34 gives "12.3" in an English
    // locale.
    return QLocale().toString(rate, 'f', 1);
}
} // namespace

QString CompletedStatusText(qint64 messageCount, qint64 totalSize)
{
    return completedText.arg(count(messageCount), FormatByteSize(totalSize));
}

QString RetrievalEndStatusText(qint64 listed, qint64 total, qint64 failed, qint64 pending, qint64 totalSize,
                               const QString &lastError, qint64 notListed, qint64 textNotKept)
{
    if (failed == 0 && pending == 0 && notListed == 0 && textNotKept == 0)
        return CompletedStatusText(listed, totalSize);
    // E.g. listed 8, total 10, failed 2, no error: "Completed, 8 of 10 messages, size: <size>, 2
    // failed."
    QString text = completedPartlyText.arg(count(listed), count(total), FormatByteSize(totalSize));
    if (failed > 0)
        text += failedPart.arg(count(failed));
    if (pending > 0)
        text += pendingPart.arg(count(pending));
    if (notListed > 0)
        text += notListedPart.arg(count(notListed), count(TPOP3MessageList::MaxRows));
    if (textNotKept > 0)
        text += textNotKeptPart.arg(count(textNotKept));
    return lastError.isEmpty() ? text + QLatin1Char('.') : text + QLatin1String(": ") + lastError;
}

QString MessageSizeText(qint64 size)
{
    return size < 0 ? unknownSizeText : FormatByteSize(size);
}

QString RetrievalStatusText(qint64 received, qint64 messageCount, double rate, qint64 totalSize,
                            const QString &timeLeft)
{
    return receivedText.arg(count(received), count(messageCount), rateText(rate), FormatByteSize(totalSize), timeLeft);
}

QString DeletionStatusText(qint64 deleted, qint64 total, double rate, qint64 totalSize, const QString &timeLeft)
{
    return deletedText.arg(count(deleted), count(total), rateText(rate), FormatByteSize(totalSize), timeLeft);
}

float ProgressPercent(qint64 done, qint64 total)
{
    // done * 100 is multiplied in qint64 before the division in double, e.g. done 3, total 8 gives
    // 37.5.
    return total > 0 ? float(double(done * 100) / double(total)) : 0;
}

double MessageRate(qint64 done, double seconds)
{
    // A zero or negative time yields 0 instead of a division by zero.
    return seconds > 0 ? done / seconds : 0;
}
