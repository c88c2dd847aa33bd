#include "windows/retrievalcontroller.h"

#include "desktop/fmwait.h"
#include "desktop/lvsort.h"
#include "mailcheck/pop3messagelist.h"
#include "mailcheck/progresstext.h"
#include "mailcheck/timeleft.h"
#include "mailcheck/uniqueidcheck.h"
#include "pop3/pop3client.h"
#include "windows/main.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QLabel>
#include <QTimer>

#include <algorithm>

namespace {
const QString TextRetrievingHeaders = QStringLiteral("Retrieving headers...");
const QString TextErrorStartingThreads = QStringLiteral(
    "Error starting threads. Server might not support concurrent sessions.\rTry Single Session Mode in POP3 account setup.");
const QString TextListedOverOneSession =
    QStringLiteral("The server allows one session at a time: listed over one session.");
const QString TextListedOverSomeSessions =
    QStringLiteral("The server refused further sessions: listed over %1 of %2 sessions.");
const QString TextListReadAfreshCount = QStringLiteral(
    "The mailbox changed while the connection was lost (%1 messages before, %2 now), and this server gives "
    "messages no unique ids to tell them apart: the list is read afresh.");
const QString TextListReadAfreshIds = QStringLiteral(
    "The server no longer gives messages unique ids, so the listed messages can't be matched to the new "
    "session: the list is read afresh.");
} // namespace

RetrievalController::RetrievalController(TMainFormPop3 &window, MailboxState &state) : m_window(window), m_state(state)
{
    m_state.Messages->BlockingCallRunner = [this](const std::function<void()> &call,
                                                  const std::function<void()> &interrupt) {
        if (!m_window.session().runWhileHandlingEvents(call, interrupt, true))
            m_workerLoginStopped = true;
    };
}

