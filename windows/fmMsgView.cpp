/*
 * A modal preview window for one POP3 message, plus two helpers that prepare the lines of a "TOP n
 * 100" reply before they are shown. ShowPreview builds the dialog, moves the navigation, delete
 * and load-whole handlers into it, optionally ties Delete to an outside action, fills it with
 * DisplayMessage and runs it modally. DisplayMessage fills the link label, the status bar and the
 * raw view, then stores the plain-text header summary in m_decodedSummary and passes it on to
 * DisplayContent, which builds the decoded view with decodedText. A later DisplayContent call,
 * after a whole message was loaded, reuses that stored summary, so DisplayMessage must have run
 * first.
 */
#include "windows/fmMsgView.h"

#include "desktop/imagelist.h"
#include "desktop/linklabel.h"
#include "desktop/menuitem.h"
#include "desktop/positionsaver.h"
#include "desktop/resourcebitmaps.h"
#include "base/isolatedtext.h"
#include "base/texts.h"
#include "base/userregistry.h"
#include "mailcheck/pop3messagelist.h"
#include "mailcheck/progresstext.h"
#include "pop3/messageheader.h"

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

namespace {
const QString TextCaption = QStringLiteral("Preview Message");
const QString TextHeaderSummary = QStringLiteral(
    "<b>From:</b> %1<br><b>To:</b> %2     <b>Received:</b> %3<br><b>Cc:</b> %4<br><b>Subject:</b> %5");
const QByteArray EnvelopeToField = QByteArrayLiteral("envelope-to");
const QString TextEnvelopeToLine = QStringLiteral("<br><b>Envelope-to:</b> ");
const QString TextSize = QStringLiteral("Size: ");
const QString TextAttachmentIncluded = QStringLiteral(" (attachment included).");
const QString TextNoAttachment = QStringLiteral(" (no attachment).");
const QByteArray TextMessageTruncated = QByteArrayLiteral("<Message truncated>");
const QString PositionName = QStringLiteral("MessageWindow");
const QString AddressSeparator = QStringLiteral(", ");

// The decoded view: plain text only, every server text an isolated field as in the summary above it.
const QString SettingMessageView = QStringLiteral("MessageView");
const QString SettingDecoded = QStringLiteral("Decoded");
const QString SettingRaw = QStringLiteral("Raw");
const QString TextDecodedCaption = QStringLiteral("Decoded");
const QString TextDecodedHint = QStringLiteral("Show the message decoded, or as it came");
const QString TextLoadWholeCaption = QStringLiteral("Load whole message");
const QString TextDecodedSummary = QStringLiteral("From: %1\nTo: %2\nSubject: %3\nDate: %4\n");
const QString TextNoTextPart = QStringLiteral("[This message has no text part.]");
const QString TextNoTextPartFetched = QStringLiteral("[The fetched lines hold no text part.]");
const QString TextUnknownCharset = QStringLiteral(
    "[The text names the character set \"%1\", which is not known here; it is shown as UTF-8, or as "
    "Windows-1252 where it is not UTF-8.]");
const QString TextShortened = QStringLiteral("[The text is longer than %1 characters; the rest is not shown.]");
const QString TextAttachments = QStringLiteral("Attachments:");
const QString TextAttachmentLine = QStringLiteral("  %1 (%2, %3)");
const QString TextAttachmentNoName = QStringLiteral("(no name)");
const QString TextAttachmentCutSize = QStringLiteral("at least %1, cut by the fetched lines");
const QString TextPartsNotListed = QStringLiteral("  [%1 more parts are not listed.]");
const QString TextPreviewCut = QStringLiteral("Only the first %1 lines of this message were fetched.");
const QString TextWholeMessageCut = QStringLiteral(
    "The message is larger than the program reads; only its beginning is shown.");

// Builds the decoded view's text: the summary, a blank line, the text part or a placeholder, then
// optional notes and an attachment list. Each note is set off by a blank line.
QString decodedText(const QString &summary, const MessageContent &content)
{
    QString text = summary + QLatin1Char('\n');
    // With no text part, the placeholder depends on whether the fetch was cut: a preview of the
    // first 100 lines may simply not reach the text part yet.
    if (content.textKind == MessageContent::TextKind::None)
        text += (content.messageCut ? TextNoTextPartFetched : TextNoTextPart) + QLatin1Char('\n');
    else
        text += content.text;
    // Makes sure the body ends its last line, so the blank line before each note really separates
    // it.
    if (!text.endsWith(QLatin1Char('\n')))
        text += QLatin1Char('\n');
    if (!content.unknownCharset.isEmpty())
        text += QLatin1Char('\n') + TextUnknownCharset.arg(content.unknownCharset) + QLatin1Char('\n');
    if (content.textShortened)
        text += QLatin1Char('\n') + TextShortened.arg(QLocale().toString(MessageContent::MaxTextLength)) + QLatin1Char('\n');
    // The attachment section also appears when only partsNotListed is set, giving a heading
    // followed by just the "more parts" line.
    if (!content.attachments.isEmpty() || content.partsNotListed > 0) {
        text += QLatin1Char('\n') + TextAttachments;
        for (const MessageAttachment &attachment : content.attachments) {
            // An attachment without a file name shows "(no name)"; any other name is isolated like
            // an address, so direction controls in it stay inside the field.
            const QString name = attachment.fileName.isEmpty()
                                     ? TextAttachmentNoName
                                     : IsolatedText(attachment.fileName, FieldKind::Address);
            // An attachment cut off by the fetched lines shows its size as a lower bound, e.g. "at
            // least 4 KB, cut by the fetched lines".
            const QString size = attachment.cut ? TextAttachmentCutSize.arg(FormatByteSize(attachment.size))
                                                : FormatByteSize(attachment.size);
            text += QLatin1Char('\n') + TextAttachmentLine.arg(name, IsolatedText(attachment.contentType, FieldKind::Address), size);
        }
        if (content.partsNotListed > 0)
            text += QLatin1Char('\n') + TextPartsNotListed.arg(content.partsNotListed);
        text += QLatin1Char('\n');
    }
    return text;
}
} // namespace

