#include "windows/sortcontroller.h"

#include "desktop/lvsort.h"
#include "windows/main.h"

#include <QCoreApplication>

SortController::SortController(TMainFormPop3 &window, MailboxState &state) : m_window(window), m_state(state) {}

SortController::~SortController()
{
    StopAndWait();
}

void SortController::Sort(int Column, bool Ascending)
{
    Q_ASSERT(QThread::currentThread() == qApp->thread());
    m_wanted = {Column, Ascending};
    if (m_thread) {
        // The running sort is of no use any more: it ends early where it can, and then this one runs.
        m_superseded = true;
        m_cancel->store(true);
        return;
    }
    if (m_state.Messages->Count() < BackgroundFromRows) {
        applyInWindow([this, Column, Ascending] {
            m_state.Messages->SortByColumn(Column, Ascending);
            return true;
        });
        return;
    }
    startThread();
}

void SortController::StopAndWait()
{
    if (!m_thread)
        return;
    m_cancel->store(true);
    m_thread->wait();
    m_thread.reset();
    m_result.reset();
    m_superseded = false;
}

void SortController::startThread()
{
    m_running = m_wanted;
    m_superseded = false;
    m_cancel = std::make_shared<std::atomic<bool>>(false);
    m_result = std::make_shared<TPOP3MessageList::TSortSnapshot>();
    TPOP3MessageList *list = m_state.Messages.get();
    m_thread.reset(QThread::create([list, request = m_running, cancel = m_cancel, result = m_result] {
        *result = list->TakeSortSnapshot(request.Column, request.Ascending, cancel.get());
        if (!cancel->load())
            TPOP3MessageList::SortSnapshot(*result);
    }));
    // Queued to the window: the thread object lives on the GUI thread, the signal comes from the sorting thread.
    QObject::connect(m_thread.get(), &QThread::finished, &m_window, [this] { threadDone(); }, Qt::QueuedConnection);
    m_thread->start();
}

void SortController::threadDone()
{
    if (!m_thread || m_thread->isRunning())
        return;
    m_thread->wait();
    m_thread.reset();
    const std::shared_ptr<TPOP3MessageList::TSortSnapshot> result = std::move(m_result);
    if (m_superseded) {
        Sort(m_wanted.Column, m_wanted.Ascending);
        return;
    }
    bool applied = false;
    applyInWindow([this, &result, &applied] {
        applied = m_state.Messages->ApplySort(*result);
        return applied;
    });
    if (!applied) // rows were removed or moved meanwhile: the order is stale
        Sort(m_wanted.Column, m_wanted.Ascending);
}

void SortController::applyInWindow(const std::function<bool()> &apply)
{
    const std::vector<bool> selectedRows = m_window.selectedMessageFlags();
    {
        WriteLocker lock(m_state.Messages->ListLock);
        m_state.Messages->SetSelectedFlags(selectedRows); // by the rows' places before the sort
        if (!apply())
            return;
    }
    m_window.RefreshListView();
    TListViewSort *listView = m_window.ListView;
    if (const int first = listView->CurrentRow(); first >= 0)
        listView->scrollTo(listView->Items()->index(first, 0), QAbstractItemView::EnsureVisible);
}
