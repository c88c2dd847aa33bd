#include "mailcheck/progresstext.h"

#include "desktop/texts.h"

#include <QLocale>

namespace {
const QString completedText = QStringLiteral("Completed, %1 messages, size: %2.");
const QString receivedText = QStringLiteral("%1 of %2 messages received (%3 msg/sec), size: %4, %5...");
const QString deletedText = QStringLiteral("%1 of %2 messages deleted (%3 msg/sec), size: %4, %5...");

QString count(qint64 value)
{
    return QLocale().toString(value);
}

QString rateText(double rate)
{
    return QLocale().toString(rate, 'f', 1);
}
} // namespace

QString CompletedStatusText(qint64 messageCount, qint64 totalSize)
{
    return completedText.arg(count(messageCount), FormatByteSize(totalSize));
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
    return total > 0 ? float(double(done * 100) / double(total)) : 0;
}

double MessageRate(qint64 done, double seconds)
{
    return seconds > 0 ? done / seconds : 0;
}