// The first empty line ends the header, so the body count is size - headerEnd - 1. Example: 5
// header lines, the empty line at index 5 and 100 body lines give 106 - 5 - 1 = 100, which reaches
// PreviewBodyLines, so the body may go on. With 99 body lines the result is false unless replyCut.
// With no empty line at all, only replyCut decides.
bool PreviewMayBeCut(const QList<QByteArray> &lines, bool replyCut)
{
    const qsizetype headerEnd = lines.indexOf(QByteArray());
    return replyCut || (headerEnd >= 0 && lines.size() - headerEnd - 1 >= PreviewBodyLines);
}

void MarkPreviewTruncation(QList<QByteArray> &lines, bool replyCut)
{
    const qsizetype headerEnd = lines.indexOf(QByteArray());
    // No header end means the reply stopped inside the header. Only a client-side cut gets the
    // note here.
    if (headerEnd < 0) {
        if (replyCut)
            lines << QByteArray() << QByteArray() << TextMessageTruncated;
        return;
    }
    if (!PreviewMayBeCut(lines, replyCut))
        return;
    // Example for the cut: headerEnd 5 and 103 body lines give bodyCount 103, which is above 101,
    // so the list is resized to 5 + 1 + 100 lines and 3 are dropped. A body of exactly 101 lines
    // is left whole.
    const qsizetype bodyCount = lines.size() - headerEnd - 1;
    if (bodyCount > PreviewBodyLines + 1)
        lines.resize(headerEnd + 1 + PreviewBodyLines);
    lines << QByteArray() << TextMessageTruncated;
}

