#include "windows/previewcontroller.h"

#include "desktop/fmwait.h"
#include "desktop/lvsort.h"
#include "mailcheck/pop3messagelist.h"
#include "pop3/messageheader.h"
#include "pop3/pop3client.h"
#include "windows/fmMsgView.h"
#include "windows/main.h"

#include <algorithm>

namespace {
const QString TextUnverifiedPreview = QStringLiteral(
    "This message was listed in another session, and the server gives it no unique id. If another mail client "
    "removed messages meanwhile, its number may now name another message, and that message would be shown "
    "instead.\r\rShow the message anyway?");
const QString TextPreviewGone = QStringLiteral(
    "The server no longer holds this message in this session; another mail client may have deleted it.");
} // namespace

PreviewController::PreviewController(TMainFormPop3 &window, MailboxState &state) : m_window(window), m_state(state)
{
}

void PreviewController::ActViewMsgExecute()
{
    const int row = m_window.ListView->CurrentRow();
    const int position = positionOfRow(row);
    MessageHeader message;
    qint32 size = 0;
    QString error;
    if (FetchPreview(position, message, size, &error)) {
        TFmMessageView::ShowPreview(
            message, size, [this](TFmMessageView *viewer) { m_window.ActDeleteExecute(viewer); },
            [this](TFmMessageView *viewer) { ShowNextMessage(viewer); },
            [this](TFmMessageView *viewer) { ShowPreviousMessage(viewer); }, row > 0,
            row + 1 < m_window.ListView->ItemCount(), m_window.ActDelete);
    } else if (!error.isEmpty()) {
        MessageDialog(error, TMsgDlgType::mtError, mbOK);
    }
}

bool PreviewController::FetchPreview(int Position, MessageHeader &Message, qint32 &Size, QString *error)
{
    Size = 0;
    qint32 number = 0;
    qint32 listedSize = 0;
    {
        ReadLocker lock(m_state.Messages->ListLock);
        const TPOP3Message *message = m_state.Messages->Get(Position);
        if (!message)
            return false;
        number = m_state.Messages->mainSessionNumber(*message);
        listedSize = message->Size;
    }
    selectRow(m_window.RowOfMessageIndex(Position - 1));
    if (number == 0) {
        if (error)
            *error = TextPreviewGone;
        return false;
    }
    // Rows of a lost session only: a worker's row is fetched by number anyway as the list is read.
    if (m_state.numbersFromLostSession && m_state.numbersNeedConfirmation({Position})) {
        if (StandardMessageDialog(TextUnverifiedPreview, TMsgDlgType::mtWarning, mbYes | mbNo) != mrYes)
            return false;
        m_state.unverifiedNumbersAccepted = true;
    }

    const QByteArray command = "TOP " + QByteArray::number(number) + ' ' + QByteArray::number(PreviewBodyLines);
    Pop3Result<Pop3MessageReply> reply = Pop3Error{Pop3ErrorCode::NotConnected, {}};
    // Waits for a worker that uses the main connection to finish its current message.
    if (!m_window.session().runWhileHandlingEvents([&] {
            WriteLocker lock(m_state.Messages->ConnectionLock);
            reply = m_state.IdPOP3->sendCommandReadMessage(command);
        }))
        return false; // the window is closing
    if (!reply || !reply->positive) {
        if (error)
            *error = reply ? Pop3Error{Pop3ErrorCode::ServerError, reply->statusText}.text() : reply.error().text();
        return false;
    }
    const bool replyCut = reply->cut;
    QList<QByteArray> lines = std::move(reply).value().lines;
    MarkPreviewTruncation(lines, replyCut);
    Message = MessageHeader::fromLines(lines);
    Size = listedSize;
    return true;
}

void PreviewController::ShowMessageAt(TFmMessageView *Viewer, int Position)
{
    if (Viewer) {
        const qint32 shownNumber = numberAtIndex(m_window.MessageIndexOfRow(m_window.ListView->CurrentRow()));
        MessageHeader message;
        qint32 size = 0;
        QString error;
        if (FetchPreview(Position, message, size, &error)) {
            // FetchPreview selected the row; a sort while it waited moved the selection along.
            const int row = m_window.RowOfMessageIndex(Position - 1);
            Viewer->DisplayMessage(message, size, row > 0, row >= 0 && row + 1 < m_window.ListView->ItemCount());
            m_window.repaint();
            return;
        }
        if (!error.isEmpty()) {
            // The viewer keeps its message, and the list's selection stays with it.
            selectRow(m_window.RowOfMessageIndex(indexOfNumber(shownNumber)));
            MessageDialog(error, TMsgDlgType::mtError, mbOK);
            return;
        }
        Viewer->close();
    }
    selectRow(m_window.RowOfMessageIndex(Position - 1));
    m_window.repaint();
}

void PreviewController::ShowNextMessage(TFmMessageView *Viewer)
{
    ShowMessageAt(Viewer, positionOfRow(std::min(m_window.ListView->CurrentRow() + 1, m_window.ListView->ItemCount() - 1)));
}

void PreviewController::ShowPreviousMessage(TFmMessageView *Viewer)
{
    ShowMessageAt(Viewer, positionOfRow(std::max(m_window.ListView->CurrentRow() - 1, 0)));
}

void PreviewController::selectRow(int row)
{
    TListViewSort *listView = m_window.ListView;
    QItemSelectionModel *selection = listView->selectionModel();
    if (row < 0 || row >= listView->ItemCount()) {
        selection->clearSelection();
        return;
    }
    const QModelIndex index = listView->Items()->index(row, 0);
    selection->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    listView->scrollTo(index);
}

int PreviewController::positionOfRow(int row) const
{
    return m_window.MessageIndexOfRow(row) + 1;
}

qint32 PreviewController::numberAtIndex(int index)
{
    ReadLocker lock(m_state.Messages->ListLock);
    const TPOP3Message *message = m_state.Messages->Get(index + 1);
    return message ? message->Number : 0;
}

int PreviewController::indexOfNumber(qint32 number)
{
    ReadLocker lock(m_state.Messages->ListLock);
    for (int position = 1; const TPOP3Message *message = m_state.Messages->Get(position); ++position) {
        if (message->Number == number)
            return position - 1;
    }
    return -1;
}
