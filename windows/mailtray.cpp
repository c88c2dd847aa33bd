/*
 * Builds the system tray icon for background checks: a context menu with fixed actions and one
 * action per account state, a picture that switches when any account has new mail, and a tool tip
 * with one line per account. The constructor builds the menu and both pictures once. setStates
 * deletes and rebuilds the account actions, stores the states and redraws the tool tip. setNotice
 * redraws the same tool tip from the stored states, so the two may be called in either order. show
 * reports a missing tray at most once, and every menu choice or click only emits a signal.
 */
#include "windows/mailtray.h"

#include "base/isolatedtext.h"
#include "watch/desktopnotifier.h"
#include "desktop/resourcebitmaps.h"

#include <QAction>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QStringList>

#include <algorithm>

namespace {
// Character bounds passed to ShownText for account names, errors and the notice. The tool tip
// names at most maxToolTipAccounts accounts and sums up the rest in one line.
constexpr qsizetype maxAccountLength = 60;
constexpr qsizetype maxErrorLength = 100;
constexpr qsizetype maxNoticeLength = 200;
constexpr qsizetype maxToolTipAccounts = 10;

const QString openText = QStringLiteral("&Open");
const QString checkAllText = QStringLiteral("&Check all now");
const QString deletionLogText = QStringLiteral("&Deletion log...");
const QString quitText = QStringLiteral("&Quit");
const QString noPasswordEntryText = QStringLiteral("%1 (no stored password)");
const QString noTrayText = QStringLiteral("The desktop has no system tray: background checks go on without the tray icon.");
const QString noAccountsText = QStringLiteral("No account is checked in the background");
const QString checkingText = QStringLiteral("%1: checking...");
const QString noPasswordText = QStringLiteral("%1: no stored password");
// Background checks never open a browser: the user signs in from the account dialog or at Connect.
const QString signInNeededText = QStringLiteral("%1: Sign-in needed");
const QString signInNeededEntryText = QStringLiteral("%1 (Sign-in needed)");
const QString failedText = QStringLiteral("%1: %2 (%3)");
const QString notCheckedText = QStringLiteral("%1: not checked yet");
const QString newMailText = QStringLiteral("%1: %2 new (%3)");
const QString noNewMailText = QStringLiteral("%1: no new mail (%2)");
const QString newAndJunkText = QStringLiteral("%1: %2 new, %3 junk (%4)");
const QString setAsideText = QStringLiteral("%1; %2 could not be read, tried again at the next check");
const QString moreAccountsText = QStringLiteral("and %1 more accounts");

// The program's icon; with new mail a filled orange badge in its lower right corner.
QIcon trayPicture(bool newMail)
{
    // Without new mail the application icon is returned as it is, with no pixmaps drawn.
    const QIcon application = ApplicationIcon();
    if (!newMail)
        return application;
    QIcon picture;
    // Each size is drawn separately so the tray can pick the nearest one. The badge is half the
    // side: at 32 px it is a circle at (16, 16), 15 px across, with a 2 px white pen. At 16 px the
    // pen falls back to 1 px. Drawing it one pixel smaller than the badge keeps the pen inside the
    // pixmap.
    for (int size : {16, 32, 64}) {
        QPixmap pixmap = application.pixmap(size, size);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        const int badge = size / 2;
        painter.setPen(QPen(Qt::white, qMax(1, size / 16)));
        painter.setBrush(QColor(0xE0, 0x60, 0x00));
        painter.drawEllipse(size - badge, size - badge, badge - 1, badge - 1);
        // The painter is ended before the pixmap goes into the icon, so the drawing is complete
        // when the icon takes it.
        painter.end();
        picture.addPixmap(pixmap);
    }
    return picture;
}

QString accountText(const QString &account)
{
    return ShownText(account, maxAccountLength, false);
}

QString checkTime(const QDateTime &time)
{
    return QLocale().toString(time, QLocale::ShortFormat);
}

// The checks run in a fixed order and the first that holds picks the line: running, then no stored
// password, then a last error, then never checked. Only a finished check reaches the counts. With
// newCount 3 and junkCount 12 the line is "Demo: 3 new, 12 junk (time)". Any junk selects the junk
// form, even when newCount is 0.
QString stateLine(const AccountWatchState &state)
{
    const QString account = accountText(state.account);
    if (state.running)
        return checkingText.arg(account);
    if (!state.hasStoredPassword)
        return (state.signsInWithBrowser ? signInNeededText : noPasswordText).arg(account);
    if (!state.lastError.isEmpty())
        // The error may quote the server: as an isolate, a direction control in it stays inside it.
        return failedText.arg(account, IsolatedText(ShownText(state.lastError, maxErrorLength, false)),
                              checkTime(state.lastCheck));
    if (!state.lastCheck.isValid())
        return notCheckedText.arg(account);
    QString line;
    if (state.junkCount > 0)
        line = newAndJunkText.arg(account, QLocale().toString(state.newCount), QLocale().toString(state.junkCount),
                                  checkTime(state.lastCheck));
    else if (state.newCount > 0)
        line = newMailText.arg(account, QLocale().toString(state.newCount), checkTime(state.lastCheck));
    else
        line = noNewMailText.arg(account, checkTime(state.lastCheck));
    // The set-aside note is added only to the three count lines, never to the error or not-checked
    // lines.
    if (state.setAsideCount > 0)
        return setAsideText.arg(line, QLocale().toString(state.setAsideCount));
    return line;
}

// Tool tips are shown as rich text by some trays: the lines go as escaped text.
QString toolTipFor(const QList<AccountWatchState> &states, const QString &notice)
{
    QStringList lines;
    for (const AccountWatchState &state : states) {
        // The test runs before each line is added, so the eleventh state adds the summary instead.
        // With 12 states the tool tip shows 10 lines and then "and 2 more accounts".
        if (lines.size() == maxToolTipAccounts) {
            lines += moreAccountsText.arg(states.size() - maxToolTipAccounts);
            break;
        }
        lines += stateLine(state).toHtmlEscaped();
    }
    // With no states the tool tip still has one line. The constructor relies on this when it
    // passes an empty list.
    if (lines.isEmpty())
        lines += noAccountsText;
    if (!notice.isEmpty())
        lines += ShownText(notice, maxNoticeLength, false).toHtmlEscaped();
    // The <qt> wrapper makes trays that accept rich text treat the tip as such, so <br> separates
    // the lines.
    return QStringLiteral("<qt>") + lines.join(QStringLiteral("<br>")) + QStringLiteral("</qt>");
}
} // namespace

