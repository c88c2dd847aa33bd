/*
 * Edits one POP3 account record in a modal dialog. Execute builds the dialog and calls load, which
 * copies the record into the fields; then setPasswordPlace and an optional prepare callback run
 * before exec, and only after OK does store write the fields back. The chosen login method decides
 * what is visible: the password row, a token command field, or the OAuth2 group with provider
 * presets and a browser sign-in. The dialog's fixed size is recomputed after each such change. A
 * browser sign-in keeps its tokens in members until store and Execute hand them on. The port
 * field's keystrokes pass through an event filter, and the security combo moves an untouched port
 * between 110 and 995.
 */
#include "windows/fmhostedi.h"

#include "accounts/accesstokens.h"
#include "desktop/fmwait.h"
#include "oauth/oauth2flow.h"
#include "pop3/pop3login.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QProgressDialog>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>

namespace {
const QString CaptionEditDialog = QStringLiteral("Edit Account Settings");
const QString CaptionGroupDesign = QStringLiteral("POP3 Account Settings:");
const QString CaptionGroup = QStringLiteral("Settings for POP3 account %1:");
const QString CaptionHost = QStringLiteral("&Host:");
const QString CaptionPort = QStringLiteral("&Port:");
const QString CaptionUser = QStringLiteral("&User name:");
const QString CaptionPassword = QStringLiteral("&Password:");
const QString CaptionPasswordInKeyring = QStringLiteral("in the system keyring");
const QString CaptionPasswordInFile = QStringLiteral("in the account file");
const QString CaptionPasswordWaiting = QStringLiteral("waiting for the system keyring...");
const QString CaptionPasswordUnreachable = QStringLiteral("the system keyring cannot be reached");
const QString CaptionPasswordNotStored = QStringLiteral("not stored: asked for at Connect");
const QString CaptionSession = QStringLiteral("&Session Mode:");
// "y": "c" belongs to Cancel.
const QString CaptionSecurity = QStringLiteral("Securit&y:");
const QString CaptionReadableWarning =
    QStringLiteral("Without security, the password may travel readable over the network.");
// The OAuth2 methods send no password; OK refuses them without security.
const QString CaptionOAuth2TlsWarning = QStringLiteral("OAuth2 logins need SSL/TLS or STARTTLS.");
const QString CaptionLoginMethod = QStringLiteral("&Login method:");
// "e": every other letter of the caption is taken.
const QString CaptionCheckMinutes = QStringLiteral("Check &every:");
const QString SuffixCheckMinutes = QStringLiteral(" minutes");
const QString CaptionCheckNever = QStringLiteral("Never");
// "D": free among the accelerators of the dialog.
const QString CaptionAutoDelete =
    QStringLiteral("&Delete blocked and junk-rule (Delete) messages on the server during background checks");
const QString MsgAutoDeleteConfirm = QStringLiteral(
    "Background checks of this account will delete messages on the server, for good: those from senders on "
    "your blocked list and those a filter with the action Delete matches, among the messages each check "
    "finds new. Messages of your friends, messages marked Junk and messages that were there before are never "
    "deleted. Each deletion is written to the deletion log.\n\nTurn on automatic deletion?");
const QString ItemSingleSession = QStringLiteral("Single Session Mode (Use if connection problems)");
const QString ItemMultiSession = QStringLiteral("Multi Session Mode (Best performance)");

const QString MsgHostEmpty = QStringLiteral("Host name must not be empty.");
const QString MsgPortEmpty = QStringLiteral("Port must not be empty.");
const QString MsgPortNotNumber = QStringLiteral("Port must be a whole number (digits 0 to 9 only).");
const QString MsgUserEmpty = QStringLiteral("User name must not be empty.");
const QString MsgPasswordTooLong = QStringLiteral("Password must not be longer than %1 characters.");
const QString MsgOAuth2NeedsTls =
    QStringLiteral("OAuth2 logins go only over TLS: choose SSL/TLS or STARTTLS under Security.");
const QString MsgTokenCommandEmpty = QStringLiteral("Enter the command that prints an access token.");
const QString MsgClientIdEmpty = QStringLiteral(
    "OAuth2 sign-in needs a client id: register this program with your mail provider and enter the client id "
    "under Advanced (the README says how, under \"OAuth2\").");
const QString MsgEndpointInvalid = QStringLiteral("Enter the provider's %1 as an https address.");
const QString MsgSignInFailed = QStringLiteral("Sign-in failed: %1");
const QString NameAuthorizationEndpoint = QStringLiteral("authorization endpoint");
const QString NameTokenEndpoint = QStringLiteral("token endpoint");
const QString CaptionOAuth2Group = QStringLiteral("OAuth2 sign-in");
const QString CaptionOAuth2Provider = QStringLiteral("Pro&vider:");
const QString ItemOtherProvider = QStringLiteral("Other");
const QString CaptionSignIn = QStringLiteral("Sign &in...");
const QString CaptionSignedIn = QStringLiteral("Signed in.");
const QString CaptionSignedInNow = QStringLiteral("Signed in; OK keeps the sign-in.");
const QString CaptionNotSignedIn = QStringLiteral("Not signed in.");
const QString CaptionOAuth2Advanced = QStringLiteral("&Advanced");
const QString CaptionAuthorizationUrl = QStringLiteral("Authorization endpoint:");
const QString CaptionTokenUrl = QStringLiteral("Token endpoint:");
const QString CaptionScope = QStringLiteral("Scope:");
const QString CaptionClientId = QStringLiteral("Client id:");
const QString CaptionClientSecret = QStringLiteral("Client secret (if issued):");
const QString CaptionTokenCommand = QStringLiteral("Token co&mmand:");
const QString TextWaitingForSignIn = QStringLiteral("Waiting for sign-in in your browser...");

// 458 x 176 holds four rows of fields; the security, login method, check interval and automatic
// deletion rows add 27 each, the warning under Security 20.
constexpr QSize AccountEditDesignSize(458, 304);
// The usual POP3 port without TLS and with implicit TLS; CobSecurityChange switches between them.
constexpr int PlainPort = 110;
constexpr int ImplicitTlsPort = 995;
// 65535, the highest port, has five digits.
constexpr int PortDigits = 5;

// Combo box rows, in the order of Pop3Security.
constexpr Pop3Security securityRows[] = {Pop3Security::None, Pop3Security::StartTls, Pop3Security::ImplicitTls};

// ASCII control codes for Ctrl+C, Backspace and Ctrl+V. FilterNumericKey always lets these
// through, so copy, paste and erase keep working in filtered fields.
constexpr char16_t KeyCtrlC = 3;
constexpr char16_t KeyBackspace = 8;
constexpr char16_t KeyCtrlV = 22;

// The character a key press types into a field, as the keystroke filters see it: Backspace and
// Ctrl+letter give their control codes. Keys that type nothing (arrows, Delete, Enter, Escape, Tab,
// Alt combinations) give the null character and are left to the field and the dialog.
QChar typedCharacter(const QKeyEvent &event)
{
    // Keypad and Shift are removed first, so keypad digits and shifted characters count as plain
    // typing.
    const Qt::KeyboardModifiers modifiers = event.modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier);
    if (modifiers & (Qt::AltModifier | Qt::MetaModifier))
        return {};
    // Backspace is checked before Control, so Ctrl+Backspace gives the Backspace code too.
    if (event.key() == Qt::Key_Backspace)
        return QChar(KeyBackspace);
    if (modifiers & Qt::ControlModifier) {
        if (event.key() >= Qt::Key_A && event.key() <= Qt::Key_Z)
            return QChar(char16_t(event.key() - Qt::Key_A + 1));
        return {};
    }
    const QString text = event.text();
    // Control characters and DEL in the text count as typing nothing.
    if (text.isEmpty() || text.front().unicode() < 32 || text.front().unicode() == 127)
        return {};
    return text.front();
}

