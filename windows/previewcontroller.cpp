/*
 * Fetches messages over the main POP3 connection and shows them in a message viewer. The viewer's
 * delete, next, previous and load-whole callbacks come back here. Every fetch takes two steps.
 * numberToFetch looks up the message's session number and listed size, selects its row and may ask
 * the user to confirm. readMessageReply then sends the command under ConnectionLock while events
 * keep being handled. Positions are 1-based places in Messages; list rows pass through the
 * window's MessageIndexOfRow, so the quick filter is honoured.
 */
#include "windows/previewcontroller.h"

#include "desktop/fmwait.h"
#include "desktop/lvsort.h"
#include "base/texts.h"
#include "mailcheck/pop3messagelist.h"
#include "mime/messagecontent.h"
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
const QString TextConfirmWholeMessage = QStringLiteral("This message is %1 large. Load the whole message?");
const QString TextConfirmUnknownSize = QStringLiteral(
    "The server did not give the size of this message. Load the whole message?");
} // namespace

PreviewController::PreviewController(TMainFormPop3 &window, MailboxState &state) : m_window(window), m_state(state)
{
}

// Previous and next are offered by row: row > 0 and row + 1 below the view's item count. A fetch
// that fails without filling error, such as a refused confirmation, shows nothing.
void PreviewController::ActViewMsgExecute()
{
    const int row = m_window.ListView->CurrentRow();
    const int position = positionOfRow(row);
    MessageHeader message;
    MessageContent content;
    qint32 size = 0;
    QString error;
    if (FetchPreview(position, message, size, &error, &content)) {
        TFmMessageView::ShowPreview(
            message, size, [this](TFmMessageView *viewer) { m_window.ActDeleteExecute(viewer); },
            [this](TFmMessageView *viewer) { ShowNextMessage(viewer); },
            [this](TFmMessageView *viewer) { ShowPreviousMessage(viewer); }, row > 0,
            row + 1 < m_window.ListView->ItemCount(), m_window.ActDelete, content,
            [this](TFmMessageView *viewer) { LoadWholeMessage(viewer); });
    } else if (!error.isEmpty()) {
        MessageDialog(error, TMsgDlgType::mtError, mbOK);
    }
}

// Returns false with error empty when the position holds no message or the user declines. It
// returns false with TextPreviewGone when the main session has no number for the message. In both
// cases the row has already been selected.
bool PreviewController::numberToFetch(int Position, qint32 &number, qint32 &listedSize, QString *error)
{
    number = 0;
    listedSize = 0;
    {
        ReadLocker lock(m_state.Messages->ListLock);
        const TPOP3Message *message = m_state.Messages->Get(Position);
        if (!message)
            return false;
        number = m_state.Messages->mainSessionNumber(*message);
        listedSize = message->Size;
    }
    // Runs after the lock's scope has ended, so neither the selection change nor the dialog below
    // runs with ListLock held.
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
    return true;
}

bool PreviewController::readMessageReply(const QByteArray &command, Pop3MessageReply &reply, QString *error)
{
    // Starts as a NotConnected error, so a result the lambda never sets reads as that failure.
    Pop3Result<Pop3MessageReply> result = Pop3Error{Pop3ErrorCode::NotConnected, {}};
    // Waits for a worker that uses the main connection to finish its current message.
    if (!m_window.session().runWhileHandlingEvents([&] {
            WriteLocker lock(m_state.Messages->ConnectionLock);
            result = m_state.IdPOP3->sendCommandReadMessage(command);
        }))
        return false; // the window is closing
    // A negative server reply becomes a ServerError carrying the server's status text; a failed
    // exchange keeps its own error text.
    if (!result || !result->positive) {
        if (error)
            *error = result ? Pop3Error{Pop3ErrorCode::ServerError, result->statusText}.text() : result.error().text();
        return false;
    }
    reply = std::move(result).value();
    return true;
}

bool PreviewController::FetchPreview(int Position, MessageHeader &Message, qint32 &Size, QString *error,
                                     MessageContent *Content)
{
    Size = 0;
    qint32 number = 0;
    qint32 listedSize = 0;
    if (!numberToFetch(Position, number, listedSize, error))
        return false;
    // For example, message number 7 gives "TOP 7 " followed by PreviewBodyLines.
    const QByteArray command = "TOP " + QByteArray::number(number) + ' ' + QByteArray::number(PreviewBodyLines);
    Pop3MessageReply reply;
    if (!readMessageReply(command, reply, error))
        return false;
    if (Content) {
        // A server that sent more lines than were asked for shows as many as the raw view.
        QList<QByteArray> lines = reply.lines;
        // The first empty line ends the header. With it at index 10, only lines up to index 10 +
        // PreviewBodyLines are decoded.
        if (const qsizetype headerEnd = lines.indexOf(QByteArray());
            headerEnd >= 0 && lines.size() > headerEnd + 1 + PreviewBodyLines)
            lines.resize(headerEnd + 1 + PreviewBodyLines);
        *Content = MessageContent::decode(lines, PreviewMayBeCut(lines, reply.cut));
    }
    // Works on the untrimmed reply.lines. Size reports the listed size, not the bytes received.
    MarkPreviewTruncation(reply.lines, reply.cut);
    Message = MessageHeader::fromLines(reply.lines);
    Size = listedSize;
    return true;
}

