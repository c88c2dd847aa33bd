#pragma once

#include <QString>
#include <QStringMatcher>
#include <QtGlobal>

#include <vector>

class TPOP3MessageList;
struct TPOP3Message;

// The rows a quick filter leaves in view of a message list: the messages whose From, Subject or To
// contains the filter text, ignoring case, in list order. An empty text filters nothing and keeps no
// rows at all (isActive() is false): row i is then message i, for any list size, at no cost.
//
// Matching reads the fields as the list holds them (decoded, before display marks are added). Plain
// data for one thread; each call that takes the list needs the caller to hold its ListLock (a read
// lock is enough).
class ShownRows
{
public:
    // Filters the list by text. A text that contains the last one (a character typed at either end or
    // inside) tests only the rows shown already, unless the list was reordered since; any other text
    // tests every row.
    void setText(const QString &text, const TPOP3MessageList &list);
    // Catches up with the list: rows appended since the last call are tested alone; after a sort, a
    // removal or clearing (TPOP3MessageList::OrderChanges) every row is tested again.
    void update(const TPOP3MessageList &list);

    bool isActive() const { return !m_text.isEmpty(); }
    const QString &text() const { return m_text; }
    // The indexes (position - 1) of the messages shown, ascending; empty while not active.
    const std::vector<int> &indexes() const { return m_indexes; }
    // The list's row count when it was last read: the M of "Showing N of M".
    int listedCount() const { return m_listed; }
    // The row that shows the message at index, -1 when none does.
    int rowOf(int index) const;

private:
    // Whether the message's From, Subject or To holds the text, ignoring case.
    bool matches(const TPOP3Message &message) const;
    // Whether the indexes kept may no longer name the same messages.
    bool rowsMoved(const TPOP3MessageList &list) const;
    // Tests the list's rows from index first on and appends those that match.
    void matchFrom(const TPOP3MessageList &list, int first);

    QString m_text;
    // The text case-folded, for the fast comparison of one UTF-16 unit at a time; a text with
    // characters outside the Basic Multilingual Plane (surrogate pairs) goes through m_matcher.
    QString m_folded;
    bool m_foldByUnit = true;
    QStringMatcher m_matcher;
    std::vector<int> m_indexes;
    int m_listed = 0;
    quint64 m_orderChanges = 0;
};
