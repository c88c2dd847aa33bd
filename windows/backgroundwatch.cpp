#include "windows/backgroundwatch.h"

#include "accounts/accountfile.h"
#include "watch/desktopnotifier.h"
#include "windows/mailtray.h"
#include "watch/newmailnotice.h"
#include "xmldoc/xmlstream.h"

#include <QCoreApplication>

#include <algorithm>

namespace {
// The key of notifications that are not about an account.
const QString ProgramNoticeKey = QStringLiteral("\x01program");
} // namespace

BackgroundWatch::BackgroundWatch(BackgroundCheckerSettings settings, QObject *parent)
    : QObject(parent),
      m_checker(settings),
      m_tray(new MailTray(this)),
      m_notifier(new DesktopNotifier(this)),
      m_accountFileName(settings.accountFileName.isEmpty() ? AccountFileName() : settings.accountFileName)
{
    connect(&m_checker, &BackgroundChecker::statesChanged, this, &BackgroundWatch::updateTray);
    connect(&m_checker, &BackgroundChecker::checkFinished, this, &BackgroundWatch::reportCheck);
    connect(&m_checker, &BackgroundChecker::allChecksFinished, this, [this] {
        if (!m_checkAllAsked)
            return;
        m_checkAllAsked = false;
        emit allChecked(CheckAllSummary(m_checker.states()));
    });
    connect(m_tray, &MailTray::openRequested, this, &BackgroundWatch::openRequested);
    connect(m_tray, &MailTray::checkAllRequested, this, &BackgroundWatch::checkAllNow);
    connect(m_tray, &MailTray::accountRequested, this, &BackgroundWatch::accountRequested);
    connect(m_tray, &MailTray::quitRequested, this, &BackgroundWatch::quitRequested);
    connect(m_tray, &MailTray::trayUnavailable, this, &BackgroundWatch::tell);
    connect(m_notifier, &DesktopNotifier::activated, this, [this](const QString &key) {
        if (key == ProgramNoticeKey)
            emit openRequested();
        else
            emit accountRequested(key);
    });
}

BackgroundWatch::~BackgroundWatch()
{
    stop();
}

bool BackgroundWatch::anyAccountHasInterval() const
{
    // The file alone: the keyring is not asked before background checking is wanted.
    QList<TPOP3HostInfo> accounts;
    TXMLFileDocProp accountFile;
    LoadAccounts(accounts, accountFile, m_accountFileName);
    return std::any_of(accounts.cbegin(), accounts.cend(), [](const TPOP3HostInfo &a) { return a.CheckMinutes > 0; });
}

void BackgroundWatch::start()
{
    if (anyAccountHasInterval())
        startChecker();
}

void BackgroundWatch::startChecker()
{
    if (m_checker.isStarted())
        return;
    m_checker.start();
    updateTray();
}

void BackgroundWatch::stop()
{
    m_checker.stop();
    m_tray->icon()->hide();
}

void BackgroundWatch::accountsChanged()
{
    if (m_checker.isStarted())
        m_checker.reloadAccounts();
    else
        start();
}

void BackgroundWatch::checkAllNow()
{
    startChecker();
    m_checkAllAsked = true;
    m_checker.checkAllNow();
}

bool BackgroundWatch::isWatching() const
{
    return m_checker.isStarted() && m_checker.isWatching();
}

void BackgroundWatch::updateTray()
{
    m_tray->setStates(m_checker.states());
    if (isWatching())
        m_tray->show();
    else
        m_tray->icon()->hide();
}

void BackgroundWatch::reportCheck(const AccountCheckReport &report)
{
    // One notification per check, only for messages no earlier check told of.
    if (const std::optional<NewMailNotice> notice = NewMailNoticeFor(report))
        m_notifier->notify(report.account, notice->summary, notice->body);
}

void BackgroundWatch::tell(const QString &text)
{
    if (!m_notifier->notify(ProgramNoticeKey, QCoreApplication::applicationName(), text))
        emit notice(text);
}

QString CheckAllSummary(const QList<AccountWatchState> &states)
{
    qint32 newMessages = 0;
    qint32 withNew = 0;
    qint32 checked = 0;
    qint32 failed = 0;
    qint32 withoutPassword = 0;
    QString lastError;
    for (const AccountWatchState &state : states) {
        if (!state.hasStoredPassword) {
            ++withoutPassword;
            continue;
        }
        if (!state.lastError.isEmpty()) {
            ++failed;
            lastError = state.lastError;
            continue;
        }
        ++checked;
        newMessages += state.newCount;
        if (state.newCount > 0)
            ++withNew;
    }
    QString text = QStringLiteral("All accounts checked: %1 new %2 in %3 of %4 %5")
                       .arg(newMessages)
                       .arg(newMessages == 1 ? QStringLiteral("message") : QStringLiteral("messages"))
                       .arg(withNew)
                       .arg(checked)
                       .arg(checked == 1 ? QStringLiteral("account") : QStringLiteral("accounts"));
    if (failed > 0)
        text += QStringLiteral(", %1 failed: %2").arg(failed).arg(lastError);
    if (withoutPassword > 0)
        text += QStringLiteral(", %1 without stored password").arg(withoutPassword);
    return text;
}
