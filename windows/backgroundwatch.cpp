/*
 * Runs background checking for the program. The constructor connects the checker, the tray, the
 * desktop notifier, the wake signals and a watch on the rules file. startChecker loads the rules,
 * starts the checker and listens for resume and network changes. Each finished check becomes a
 * notification for its account, unless a check of all accounts is under way; then the reports are
 * gathered and finishCheckAll raises one notification with the totals. m_announced keeps, for each
 * notification key, the account and message ids that markSeen later hands to the checker. tell
 * shows program messages as a notification, or emits notice() when none can be shown.
 */
#include "windows/backgroundwatch.h"

#include "accounts/accountfile.h"
#include "desktop/fmwait.h"
#include "desktop/shell.h"
#include "rules/rulefile.h"
#include "watch/deletionlog.h"
#include "watch/desktopnotifier.h"
#include "windows/mailtray.h"
#include "watch/newmailnotice.h"
#include "watch/wakesignals.h"
#include "xmldoc/xmlstream.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace {
// The keys of notifications that are not about one account (no account name holds a control character).
const QString ProgramNoticeKey = QStringLiteral("\x01program");
const QString CheckAllNoticeKey = QStringLiteral("\x01check-all");
const QString NoDeletionsText = QStringLiteral("No message has been deleted by rules in the last %1 days.");
// Each change restarts the single-shot timer, so a burst of changes leads to one reload 300 ms
// after the last of them.
constexpr int RulesSettleMs = 300;
} // namespace

BackgroundWatch::BackgroundWatch(BackgroundCheckerSettings settings, QObject *parent)
    : QObject(parent),
      m_checker(settings),
      m_tray(new MailTray(this)),
      m_notifier(new DesktopNotifier(this)),
      m_wakeSignals(new WakeSignals(this)),
      m_accountFileName(settings.accountFileName.isEmpty() ? AccountFileName() : settings.accountFileName),
      m_rulesFileName(rulesFileNameFor(m_accountFileName)),
      m_deletionLogFile(DeletionLog(settings.deletionLogFile).fileName()),
      m_rulesWatcher(new QFileSystemWatcher(this)),
      m_rulesChanged(new QTimer(this))
{
    m_rulesChanged->setSingleShot(true);
    m_rulesChanged->setInterval(RulesSettleMs);
    connect(m_rulesChanged, &QTimer::timeout, this, &BackgroundWatch::reloadRules);
    // The folder too: a save replaces the file, which ends a watch on the file itself.
    const auto rulesMayHaveChanged = [this](const QString &) {
        // Changes made while the checker is stopped are ignored; startChecker reads the rules
        // again anyway.
        if (m_checker.isStarted())
            m_rulesChanged->start();
    };
    connect(m_rulesWatcher, &QFileSystemWatcher::fileChanged, this, rulesMayHaveChanged);
    connect(m_rulesWatcher, &QFileSystemWatcher::directoryChanged, this, rulesMayHaveChanged);
    connect(m_tray, &MailTray::deletionLogRequested, this, [this] { showDeletionLog(); });
    connect(&m_checker, &BackgroundChecker::statesChanged, this, &BackgroundWatch::updateTray);
    connect(&m_checker, &BackgroundChecker::checkFinished, this, &BackgroundWatch::reportCheck);
    connect(&m_checker, &BackgroundChecker::allChecksFinished, this, &BackgroundWatch::finishCheckAll);
    connect(m_wakeSignals, &WakeSignals::resumed, &m_checker, &BackgroundChecker::wakeUp);
    connect(m_wakeSignals, &WakeSignals::networkReturned, &m_checker, &BackgroundChecker::wakeUp);
    connect(m_tray, &MailTray::openRequested, this, &BackgroundWatch::openRequested);
    connect(m_tray, &MailTray::checkAllRequested, this, &BackgroundWatch::checkAllNow);
    connect(m_tray, &MailTray::accountRequested, this, &BackgroundWatch::accountRequested);
    connect(m_tray, &MailTray::quitRequested, this, &BackgroundWatch::quitRequested);
    connect(m_tray, &MailTray::trayUnavailable, this, &BackgroundWatch::tell);
    connect(m_notifier, &DesktopNotifier::unavailable, this, [this](const QString &reason) {
        m_tray->setNotice(reason);
        emit notice(reason);
    });
    connect(m_notifier, &DesktopNotifier::available, this, [this] { m_tray->setNotice({}); });
    // Keys other than the two program keys are account names, since reportCheck uses
    // report.account as the key.
    connect(m_notifier, &DesktopNotifier::activated, this, [this](const QString &key) {
        if (key == ProgramNoticeKey || key == CheckAllNoticeKey)
            emit openRequested();
        else
            emit accountRequested(key);
    });
    connect(m_notifier, &DesktopNotifier::markSeenRequested, this, &BackgroundWatch::markSeen);
    connect(&m_checker, &BackgroundChecker::seenMarked, this,
            [this](const QString &account, const QStringList &uniqueIds, const QString &error) {
                if (!error.isEmpty())
                    tell(error);
                emit seenMarked(account, uniqueIds);
            });
}

