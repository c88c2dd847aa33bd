#pragma once

#include "mailcheck/pop3messagelist.h"

#include <QRandomGenerator>

#include <memory>

// Fills list with count messages of random senders, subjects, recipients, sizes and dates, the same
// for every run (the window benchmarks' rows).
inline void addRandomMessages(TPOP3MessageList &list, int count)
{
    QRandomGenerator random(42);
    for (int n = 1; n <= count; ++n) {
        auto m = std::make_unique<TPOP3Message>();
        m->Number = n;
        m->From = QStringLiteral("Sender %1 <s%1@example.org>").arg(random.bounded(5000));
        m->Subject = QStringLiteral("Subject line number %1").arg(random.bounded(100000));
        m->To = QStringLiteral("user%1@example.org").arg(random.bounded(50));
        m->Size = int(random.bounded(2000000));
        m->Date = 40000 + random.bounded(5000.0);
        list.Add(std::move(m));
    }
}
