#include "mailcheck/shownrows.h"

#include "mailcheck/pop3messagelist.h"

#include <algorithm>

bool ShownRows::matches(const TPOP3Message &message, const QStringMatcher &matcher)
{
    return matcher.indexIn(message.From) >= 0 || matcher.indexIn(message.Subject) >= 0
           || matcher.indexIn(message.To) >= 0;
}

void ShownRows::setText(const QString &text, TPOP3MessageList &list)
{
    // Every field that holds the longer text holds the shorter one inside it.
    const bool narrows = isActive() && text.contains(m_text, Qt::CaseInsensitive) && !rowsMoved(list);
    m_text = text;
    if (text.isEmpty()) {
        m_indexes = {};
        m_listed = 0;
        return;
    }
    m_matcher = QStringMatcher(text, Qt::CaseInsensitive);
    if (narrows) {
        std::erase_if(m_indexes, [&](int index) { return !matches(*list.Get(index + 1), m_matcher); });
        matchFrom(list, m_listed);
        return;
    }
    m_indexes.clear();
    m_orderChanges = list.OrderChanges();
    matchFrom(list, 0);
}

void ShownRows::update(TPOP3MessageList &list)
{
    if (!isActive())
        return;
    if (rowsMoved(list)) {
        m_indexes.clear();
        m_orderChanges = list.OrderChanges();
        matchFrom(list, 0);
        return;
    }
    matchFrom(list, m_listed);
}

bool ShownRows::rowsMoved(TPOP3MessageList &list) const
{
    return list.OrderChanges() != m_orderChanges || list.Count() < m_listed;
}

void ShownRows::matchFrom(TPOP3MessageList &list, int first)
{
    const int count = list.Count();
    for (int index = first; index < count; ++index) {
        if (matches(*list.Get(index + 1), m_matcher))
            m_indexes.push_back(index);
    }
    m_listed = count;
}

int ShownRows::rowOf(int index) const
{
    const auto found = std::lower_bound(m_indexes.begin(), m_indexes.end(), index);
    return found != m_indexes.end() && *found == index ? int(found - m_indexes.begin()) : -1;
}