BackgroundWatch::~BackgroundWatch()
{
    // Ends the checks and hides the tray icon before the members and child objects are destroyed.
    stop();
}

bool BackgroundWatch::anyAccountHasInterval() const
{
    // The file alone: the keyring is not asked before background checking is wanted.
    QList<TPOP3HostInfo> accounts;
    TXMLFileDocProp accountFile;
    LoadAccounts(accounts, accountFile, m_accountFileName);
    // An account whose CheckMinutes is 0 or less is not checked in the background; an empty
    // account list gives false.
    return std::any_of(accounts.cbegin(), accounts.cend(), [](const TPOP3HostInfo &a) { return a.CheckMinutes > 0; });
}

void BackgroundWatch::start()
{
    if (anyAccountHasInterval())
        startChecker();
}

void BackgroundWatch::startChecker()
{
    // checkAllNow calls this on every request, so a second start must do nothing.
    if (m_checker.isStarted())
        return;
    // The rules are read before the checker starts, so its first checks apply them and the rules
    // file is already watched.
    reloadRules();
    m_checker.start();
    m_wakeSignals->listenToSystem();
    updateTray();
}

void BackgroundWatch::stop()
{
    m_checker.stop();
    m_checkAllAsked = false; // its reports no longer come
    m_checkAllReports.clear();
    m_tray->icon()->hide();
}

void BackgroundWatch::accountsChanged()
{
    // When the checker is not running, start() begins only if the edit gave some account an
    // interval.
    if (m_checker.isStarted())
        m_checker.reloadAccounts();
    else
        start();
}

void BackgroundWatch::checkAllNow()
{
    // Starts the checker even when no account has an interval. The flag is set before the request,
    // so every report it produces is gathered.
    startChecker();
    m_checkAllAsked = true;
    m_checker.checkAllNow();
}

bool BackgroundWatch::isWatching() const
{
    return m_checker.isStarted() && m_checker.isWatching();
}

void BackgroundWatch::setRules(std::shared_ptr<const RuleEngine> rules)
{
    m_checker.setRules(std::move(rules));
}

void BackgroundWatch::reloadRules()
{
    const QString folder = QFileInfo(m_rulesFileName).absolutePath();
    // The folder is watched whether or not the file exists, so a rules file created later is still
    // noticed.
    if (!m_rulesWatcher->directories().contains(folder))
        m_rulesWatcher->addPath(folder);
    const RulesFileLoad load = loadRulesFile(m_rulesFileName);
    // Checked after the load, so the file is watched as it stands once the load has run; a file
    // that does not exist cannot be watched.
    if (QFileInfo::exists(m_rulesFileName) && !m_rulesWatcher->files().contains(m_rulesFileName))
        m_rulesWatcher->addPath(m_rulesFileName);
    m_checker.setRules(std::make_shared<const RuleEngine>(load.rules));
    if (!load.message.isEmpty())
        tell(load.message);
}

void BackgroundWatch::showDeletionLog(QWidget *owner)
{
    showDeletionLogFile(m_deletionLogFile, owner);
}

void BackgroundWatch::showDeletionLogFile(const QString &fileName, QWidget *owner)
{
    if (!QFileInfo(fileName).isFile()) {
        MessageDialog(NoDeletionsText.arg(DeletionLog::KeepDays), TMsgDlgType::mtInformation, mbOK);
        return;
    }
    OpenWithNotepad(owner, fileName);
}

void BackgroundWatch::updateTray()
{
    m_tray->setStates(m_checker.states());
    // The tray icon shows only while some account is checked in the background.
    if (isWatching())
        m_tray->show();
    else
        m_tray->icon()->hide();
}

