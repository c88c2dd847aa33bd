#pragma once

#include <QString>

class MessageHeader;
class TFmMessageView;
class TMainFormPop3;
struct MailboxState;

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
    bool FetchPreview(int Position, MessageHeader &Message, qint32 &Size, QString *error = nullptr);
    // Shows the message at Position in the open viewer, or closes it when there is none. On a failure
    // the error is shown and the viewer stays as it was.
    void ShowMessageAt(TFmMessageView *Viewer, int Position);
    void ShowNextMessage(TFmMessageView *Viewer);
    void ShowPreviousMessage(TFmMessageView *Viewer);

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

    TMainFormPop3 &m_window;
    MailboxState &m_state;
};
