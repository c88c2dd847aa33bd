/*
 * Builds message boxes and a one-line input dialog in code, each returning its modal result from
 * exec. TMessageForm adds one button for each bit set in the button mask, in the order of
 * buttonKinds, and tags each button with its modal result in a dynamic property.
 * AdjustDialogButtons later reads that property to caption the buttons and choose the default, so
 * every message function calls it between building the form and running exec. Clicking a button
 * ends the dialog with done() and that button's result. TGenericInputForm places its widgets by
 * pixel coordinates and refixes its own size whenever the edit's width changes.
 */
#include "desktop/fmwait.h"

#include <QApplication>
#include <QCheckBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

namespace {
// The link between TMessageForm's buttons and AdjustDialogButtons: only buttons carrying this
// property are captioned or made default.
const char *const modalResultProperty = "tmodalresult";

const QString CaptionWarning = QStringLiteral("Warning");
const QString CaptionError = QStringLiteral("Error");
const QString CaptionInformation = QStringLiteral("Information");
const QString CaptionConfirm = QStringLiteral("Confirm");
const QString CaptionHelp = QStringLiteral("&Help");

struct ButtonKind
{
    // A bit from TMsgDlgBtn; modalResult is what exec returns when that button is clicked.
    int bit;
    int modalResult;
};

// The order in which a message box shows its buttons.
constexpr ButtonKind buttonKinds[] = {
    {mbYes, mrYes},     {mbNo, mrNo},       {mbOK, mrOk},           {mbCancel, mrCancel},
    {mbAbort, mrAbort}, {mbRetry, mrRetry}, {mbIgnore, mrIgnore},   {mbAll, mrAll},
    {mbNoToAll, mrNoToAll}, {mbYesToAll, mrYesToAll}, {mbHelp, mrNone},
};

QString kindCaption(TMsgDlgType kind)
{
    switch (kind) {
    case TMsgDlgType::mtWarning: return CaptionWarning;
    case TMsgDlgType::mtError: return CaptionError;
    case TMsgDlgType::mtInformation: return CaptionInformation;
    case TMsgDlgType::mtConfirmation: return CaptionConfirm;
    case TMsgDlgType::mtCustom: break;
    }
    // mtCustom has no caption of its own and falls back to the application name.
    return QApplication::applicationName();
}

QStyle::StandardPixmap kindIcon(TMsgDlgType kind)
{
    switch (kind) {
    case TMsgDlgType::mtWarning: return QStyle::SP_MessageBoxWarning;
    case TMsgDlgType::mtError: return QStyle::SP_MessageBoxCritical;
    case TMsgDlgType::mtInformation: return QStyle::SP_MessageBoxInformation;
    case TMsgDlgType::mtConfirmation: return QStyle::SP_MessageBoxQuestion;
    case TMsgDlgType::mtCustom: break;
    }
    // SP_CustomBase marks "no icon"; the constructor checks for it and leaves the icon out.
    return QStyle::SP_CustomBase;
}

// A message box built in code: icon and text, an optional check box, then one button per requested kind.
// Messages use "\r" for a line break; texts are shown literally, never as markup.
class TMessageForm : public QDialog
{
public:
    TMessageForm(const QString &message, TMsgDlgType kind, TMsgDlgButtons buttons)
        : QDialog(QApplication::activeWindow())
    {
        setObjectName(QStringLiteral("MessageDialog"));
        setWindowTitle(kindCaption(kind));
        setModal(true);
        auto *outer = new QVBoxLayout(this);
        auto *top = new QHBoxLayout;
        if (const auto pixmap = kindIcon(kind); pixmap != QStyle::SP_CustomBase) {
            auto *icon = new QLabel(this);
            icon->setObjectName(QStringLiteral("Image"));
            icon->setPixmap(style()->standardIcon(pixmap).pixmap(32, 32));
            icon->setAlignment(Qt::AlignTop);
            top->addWidget(icon);
        }
        Message = new QLabel(this);
        Message->setObjectName(QStringLiteral("Message"));
        Message->setTextFormat(Qt::PlainText);
        Message->setTextInteractionFlags(Qt::TextSelectableByMouse);
        QString text = message;
        // "\r\n" is replaced before lone "\r", so a CRLF pair becomes one break rather than two:
        // "a\r\nb\rc" becomes "a\nb\nc".
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
        Message->setText(text);
        top->addWidget(Message, 1);
        outer->addLayout(top);
        // Added empty, so a check box added later lands between the message and the buttons.
        m_checkRow = new QHBoxLayout;
        outer->addLayout(m_checkRow);
        auto *row = new QHBoxLayout;
        row->addStretch();
        for (const ButtonKind &k : buttonKinds) {
            if (!(buttons & k.bit))
                continue;
            auto *button = new QPushButton(this);
            button->setProperty(modalResultProperty, k.modalResult);
            // Without auto-default, a button does not become the default just by taking focus;
            // only AdjustDialogButtons chooses the default.
            button->setAutoDefault(false);
            if (k.modalResult == mrNone)
                button->setText(CaptionHelp);
            connect(button, &QPushButton::clicked, this, [this, k] { done(k.modalResult); });
            row->addWidget(button);
            // Records which results the box offers, so reject can pick one of them.
            m_results.append(k.modalResult);
        }
        row->addStretch();
        outer->addLayout(row);
        // The dialog keeps its layout's size and cannot be resized, and it grows by itself when a
        // check box row is filled.
        outer->setSizeConstraint(QLayout::SetFixedSize);
    }