bool isWholeNumber(const QString &text)
{
    // Only ASCII 0 to 9 count, and an empty text does not. "+110", " 110" and "11a" are all
    // refused.
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

int securityRow(Pop3Security security)
{
    // The index of security in securityRows, found by linear search.
    return int(std::find(std::begin(securityRows), std::end(securityRows), security) - std::begin(securityRows));
}

int loginMethodRow(Pop3LoginMethod method)
{
    // The index of method in Pop3LoginMethods, which gives the row order of CobLoginMethod.
    return int(std::find(std::begin(Pop3LoginMethods), std::end(Pop3LoginMethods), method)
               - std::begin(Pop3LoginMethods));
}

// A group box title shows "&" as an accelerator mark; an account name must show literally.
QString literalCaption(QString text)
{
    // "A&B" becomes "A&&B", which the group box title shows as "A&B".
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}
} // namespace

// The password field shows this text instead of the real password. store keeps the stored password
// while the field still holds it.
const QString TfmHostEdit::PasswordPlaceholder = QStringLiteral("    ");

// Returns whether the key passes. A refused key beeps and is set to the null character, which
// tells the caller to drop the keystroke.
bool FilterNumericKey(QChar &key, int options)
{
    const char16_t c = key.unicode();
    bool admitted = c == KeyCtrlC || c == KeyBackspace || c == KeyCtrlV;
    if (options & nkDigits)
        admitted = admitted || (c >= u'0' && c <= u'9');
    if (options & nkMinus)
        admitted = admitted || c == u'-';
    // The decimal separator of the current locale, so it is "," where the locale writes decimals
    // that way.
    if (options & nkDecimalSeparator)
        admitted = admitted || QLocale().decimalPoint() == QString(key);
    if (!admitted) {
        QApplication::beep();
        key = QChar();
    }
    return admitted;
}

QString SecurityCaption(Pop3Security security)
{
    // Any value without a case of its own falls through to "None".
    switch (security) {
    case Pop3Security::StartTls: return QStringLiteral("STARTTLS");
    case Pop3Security::ImplicitTls: return QStringLiteral("SSL/TLS");
    case Pop3Security::None: break;
    }
    return QStringLiteral("None");
}

