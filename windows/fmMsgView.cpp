#include "windows/fmMsgView.h"

#include "desktop/imagelist.h"
#include "desktop/linklabel.h"
#include "desktop/menuitem.h"
#include "desktop/positionsaver.h"
#include "desktop/resourcebitmaps.h"
#include "base/isolatedtext.h"
#include "base/texts.h"
#include "mailcheck/pop3messagelist.h"
#include "mailcheck/progresstext.h"
#include "pop3/messageheader.h"

#include <QAction>
#include <QDateTime>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSplitter>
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

} // namespace

void MarkPreviewTruncation(QList<QByteArray> &lines, bool replyCut)
{
    const qsizetype headerEnd = lines.indexOf(QByteArray());
    if (headerEnd < 0) {
        if (replyCut)
            lines << QByteArray() << QByteArray() << TextMessageTruncated;
        return;
    }
    const qsizetype bodyCount = lines.size() - headerEnd - 1;
    if (bodyCount < PreviewBodyLines && !replyCut)
        return;
    if (bodyCount > PreviewBodyLines + 1)
        lines.resize(headerEnd + 1 + PreviewBodyLines);
    lines << QByteArray() << TextMessageTruncated;
}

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

    Splitter = new QSplitter(Qt::Vertical);
    Splitter->setObjectName(QStringLiteral("Splitter"));
    Splitter->setHandleWidth(4);
    Splitter->setChildrenCollapsible(false);
    Splitter->addWidget(PnTop);
    Splitter->addWidget(MoMsg);
    Splitter->setStretchFactor(0, 0);
    Splitter->setStretchFactor(1, 1);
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
    for (QWidget *w : {static_cast<QWidget *>(ToolBar), static_cast<QWidget *>(PnTop),
                       static_cast<QWidget *>(LinkLabel), static_cast<QWidget *>(MoMsg)}) {
        w->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(w, &QWidget::customContextMenuRequested, this,
                [this, w](const QPoint &pos) { PopupMenu->popup(w->mapToGlobal(pos)); });
    }
    // Esc is seen by the window before any of its controls; an open pop-up menu keeps its own Esc.
    installEventFilter(this);
    for (QWidget *child : findChildren<QWidget *>()) {
        if (!qobject_cast<QMenu *>(child))
            child->installEventFilter(this);
    }
}

TFmMessageView::~TFmMessageView()
{
    delete ActionImages;
}

void TFmMessageView::createActions()
{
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
    connect(ActNext, &QAction::triggered, this, &TFmMessageView::ActNextExecute);
}

void TFmMessageView::createToolBar()
{
    ToolBar = new QToolBar;
    ToolBar->setObjectName(QStringLiteral("ToolBar"));
    ToolBar->setIconSize(ActionImages->ImageSize());
    ToolBar->setToolButtonStyle(Qt::ToolButtonIconOnly);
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
    AddActionMenuItem(PopupMenu, QStringLiteral("MitClose"), ActClose);
}

bool TFmMessageView::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress && FormKeyDown(static_cast<QKeyEvent *>(event)))
        return true;
    return QDialog::eventFilter(watched, event);
}

bool TFmMessageView::FormKeyDown(QKeyEvent *event)
{
    if (event->key() != Qt::Key_Escape || (event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier)))
        return false;
    close();
    return true;
}

void TFmMessageView::ShowPreview(const MessageHeader &Message, qint64 Size, TMessageEvent OnDelete,
                                 TMessageEvent OnNext, TMessageEvent OnPrevious, bool HasPrevious, bool HasNext,
                                 const QAction *DeleteAvailable)
{
    auto viewer = std::make_unique<TFmMessageView>();
    RestoreFormPosition(viewer.get(), PositionName);
    viewer->OnNextMessage = std::move(OnNext);
    viewer->OnPreviousMessage = std::move(OnPrevious);
    viewer->OnDeleteMessage = std::move(OnDelete);
    if (DeleteAvailable)
        viewer->followDeleteAction(DeleteAvailable);
    viewer->DisplayMessage(Message, Size, HasPrevious, HasNext);
    viewer->exec();
    SaveFormPosition(viewer.get(), PositionName);
}

void TFmMessageView::followDeleteAction(const QAction *action)
{
    const auto follow = [this, action] {
        m_deleteAvailable = action->isEnabled();
        ActDelete->setEnabled(m_deleteAvailable && OnDeleteMessage != nullptr);
    };
    connect(action, &QAction::changed, this, follow);
    follow();
}

void TFmMessageView::DisplayMessage(const MessageHeader &Message, qint64 Size, bool HasPrevious, bool HasNext)
{
    // Each server text is an isolated field: a direction control in it cannot reorder the others or
    // the field names.
    const auto address = [](const QString &text) { return EscapeLinkLabelText(IsolatedText(text, FieldKind::Address)); };
    QStringList to = Message.to();
    QStringList cc = Message.cc();
    for (QString &text : to)
        text = address(text);
    for (QString &text : cc)
        text = address(text);
    QString summary = TextHeaderSummary.arg(address(Message.from()), to.join(AddressSeparator),
                                            EscapeLinkLabelText(MessageDateText(Message.date())),
                                            cc.join(AddressSeparator), EscapeLinkLabelText(IsolatedText(Message.subject())));
    if (const QString envelopeTo = Message.headerValue(EnvelopeToField); !envelopeTo.isEmpty())
        summary += TextEnvelopeToLine + address(envelopeTo);
    LinkLabel->setText(summary);

    const bool attachment = Message.contentType().contains(TPOP3Message::AttachmentContentType, Qt::CaseSensitive);
    StatusPanel->setText(TextSize + MessageSizeText(Size) + (attachment ? TextAttachmentIncluded : TextNoAttachment));

    MoMsg->setPlainText(Message.bodyLines().join(QLatin1Char('\n')));

    ActDelete->setEnabled(m_deleteAvailable && OnDeleteMessage != nullptr);
    ActPrev->setEnabled(HasPrevious && OnPreviousMessage != nullptr);
    ActNext->setEnabled(HasNext && OnNextMessage != nullptr);
}

void TFmMessageView::ActDeleteExecute()
{
    if (OnDeleteMessage)
        OnDeleteMessage(this);
}

void TFmMessageView::ActCloseExecute()
{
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
