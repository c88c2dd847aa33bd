#pragma once

#include <QString>

class MessageHeader;
struct MessageContent;
class TFmMessageView;
class TMainFormPop3;
struct MailboxState;
struct Pop3MessageReply;

// Previewing messages from the main window: fetches a row's header and first body lines over the
// main connection and shows them in the modal viewer, which steps to the next or previous row. GUI
// thread only; the fetch runs on a helper thread under the connection lock while the window keeps
// handling events. Owns nothing: ShowPreview makes and frees the viewer.
class PreviewController
{
public:
    PreviewController(TMainFormPop3 &window, MailboxState &state);

    // Preview of the current row's message in the modal viewer.
    void ActViewMsgExecute();
    // Selects the row at Position (from 1) and fetches that message's header and first body lines
    // ("TOP n 100") over the main connection under the connection lock, without freezing the window.
    // False with an empty *error when the position holds no message; false with the text to show
    // when the command failed or the server answered it negatively.
    // Content (optional) receives what the decoded view shows of it.
    bool FetchPreview(int Position, MessageHeader &Message, qint32 &Size, QString *error = nullptr,
                      MessageContent *Content = nullptr);
    // Shows the message at Position in the open viewer, or closes it when there is none. On a failure
    // the error is shown and the viewer stays as it was.
    void ShowMessageAt(TFmMessageView *Viewer, int Position);
    void ShowNextMessage(TFmMessageView *Viewer);
    void ShowPreviousMessage(TFmMessageView *Viewer);
    // Reads the whole message the viewer shows ("RETR n") over the main connection as FetchPreview
    // reads its lines, within the same bounds and in memory only, and shows it in the viewer's
    // decoded view. A message listed above WholeMessageConfirmBytes, or of a size the server did not
    // give, is read only once the user confirms it with its size. Failures are shown as FetchPreview's
    // are; a viewer that moved to another message meanwhile keeps what it shows.
    void LoadWholeMessage(TFmMessageView *Viewer);

    static constexpr qint64 WholeMessageConfirmBytes = 1024 * 1024;

private:
    // Makes the list view's row the current, only selected one and scrolls to it; no row clears the
    // selection.
    void selectRow(int row);
    // The position of the message a list view row shows, 0 for none.
    int positionOfRow(int row) const;
    // The number of the message at an index of the list (position - 1), 0 for none; the index of a
    // number, -1 for none.
    qint32 numberAtIndex(int index);
    int indexOfNumber(qint32 number);
    // The main session's number and the listed size of the message at Position, after the user
    // confirmed a number from a lost session; false as FetchPreview says.
    bool numberToFetch(int Position, qint32 &number, qint32 &listedSize, QString *error);
    // Sends command and reads its multi-line reply over the main connection under the connection
    // lock, the window handling events meanwhile; false with the text to show (or none when the
    // window is closing).
    bool readMessageReply(const QByteArray &command, Pop3MessageReply &reply, QString *error);

    TMainFormPop3 &m_window;
    MailboxState &m_state;
};