void RetrievalController::StartRetrieval(bool Fresh)
{
    SessionController &session = m_window.session();
    m_state.SavedIndex = m_window.ListView->CurrentRow();
    m_state.Ticks = 0;
    // Continue after the main session was lost logs in again.
    const bool relogin = !Fresh && m_state.connectionLost;
    m_state.Busy = true;
    if (Fresh) {
        if (!session.openNewSession()) {
            m_state.Busy = false;
            m_window.UpdateControls();
            return;
        }
    } else if (relogin) {
        m_window.UpdateControls();
        bool stoppedByUser = false;
        if (!session.reconnectAfterLoss(stoppedByUser)) {
            m_state.Busy = false;
            m_window.UpdateControls();
            return;
        }
    }
    m_window.StatusPanel1->setText(TextRetrievingHeaders);
    Pop3Result<qint32> count = 0;
    Pop3Result<std::optional<MainListing>> listing = std::optional<MainListing>();
    QString unusableListing;
    const bool counted = session.runWhileHandlingEvents(
        [&] {
            WriteLocker lock(m_state.Messages->ConnectionLock);
            if (Fresh || relogin)
                (void)m_state.IdPOP3->sendListingCommandsAhead(); // a failed write fails STAT too
            count = m_state.IdPOP3->messageCount();
            // The ids and sizes are read once per session: its numbers stay valid until it ends.
            if (count && (Fresh || relogin))
                listing = UniqueIdCheck::readListing(*m_state.IdPOP3, *count, &unusableListing);
        },
        {}, true);
    if (!counted || !count || !listing) {
        if (!counted) {
            m_state.sessionOpen = false; // the user ended the session: no loss to report
            if (Fresh) {
                // Stopped before anything was listed: back to the state before Connect.
                m_window.ActDisconnectExecute();
                return;
            }
            m_state.connectionLost = true; // Continue logs in again
        } else {
            session.showConnectionError(!count ? count.error().text() : listing.error().text());
        }
        m_state.Busy = false;
        m_window.UpdateControls();
        return;
    }
    bool queued = false;
    bool startAfresh = Fresh;
    if (relogin) {
        queued = m_state.UniqueIds->resume(*m_state.Messages, *listing);
        if (!queued && (m_state.UniqueIds->hasUniqueIds() || *count != m_state.MessageCount)) {
            // Without ids on both sessions, a changed count shows that the old numbers name other
            // messages; an unchanged one does not show that they still name the same.
            const QString why =
                m_state.UniqueIds->hasUniqueIds() && *count > 0
                    ? TextListReadAfreshIds
                    : TextListReadAfreshCount.arg(QString::number(m_state.MessageCount), QString::number(*count));
            m_window.StatusPanel1->setText(why);
            StandardMessageDialog(why, TMsgDlgType::mtInformation, mbOK);
            startAfresh = true;
        } else {
            // Kept rows without a matched id are deleted or previewed only when the user agrees.
            m_state.numbersFromLostSession = true;
            m_state.unverifiedNumbersAccepted = false;
        }
        m_window.RefreshListView();
    }
    m_state.MessageCount = count.value();
    if (startAfresh) {
        // The cached entries are read on the cache's own thread; the window goes on meanwhile, also
        // while another copy of the program holds the cache's lock.
        const QFuture<void> read = m_state.UniqueIds->startCacheRead(*m_state.Messages, m_state.CurrentAccount, *listing);
        if (!read.isFinished() && !waitForCacheRead(read)) {
            if (Fresh) {
                // Stopped before anything was listed: back to the state before Connect.
                m_window.ActDisconnectExecute();
                return;
            }
            m_state.connectionLost = true; // Continue logs in again
            m_state.Busy = false;
            m_window.UpdateControls();
            return;
        }
        // Listing a million messages from the cache takes seconds: the window keeps painting
        // meanwhile. Nothing to interrupt: the work is bounded and uses no connection.
        (void)session.runWhileHandlingEvents(
            [&] {
                queued = m_state.UniqueIds->prepare(*m_state.Messages, m_state.CurrentAccount, m_state.MessageCount,
                                                    *listing, unusableListing);
            },
            [] {});
        m_state.unverifiedNumbersAccepted = false;
        m_state.numbersFromLostSession = false;
        m_window.ListView->SetItemCount(0);
        m_window.RefreshListView();
        m_window.showNewCount();
    }
    m_window.repaint();
    QCoreApplication::processEvents();

    m_state.StartTime = m_state.Now();
    m_state.TimeLeft->Reset();
    m_window.TmrUpdate->start();
    {
        WriteLocker lock(m_state.Messages->ListLock);
        m_state.Messages->LastError.clear();
    }
    m_state.Busy = true;
    // Every message known from the cache: no worker, no further session; the timer ends the run.
    const bool nothingToFetch = queued && m_state.Messages->PendingCount() == 0;
    m_workerLoginStopped = false;
    if (!nothingToFetch
        && !m_state.Messages->StartWorkers(TRunMode::rmRetrieve, m_state.MessageCount, m_state.IdPOP3.get(),
                                           m_state.CurrentAccount, startAfresh && !queued)) {
        if (std::exchange(m_workerLoginStopped, false)) {
            // The user stopped the first worker's login: a new session ends as if never opened.
            if (Fresh)
                m_window.ActDisconnectExecute();
            m_window.UpdateControls();
            return;
        }
        // Neither a session of its own nor the main session could list.
        QString lastError;
        {
            ReadLocker lock(m_state.Messages->ListLock);
            lastError = m_state.Messages->LastError;
        }
        const QString text = lastError.isEmpty() ? TextErrorStartingThreads
                                                 : lastError + QLatin1Char('\r') + TextErrorStartingThreads;
        session.showConnectionError(text);
        m_window.ActDisconnectExecute();
    }
    m_window.UpdateControls();
}

bool RetrievalController::waitForCacheRead(const QFuture<void> &read)
{
    QFutureWatcher<void> watcher;
    return m_window.session().handleEventsUntil(
        [&](QEventLoop &loop) {
            QObject::connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
            watcher.setFuture(read);
        },
        {}, true);
}

void RetrievalController::ActStopExecute()
{
    // Opening a session: give it up at once.
    if (m_window.session().stopConnectStep()) {
        m_window.UpdateControls();
        return;
    }
    // Any other wait on the connection (a preview, Disconnect's QUIT) is broken, and a run stops.
    m_window.session().stopBlockingCall();
    m_state.Messages->RequestStop();
    m_window.UpdateControls();
}

