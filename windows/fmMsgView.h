#pragma once

#include <QByteArray>
#include <QDialog>
#include <QList>

#include <functional>

class MessageHeader;
class QAction;
class QFrame;
class QKeyEvent;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QSplitter;
class QStatusBar;
class QToolBar;
class QToolButton;
class TImageList;
class TLinkLabel;

// Number of body lines a preview asks for ("TOP n 100").
constexpr int PreviewBodyLines = 100;

// Makes the lines of a "TOP n 100" reply (header, empty line, body) ready to show: a body of
// PreviewBodyLines or one more lines may go on, so it is followed by an empty line and
// "<Message truncated>". A server that sent more lines than were asked for has its body cut to
// PreviewBodyLines first. A reply the client cut at its bounds (replyCut: a huge line or header) gets
// the note as well, also when the cut left no body at all.
void MarkPreviewTruncation(QList<QByteArray> &lines, bool replyCut = false);

// The modal preview window: the header summary of one message in a link label, its first body lines
// in a read-only memo and its size in the status bar. Previous, Next and Delete are handed to the
// main window through the On... handlers, which get this window as their argument.
//
// Every header text comes from the server and is shown literally: it is escaped before it goes
// into the label's markup, and each field is an isolate (IsolatedText), so that a direction control
// in one cannot reorder another or the field names. GUI thread only.
class TFmMessageView : public QDialog
{
    Q_OBJECT

public:
    using TMessageEvent = std::function<void(TFmMessageView *Viewer)>;

    explicit TFmMessageView(QWidget *parent = nullptr);
    ~TFmMessageView() override;

    // Creates the window without owner at its saved "MessageWindow" position, shows Message in it
    // modally, then saves the position and frees it. When DeleteAvailable is given, Delete can be
    // used only while that action is enabled.
    static void ShowPreview(const MessageHeader &Message, qint64 Size, TMessageEvent OnDelete, TMessageEvent OnNext,
                            TMessageEvent OnPrevious, bool HasPrevious, bool HasNext,
                            const QAction *DeleteAvailable = nullptr);

    // Fills the window from a fetched message of Size octets.
    void DisplayMessage(const MessageHeader &Message, qint64 Size, bool HasPrevious, bool HasNext);

    // Components, named as in the window's design.
    QToolBar *ToolBar;
    QToolButton *BtnDelete;
    QToolButton *BtnPrev;
    QToolButton *BtnNext;
    QFrame *PnTop;
    TLinkLabel *LinkLabel;
    QSplitter *Splitter;
    QPlainTextEdit *MoMsg;
    QStatusBar *StatusBar;
    QLabel *StatusPanel; // the status bar's single panel
    QMenu *PopupMenu;
    TImageList *ActionImages;

    QAction *ActDelete;
    QAction *ActClose;
    QAction *ActPrev;
    QAction *ActNext;

    TMessageEvent OnNextMessage;
    TMessageEvent OnPreviousMessage;
    TMessageEvent OnDeleteMessage;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void createActions();
    void createToolBar();
    void createPopupMenu();
    void followDeleteAction(const QAction *action);

    void ActDeleteExecute();
    void ActCloseExecute();
    void ActPrevExecute();
    void ActNextExecute();
    bool FormKeyDown(QKeyEvent *event);

    bool m_deleteAvailable = true;
};
