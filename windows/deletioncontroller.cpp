#include "windows/deletioncontroller.h"

#include "desktop/fmwait.h"
#include "desktop/lvsort.h"
#include "mailcheck/pop3messagelist.h"
#include "mailcheck/timeleft.h"
#include "windows/fmMsgView.h"
#include "windows/main.h"

#include <QItemSelection>
#include <QTimer>

#include <algorithm>
#include <vector>

namespace {
const QString TextDeleteCaption = QStringLiteral("Warning");
const QString TextDeleteConfirmation = QStringLiteral(
    "Are you sure that you want to delete the selected e-mail message(s)?\r\rThe messages will still be available in "
    "your mailbox for other mail clients until this POP3 connection is disconnected or program is terminted.");
const QString TextDontShowAgain = QStringLiteral("Don't show this message again");
const QString TextDeleteShortConfirmation =
    QStringLiteral("Are you sure that you want to delete the selected e-mail message(s)?");
const QString TextUnsafeDeletion = QStringLiteral(
    "This server gives messages no unique ids, and the list was read over several sessions. If another mail "
    "client removed messages meanwhile, a row's number may now name another message, and that message would be "
    "deleted instead.\r\rDelete the selected messages anyway?");
const QString TextDeletionsSkipped = QStringLiteral(
    "%1 message(s) were not deleted because the server no longer holds them in this session (another mail client "
    "may have deleted them). They stay listed:\r%2");
const QString TextSkippedRow = QStringLiteral("%1 (%2)");
const QString TextMoreSkippedRows = QStringLiteral("and %1 more");
constexpr int SkippedRowsShown = 10;
} // namespace

DeletionController::DeletionController(TMainFormPop3 &window, MailboxState &state) : m_window(window), m_state(state)
{
}

void DeletionController::ActDeleteExecute(QObject *Sender)
{
    TListViewSort *listView = m_window.ListView;
    std::vector<int> positions;
    for (const QItemSelectionRange &range : listView->selectionModel()->selection()) {
        for (int row = range.top(); row <= range.bottom(); ++row) {
            if (const int index = m_window.MessageIndexOfRow(row); index >= 0)
                positions.push_back(index + 1);
        }
    }
    if (positions.empty())
        return;
    // The preview window can ask while a run goes on, and a queue built then would feed the running
    // workers: as with the Delete action itself, nothing is deleted until the run has ended.
    if (m_state.Busy || !m_state.isConnected())
        return;
    // Rows listed by workers or by a lost session carry those sessions' numbers; without ids nothing
    // can check that they name the same messages on the main session.
    if (m_state.numbersNeedConfirmation(positions)) {
        if (StandardMessageDialog(TextUnsafeDeletion, TMsgDlgType::mtWarning, mbYes | mbNo) != mrYes)
            return;
        m_state.unverifiedNumbersAccepted = true;
    }

    int answer = mrCancel;
    if (!DontAskDelete) {
        bool dontAsk = false;
        answer = MessageDialogWithCheck(TextDeleteCaption, TextDeleteConfirmation, TextDontShowAgain, dontAsk,
                                        TMsgDlgType::mtWarning, mbOK | mbCancel, mrOk);
        DontAskDelete = dontAsk;
    } else {
        answer = StandardMessageDialog(TextDeleteShortConfirmation, TMsgDlgType::mtWarning, mbOK | mbCancel);
    }
    if (answer != mrOk)
        return;

    m_state.SavedIndex = listView->CurrentRow();
    // Positions queued from the last row to the first: the worker takes numbers from the end of the
    // queue, so it deletes from the top row down. The selection goes before the list lock is taken,
    // because its change event updates the controls.
    std::sort(positions.begin(), positions.end(), std::greater<>());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    listView->selectionModel()->clearSelection();
    m_skippedDeletions.clear();
    {
        WriteLocker lock(m_state.Messages->ListLock);
        m_state.Messages->ClearPending();
        const std::vector<int> notHeld = m_state.Messages->QueueByPositions(positions);
        for (auto position = notHeld.rbegin(); position != notHeld.rend(); ++position) {
            const TPOP3Message *message = m_state.Messages->Get(*position);
            m_skippedDeletions << TextSkippedRow.arg(message->Subject, message->From);
        }
    }

    m_state.rowsBeforeDeletionRun = m_state.Messages->Count();
    m_state.Busy = true;
    m_state.ListLocked = true;
    m_state.StartTime = m_state.Now();
    m_state.TimeLeft->Reset();
    m_window.UpdateControls();
    m_window.TmrUpdate->start();
    (void)m_state.Messages->StartWorkers(TRunMode::rmDelete, 0, m_state.IdPOP3.get(), m_state.CurrentAccount, false);

    if (auto *viewer = qobject_cast<TFmMessageView *>(Sender))
        viewer->close();
}

void DeletionController::countDeletionRun()
{
    if (m_state.rowsBeforeDeletionRun < 0)
        return;
    m_state.sessionDeletions += std::max(0, m_state.rowsBeforeDeletionRun - m_state.Messages->Count());
    m_state.rowsBeforeDeletionRun = -1;
}

void DeletionController::reportSkippedDeletions()
{
    if (m_skippedDeletions.isEmpty())
        return;
    QStringList shown = m_skippedDeletions.mid(0, SkippedRowsShown);
    if (m_skippedDeletions.size() > SkippedRowsShown)
        shown << TextMoreSkippedRows.arg(m_skippedDeletions.size() - SkippedRowsShown);
    const QString text =
        TextDeletionsSkipped.arg(QString::number(m_skippedDeletions.size()), shown.join(QLatin1Char('\r')));
    m_skippedDeletions.clear();
    StandardMessageDialog(text, TMsgDlgType::mtWarning, mbOK);
}
