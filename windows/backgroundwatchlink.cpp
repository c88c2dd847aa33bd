#include "windows/backgroundwatchlink.h"

#include "accounts/accountfile.h"
#include "accounts/accountpasswords.h"
#include "mailcheck/pop3messagelist.h"
#include "windows/backgroundwatch.h"
#include "windows/mailtray.h"
#include "windows/main.h"
#include "xmldoc/xmlstream.h"

#include <QApplication>
#include <QEventLoop>
#include <QLabel>
#include <QSet>
#include <QSystemTrayIcon>

#include <algorithm>

namespace {
const QString TextWaitingForBackgroundCheck = QStringLiteral("Waiting for the background check...");
// Qt 6.4 tells no one when the tray host goes away (on X11 its manager selection changes owner
// without a public signal), so a hidden window asks once a second: soon enough for a user who looks
// for it, and too seldom to cost anything.
constexpr int trayCheckIntervalMs = 1000;
} // namespace

BackgroundWatchLink::BackgroundWatchLink(TMainFormPop3 &window, MailboxState &state) : m_window(window), m_state(state)
{
    m_trayCheck.setInterval(trayCheckIntervalMs);
    QObject::connect(&m_trayCheck, &QTimer::timeout, &m_window, [this] { checkTrayWhileHidden(); });
}

void BackgroundWatchLink::SetBackgroundWatch(BackgroundWatch *watch)
{
    m_watch = watch;
    // A run or a call of the window's own keeps the status line.
    QObject::connect(m_watch, &BackgroundWatch::allChecked, &m_window, [this](const QString &summary) {
        if (!windowBusy())
            m_window.StatusPanel1->setText(summary);
    });
    QObject::connect(m_watch, &BackgroundWatch::notice, &m_window, [this](const QString &text) {
        if (!windowBusy())
            m_window.StatusPanel1->setText(text);
    });
    // Marked seen from a notification: the rows of the account the window lists lose their bold.
    QObject::connect(m_watch, &BackgroundWatch::seenMarked, &m_window,
                     [this](const QString &account, const QStringList &uniqueIds) {
                         if (!SameAccountName(m_state.CurrentAccount.Name, account))
                             return;
                         if (m_state.Messages->MarkSeen(QSet<QString>(uniqueIds.cbegin(), uniqueIds.cend())) > 0) {
                             m_window.ListView->InvalidateVisibleRows();
                             m_window.showNewCount();
                         }
                     });
    QObject::connect(&m_watch->checker(), &BackgroundChecker::statesChanged, &m_window,
                     &TMainFormPop3::UpdateControls);
    m_window.UpdateControls();
}

void BackgroundWatchLink::OpenAccount(const QString &name)
{
    m_window.showNormal();
    m_window.raise();
    m_window.activateWindow();
    if (m_state.Busy || m_window.session().inBlockingCall() || QApplication::activeModalWidget())
        return;
    if (m_state.isConnected() && SameAccountName(m_state.CurrentAccount.Name, name))
        return;
    QList<TPOP3HostInfo> accounts;
    TXMLFileDocProp accountFile;
    AccountPasswords(KeyringPasswords::program()).load(accounts, accountFile, AccountFileName());
    const auto found = std::find_if(accounts.cbegin(), accounts.cend(),
                                    [&name](const TPOP3HostInfo &a) { return SameAccountName(a.Name, name); });
    if (found == accounts.cend())
        return;
    if (m_state.isConnected())
        m_window.ActDisconnectExecute();
    m_state.CurrentAccount = *found;
    m_window.showAccountName();
    m_window.session().connectToAccount();
}

void BackgroundWatchLink::QuitProgram()
{
    m_quitRequested = true;
    m_window.close();
}

void BackgroundWatchLink::ActCheckAllExecute()
{
    if (!m_watch)
        return;
    if (!windowBusy())
        m_window.StatusPanel1->setText(QStringLiteral("Checking all accounts..."));
    m_watch->checkAllNow();
}

bool BackgroundWatchLink::isWatching() const
{
    return m_watch && m_watch->isWatching();
}

bool BackgroundWatchLink::windowBusy()
{
    return m_state.Busy || m_window.session().inBlockingCall();
}

bool BackgroundWatchLink::hidesOnClose() const
{
    return isWatching() && !m_quitRequested && trayShown();
}

bool BackgroundWatchLink::trayShown() const
{
    // The icon counts as shown after show() even where no tray takes it: both must hold.
    return m_watch && m_watch->tray()->icon()->isVisible() && QSystemTrayIcon::isSystemTrayAvailable();
}

void BackgroundWatchLink::hideToTray()
{
    m_window.hide();
    m_trayCheck.start();
    endSessionWhileHidden();
}

void BackgroundWatchLink::endSessionWhileHidden()
{
    SessionController &session = m_window.session();
    if (session.inBlockingCall()) {
        session.stopConnectStep(); // a session being opened gives up; the rest waits for the call
        return;
    }
    if (m_state.Busy) {
        // A run ends after the replies on their way, so the deletions the server accepted stay.
        m_state.Messages->RequestStop();
        return;
    }
    if (m_state.isConnected() || m_state.connectionLost || m_state.Messages->Count() > 0)
        m_window.ActDisconnectExecute();
}

void BackgroundWatchLink::checkTrayWhileHidden()
{
    if (m_window.isVisible()) {
        m_trayCheck.stop();
        return;
    }
    // A run or call that was under way when the window hid has ended by now, or ends later.
    endSessionWhileHidden();
    if (isWatching() && trayShown())
        return;
    m_trayCheck.stop();
    m_window.showNormal();
    m_window.raise();
    m_window.activateWindow();
}

void BackgroundWatchLink::accountsChanged()
{
    if (m_watch)
        m_watch->accountsChanged();
}

void BackgroundWatchLink::noteSessionAccount()
{
    if (!m_watch)
        return;
    const QString account = m_state.isConnected() || m_state.Busy ? m_state.CurrentAccount.Name : QString();
    if (account == m_sessionAccountTold)
        return;
    m_sessionAccountTold = account;
    m_watch->checker().setWindowAccount(account);
}

bool BackgroundWatchLink::waitForBackgroundCheck()
{
    if (!m_watch)
        return true;
    noteSessionAccount(); // interrupts a check of the account
    BackgroundChecker &checker = m_watch->checker();
    const QString account = m_state.CurrentAccount.Name;
    if (!checker.isChecking(account))
        return true;
    m_window.StatusPanel1->setText(TextWaitingForBackgroundCheck);
    return m_window.session().handleEventsUntil(
        [&](QEventLoop &loop) {
            QTimer::singleShot(BackgroundCheckWaitMs, &loop, &QEventLoop::quit);
            QObject::connect(&checker, &BackgroundChecker::statesChanged, &loop, [&] {
                if (!checker.isChecking(account))
                    loop.quit();
            });
        },
        {}, true);
}
