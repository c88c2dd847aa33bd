#pragma once

#include "mime/messagecontent.h"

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
class QStackedWidget;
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

// Whether the lines of a "TOP n 100" reply (header, empty line, body) may end before the message
// does: a body of PreviewBodyLines or more lines may go on, and a reply the client cut at its bounds
// (replyCut) did.
bool PreviewMayBeCut(const QList<QByteArray> &lines, bool replyCut);

// The modal preview window: the header summary of one message in a link label, its size in the
// status bar, and below them one of two views, chosen with ActDecoded and remembered in the program's
// settings: the raw view (MoMsg) shows the first body lines as they came, the decoded view
// (MoDecoded) the header summary, the decoded text and the attachments as plain text (MessageContent).
// When the fetched lines may end before the message does, the decoded view says so and offers
// ActLoadWhole. Previous, Next, Delete and Load Whole Message are handed to the main window through
// the On... handlers, which get this window as their argument.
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

    // Creates the window without owner at its saved "MessageWindow" position, shows Message (and
    // Content in the decoded view) in it modally, then saves the position and frees it. When
    // DeleteAvailable is given, Delete can be used only while that action is enabled.
    static void ShowPreview(const MessageHeader &Message, qint64 Size, TMessageEvent OnDelete, TMessageEvent OnNext,
                            TMessageEvent OnPrevious, bool HasPrevious, bool HasNext,
                            const QAction *DeleteAvailable = nullptr, const MessageContent &Content = MessageContent(),
                            TMessageEvent OnLoadWhole = {});

    // Fills the window from a fetched message of Size octets; Content is what the decoded view shows
    // of it (nothing beyond the header summary when not given).
    void DisplayMessage(const MessageHeader &Message, qint64 Size, bool HasPrevious, bool HasNext,
                        const MessageContent &Content = MessageContent());
    // Shows Content in the decoded view, the raw view staying as it is. WholeMessage: Content was
    // read from the whole message, so Load Whole Message is not offered again.
    void DisplayContent(const MessageContent &Content, bool WholeMessage);

    // Components, named as in the window's design.
    QToolBar *ToolBar;
    QToolButton *BtnDelete;
    QToolButton *BtnPrev;
    QToolButton *BtnNext;
    QFrame *PnTop;
    TLinkLabel *LinkLabel;
    QSplitter *Splitter;
    QStackedWidget *ViewPages; // MoMsg, or PnDecoded with PnCut above MoDecoded
    QPlainTextEdit *MoMsg;
    QWidget *PnDecoded;
    QFrame *PnCut;
    QLabel *LblCut;
    QToolButton *BtnLoadWhole;
    QPlainTextEdit *MoDecoded;
    QToolButton *BtnDecoded;
    QStatusBar *StatusBar;
    QLabel *StatusPanel; // the status bar's single panel
    QMenu *PopupMenu;
    TImageList *ActionImages;

    QAction *ActDelete;
    QAction *ActClose;
    QAction *ActPrev;
    QAction *ActNext;
    QAction *ActDecoded;   // checked: the decoded view
    QAction *ActLoadWhole; // enabled while the decoded view's message may be cut and a handler is set

    TMessageEvent OnNextMessage;
    TMessageEvent OnPreviousMessage;
    TMessageEvent OnDeleteMessage;
    TMessageEvent OnLoadWholeMessage;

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
    void ActDecodedExecute(bool checked);
    void ActLoadWholeExecute();
    bool FormKeyDown(QKeyEvent *event);
    void showView(bool decoded);

    bool m_deleteAvailable = true;
    bool m_mayLoadWhole = false;
    QString m_decodedSummary; // the header summary at the top of the decoded view
};