void PreviewController::LoadWholeMessage(TFmMessageView *Viewer)
{
    const int position = positionOfRow(m_window.ListView->CurrentRow());
    qint32 number = 0;
    qint32 listedSize = 0;
    QString error;
    if (!numberToFetch(position, number, listedSize, &error)) {
        if (!error.isEmpty())
            MessageDialog(error, TMsgDlgType::mtError, mbOK);
        return;
    }
    // A negative listed size means the server gave none. Both that case and a size above
    // WholeMessageConfirmBytes ask before loading.
    if (listedSize < 0 || listedSize > WholeMessageConfirmBytes) {
        const QString question = listedSize < 0 ? TextConfirmUnknownSize
                                                : TextConfirmWholeMessage.arg(FormatByteSize(listedSize));
        if (StandardMessageDialog(question, TMsgDlgType::mtConfirmation, mbYes | mbNo) != mrYes)
            return;
    }
    // The message's own Number is taken before the wait; it identifies the message afterwards,
    // even if the list was sorted meanwhile.
    const qint32 shownNumber = numberAtIndex(position - 1);
    Viewer->ActLoadWhole->setEnabled(false);
    Pop3MessageReply reply;
    const bool read = readMessageReply("RETR " + QByteArray::number(number), reply, &error);
    // The viewer may have stepped to another message while the reply came.
    if (numberAtIndex(m_window.MessageIndexOfRow(m_window.ListView->CurrentRow())) != shownNumber)
        return;
    if (!read) {
        Viewer->ActLoadWhole->setEnabled(true);
        if (!error.isEmpty())
            MessageDialog(error, TMsgDlgType::mtError, mbOK);
        return;
    }
    Viewer->DisplayContent(MessageContent::decode(reply.lines, reply.cut), true);
}

// With no viewer, only the row for Position is selected.
void PreviewController::ShowMessageAt(TFmMessageView *Viewer, int Position)
{
    if (Viewer) {
        const qint32 shownNumber = numberAtIndex(m_window.MessageIndexOfRow(m_window.ListView->CurrentRow()));
        MessageHeader message;
        MessageContent content;
        qint32 size = 0;
        QString error;
        if (FetchPreview(Position, message, size, &error, &content)) {
            // FetchPreview selected the row; a sort while it waited moved the selection along.
            const int row = m_window.RowOfMessageIndex(Position - 1);
            Viewer->DisplayMessage(message, size, row > 0, row >= 0 && row + 1 < m_window.ListView->ItemCount(),
                                   content);
            m_window.repaint();
            return;
        }
        // Declining a confirmation leaves error empty and goes on to close the viewer; a real
        // failure keeps the viewer open.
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
    // Clamped to the last row. On the last of 5 rows, min(5, 4) gives row 4, so the same message
    // is fetched again.
    ShowMessageAt(Viewer, positionOfRow(std::min(m_window.ListView->CurrentRow() + 1, m_window.ListView->ItemCount() - 1)));
}

void PreviewController::ShowPreviousMessage(TFmMessageView *Viewer)
{
    // Clamped to row 0, so stepping back from the first row shows it again.
    ShowMessageAt(Viewer, positionOfRow(std::max(m_window.ListView->CurrentRow() - 1, 0)));
}

void PreviewController::selectRow(int row)
{
    TListViewSort *listView = m_window.ListView;
    QItemSelectionModel *selection = listView->selectionModel();
    // Covers -1 from RowOfMessageIndex for a message the filter hides.
    if (row < 0 || row >= listView->ItemCount()) {
        selection->clearSelection();
        return;
    }
    const QModelIndex index = listView->Items()->index(row, 0);
    // ClearAndSelect with Rows leaves this row as the only selected row and makes it current,
    // which the later CurrentRow reads rely on.
    selection->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    listView->scrollTo(index);
}

int PreviewController::positionOfRow(int row) const
{
    // A row past the filtered rows gives -1 + 1 = 0.
    return m_window.MessageIndexOfRow(row) + 1;
}

// Returns 0 when no message is at the index, which never equals the Number of a listed message
// read here.
qint32 PreviewController::numberAtIndex(int index)
{
    ReadLocker lock(m_state.Messages->ListLock);
    const TPOP3Message *message = m_state.Messages->Get(index + 1);
    return message ? message->Number : 0;
}

// Scans positions from 1 until Get finds none; returns -1 when no message has that Number.
int PreviewController::indexOfNumber(qint32 number)
{
    ReadLocker lock(m_state.Messages->ListLock);
    for (int position = 1; const TPOP3Message *message = m_state.Messages->Get(position); ++position) {
        if (message->Number == number)
            return position - 1;
    }
    return -1;
}