TfmHostEdit::TfmHostEdit(QWidget *owner)
    : QDialog(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                         | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("fmHostEdit"));
    setWindowTitle(CaptionEditDialog);

    GrpInfo = new QGroupBox(CaptionGroupDesign, this);
    GrpInfo->setObjectName(QStringLiteral("GrpInfo"));

    // Both helpers parent their widget to GrpInfo and give it an object name.
    auto label = [this](const QString &name, const QString &caption) {
        auto *l = new QLabel(caption, GrpInfo);
        l->setObjectName(name);
        return l;
    };
    auto edit = [this](const QString &name) {
        auto *e = new QLineEdit(GrpInfo);
        e->setObjectName(name);
        return e;
    };
    LbHost = label(QStringLiteral("LbHost"), CaptionHost);
    EdHost = edit(QStringLiteral("EdHost"));
    LbPort = label(QStringLiteral("LbPort"), CaptionPort);
    EdPort = edit(QStringLiteral("EdPort"));
    EdPort->setMaxLength(PortDigits);
    // Wide enough for six nines, plus 16 pixels for the frame and margins.
    EdPort->setFixedWidth(EdPort->fontMetrics().horizontalAdvance(QStringLiteral("999999")) + 16);
    // eventFilter sees EdPort's key presses before the field does.
    EdPort->installEventFilter(this);
    LbUser = label(QStringLiteral("LbUser"), CaptionUser);
    EdUser = edit(QStringLiteral("EdUser"));
    LbPassword = label(QStringLiteral("LbPassword"), CaptionPassword);
    EdPassword = edit(QStringLiteral("EdPassword"));
    EdPassword->setEchoMode(QLineEdit::Password);
    EdPassword->setStyleSheet(QStringLiteral("lineedit-password-character: 42")); // "*"
    LbPasswordPlace = new QLabel(GrpInfo);
    LbPasswordPlace->setObjectName(QStringLiteral("LbPasswordPlace"));
    LbSession = label(QStringLiteral("LbSession"), CaptionSession);
    CobSession = new QComboBox(GrpInfo);
    CobSession->setObjectName(QStringLiteral("CobSession"));
    CobSession->addItems({ItemSingleSession, ItemMultiSession});
    LbSecurity = label(QStringLiteral("LbSecurity"), CaptionSecurity);
    CobSecurity = new QComboBox(GrpInfo);
    CobSecurity->setObjectName(QStringLiteral("CobSecurity"));
    // Rows are added in securityRows order, so a row index maps straight to a security value.
    for (const Pop3Security security : securityRows)
        CobSecurity->addItem(SecurityCaption(security));
    LbReadableWarning = label(QStringLiteral("LbReadableWarning"), CaptionReadableWarning);
    // Its room stays when it is hidden: the dialog has a fixed size.
    QSizePolicy warningPolicy = LbReadableWarning->sizePolicy();
    warningPolicy.setRetainSizeWhenHidden(true);
    LbReadableWarning->setSizePolicy(warningPolicy);
    // Connected after the rows are added, so filling the combo does not run CobSecurityChange.
    connect(CobSecurity, &QComboBox::currentIndexChanged, this, &TfmHostEdit::CobSecurityChange);
    LbLoginMethod = label(QStringLiteral("LbLoginMethod"), CaptionLoginMethod);
    CobLoginMethod = new QComboBox(GrpInfo);
    CobLoginMethod->setObjectName(QStringLiteral("CobLoginMethod"));
    // Rows follow Pop3LoginMethods, which store and ValidateInput index with the current row.
    for (const Pop3LoginMethod method : Pop3LoginMethods)
        CobLoginMethod->addItem(loginMethodName(method));
    LbCheckMinutes = label(QStringLiteral("LbCheckMinutes"), CaptionCheckMinutes);
    SpnCheckMinutes = new QSpinBox(GrpInfo);
    SpnCheckMinutes->setObjectName(QStringLiteral("SpnCheckMinutes"));
    // The spin box allows 0 to MaxCheckMinutes. The value 0 is shown as "Never".
    SpnCheckMinutes->setRange(0, TPOP3HostInfo::MaxCheckMinutes);
    SpnCheckMinutes->setSuffix(SuffixCheckMinutes);
    SpnCheckMinutes->setSpecialValueText(CaptionCheckNever); // shown for 0
    ChkAutoDelete = new QCheckBox(CaptionAutoDelete, GrpInfo);
    ChkAutoDelete->setObjectName(QStringLiteral("ChkAutoDelete"));
    // Clicks only: loading the account's setting asks nothing.
    connect(ChkAutoDelete, &QCheckBox::clicked, this, &TfmHostEdit::ChkAutoDeleteClick);

    // Connected after the rows are added. The constructor runs the handler once itself for the
    // first row.
    connect(CobLoginMethod, &QComboBox::currentIndexChanged, this, &TfmHostEdit::CobLoginMethodChange);
    LbTokenCommand = label(QStringLiteral("LbTokenCommand"), CaptionTokenCommand);
    EdTokenCommand = edit(QStringLiteral("EdTokenCommand"));
    LbTokenCommand->setBuddy(EdTokenCommand);

    GrpOAuth2 = new QGroupBox(CaptionOAuth2Group, this);
    GrpOAuth2->setObjectName(QStringLiteral("GrpOAuth2"));
    auto *providerLabel = new QLabel(CaptionOAuth2Provider, GrpOAuth2);
    CobOAuth2Provider = new QComboBox(GrpOAuth2);
    CobOAuth2Provider->setObjectName(QStringLiteral("CobOAuth2Provider"));
    // One row per preset, then "Other" at the index equal to the number of presets. load relies on
    // that row for endpoints that match no preset.
    for (const OAuth2Preset &preset : oauth2Presets())
        CobOAuth2Provider->addItem(preset.name);
    CobOAuth2Provider->addItem(ItemOtherProvider);
    providerLabel->setBuddy(CobOAuth2Provider);
    BtnSignIn = new QPushButton(CaptionSignIn, GrpOAuth2);
    BtnSignIn->setObjectName(QStringLiteral("BtnSignIn"));
    connect(BtnSignIn, &QPushButton::clicked, this, &TfmHostEdit::BtnSignInClick);
    LbSignInState = new QLabel(GrpOAuth2);
    LbSignInState->setObjectName(QStringLiteral("LbSignInState"));
    ChkOAuth2Advanced = new QCheckBox(CaptionOAuth2Advanced, GrpOAuth2);
    ChkOAuth2Advanced->setObjectName(QStringLiteral("ChkOAuth2Advanced"));
    PnlOAuth2Advanced = new QWidget(GrpOAuth2);
    PnlOAuth2Advanced->setObjectName(QStringLiteral("PnlOAuth2Advanced"));
    auto *advanced = new QGridLayout(PnlOAuth2Advanced);
    advanced->setContentsMargins(0, 0, 0, 0);
    // The lambda holds advanced by reference and is used only while the constructor runs.
    const auto advancedRow = [&](const QString &name, const QString &caption, int row) {
        auto *field = new QLineEdit(PnlOAuth2Advanced);
        field->setObjectName(name);
        auto *rowLabel = new QLabel(caption, PnlOAuth2Advanced);
        rowLabel->setBuddy(field);
        advanced->addWidget(rowLabel, row, 0);
        advanced->addWidget(field, row, 1);
        return field;
    };
    EdAuthorizationUrl = advancedRow(QStringLiteral("EdAuthorizationUrl"), CaptionAuthorizationUrl, 0);
    EdTokenUrl = advancedRow(QStringLiteral("EdTokenUrl"), CaptionTokenUrl, 1);
    EdScope = advancedRow(QStringLiteral("EdScope"), CaptionScope, 2);
    EdClientId = advancedRow(QStringLiteral("EdClientId"), CaptionClientId, 3);
    EdClientSecret = advancedRow(QStringLiteral("EdClientSecret"), CaptionClientSecret, 4);
    // The Advanced fields start hidden. validOAuth2Settings ticks Advanced when it must point to
    // one of them.
    PnlOAuth2Advanced->setVisible(false);
    connect(ChkOAuth2Advanced, &QCheckBox::toggled, this, [this](bool on) {
        PnlOAuth2Advanced->setVisible(on);
        // The size is fixed, so it is recomputed for the panel's new height.
        setFixedSize(layout()->minimumSize().expandedTo(AccountEditDesignSize));
    });
    // activated is sent only on the user's choice, not on setCurrentIndex, so load can select a
    // row without overwriting the stored endpoints.
    connect(CobOAuth2Provider, &QComboBox::activated, this, &TfmHostEdit::CobOAuth2ProviderChange);
    auto *oauth2Grid = new QGridLayout(GrpOAuth2);
    oauth2Grid->addWidget(providerLabel, 0, 0);
    oauth2Grid->addWidget(CobOAuth2Provider, 0, 1);
    oauth2Grid->addWidget(BtnSignIn, 0, 2);
    oauth2Grid->addWidget(LbSignInState, 1, 1, 1, 2);
    oauth2Grid->addWidget(ChkOAuth2Advanced, 2, 0, 1, 3);
    oauth2Grid->addWidget(PnlOAuth2Advanced, 3, 0, 1, 3);
    oauth2Grid->setColumnStretch(1, 1);

    LbHost->setBuddy(EdHost);
    LbPort->setBuddy(EdPort);
    LbUser->setBuddy(EdUser);
    LbPassword->setBuddy(EdPassword);
    LbSession->setBuddy(CobSession);
    LbSecurity->setBuddy(CobSecurity);
    LbLoginMethod->setBuddy(CobLoginMethod);
    LbCheckMinutes->setBuddy(SpnCheckMinutes);

    auto *grid = new QGridLayout(GrpInfo);
    grid->addWidget(LbHost, 0, 0);
    grid->addWidget(EdHost, 0, 1);
    grid->addWidget(LbPort, 0, 2);
    grid->addWidget(EdPort, 0, 3);
    grid->addWidget(LbUser, 1, 0);
    grid->addWidget(EdUser, 1, 1, 1, 3);
    grid->addWidget(LbPassword, 2, 0);
    grid->addWidget(EdPassword, 2, 1);
    grid->addWidget(LbPasswordPlace, 2, 2, 1, 2);
    grid->addWidget(LbSession, 3, 0);
    grid->addWidget(CobSession, 3, 1, 1, 3);
    grid->addWidget(LbSecurity, 4, 0);
    grid->addWidget(CobSecurity, 4, 1, 1, 3);
    grid->addWidget(LbReadableWarning, 5, 1, 1, 3);
    grid->addWidget(LbLoginMethod, 6, 0);
    grid->addWidget(CobLoginMethod, 6, 1, 1, 3);
    grid->addWidget(LbCheckMinutes, 7, 0);
    grid->addWidget(SpnCheckMinutes, 7, 1, Qt::AlignLeft);
    grid->addWidget(LbTokenCommand, 9, 0);
    grid->addWidget(EdTokenCommand, 9, 1, 1, 3);
    // The automatic deletion check box takes grid row 8, between the check interval and the token
    // command.
    grid->addWidget(ChkAutoDelete, 8, 0, 1, 4);
    grid->setColumnStretch(1, 1);

    BtnOK = new QPushButton(ModalResultCaption(mrOk), this);
    BtnOK->setObjectName(QStringLiteral("BtnOK"));
    BtnOK->setDefault(true);
    connect(BtnOK, &QPushButton::clicked, this, [this] { done(mrOk); });
    BtnCancel = new QPushButton(ModalResultCaption(mrCancel), this);
    BtnCancel->setObjectName(QStringLiteral("BtnCancel"));
    // Enter on the focused Cancel button presses Cancel, not the default button.
    BtnCancel->setAutoDefault(true);
    connect(BtnCancel, &QPushButton::clicked, this, [this] { done(mrCancel); });

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(BtnOK);
    buttons->addWidget(BtnCancel);
    auto *outer = new QVBoxLayout(this);
    outer->addWidget(GrpInfo);
    outer->addWidget(GrpOAuth2);
    outer->addStretch();
    outer->addLayout(buttons);

    // The tab order starts at OK and Cancel, then runs through the fields from top to bottom. OK
    // starts with the focus.
    QWidget::setTabOrder(BtnOK, BtnCancel);
    QWidget::setTabOrder(BtnCancel, EdHost);
    QWidget::setTabOrder(EdHost, EdPort);
    QWidget::setTabOrder(EdPort, EdUser);
    QWidget::setTabOrder(EdUser, EdPassword);
    QWidget::setTabOrder(EdPassword, CobSession);
    QWidget::setTabOrder(CobSession, CobSecurity);
    QWidget::setTabOrder(CobSecurity, CobLoginMethod);
    QWidget::setTabOrder(CobLoginMethod, SpnCheckMinutes);
    QWidget::setTabOrder(SpnCheckMinutes, ChkAutoDelete);
    QWidget::setTabOrder(ChkAutoDelete, EdTokenCommand);
    BtnOK->setFocus();
    // Applies the visibility of the first login method before any account is loaded. load changes
    // the row later, which runs the handler again if the row differs.
    CobLoginMethodChange(CobLoginMethod->currentIndex());

    // The design size, grown where the system's font needs more room.
    ensurePolished();
    setFixedSize(layout()->minimumSize().expandedTo(AccountEditDesignSize));
}

