#pragma once

#include "accounts/accountpasswords.h"
#include "accounts/pop3hostinfo.h"
#include "oauth/oauth2flow.h"

#include <QChar>
#include <QDateTime>
#include <QDialog>
#include <QString>

#include <functional>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

// Options of FilterNumericKey, one bit each.
enum TNumericKeyOption : int {
    nkDigits = 1,           // "0" to "9"
    nkMinus = 2,            // "-"
    nkDecimalSeparator = 4, // the decimal separator of the user's locale
};

// Keystroke filter for number fields. Ctrl+C (3), Backspace (8) and Ctrl+V (22) always pass, besides
// the characters the options admit. Any other key beeps and becomes the null character, so the field
// ignores it; the result tells whether the key was admitted.
bool FilterNumericKey(QChar &key, int options);

// The text shown for a security setting: "None", "STARTTLS" or "SSL/TLS".
QString SecurityCaption(Pop3Security security);

// The modal dialog "Edit Account Settings": server, port, user name, password, session mode,
// security, login method (with the OAuth2 sign-in or token command), background check interval and automatic deletion by rules of one account. It never changes the account's Name or SessionPassword. GUI thread only.
class TfmHostEdit : public QDialog
{
    Q_OBJECT

public:
    explicit TfmHostEdit(QWidget *owner = nullptr);

    // Edits account in place: true when the user confirmed with OK, and only then is the record
    // changed. The password field shows PasswordPlaceholder, which keeps the stored password; the
    // text beside it says where the password is kept. prepare, if given, gets the dialog before it is
    // shown (to keep that text current while it is open).
    static bool Execute(TPOP3HostInfo &account, TPasswordPlace passwordPlace = TPasswordPlace::AccountFile,
                        const std::function<void(TfmHostEdit &)> &prepare = {});

    void setPasswordPlace(TPasswordPlace place);

    // Signs in in the user's browser (OAuth2SignIn), showing "Waiting for sign-in in your browser..."
    // with Cancel meanwhile, and the reason when it failed. True with tokens on success.
    static bool SignInWithBrowser(QWidget *parent, const OAuth2Settings &settings, const QString &user,
                                  OAuth2Tokens &tokens);
    // The waiting window's object name; tests find it by name.
    static inline const QString SignInWaitingName = QStringLiteral("SignInWaiting");

    // Whether the dialog may close with modalResult: Cancel always, anything else only with valid input.
    bool FormCloseQuery(int modalResult);
    // Tests the fields in order; at the first that fails, focuses it, tells the user and returns false.
    bool ValidateInput();
    void EdPortKeyPress(QChar &key);

    void done(int modalResult) override { if (FormCloseQuery(modalResult)) QDialog::done(modalResult); }
    void reject() override;

    static const QString PasswordPlaceholder; // four blanks
    // The longest password the dialog takes: far more than any server asks for.
    static constexpr int MaxPasswordLength = 1024;

    QGroupBox *GrpInfo;
    QLabel *LbHost;
    QLineEdit *EdHost;
    QLabel *LbPort;
    QLineEdit *EdPort;
    QLabel *LbUser;
    QLineEdit *EdUser;
    QLabel *LbPassword;
    QLineEdit *EdPassword;
    QLabel *LbPasswordPlace;
    QLabel *LbSession;
    QComboBox *CobSession;
    QLabel *LbSecurity;
    QComboBox *CobSecurity;
    QLabel *LbReadableWarning; // under Security, shown while it is None; for OAuth2, that it needs TLS
    QLabel *LbLoginMethod;
    QComboBox *CobLoginMethod; // rows in the order of Pop3LoginMethods
    QLabel *LbCheckMinutes;
    QSpinBox *SpnCheckMinutes; // minutes between background checks; 0 shows "Never"
    QCheckBox *ChkAutoDelete;  // turning it on asks first
    // OAuth2 (browser sign-in): the provider, the sign-in and, under Advanced, what the provider
    // preset fills in. Shown for that login method only.
    QGroupBox *GrpOAuth2;
    QComboBox *CobOAuth2Provider; // the presets, then "Other"
    QPushButton *BtnSignIn;
    QLabel *LbSignInState;
    QCheckBox *ChkOAuth2Advanced;
    QWidget *PnlOAuth2Advanced;
    QLineEdit *EdAuthorizationUrl;
    QLineEdit *EdTokenUrl;
    QLineEdit *EdScope;
    QLineEdit *EdClientId;
    QLineEdit *EdClientSecret;
    // OAuth2 (token command): the command line. Shown for that login method only.
    QLabel *LbTokenCommand;
    QLineEdit *EdTokenCommand;
    QPushButton *BtnOK;
    QPushButton *BtnCancel;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void load(const TPOP3HostInfo &account);
    void store(TPOP3HostInfo &account) const;
    // Shows the rows of the chosen login method: the password, the token command or the sign-in.
    void CobLoginMethodChange(int index);
    void CobOAuth2ProviderChange(int index);
    // Signs in in the browser with the fields' settings, waiting with Cancel; keeps the tokens.
    void BtnSignInClick();
    // The OAuth2 settings of the fields; refuses (as ValidateInput does) when they are incomplete.
    bool validOAuth2Settings();
    void CobSecurityChange(int index);
    // The line under Security for the chosen security and login method.
    void ShowSecurityWarning();
    void ChkAutoDeleteClick(bool checked);

    int m_securityIndex = -1;
    Pop3LoginMethod m_loadedMethod = Pop3LoginMethod::Automatic;
    QString m_refreshToken;       // of a sign-in in this dialog, or the account's when it had one
    bool m_signedInHere = false;
    QString m_accessToken;        // of a sign-in in this dialog, handed to AccessTokens on OK
    QDateTime m_accessTokenExpiry;
};