    // A check box centred above the buttons; the dialog grows by the box's row.
    QCheckBox *addCheckBox(const QString &caption)
    {
        auto *box = new QCheckBox(caption, this);
        box->setObjectName(QStringLiteral("CheckBox"));
        // The 30 extra pixels leave room for the box's indicator beside the text, so the caption
        // is not cut short.
        box->setMinimumWidth(QFontMetrics(font()).horizontalAdvance(caption) + 30);
        m_checkRow->addStretch();
        m_checkRow->addWidget(box);
        m_checkRow->addStretch();
        return box;
    }

    // Escape answers like the cancelling button: Cancel, else No, else OK.
    void reject() override
    {
        // With Yes and No, Escape answers mrNo; with Yes alone, it answers mrCancel even though no
        // such button exists.
        for (int result : {int(mrCancel), int(mrNo), int(mrOk)}) {
            if (m_results.contains(result)) {
                done(result);
                return;
            }
        }
        done(mrCancel);
    }

    QLabel *Message;

private:
    QHBoxLayout *m_checkRow;
    QList<int> m_results;
};
} // namespace

QString ModalResultCaption(int modalResult)
{
    switch (modalResult) {
    case mrOk: return QStringLiteral("&OK");
    case mrCancel: return QStringLiteral("&Cancel");
    case mrAbort: return QStringLiteral("Abort");
    case mrRetry: return QStringLiteral("Retry");
    case mrIgnore: return QStringLiteral("Ignore");
    case mrYes: return QStringLiteral("Yes");
    case mrNo: return QStringLiteral("No");
    case mrAll: return QStringLiteral("All");
    case mrNoToAll: return QStringLiteral("No to All");
    case mrYesToAll: return QStringLiteral("Yes to All");
    // mrNone and any unknown result give an empty caption, and AdjustDialogButtons then leaves the
    // button's text unchanged.
    default: return {};
    }
}

void AdjustDialogButtons(QDialog *dialog, int defaultResult)
{
    // findChildren searches recursively, so buttons inside nested layouts are found too.
    for (QPushButton *button : dialog->findChildren<QPushButton *>()) {
        const QVariant result = button->property(modalResultProperty);
        if (!result.isValid())
            continue;
        // A defaultResult of -1 matches no button's result, so no button becomes the default.
        const bool isDefault = result.toInt() == defaultResult;
        button->setDefault(isDefault);
        if (isDefault)
            button->setFocus();
        if (const QString caption = ModalResultCaption(result.toInt()); !caption.isEmpty())
            button->setText(caption);
    }
}

int MessageDialog(const QString &message, TMsgDlgType kind, TMsgDlgButtons buttons, int helpContext)
{
    TMessageForm dialog(message, kind, buttons);
    // Stored on the dialog as the "helpContext" property.
    dialog.setProperty("helpContext", helpContext);
    AdjustDialogButtons(&dialog, -1);
    return dialog.exec();
}

int StandardMessageDialog(const QString &message, TMsgDlgType kind, TMsgDlgButtons buttons)
{
    TMessageForm dialog(message, kind, buttons);
    // With mbYes|mbNo the default is mrYes; with mbOK|mbCancel it is mrOk; with neither Yes nor OK
    // there is none.
    AdjustDialogButtons(&dialog, (buttons & mbYes) ? mrYes : ((buttons & mbOK) ? mrOk : -1));
    return dialog.exec();
}