bool TfmHostEdit::Execute(TPOP3HostInfo &account, TPasswordPlace passwordPlace,
                          const std::function<void(TfmHostEdit &)> &prepare)
{
    // The active window becomes the owner. The dialog lives on the stack, so it and its member
    // tokens are gone when Execute returns.
    TfmHostEdit dialog(QApplication::activeWindow());
    // The order matters: the fields are filled before the place is shown, and prepare can then
    // hook the dialog to later keyring answers before exec.
    dialog.load(account);
    dialog.setPasswordPlace(passwordPlace);
    if (prepare)
        prepare(dialog);
    if (const QScreen *screen = dialog.screen())
        dialog.move(screen->availableGeometry().center() - dialog.rect().center());
    if (dialog.exec() != mrOk)
        return false;
    // The record is written only after OK. Cancel leaves it untouched.
    dialog.store(account);
    // The access token of a sign-in made here serves the first check without a refresh.
    if (dialog.m_signedInHere && account.LoginMethod == Pop3LoginMethod::OAuth2Browser)
        AccessTokens::program().signedIn(AccountPasswordKey(account),
                                         {dialog.m_accessToken, dialog.m_refreshToken, dialog.m_accessTokenExpiry});
    return true;
}

void TfmHostEdit::setPasswordPlace(TPasswordPlace place)
{
    // NotStored, and any value without a case of its own, show "not stored".
    switch (place) {
    case TPasswordPlace::AccountFile: LbPasswordPlace->setText(CaptionPasswordInFile); return;
    case TPasswordPlace::Keyring: LbPasswordPlace->setText(CaptionPasswordInKeyring); return;
    case TPasswordPlace::WaitingForKeyring: LbPasswordPlace->setText(CaptionPasswordWaiting); return;
    case TPasswordPlace::KeyringUnreachable: LbPasswordPlace->setText(CaptionPasswordUnreachable); return;
    case TPasswordPlace::NotStored: break;
    }
    LbPasswordPlace->setText(CaptionPasswordNotStored);
}