// ActionImages is created in the initializer because createActions already loads icons into it.
// Actions are made before the tool bar, BtnLoadWhole and the pop-up menu, all of which take
// actions.
TFmMessageView::TFmMessageView(QWidget *parent)
    : QDialog(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint
                          | Qt::WindowCloseButtonHint),
      ActionImages(new TImageList(QSize(16, 16)))
{
    setObjectName(QStringLiteral("FmMessageView"));
    setWindowTitle(TextCaption);
    resize(581, 407);

    createActions();
    createToolBar();

    PnTop = new QFrame;
    PnTop->setObjectName(QStringLiteral("PnTop"));
    PnTop->setFrameShape(QFrame::StyledPanel);
    PnTop->setMinimumHeight(40);
    auto *topLayout = new QVBoxLayout(PnTop);
    topLayout->setContentsMargins(2, 2, 2, 2);
    LinkLabel = new TLinkLabel(PnTop);
    LinkLabel->setObjectName(QStringLiteral("LinkLabel"));
    topLayout->addWidget(LinkLabel);
    topLayout->addStretch();

    MoMsg = new QPlainTextEdit;
    MoMsg->setObjectName(QStringLiteral("MoMsg"));
    MoMsg->setReadOnly(true);
    MoMsg->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    MoMsg->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QPalette memoPalette = MoMsg->palette();
    memoPalette.setColor(QPalette::Base, memoPalette.color(QPalette::Button));
    MoMsg->setPalette(memoPalette);

    PnDecoded = new QWidget;
    PnDecoded->setObjectName(QStringLiteral("PnDecoded"));
    auto *decodedLayout = new QVBoxLayout(PnDecoded);
    decodedLayout->setContentsMargins(0, 0, 0, 0);
    decodedLayout->setSpacing(0);
    PnCut = new QFrame;
    PnCut->setObjectName(QStringLiteral("PnCut"));
    PnCut->setFrameShape(QFrame::StyledPanel);
    auto *cutLayout = new QHBoxLayout(PnCut);
    cutLayout->setContentsMargins(4, 2, 4, 2);
    LblCut = new QLabel;
    LblCut->setObjectName(QStringLiteral("LblCut"));
    LblCut->setTextFormat(Qt::PlainText);
    LblCut->setWordWrap(true);
    BtnLoadWhole = new QToolButton;
    BtnLoadWhole->setObjectName(QStringLiteral("BtnLoadWhole"));
    // BtnLoadWhole shares ActLoadWhole, so its enabled state follows the action. DisplayContent
    // also toggles the button's visibility on its own.
    BtnLoadWhole->setDefaultAction(ActLoadWhole);
    BtnLoadWhole->setToolButtonStyle(Qt::ToolButtonTextOnly);
    cutLayout->addWidget(LblCut, 1);
    cutLayout->addWidget(BtnLoadWhole);
    PnCut->hide();
    MoDecoded = new QPlainTextEdit;
    MoDecoded->setObjectName(QStringLiteral("MoDecoded"));
    MoDecoded->setReadOnly(true);
    MoDecoded->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    MoDecoded->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    decodedLayout->addWidget(PnCut);
    decodedLayout->addWidget(MoDecoded, 1);

    ViewPages = new QStackedWidget;
    ViewPages->setObjectName(QStringLiteral("ViewPages"));
    ViewPages->addWidget(MoMsg);
    ViewPages->addWidget(PnDecoded);

    Splitter = new QSplitter(Qt::Vertical);
    Splitter->setObjectName(QStringLiteral("Splitter"));
    Splitter->setHandleWidth(4);
    Splitter->setChildrenCollapsible(false);
    Splitter->addWidget(PnTop);
    Splitter->addWidget(ViewPages);
    Splitter->setStretchFactor(0, 0);
    Splitter->setStretchFactor(1, 1);
    // These sizes split the 407-pixel initial height: 95 for the summary and the rest for the
    // views. Stretch factors 0 and 1 give any later growth to the views.
    Splitter->setSizes({95, 407 - 95});

    StatusBar = new QStatusBar;
    StatusBar->setObjectName(QStringLiteral("StatusBar"));
    StatusPanel = new QLabel(StatusBar);
    StatusPanel->setObjectName(QStringLiteral("StatusPanel"));
    StatusPanel->setTextFormat(Qt::PlainText);
    StatusBar->addWidget(StatusPanel, 1);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(ToolBar);
    layout->addWidget(Splitter, 1);
    layout->addWidget(StatusBar);

    createPopupMenu();
    // Every one of these widgets opens the same PopupMenu, placed at the click point mapped to
    // screen coordinates.
    for (QWidget *w : {static_cast<QWidget *>(ToolBar), static_cast<QWidget *>(PnTop),
                       static_cast<QWidget *>(LinkLabel), static_cast<QWidget *>(MoMsg),
                       static_cast<QWidget *>(PnCut), static_cast<QWidget *>(MoDecoded)}) {
        w->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(w, &QWidget::customContextMenuRequested, this,
                [this, w](const QPoint &pos) { PopupMenu->popup(w->mapToGlobal(pos)); });
    }
    // Esc is seen by the window before any of its controls; an open pop-up menu keeps its own Esc.
    installEventFilter(this);
    // Only widgets that already exist at this point get the filter; a child added later would not
    // have Esc closing the window through it.
    for (QWidget *child : findChildren<QWidget *>()) {
        if (!qobject_cast<QMenu *>(child))
            child->installEventFilter(this);
    }

    // A missing setting, or any stored value other than "Decoded", selects the raw view.
    // setChecked does not emit triggered, so showView is called directly and the setting is not
    // written back.
    const bool decoded = ReadUserSettingDef(QApplication::applicationName(), SettingMessageView, SettingRaw) == SettingDecoded;
    ActDecoded->setChecked(decoded);
    showView(decoded);
}

