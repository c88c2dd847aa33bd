#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

// Kinds of message; a message box takes its caption from its kind.
enum class TMsgDlgType { mtWarning = 0, mtError = 1, mtInformation = 2, mtConfirmation = 3, mtCustom = 4 };

// Buttons, one bit each.
enum TMsgDlgBtn : int {
    mbYes = 1, mbNo = 2, mbOK = 4, mbCancel = 8, mbAbort = 16, mbRetry = 32, mbIgnore = 64,
    mbAll = 128, mbNoToAll = 256, mbYesToAll = 512, mbHelp = 1024,
};
using TMsgDlgButtons = int;

// Modal results.
enum TModalResult : int {
    mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3, mrRetry = 4, mrIgnore = 5, mrYes = 6, mrNo = 7,
    mrAll = 8, mrNoToAll = 9, mrYesToAll = 10,
};

// The program's own button captions, by modal result; empty for results without one.
QString ModalResultCaption(int modalResult);

// A one-line input dialog built in code. GUI thread only.
class TGenericInputForm : public QDialog
{
    Q_OBJECT

public:
    TGenericInputForm(QWidget *owner, const QString &caption, const QString &prompt, const QString &value);

    void SetEditWidth(int width);
    // Escape and the close button answer Cancel.
    void reject() override;

    QLabel *PromptLabel;
    QLineEdit *ValueEdit;
    QPushButton *OKButton;
    QPushButton *CancelButton;

private:
    void OKButtonClick();
    void layoutButtons();
};

// Asks for a password, each character shown as "*", in a dialog centred on the screen. True and
// Value set when the user pressed OK.
bool InputPassword(const QString &caption, const QString &prompt, QString &value);

// Shows a message box with the program's button captions and no default button; returns the modal result.
int MessageDialog(const QString &message, TMsgDlgType kind, TMsgDlgButtons buttons, int helpContext = 0);

// The platform's standard message box: like MessageDialog, but the first of Yes and OK is the
// default button, so Enter answers it.
int StandardMessageDialog(const QString &message, TMsgDlgType kind, TMsgDlgButtons buttons);

// Like MessageDialog with its own caption, a default button and a check box above the buttons.
// Checked reports the box's state whichever button closed the dialog.
int MessageDialogWithCheck(const QString &caption, const QString &message, const QString &checkCaption,
                           bool &checked, TMsgDlgType kind, TMsgDlgButtons buttons, int defaultResult,
                           int helpContext = 0);

// Captions every button of the dialog by its modal result ("tmodalresult" property) and makes the button
// whose result equals defaultResult the default one (-1: none).
void AdjustDialogButtons(QDialog *dialog, int defaultResult);