void TfmHostEdit::load(const TPOP3HostInfo &account)
{
    // The account name is put into the title literally, so "&" in it shows as itself.
    GrpInfo->setTitle(CaptionGroup.arg(literalCaption(account.Name)));
    EdHost->setText(account.HostName);
    // A stored port longer than the field admits is shown whole: cut, it would be saved cut.
    const QString port = QString::number(account.HostPort);
    // Example: a stored port 123456 has six digits, so the limit becomes 6 and the field shows it
    // whole. Ports of five digits or fewer keep the limit of 5.
    EdPort->setMaxLength(std::max<int>(PortDigits, int(port.size())));
    EdPort->setText(port);
    EdUser->setText(account.UserName);
    // The real password never goes into the field.
    EdPassword->setText(PasswordPlaceholder);
    CobSession->setCurrentIndex(account.OneSession ? 0 : 1);
    // The port stays as stored, whatever the security setting.
    m_securityIndex = securityRow(account.Security);
    CobSecurity->setCurrentIndex(m_securityIndex);
    CobLoginMethod->setCurrentIndex(loginMethodRow(account.LoginMethod));
    m_loadedMethod = account.LoginMethod;
    // A browser sign-in account keeps its refresh token in Password. Any other method's Password
    // is not treated as a token.
    m_refreshToken = account.LoginMethod == Pop3LoginMethod::OAuth2Browser ? account.Password : QString();
    LbSignInState->setText(m_refreshToken.isEmpty() ? CaptionNotSignedIn : CaptionSignedIn);
    EdTokenCommand->setText(account.TokenCommand);
    EdAuthorizationUrl->setText(account.OAuth2AuthorizationUrl);
    EdTokenUrl->setText(account.OAuth2TokenUrl);
    EdScope->setText(account.OAuth2Scope);
    EdClientId->setText(account.OAuth2ClientId);
    EdClientSecret->setText(account.OAuth2ClientSecret);
    // The preset whose endpoints the account has; a new account starts with the first preset's.
    int providerRow = int(oauth2Presets().size());
    for (int row = 0; row < oauth2Presets().size(); ++row) {
        if (oauth2Presets()[row].settings.tokenUrl.toString() == account.OAuth2TokenUrl)
            providerRow = row;
    }
    // When both endpoints are empty, the first preset's endpoints and scope are filled in, and the
    // provider row is 0.
    if (account.OAuth2TokenUrl.isEmpty() && account.OAuth2AuthorizationUrl.isEmpty()) {
        providerRow = 0;
        CobOAuth2ProviderChange(0);
    }
    // setCurrentIndex sends no activated signal, so the fields loaded above stay.
    CobOAuth2Provider->setCurrentIndex(providerRow);
    // Values outside the spin box's range are clamped: -5 becomes 0, shown as "Never".
    SpnCheckMinutes->setValue(std::clamp(account.CheckMinutes, 0, TPOP3HostInfo::MaxCheckMinutes));
    ChkAutoDelete->setChecked(account.AutoDelete);
}

