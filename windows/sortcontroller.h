#pragma once

#include "mailcheck/pop3messagelist.h"

#include <QThread>

#include <atomic>
#include <functional>
#include <memory>

class TMainFormPop3;
struct MailboxState;

// Sorting the main window's list by a column. A list of BackgroundFromRows rows or more is ordered on
// a thread of its own from a copy of its keys (TPOP3MessageList::TakeSortSnapshot), so that the
// window keeps handling events meanwhile; the order is applied, with the rows that arrived
// meanwhile sorted in, when it is done. A newer request supersedes a running one: only the newest
// is applied. Shorter lists sort at once. GUI thread only; the sorting thread reads the list under
// its lock and touches nothing else.
class SortController
{
public:
    SortController(TMainFormPop3 &window, MailboxState &state);
    ~SortController();
    SortController(const SortController &) = delete;
    SortController &operator=(const SortController &) = delete;

    // Sorts by Column, now or in the background; applies the selection the view has then.
    void Sort(int Column, bool Ascending);
    // A sort runs in the background (its order not applied yet).
    bool IsSorting() const { return bool(m_thread); }
    // Ends a running sort without applying it and waits for its thread. The window calls it before it
    // frees the list.
    void StopAndWait();

    int BackgroundFromRows = 20000;

private:
    struct Request
    {
        int Column = -1;
        bool Ascending = true;
    };
    // Orders the list by the request as the view's selection is now, and refreshes the view.
    void applyInWindow(const std::function<bool()> &apply);
    void startThread();
    void threadDone();

    TMainFormPop3 &m_window;
    MailboxState &m_state;
    Request m_wanted;
    Request m_running;
    bool m_superseded = false;
    std::unique_ptr<QThread> m_thread;
    std::shared_ptr<std::atomic<bool>> m_cancel;
    std::shared_ptr<TPOP3MessageList::TSortSnapshot> m_result;
};