void RetrievalController::ActContinueExecute()
{
    m_state.Messages->RequeueFailed(); // what failed in the last run is tried again
    if (m_state.Messages->PendingCount() > 0)
        StartRetrieval(false);
    m_window.UpdateControls();
}

void RetrievalController::TmrUpdateTimer()
{
    int count = 0, workers = 0, pending = 0, takenNotStarted = 0, runTotal = 0;
    TRunMode mode = TRunMode::rmRetrieve;
    {
        ReadLocker lock(m_state.Messages->ListLock);
        count = m_state.Messages->Count();
        workers = m_state.Messages->ThreadCount;
        pending = m_state.Messages->PendingCount();
        takenNotStarted = m_state.Messages->takenNotStarted;
        runTotal = m_state.Messages->RunTotal;
        mode = m_state.Messages->LastMode;
    }
    m_state.Busy = workers > 0;
    if (mode == TRunMode::rmRetrieve)
        m_state.UniqueIds->storeCompleted(*m_state.Messages);
    TListViewSort *listView = m_window.ListView;
    if (workers == 0) {
        m_state.ListLocked = false;
        m_window.TmrUpdate->stop();
        if (mode == TRunMode::rmRetrieve)
            m_state.UniqueIds->finishRetrieval(*m_state.Messages);
        m_window.showNewCount();
        if (mode == TRunMode::rmRetrieve) {
            QString lastError;
            int failed = 0;
            TPOP3MessageList::TSessionUse sessions;
            {
                ReadLocker lock(m_state.Messages->ListLock);
                lastError = m_state.Messages->LastError;
                failed = m_state.Messages->FailedCount();
                sessions = m_state.Messages->SessionUse;
            }
            QString text = RetrievalEndStatusText(count, m_state.MessageCount, failed, pending,
                                                  m_state.Messages->TotalSize(), lastError,
                                                  m_state.Messages->NotListedCount(),
                                                  m_state.Messages->TextNotKeptCount());
            if (sessions.OverMainSession)
                text += QLatin1Char(' ') + TextListedOverOneSession;
            else if (sessions.Refused && sessions.Opened < sessions.Planned)
                text += QLatin1Char(' ')
                        + TextListedOverSomeSessions.arg(QString::number(sessions.Opened),
                                                         QString::number(sessions.Planned));
            m_window.StatusPanel1->setText(text);
        } else {
            m_window.StatusPanel1->setText(CompletedStatusText(count, m_state.Messages->TotalSize()));
        }
        if (m_state.SavedIndex != -1 && listView->CurrentRow() < 0) {
            // Rows may have gone: take the row now at the same place, or the last one.
            m_window.RefreshFilteredRows();
            m_state.SavedIndex = std::clamp(m_state.SavedIndex, -1, m_window.ShownRowCount() - 1);
            if (m_state.SavedIndex >= 0 && m_state.SavedIndex < listView->ItemCount()) {
                listView->selectionModel()->clearSelection();
                listView->selectionModel()->select(listView->Items()->index(m_state.SavedIndex, 0),
                                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
            }
        }
        listView->Resort();
        m_window.UpdateControls();
        if (mode == TRunMode::rmDelete) {
            m_window.deletion().countDeletionRun();
            m_window.deletion().reportSkippedDeletions();
        }
        m_window.session().reportConnectionLoss();
        return;
    }
    m_window.showNewCount();
    m_window.UpdateControls();
    if (++m_state.Ticks >= 20 && m_window.ListedRowCount() != count) {
        listView->Resort();
        m_state.Ticks = 0;
    }
    // Numbers a worker took in a batch but has not got to yet are not taken for the figures.
    const int done = runTotal - pending - takenNotStarted;
    if (runTotal <= 0)
        return;
    const float percent = ProgressPercent(done, runTotal);
    const QString left = m_state.TimeLeft->GetText(percent);
    const double seconds = (m_state.Now() - m_state.StartTime) * 86400.0;
    const double rate = MessageRate(done, seconds);
    if (mode == TRunMode::rmRetrieve)
        m_window.StatusPanel1->setText(RetrievalStatusText(count, m_state.MessageCount, rate,
                                                           m_state.Messages->TotalSize(), left));
    else
        m_window.StatusPanel1->setText(DeletionStatusText(done, runTotal, rate, m_state.Messages->TotalSize(), left));
}