void TfmHostEdit::store(TPOP3HostInfo &account) const
{
    account.HostName = EdHost->text();
    // toInt gives 0 for text that is not a number.
    account.HostPort = EdPort->text().toInt();
    account.UserName = EdUser->text();
    const Pop3LoginMethod method = Pop3LoginMethods[CobLoginMethod->currentIndex()];
    // The refresh token of the browser sign-in is the account's password in the keyring; the other
    // methods keep none of it. A stored one stays, also when the keyring answers after the dialog opened.
    if (method == Pop3LoginMethod::OAuth2Browser) {
        if (m_signedInHere)
            account.Password = m_refreshToken;
        else if (m_loadedMethod != Pop3LoginMethod::OAuth2Browser)
            account.Password.clear();
    } else if (method == Pop3LoginMethod::OAuth2Command) {
        account.Password.clear();
    } else if (EdPassword->text() != PasswordPlaceholder) {
        account.Password = EdPassword->text();
    } else if (m_loadedMethod == Pop3LoginMethod::OAuth2Browser) {
        account.Password.clear();
    }
    // The fields of the method chosen; those of another method stay as they were.
    if (method == Pop3LoginMethod::OAuth2Command)
        account.TokenCommand = EdTokenCommand->text().trimmed();
    if (method == Pop3LoginMethod::OAuth2Browser) {
        account.OAuth2AuthorizationUrl = EdAuthorizationUrl->text().trimmed();
        account.OAuth2TokenUrl = EdTokenUrl->text().trimmed();
        account.OAuth2Scope = EdScope->text().simplified();
        account.OAuth2ClientId = EdClientId->text().trimmed();
        account.OAuth2ClientSecret = EdClientSecret->text().trimmed();
    }
    // Row 0 of CobSession is single-session mode, the order load uses.
    account.OneSession = CobSession->currentIndex() == 0;
    account.Security = securityRows[CobSecurity->currentIndex()];
    account.LoginMethod = Pop3LoginMethods[CobLoginMethod->currentIndex()];
    account.CheckMinutes = SpnCheckMinutes->value();
    account.AutoDelete = ChkAutoDelete->isChecked();
}

void TfmHostEdit::reject()
{
    done(mrCancel);
}