TFmMessageView::~TFmMessageView()
{
    // ActionImages is created with new in the constructor and has to be freed here.
    delete ActionImages;
}

void TFmMessageView::createActions()
{
    // Empty hint, shortcut or image arguments are skipped. Each action is added to the window so
    // its shortcut works while the window is active.
    auto make = [this](QAction *&action, const char *name, const QString &caption, const QString &hint,
                       const QKeySequence &shortcut, const QString &image) {
        action = new QAction(caption, this);
        action->setObjectName(QLatin1String(name));
        if (!hint.isEmpty())
            action->setToolTip(hint);
        if (!shortcut.isEmpty())
            action->setShortcut(shortcut);
        if (!image.isEmpty())
            action->setIcon(ActionImages->Icon(AddResourceBitmap(ActionImages, image)));
        addAction(action);
    };
    make(ActDelete, "ActDelete", QStringLiteral("Delete Mail"), QStringLiteral("Delete Mail"),
         QKeySequence(Qt::Key_Delete), QStringLiteral("resbmpstdDelete"));
    make(ActClose, "ActClose", QStringLiteral("Close"), {}, {}, {});
    make(ActPrev, "ActPrev", QStringLiteral("Previous Mail"), QStringLiteral("Previous Mail"),
         QKeySequence(Qt::Key_Backspace), QStringLiteral("ResbmpOtherUp"));
    make(ActNext, "ActNext", QStringLiteral("Next Mail"), QStringLiteral("Next Mail"), QKeySequence(Qt::Key_Space),
         QStringLiteral("ResbmpOtherDown"));
    connect(ActDelete, &QAction::triggered, this, &TFmMessageView::ActDeleteExecute);
    connect(ActClose, &QAction::triggered, this, &TFmMessageView::ActCloseExecute);
    connect(ActPrev, &QAction::triggered, this, &TFmMessageView::ActPrevExecute);
    make(ActDecoded, "ActDecoded", TextDecodedCaption, TextDecodedHint, QKeySequence(Qt::CTRL | Qt::Key_D), {});
    ActDecoded->setCheckable(true);
    make(ActLoadWhole, "ActLoadWhole", TextLoadWholeCaption, {}, QKeySequence(Qt::CTRL | Qt::Key_L), {});
    // Stays disabled until DisplayContent sees a cut message and a load handler is set.
    ActLoadWhole->setEnabled(false);
    connect(ActNext, &QAction::triggered, this, &TFmMessageView::ActNextExecute);
    connect(ActDecoded, &QAction::triggered, this, &TFmMessageView::ActDecodedExecute);
    connect(ActLoadWhole, &QAction::triggered, this, &TFmMessageView::ActLoadWholeExecute);
}

void TFmMessageView::createToolBar()
{
    ToolBar = new QToolBar;
    ToolBar->setObjectName(QStringLiteral("ToolBar"));
    ToolBar->setIconSize(ActionImages->ImageSize());
    ToolBar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    // BtnDecoded is built separately below because it shows its caption as text, so it gets a
    // fixed height rather than a fixed 25x25 size.
    auto button = [this](QToolButton *&b, const char *name, QAction *action) {
        b = new QToolButton(ToolBar);
        b->setObjectName(QLatin1String(name));
        b->setDefaultAction(action);
        b->setAutoRaise(true);
        b->setFixedSize(25, 25);
        ToolBar->addWidget(b);
    };
    button(BtnDelete, "BtnDelete", ActDelete);
    ToolBar->addSeparator()->setObjectName(QStringLiteral("ToolButton1"));
    button(BtnPrev, "BtnPrev", ActPrev);
    button(BtnNext, "BtnNext", ActNext);
    ToolBar->addSeparator()->setObjectName(QStringLiteral("ToolButton2"));
    BtnDecoded = new QToolButton(ToolBar);
    BtnDecoded->setObjectName(QStringLiteral("BtnDecoded"));
    BtnDecoded->setDefaultAction(ActDecoded);
    BtnDecoded->setAutoRaise(true);
    BtnDecoded->setToolButtonStyle(Qt::ToolButtonTextOnly);
    BtnDecoded->setFixedHeight(25);
    ToolBar->addWidget(BtnDecoded);
}

