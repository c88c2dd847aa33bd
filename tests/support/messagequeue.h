#pragma once

#include "mailcheck/pop3messagelist.h"

#include <QList>

// Takes the message list's queue one number at a time, as a worker on a server without pipelining does.
inline QList<qint32> takeQueue(TPOP3MessageList &list)
{
    QList<qint32> numbers;
    for (QList<qint32> one = list.PopPendingBatch(1); !one.isEmpty(); one = list.PopPendingBatch(1))
        numbers << one;
    return numbers;
}