bool TfmHostEdit::FormCloseQuery(int modalResult)
{
    // Cancel always closes. Any other result closes only when ValidateInput passes.
    return modalResult == mrCancel || ValidateInput();
}

bool TfmHostEdit::ValidateInput()
{
    // The checks run in order, and only the first failure is reported: its field gets the focus,
    // its message is shown, and false is returned.
    auto refuse = [](QWidget *field, const QString &message) {
        field->setFocus();
        MessageDialog(message, TMsgDlgType::mtError, mbOK);
        return false;
    };
    if (EdHost->text().isEmpty())
        return refuse(EdHost, MsgHostEmpty);
    if (EdPort->text().isEmpty())
        return refuse(EdPort, MsgPortEmpty);
    // Keys are filtered, but pasted text is not.
    if (!isWholeNumber(EdPort->text()))
        return refuse(EdPort, MsgPortNotNumber);
    if (EdUser->text().isEmpty())
        return refuse(EdUser, MsgUserEmpty);
    // Refused rather than cut short. Only the account file has a smaller limit (32 bytes): a longer
    // password goes to the keyring.
    if (EdPassword->text().size() > MaxPasswordLength)
        return refuse(EdPassword, MsgPasswordTooLong.arg(MaxPasswordLength));
    const Pop3LoginMethod method = Pop3LoginMethods[CobLoginMethod->currentIndex()];
    // Any OAuth2 method without TLS is refused, whatever else is filled in.
    if (isOAuth2(method) && securityRows[CobSecurity->currentIndex()] == Pop3Security::None)
        return refuse(CobSecurity, MsgOAuth2NeedsTls);
    if (method == Pop3LoginMethod::OAuth2Command && EdTokenCommand->text().trimmed().isEmpty())
        return refuse(EdTokenCommand, MsgTokenCommandEmpty);
    // Browser sign-in goes on to the endpoint and client id checks, the same checks Sign in runs.
    if (method == Pop3LoginMethod::OAuth2Browser)
        return validOAuth2Settings();
    return true;
}

bool TfmHostEdit::validOAuth2Settings()
{
    auto refuse = [this](QLineEdit *field, const QString &message) {
        // Advanced is ticked so the field to correct is visible and can take the focus.
        ChkOAuth2Advanced->setChecked(true);
        field->setFocus();
        MessageDialog(message, TMsgDlgType::mtError, mbOK);
        return false;
    };
    // https only, but for a token service on this machine (RFC 8252 allows loopback).
    const auto endpointValid = [](const QString &text) {
        const QUrl url(text, QUrl::StrictMode);
        return url.isValid() && !url.host().isEmpty()
            && (url.scheme() == QStringLiteral("https")
                || (url.scheme() == QStringLiteral("http") && url.host() == QStringLiteral("127.0.0.1")));
    };
    if (!endpointValid(EdAuthorizationUrl->text().trimmed()))
        return refuse(EdAuthorizationUrl, MsgEndpointInvalid.arg(NameAuthorizationEndpoint));
    if (!endpointValid(EdTokenUrl->text().trimmed()))
        return refuse(EdTokenUrl, MsgEndpointInvalid.arg(NameTokenEndpoint));
    // The client secret may stay empty; the client id may not.
    if (EdClientId->text().trimmed().isEmpty())
        return refuse(EdClientId, MsgClientIdEmpty);
    return true;
}

void TfmHostEdit::CobLoginMethodChange(int index)
{
    // Hidden widgets keep their text, so switching the method back finds the earlier values.
    const Pop3LoginMethod method = Pop3LoginMethods[index];
    for (QWidget *passwordRow : std::initializer_list<QWidget *>{LbPassword, EdPassword, LbPasswordPlace})
        passwordRow->setVisible(!isOAuth2(method));
    LbTokenCommand->setVisible(method == Pop3LoginMethod::OAuth2Command);
    EdTokenCommand->setVisible(method == Pop3LoginMethod::OAuth2Command);
    GrpOAuth2->setVisible(method == Pop3LoginMethod::OAuth2Browser);
    ShowSecurityWarning();
    // The fixed size is recomputed because whole rows and the OAuth2 group appeared or
    // disappeared.
    setFixedSize(layout()->minimumSize().expandedTo(AccountEditDesignSize));
}

void TfmHostEdit::CobOAuth2ProviderChange(int index)
{
    // Index -1, meaning no row, is ignored as well.
    if (index < 0 || index >= oauth2Presets().size())
        return; // "Other": the fields stay as they are
    const OAuth2Settings &preset = oauth2Presets()[index].settings;
    EdAuthorizationUrl->setText(preset.authorizationUrl.toString());
    EdTokenUrl->setText(preset.tokenUrl.toString());
    // Client id and secret are left as typed, since presets carry only endpoints and scope.
    EdScope->setText(preset.scope);
}