// The menu has no parent, so m_menu owns it. The icon is a child of this object. Both pictures are
// made here once, and setStates only switches between them.
MailTray::MailTray(QObject *parent)
    : QObject(parent)
    , m_menu(std::make_unique<QMenu>())
    , m_icon(new QSystemTrayIcon(this))
    , m_noMailPicture(trayPicture(false))
    , m_newMailPicture(trayPicture(true))
{
    QAction *open = m_menu->addAction(openText, this, &MailTray::openRequested);
    open->setObjectName(QStringLiteral("ActTrayOpen"));
    m_menu->setDefaultAction(open);
    m_menu->addAction(checkAllText, this, &MailTray::checkAllRequested)->setObjectName(QStringLiteral("ActTrayCheckAll"));
    m_menu->addSeparator();
    // Account actions are inserted before this separator. They therefore appear, in the order of
    // the states, between the two separators and above Deletion log.
    m_accountsEnd = m_menu->addSeparator();
    m_menu->addAction(deletionLogText, this, &MailTray::deletionLogRequested)
        ->setObjectName(QStringLiteral("ActTrayDeletionLog"));
    m_menu->addAction(quitText, this, &MailTray::quitRequested)->setObjectName(QStringLiteral("ActTrayQuit"));

    m_icon->setContextMenu(m_menu.get());
    m_icon->setIcon(m_noMailPicture);
    m_icon->setToolTip(toolTipFor({}, {}));
    // A single click or a double click opens the window. The context-menu click shows the menu and
    // emits nothing here.
    connect(m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            emit openRequested();
    });
}

MailTray::~MailTray() = default;

void MailTray::show()
{
    // The flag limits the signal to one per MailTray, however often show is called. The icon is
    // still shown each time.
    if (!QSystemTrayIcon::isSystemTrayAvailable() && !m_toldUnavailable) {
        m_toldUnavailable = true;
        emit trayUnavailable(noTrayText);
    }
    m_icon->show();
}

void MailTray::setStates(const QList<AccountWatchState> &states)
{
    // Deleting an action also removes it from the menu, so the old account entries disappear
    // before the new ones are inserted.
    qDeleteAll(m_accountActions);
    m_accountActions.clear();
    for (const AccountWatchState &state : states) {
        QString text = accountText(state.account);
        text.replace(u'&', QStringLiteral("&&")); // a literal ampersand, not a shortcut mark
        if (!state.hasStoredPassword)
            text = (state.signsInWithBrowser ? signInNeededEntryText : noPasswordEntryText).arg(text);
        auto *action = new QAction(text, m_menu.get());
        // The data and the lambda both keep the full account name. accountRequested therefore
        // receives the name itself, not the shortened, escaped text shown.
        action->setData(state.account);
        connect(action, &QAction::triggered, this, [this, account = state.account] { emit accountRequested(account); });
        m_menu->insertAction(m_accountsEnd, action);
        m_accountActions += action;
    }

    // Only new counts switch the picture: an account with junk and no new mail leaves the plain
    // icon.
    m_showsNewMail = std::any_of(states.cbegin(), states.cend(),
                                 [](const AccountWatchState &state) { return state.newCount > 0; });
    m_icon->setIcon(m_showsNewMail ? m_newMailPicture : m_noMailPicture);
    // The states are kept so that setNotice can rebuild the tool tip without being given them
    // again.
    m_states = states;
    m_icon->setToolTip(toolTipFor(m_states, m_notice));
}

void MailTray::setNotice(const QString &text)
{
    m_notice = text;
    m_icon->setToolTip(toolTipFor(m_states, m_notice));
}