void TFmMessageView::createPopupMenu()
{
    PopupMenu = new QMenu(this);
    PopupMenu->setObjectName(QStringLiteral("PopupMenu"));
    AddActionMenuItem(PopupMenu, QStringLiteral("MitDelete"), ActDelete);
    PopupMenu->addSeparator()->setObjectName(QStringLiteral("N1"));
    AddActionMenuItem(PopupMenu, QStringLiteral("MitPrev"), ActPrev);
    AddActionMenuItem(PopupMenu, QStringLiteral("MitNext"), ActNext);
    PopupMenu->addSeparator()->setObjectName(QStringLiteral("N2"));
    AddActionMenuItem(PopupMenu, QStringLiteral("MitDecoded"), ActDecoded);
    AddActionMenuItem(PopupMenu, QStringLiteral("MitLoadWhole"), ActLoadWhole);
    PopupMenu->addSeparator()->setObjectName(QStringLiteral("N3"));
    AddActionMenuItem(PopupMenu, QStringLiteral("MitClose"), ActClose);
}

bool TFmMessageView::eventFilter(QObject *watched, QEvent *event)
{
    // Returning true consumes the key press, so an Esc handled here never reaches the focused
    // control.
    if (event->type() == QEvent::KeyPress && FormKeyDown(static_cast<QKeyEvent *>(event)))
        return true;
    return QDialog::eventFilter(watched, event);
}

bool TFmMessageView::FormKeyDown(QKeyEvent *event)
{
    // Esc with Shift, Ctrl or Alt held is passed on unchanged, e.g. Shift+Esc does not close the
    // window.
    if (event->key() != Qt::Key_Escape || (event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier)))
        return false;
    close();
    return true;
}

void TFmMessageView::ShowPreview(const MessageHeader &Message, qint64 Size, TMessageEvent OnDelete,
                                 TMessageEvent OnNext, TMessageEvent OnPrevious, bool HasPrevious, bool HasNext,
                                 const QAction *DeleteAvailable, const MessageContent &Content,
                                 TMessageEvent OnLoadWhole)
{
    // The unique_ptr frees the window once exec returns, after its position has been saved.
    auto viewer = std::make_unique<TFmMessageView>();
    RestoreFormPosition(viewer.get(), PositionName);
    // The handlers are moved in before followDeleteAction and DisplayMessage, because both enable
    // actions only when the matching handler is set.
    viewer->OnNextMessage = std::move(OnNext);
    viewer->OnPreviousMessage = std::move(OnPrevious);
    viewer->OnDeleteMessage = std::move(OnDelete);
    viewer->OnLoadWholeMessage = std::move(OnLoadWhole);
    if (DeleteAvailable)
        viewer->followDeleteAction(DeleteAvailable);
    viewer->DisplayMessage(Message, Size, HasPrevious, HasNext, Content);
    viewer->exec();
    SaveFormPosition(viewer.get(), PositionName);
}

void TFmMessageView::followDeleteAction(const QAction *action)
{
    // The enabled state is read again on every change signal of the outside action. Connecting
    // with this as context ends the connection when the window is destroyed.
    const auto follow = [this, action] {
        m_deleteAvailable = action->isEnabled();
        ActDelete->setEnabled(m_deleteAvailable && OnDeleteMessage != nullptr);
    };
    connect(action, &QAction::changed, this, follow);
    // The initial call copies the outside action's current state before any change arrives.
    follow();
}