bool TfmHostEdit::SignInWithBrowser(QWidget *parent, const OAuth2Settings &settings, const QString &user,
                                    OAuth2Tokens &tokens)
{
    OAuth2SignIn signIn(settings);
    // A range of 0 to 0 gives a busy indicator. With autoClose and autoReset off, only the
    // connections below end the wait.
    QProgressDialog waiting(TextWaitingForSignIn, ModalResultCaption(mrCancel), 0, 0, parent);
    waiting.setObjectName(SignInWaitingName);
    waiting.setWindowTitle(CaptionOAuth2Group);
    waiting.setWindowModality(Qt::ApplicationModal);
    waiting.setMinimumDuration(0);
    waiting.setAutoClose(false);
    waiting.setAutoReset(false);
    QString error;
    // Success copies the tokens and accepts. Failure records the reason and rejects. Cancel
    // rejects with no reason, so no error box is shown.
    QObject::connect(&signIn, &OAuth2SignIn::succeeded, &waiting, [&](const OAuth2Tokens &received) {
        tokens = received;
        waiting.accept();
    });
    QObject::connect(&signIn, &OAuth2SignIn::failed, &waiting, [&](const QString &why) {
        error = why;
        waiting.reject();
    });
    QObject::connect(&waiting, &QProgressDialog::canceled, &waiting, &QDialog::reject);
    signIn.start(user);
    const bool signedIn = waiting.exec() == QDialog::Accepted;
    // The flow is cancelled after every outcome, so it stops if the user pressed Cancel while it
    // was still running.
    signIn.cancel();
    if (!signedIn && !error.isEmpty())
        MessageDialog(MsgSignInFailed.arg(error), TMsgDlgType::mtError, mbOK);
    return signedIn;
}

void TfmHostEdit::BtnSignInClick()
{
    // An invalid setup opens Advanced at the faulty field and starts no sign-in.
    if (!validOAuth2Settings())
        return;
    OAuth2Tokens tokens;
    // The settings are taken from the fields as they are now, trimmed like store trims them, and
    // the user name is passed to the flow.
    if (!SignInWithBrowser(this, {QUrl(EdAuthorizationUrl->text().trimmed()), QUrl(EdTokenUrl->text().trimmed()),
                                  EdScope->text().simplified(), EdClientId->text().trimmed(),
                                  EdClientSecret->text().trimmed()},
                           EdUser->text().trimmed(), tokens))
        return;
    // The tokens stay in the dialog. store and Execute use them only after OK, and Cancel discards
    // them.
    m_refreshToken = tokens.refreshToken;
    m_accessToken = tokens.accessToken;
    m_accessTokenExpiry = tokens.expiresAt;
    m_signedInHere = true;
    LbSignInState->setText(CaptionSignedInNow);
}

void TfmHostEdit::EdPortKeyPress(QChar &key)
{
    // Only digits, plus the three control codes, get through to the port field.
    FilterNumericKey(key, nkDigits);
}

bool TfmHostEdit::eventFilter(QObject *watched, QEvent *event)
{
    // Key presses that type nothing, such as arrows or Enter, are passed on unchanged.
    if (watched == EdPort && event->type() == QEvent::KeyPress) {
        QChar key = typedCharacter(*static_cast<QKeyEvent *>(event));
        if (!key.isNull()) {
            EdPortKeyPress(key);
            // A key that passed the filter goes on to the field unchanged.
            if (key.isNull())
                return true; // dropped
        }
    }
    return QDialog::eventFilter(watched, event);
}

// Deleting on the server for good is turned on only once the user said yes to what it does.
void TfmHostEdit::ChkAutoDeleteClick(bool checked)
{
    // Unticking asks nothing. Refusing the confirmation unticks the box again, and that
    // programmatic change sends no clicked signal.
    if (checked && MessageDialog(MsgAutoDeleteConfirm, TMsgDlgType::mtConfirmation, mbYes | mbNo) != mrYes)
        ChkAutoDelete->setChecked(false);
}

// Choosing SSL/TLS moves an unchanged plain port to the TLS port, and leaving it moves it back.
void TfmHostEdit::CobSecurityChange(int index)
{
    // The previous row is needed to tell when SSL/TLS is entered or left.
    const int previous = m_securityIndex;
    m_securityIndex = index;
    ShowSecurityWarning();
    const int tlsRow = securityRow(Pop3Security::ImplicitTls);
    // Example: leaving None or STARTTLS for SSL/TLS with "110" in the field gives "995", while
    // "2110" stays. Leaving SSL/TLS with "995" gives "110".
    if (index == tlsRow && previous != tlsRow && EdPort->text() == QString::number(PlainPort))
        EdPort->setText(QString::number(ImplicitTlsPort));
    else if (previous == tlsRow && index != tlsRow && EdPort->text() == QString::number(ImplicitTlsPort))
        EdPort->setText(QString::number(PlainPort));
}

void TfmHostEdit::ShowSecurityWarning()
{
    const int securityIndex = CobSecurity->currentIndex();
    const int methodIndex = CobLoginMethod->currentIndex();
    // The warning is shown only for None, and the -1 check covers a combo with no current row.
    LbReadableWarning->setVisible(securityIndex >= 0 && securityRows[securityIndex] == Pop3Security::None);
    // For OAuth2 methods the warning says TLS is required, since those methods send no password
    // that could be read.
    LbReadableWarning->setText(methodIndex >= 0 && isOAuth2(Pop3LoginMethods[methodIndex]) ? CaptionOAuth2TlsWarning
                                                                                         : CaptionReadableWarning);
}
