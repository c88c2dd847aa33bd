#pragma once

#include <QString>
#include <QtGlobal>

// The status-bar texts of a retrieval or deletion run. Counts and the rate are written with the
// user's thousands separator (QLocale()), sizes with FormatByteSize. timeLeft is TTimeLeft's text,
// which may be empty: the text then ends in ", ...".

// "Completed, <count> messages, size: <size>."
QString CompletedStatusText(qint64 messageCount, qint64 totalSize);
// The end of a retrieval: CompletedStatusText(listed, totalSize) when every message was listed whole;
// otherwise "Completed, <listed> of <total> messages, size: <size>, <failed> failed, <pending>
// pending, <notListed> not listed (the list holds at most <MaxRows>), text of <textNotKept> not kept
// (the list is full): <lastError>", each part after the size only when there is one.
QString RetrievalEndStatusText(qint64 listed, qint64 total, qint64 failed, qint64 pending, qint64 totalSize,
                               const QString &lastError, qint64 notListed = 0, qint64 textNotKept = 0);
// A message's size for the list: FormatByteSize, or "?" for a size the server gave that the
// program could not read (negative).
QString MessageSizeText(qint64 size);
// "<received> of <messageCount> messages received (<rate> msg/sec), size: <size>, <timeLeft>..."
QString RetrievalStatusText(qint64 received, qint64 messageCount, double rate, qint64 totalSize,
                            const QString &timeLeft);
// "<deleted> of <total> messages deleted (<rate> msg/sec), size: <size>, <timeLeft>..."
QString DeletionStatusText(qint64 deleted, qint64 total, double rate, qint64 totalSize, const QString &timeLeft);

// The share of the run's queue entries taken so far, in percent (done x 100 / total); 0 when total is 0.
float ProgressPercent(qint64 done, qint64 total);
// Messages per second; 0 while no time has passed.
double MessageRate(qint64 done, double seconds);