void TFmMessageView::DisplayMessage(const MessageHeader &Message, qint64 Size, bool HasPrevious, bool HasNext,
                                    const MessageContent &Content)
{
    // Each server text is an isolated field: a direction control in it cannot reorder the others or
    // the field names.
    const auto address = [](const QString &text) { return EscapeLinkLabelText(IsolatedText(text, FieldKind::Address)); };
    // To and Cc may hold several addresses. Each is isolated and escaped on its own before they
    // are joined with ", ".
    QStringList to = Message.to();
    QStringList cc = Message.cc();
    for (QString &text : to)
        text = address(text);
    for (QString &text : cc)
        text = address(text);
    QString summary = TextHeaderSummary.arg(address(Message.from()), to.join(AddressSeparator),
                                            EscapeLinkLabelText(MessageDateText(Message.date())),
                                            cc.join(AddressSeparator), EscapeLinkLabelText(IsolatedText(Message.subject())));
    // The Envelope-to line is added only when that header exists and is not empty.
    if (const QString envelopeTo = Message.headerValue(EnvelopeToField); !envelopeTo.isEmpty())
        summary += TextEnvelopeToLine + address(envelopeTo);
    LinkLabel->setText(summary);

    // An attachment is reported when the content type contains AttachmentContentType, compared
    // case-sensitively.
    const bool attachment = Message.contentType().contains(TPOP3Message::AttachmentContentType, Qt::CaseSensitive);
    StatusPanel->setText(TextSize + MessageSizeText(Size) + (attachment ? TextAttachmentIncluded : TextNoAttachment));

    MoMsg->setPlainText(Message.bodyLines().join(QLatin1Char('\n')));

    // The decoded summary is plain text, so the fields are isolated but not escaped for the
    // label's markup, and it has no Cc line.
    QStringList plainTo = Message.to();
    for (QString &text : plainTo)
        text = IsolatedText(text, FieldKind::Address);
    m_decodedSummary = TextDecodedSummary.arg(IsolatedText(Message.from(), FieldKind::Address),
                                              plainTo.join(AddressSeparator), IsolatedText(Message.subject()),
                                              MessageDateText(Message.date()));
    // The first content always counts as coming from the fetched lines, so a cut message offers
    // Load Whole Message.
    DisplayContent(Content, false);

    // Each action needs both the outside condition and a handler. For example, HasNext with no
    // OnNextMessage leaves Next disabled.
    ActDelete->setEnabled(m_deleteAvailable && OnDeleteMessage != nullptr);
    ActPrev->setEnabled(HasPrevious && OnPreviousMessage != nullptr);
    ActNext->setEnabled(HasNext && OnNextMessage != nullptr);
}

// Depends on m_decodedSummary set by DisplayMessage. Example: a cut preview shows "Only the first
// 100 lines..." with the button. A whole message that is still cut shows the larger-than-read
// note, and the button is hidden.
void TFmMessageView::DisplayContent(const MessageContent &Content, bool WholeMessage)
{
    MoDecoded->setPlainText(decodedText(m_decodedSummary, Content));
    PnCut->setVisible(Content.messageCut);
    LblCut->setText(WholeMessage ? TextWholeMessageCut : TextPreviewCut.arg(PreviewBodyLines));
    m_mayLoadWhole = Content.messageCut && !WholeMessage;
    BtnLoadWhole->setVisible(m_mayLoadWhole);
    ActLoadWhole->setEnabled(m_mayLoadWhole && OnLoadWholeMessage != nullptr);
}

void TFmMessageView::showView(bool decoded)
{
    // Focus moves to the newly shown editor only when one of the editors had it, so focus on the
    // tool bar or label stays where it is.
    QPlainTextEdit *shown = decoded ? MoDecoded : MoMsg;
    const bool hadFocus = MoMsg->hasFocus() || MoDecoded->hasFocus();
    ViewPages->setCurrentWidget(decoded ? PnDecoded : static_cast<QWidget *>(MoMsg));
    if (hadFocus)
        shown->setFocus();
}

void TFmMessageView::ActDecodedExecute(bool checked)
{
    showView(checked);
    // The view has already switched when the write fails; the failure only brings up a warning.
    if (!WriteUserSetting(QApplication::applicationName(), SettingMessageView, checked ? SettingDecoded : SettingRaw))
        ShowRegistryAccessWarning();
}

void TFmMessageView::ActLoadWholeExecute()
{
    // m_mayLoadWhole is checked again here as well as through the action's enabled state, so
    // nothing is requested for a message that is not cut or was already loaded whole.
    if (OnLoadWholeMessage && m_mayLoadWhole)
        OnLoadWholeMessage(this);
}

void TFmMessageView::ActDeleteExecute()
{
    if (OnDeleteMessage)
        OnDeleteMessage(this);
}

void TFmMessageView::ActCloseExecute()
{
    // Rejecting ends the modal exec in ShowPreview, which then saves the position.
    reject();
}

void TFmMessageView::ActPrevExecute()
{
    if (OnPreviousMessage)
        OnPreviousMessage(this);
}

void TFmMessageView::ActNextExecute()
{
    if (OnNextMessage)
        OnNextMessage(this);
}
