/*
 * Keeps the ascending indexes of list rows whose From, Subject or To contains the filter text,
 * ignoring case. setText() either narrows the kept indexes, when the new text contains the old
 * one, or rescans every row; update() tests only rows appended since m_listed, or rescans after
 * rowsMoved(). Matching uses containsFolded() when the folded text has no surrogates, otherwise
 * m_matcher.
 */
#include "mailcheck/shownrows.h"

#include "mailcheck/pop3messagelist.h"

#include <algorithm>

namespace {
// ASCII letters are lowered directly; other units go through Qt's case folding one unit at a time.
char16_t foldedUnit(char16_t unit)
{
    if (unit < 0x80)
        return unit >= u'A' && unit <= u'Z' ? char16_t(unit + 0x20) : unit;
    return char16_t(QChar::toCaseFolded(char32_t(unit)));
}

// Whether field holds folded (case-folded, no surrogates) ignoring case. A surrogate of the field
// never equals a unit of folded, so folding the field unit by unit finds what QString's own
// case-insensitive search finds, several times faster (bench_quickfilter).
bool containsFolded(QStringView field, QStringView folded)
{
    // folded must not be empty, as front() is read; setText() only matches with a non-empty text.
    // A field shorter than folded makes last negative, so the loop never runs and the result is
    // false.
    const qsizetype length = folded.size();
    const char16_t first = folded.front().unicode();
    for (qsizetype start = 0, last = field.size() - length; start <= last; ++start) {
        if (foldedUnit(field[start].unicode()) != first)
            continue;
        qsizetype same = 1;
        while (same < length && foldedUnit(field[start + same].unicode()) == folded[same].unicode())
            ++same;
        if (same == length)
            return true;
    }
    return false;
}
} // namespace

bool ShownRows::matches(const TPOP3Message &message) const
{
    if (m_foldByUnit)
        return containsFolded(message.From, m_folded) || containsFolded(message.Subject, m_folded)
               || containsFolded(message.To, m_folded);
    return m_matcher.indexIn(message.From) >= 0 || m_matcher.indexIn(message.Subject) >= 0
           || m_matcher.indexIn(message.To) >= 0;
}

void ShownRows::setText(const QString &text, const TPOP3MessageList &list)
{
    // Every field that holds the longer text holds the shorter one inside it.
    const bool narrows = isActive() && text.contains(m_text, Qt::CaseInsensitive) && !rowsMoved(list);
    m_text = text;
    if (text.isEmpty()) {
        m_indexes = {};
        m_listed = 0;
        return;
    }
    m_folded = text.toCaseFolded();
    m_foldByUnit = std::none_of(m_folded.cbegin(), m_folded.cend(), [](QChar unit) { return unit.isSurrogate(); });
    m_matcher = QStringMatcher(text, Qt::CaseInsensitive);
    if (narrows) {
        const auto rows = list.Rows();
        // erase_if keeps the survivors in order, so the indexes stay ascending; matchFrom() then
        // tests only the rows appended since the last read.
        std::erase_if(m_indexes, [&](int index) { return !matches(*rows[index]); });
        matchFrom(list, m_listed);
        return;
    }
    m_indexes.clear();
    m_orderChanges = list.OrderChanges();
    matchFrom(list, 0);
}

void ShownRows::update(const TPOP3MessageList &list)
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

bool ShownRows::rowsMoved(const TPOP3MessageList &list) const
{
    // A list with fewer rows than were already read means rows left, even when the order counter
    // is unchanged.
    return list.OrderChanges() != m_orderChanges || int(list.Rows().size()) < m_listed;
}

void ShownRows::matchFrom(const TPOP3MessageList &list, int first)
{
    const auto rows = list.Rows();
    const int count = int(rows.size());
    for (int index = first; index < count; ++index) {
        if (matches(*rows[index]))
            m_indexes.push_back(index);
    }
    m_listed = count;
}

int ShownRows::rowOf(int index) const
{
    // Example: indexes {2, 5, 9} give rowOf(5) = 1 and rowOf(6) = -1.
    const auto found = std::lower_bound(m_indexes.begin(), m_indexes.end(), index);
    return found != m_indexes.end() && *found == index ? int(found - m_indexes.begin()) : -1;
}