void BackgroundWatch::reportCheck(const AccountCheckReport &report)
{
    if (!report.logError.isEmpty())
        tell(report.logError);
    // While a check of all accounts runs, its reports get no notification of their own.
    if (m_checkAllAsked) {
        m_checkAllReports.append(report); // told in the one notification of the totals
        return;
    }
    // Only for messages no earlier check told of; it replaces the account's last notification.
    if (const std::optional<NewMailNotice> notice = NewMailNoticeFor(report)) {
        // insert replaces the earlier entry under the same key, just as the new notification
        // replaces the account's bubble. "Mark as seen" is offered only when ids were told, not
        // for a report with deletions alone.
        m_announced.insert(report.account, {{report.account, report.arrivedIds}});
        m_notifier->notify(report.account, notice->summary, notice->body, !report.arrivedIds.isEmpty());
    }
}

void BackgroundWatch::finishCheckAll()
{
    // Clears the flag. If stop() already cleared it, the reports are gone and no totals are shown.
    if (!std::exchange(m_checkAllAsked, false))
        return;
    const QList<AccountCheckReport> reports = std::exchange(m_checkAllReports, {});
    const QString summary = CheckAllSummary(reports, m_checker.states());
    QStringList lines{summary};
    QList<std::pair<QString, QStringList>> announced;
    for (const AccountCheckReport &report : reports) {
        if (const std::optional<NewMailNotice> notice = NewMailNoticeFor(report)) {
            lines += notice->summary;
            if (!report.arrivedIds.isEmpty())
                announced.append({report.account, report.arrivedIds});
        }
    }
    const bool markable = !announced.isEmpty();
    // The entry under the check-all key is replaced each time, even with an empty list.
    m_announced.insert(CheckAllNoticeKey, std::move(announced));
    m_notifier->notify(CheckAllNoticeKey, QCoreApplication::applicationName(), lines.join(u'\n'), markable);
    emit allChecked(summary);
}

void BackgroundWatch::markSeen(const QString &noticeKey)
{
    // Marked once: the bubble may stay where the service keeps it after an action.
    for (const auto &[account, uniqueIds] : m_announced.take(noticeKey))
        m_checker.markSeen(account, uniqueIds);
    m_notifier->close(noticeKey);
}

void BackgroundWatch::tell(const QString &text)
{
    // When no notification can be shown, the text goes to notice() instead.
    if (!m_notifier->notify(ProgramNoticeKey, QCoreApplication::applicationName(), text))
        emit notice(text);
}

// Counts go over the account states rather than the reports. Example: accounts A, B and C, all
// with stored passwords; A reports 2 new, B reports 0 new, C has no report. This gives "All
// accounts checked: 2 new messages in 1 of 2 accounts, 1 not checked while open in the window".
QString CheckAllSummary(const QList<AccountCheckReport> &reports, const QList<AccountWatchState> &states)
{
    qint32 newMessages = 0;
    qint32 withNew = 0;
    qint32 checked = 0;
    qint32 failed = 0;
    qint32 inWindow = 0;
    qint32 withoutPassword = 0;
    QString lastError;
    for (const AccountWatchState &state : states) {
        if (!state.hasStoredPassword) {
            ++withoutPassword;
            continue;
        }
        // An account checked twice meanwhile (its own interval came) counts once, as it ended.
        const auto report = std::find_if(reports.crbegin(), reports.crend(), [&](const AccountCheckReport &r) {
            return SameAccountName(r.account, state.account);
        });
        if (report == reports.crend()) {
            ++inWindow;
        } else if (!report->ok) {
            ++failed;
            // Each failure overwrites lastError, so the error shown is from the last failing
            // account in the order of states.
            lastError = report->error;
        } else {
            ++checked;
            newMessages += report->newCount;
            if (report->newCount > 0)
                ++withNew;
        }
    }
    QString text = QStringLiteral("All accounts checked: %1 new %2 in %3 of %4 %5")
                       .arg(newMessages)
                       .arg(newMessages == 1 ? QStringLiteral("message") : QStringLiteral("messages"))
                       .arg(withNew)
                       .arg(checked)
                       .arg(checked == 1 ? QStringLiteral("account") : QStringLiteral("accounts"));
    if (failed > 0)
        text += QStringLiteral(", %1 failed: %2").arg(failed).arg(lastError);
    if (inWindow > 0)
        text += QStringLiteral(", %1 not checked while open in the window").arg(inWindow);
    if (withoutPassword > 0)
        text += QStringLiteral(", %1 without stored password").arg(withoutPassword);
    return text;
}
