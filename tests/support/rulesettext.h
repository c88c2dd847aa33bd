#pragma once

#include "rules/rulefile.h"

#include <QStringList>

// Every value of a rule set, one line each, so that a difference in a comparison shows where it is.
inline QString ruleSetText(const RuleSet &rules)
{
    QStringList lines;
    lines << QStringLiteral("friends: ") + rules.friends.join(QLatin1Char('|'))
          << QStringLiteral("blocked: ") + rules.blocked.join(QLatin1Char('|'));
    for (const MessageFilter &filter : rules.filters) {
        lines << QStringLiteral("filter [%1] %2 %3 %4")
                     .arg(filter.name, filter.enabled ? QStringLiteral("on") : QStringLiteral("off"),
                          filter.matchAll ? QStringLiteral("all") : QStringLiteral("any"), ruleActionName(filter.action));
        for (const RuleCondition &c : filter.conditions)
            lines << QStringLiteral("  %1 %2 [%3]").arg(ruleFieldName(c.field), ruleOperatorName(c.op), c.value);
    }
    return lines.join(QLatin1Char('\n'));
}