int MessageDialogWithCheck(const QString &caption, const QString &message, const QString &checkCaption,
                           bool &checked, TMsgDlgType kind, TMsgDlgButtons buttons, int defaultResult,
                           int helpContext)
{
    TMessageForm dialog(message, kind, buttons);
    // Replaces the caption taken from the message kind.
    dialog.setWindowTitle(caption);
    dialog.setProperty("helpContext", helpContext);
    QCheckBox *box = dialog.addCheckBox(checkCaption);
    AdjustDialogButtons(&dialog, defaultResult);
    const int result = dialog.exec();
    // Read after exec returns, whichever button or key closed the dialog.
    checked = box->isChecked();
    return result;
}

TGenericInputForm::TGenericInputForm(QWidget *owner, const QString &caption, const QString &prompt,
                                     const QString &value)
    : QDialog(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName(QStringLiteral("GenericInputForm"));
    setWindowTitle(caption);
    QFont f = font();
    f.setPixelSize(13);
    setFont(f);

    PromptLabel = new QLabel(prompt, this);
    PromptLabel->setObjectName(QStringLiteral("PromptLabel"));
    PromptLabel->setTextFormat(Qt::PlainText);
    PromptLabel->adjustSize();
    // The edit sits at y 20, three pixels above the prompt; the edit starts 20 pixels to the right
    // of the prompt's end.
    PromptLabel->move(8, 23);

    ValueEdit = new QLineEdit(this);
    ValueEdit->setObjectName(QStringLiteral("ValueEdit"));
    // The edit accepts at most 255 characters.
    ValueEdit->setMaxLength(255);
    ValueEdit->setText(value);
    ValueEdit->selectAll();
    ValueEdit->setGeometry(PromptLabel->x() + PromptLabel->width() + 20, 20, 80, ValueEdit->sizeHint().height());

    OKButton = new QPushButton(ModalResultCaption(mrOk), this);
    OKButton->setObjectName(QStringLiteral("OKButton"));
    OKButton->setDefault(true);
    connect(OKButton, &QPushButton::clicked, this, &TGenericInputForm::OKButtonClick);

    CancelButton = new QPushButton(ModalResultCaption(mrCancel), this);
    CancelButton->setObjectName(QStringLiteral("CancelButton"));
    connect(CancelButton, &QPushButton::clicked, this, [this] { done(mrCancel); });

    // Lays out the buttons and fixes the dialog size for the initial 80-pixel edit.
    SetEditWidth(ValueEdit->width());
}

void TGenericInputForm::SetEditWidth(int width)
{
    // layoutButtons must follow any change to the edit's width, because the dialog's fixed size
    // and the button positions come from it.
    ValueEdit->resize(width, ValueEdit->height());
    layoutButtons();
}

void TGenericInputForm::layoutButtons()
{
    const int bottom = ValueEdit->y() + ValueEdit->height() + 8;
    // 196 is the narrowest width that fits both 90-wide buttons with 8-pixel gaps, since OK then
    // starts at 8. For example, an edit at x 88 that is 400 wide gives right 496, with OK at 308
    // and Cancel at 398.
    const int right = std::max(ValueEdit->x() + ValueEdit->width() + 8, 196);
    // The height adds the 25-pixel button row and an 8-pixel margin below it.
    setFixedSize(right, bottom + 25 + 8);
    OKButton->setGeometry(right - 188, bottom, 90, 25);
    CancelButton->setGeometry(right - 98, bottom, 90, 25);
}

void TGenericInputForm::OKButtonClick()
{
    done(mrOk);
}

void TGenericInputForm::reject()
{
    // Escape and the window's close button end the dialog with mrCancel, the same result as the
    // Cancel button.
    done(mrCancel);
}

bool InputPassword(const QString &caption, const QString &prompt, QString &value)
{
    TGenericInputForm dialog(QApplication::activeWindow(), caption, prompt, value);
    dialog.ValueEdit->setEchoMode(QLineEdit::Password);
    // 42 is the code of "*", the character shown in place of each typed one.
    dialog.ValueEdit->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));
    // The edit starts with four selected spaces rather than the given value, so the first key
    // typed replaces them.
    dialog.ValueEdit->setText(QStringLiteral("    "));
    dialog.ValueEdit->selectAll();
    // Called after the text is set so the widened edit refits the dialog.
    dialog.SetEditWidth(400);
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        dialog.move(screen->availableGeometry().center() - dialog.rect().center());
    // Cancel, Escape or the close button give false and leave value as it was.
    if (dialog.exec() != mrOk)
        return false;
    value = dialog.ValueEdit->text();
    return true;
}
