/*
 * Runs the accounts' background checks on the schedule kept by CheckSchedule, each check on a
 * QThread of its own, and keeps each account's watch state on the checker's thread. The
 * single-shot timer calls startDue, which takes the due names from the schedule and, for each,
 * starts a check, parks it in m_waitingForPassword until the keyring answers, or hands it back to
 * the schedule. A Running record is shared by the checker and the thread's lambda. When the thread
 * finishes, checkEnded folds its report into m_states, tells the schedule, rearms the timer and
 * settles a pending check-all. markSeen posts a recount to a HeaderCacheQueue, whose result comes
 * back through countsTaken.
 */
#include "watch/backgroundchecker.h"

#include "accounts/accountpasswords.h"
#include "watch/backgroundcheck.h"
#include "mailcheck/cachedmessage.h"
#include "rules/ruleengine.h"
#include "store/headercache.h"
#include "store/headercachequeue.h"
#include "pop3/pop3client.h"
#include "xmldoc/xmlstream.h"

#include <QDeadlineTimer>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <limits>
#include <utility>

// One check under way: the thread runs check.run() and leaves its report here.
struct BackgroundChecker::Running
{
    QString account;
    // Owned by the record, so it lives as long as either the checker's list or the thread's lambda
    // holds the record.
    std::unique_ptr<BackgroundCheck> check;
    // Made in startCheck; deleted by checkEnded or stop(), or by deleteLater when stop() gave up
    // waiting for it.
    QThread *thread = nullptr;
    // Written on the check's thread; read only in checkEnded, after the thread has finished and
    // been waited for.
    AccountCheckReport report;
    // Set by stop() and setWindowAccount(); checkEnded then only frees the schedule entry,
    // counting no failure and emitting no checkFinished.
    bool cancelled = false; // interrupted by the checker: no outcome
};

namespace {
// Milliseconds of steady_clock, so intervals and back-off do not jump when the user sets the wall
// clock.
CheckSchedule::Clock monotonicClock()
{
    return [] {
        return qint64(std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count());
    };
}
} // namespace

BackgroundChecker::BackgroundChecker(BackgroundCheckerSettings settings, QObject *parent)
    : QObject(parent),
      m_settings(std::move(settings)),
      m_ownKeyring(m_settings.keyringService.isEmpty()
                       ? nullptr
                       : std::make_unique<KeyringPasswords>(PasswordStore(m_settings.keyringService))),
      m_keyring(m_ownKeyring ? m_ownKeyring.get() : &KeyringPasswords::program()),
      m_schedule(m_settings.clock ? m_settings.clock : monotonicClock()),
      m_timer(new QTimer(this))
{
    qRegisterMetaType<AccountCheckReport>(); // for receivers on other threads
    // The schedule got its clock in the initializer list; this fills the settings' copy, which
    // states() reads, so both count in the same milliseconds.
    if (!m_settings.clock)
        m_settings.clock = monotonicClock();
    if (m_settings.accountFileName.isEmpty())
        m_settings.accountFileName = AccountFileName();
    if (m_settings.cacheFolder.isEmpty())
        m_settings.cacheFolder = HeaderCacheFolder();
    m_timer->setSingleShot(true);
    // Each keyring answer brings the passwords into the accounts and resumes checks that waited
    // for one.
    connect(m_keyring, &KeyringPasswords::changed, this, &BackgroundChecker::keyringAnswered);
    connect(m_timer, &QTimer::timeout, this, &BackgroundChecker::startDue);
}

BackgroundChecker::~BackgroundChecker()
{
    stop();
}

void BackgroundChecker::start()
{
    Q_ASSERT(QThread::currentThread() == thread());
    // Set before loading, since armTimer inside applyAccounts arms nothing while not started.
    m_started = true;
    reloadAccounts();
}

void BackgroundChecker::stop()
{
    Q_ASSERT(QThread::currentThread() == thread());
    // Cleared first, so armTimer and startDue do nothing while the checks wind down.
    m_started = false;
    m_timer->stop();
    // All checks are interrupted before any is waited for, and the waits share one deadline: the
    // whole stop takes StopWaitMs at most, not that much per check.
    for (const auto &running : std::as_const(m_running)) {
        running->cancelled = true;
        running->check->interrupt();
    }
    const QDeadlineTimer deadline(StopWaitMs);
    for (const auto &running : std::as_const(m_running)) {
        if (running->thread->wait(deadline)) {
            delete running->thread;
        } else {
            // Still blocked (a cache wait): it frees itself; its state lives on with the lambda.
            running->thread->disconnect(this);
            // The thread deletes itself once it ends; the lambda's copy of the shared record keeps
            // its check and report alive until then.
            connect(running->thread, &QThread::finished, running->thread, &QObject::deleteLater);
        }
        // takeDue marked the account running; cancelled frees it without counting a failure.
        m_schedule.cancelled(running->account);
    }
    m_running.clear();
    // These names were also taken from the schedule as running, so they are freed the same way.
    for (const QString &name : std::as_const(m_waitingForPassword))
        m_schedule.cancelled(name);
    m_waitingForPassword.clear();
    // A pending check-all is dropped without allChecksFinished.
    m_awaited.clear();
    m_awaitingAll = false;
}

void BackgroundChecker::reloadAccounts()
{
    Q_ASSERT(QThread::currentThread() == thread());
    QList<TPOP3HostInfo> accounts;
    TXMLFileDocProp accountFile;
    // A fresh reader per reading of the account file; keyringAnswered later fills the accounts
    // from it.
    m_passwords = std::make_unique<AccountPasswords>(*m_keyring);
    m_passwords->load(accounts, accountFile, m_settings.accountFileName);
    m_accounts = std::move(accounts);
    applyAccounts();
}

bool BackgroundChecker::readyToCheck(const TPOP3HostInfo &account)
{
    // A token command needs nothing stored; a browser sign-in needs its refresh token (the password).
    return !account.Password.isEmpty() || account.LoginMethod == Pop3LoginMethod::OAuth2Command;
}

bool BackgroundChecker::hasStoredPassword(const TPOP3HostInfo &account) const
{
    // A password still being read counts as stored, so the schedule plans the account and a due
    // check waits for the answer instead of being dropped.
    return readyToCheck(account)
        || m_keyring->entry(AccountPasswordKey(account)).state == KeyringPasswords::State::Reading;
}

void BackgroundChecker::applyAccounts()
{
    QList<CheckSchedule::Account> planned;
    QList<AccountWatchState> states;
    // States follow m_accounts: an account that stays keeps its old state (counts, last check,
    // error), a removed account's state is dropped.
    for (const TPOP3HostInfo &account : std::as_const(m_accounts)) {
        planned.append({account.Name, account.CheckMinutes, hasStoredPassword(account)});
        AccountWatchState state;
        const auto old = std::find_if(m_states.cbegin(), m_states.cend(), [&](const AccountWatchState &s) {
            return SameAccountName(s.account, account.Name);
        });
        if (old != m_states.cend())
            state = *old;
        state.account = account.Name;
        state.intervalMinutes = account.CheckMinutes;
        state.hasStoredPassword = hasStoredPassword(account);
        state.signsInWithBrowser = account.LoginMethod == Pop3LoginMethod::OAuth2Browser;
        states.append(state);
    }
    m_states = std::move(states);
    m_schedule.setAccounts(planned);
    armTimer();
    emit statesChanged();
}

void BackgroundChecker::keyringAnswered()
{
    // Nothing to fill before the first reloadAccounts.
    if (!m_passwords)
        return;
    m_passwords->fill(m_accounts);
    // Checks that fell due while their password was read go on, or end without an outcome.
    const QStringList waiting = std::exchange(m_waitingForPassword, {});
    for (const QString &name : waiting) {
        const TPOP3HostInfo *found = account(name);
        if (m_started && found && readyToCheck(*found)) {
            startCheck(*found);
        } else if (m_started && found && hasStoredPassword(*found)) {
            m_waitingForPassword.append(name);
        } else {
            // Freed in the schedule and in a pending check-all, so neither waits on a check that
            // never starts.
            m_schedule.cancelled(name);
            noteAwaitedEnded(name);
        }
    }
    // The keyring's answer may change which accounts have a stored password, and so their plans
    // and states.
    applyAccounts();
}

void BackgroundChecker::checkAllNow()
{
    // When not started the list is empty, and allChecksFinished is queued below at once.
    const QStringList awaited = m_started ? m_schedule.checkAllNow() : QStringList();
    for (const QString &name : awaited) {
        if (!std::any_of(m_awaited.cbegin(), m_awaited.cend(), [&](const QString &n) { return SameAccountName(n, name); }))
            m_awaited.append(name);
    }
    // Queued, so the signal arrives after this call has returned to its caller.
    m_awaitingAll = true;
    if (m_awaited.isEmpty()) {
        m_awaitingAll = false;
        QMetaObject::invokeMethod(this, &BackgroundChecker::allChecksFinished, Qt::QueuedConnection);
        return;
    }
    // The schedule marked the accounts asked for; startDue starts them now instead of at the next
    // timeout.
    startDue();
}

bool BackgroundChecker::checkAccountNow(const QString &name)
{
    // checkNow also returns true for an account already running; startDue then starts nothing new
    // for it.
    if (!m_started || !m_schedule.checkNow(name))
        return false;
    startDue();
    return true;
}

void BackgroundChecker::wakeUp()
{
    m_schedule.wakeUp(m_settings.wakeDelayMs);
    armTimer();
    emit statesChanged();
}

void BackgroundChecker::setWindowAccount(const QString &name)
{
    m_windowAccount = name;
    m_schedule.setWindowAccount(name);
    if (!name.isEmpty()) {
        // The window lists the account's messages now: the tray no longer calls them new.
        for (AccountWatchState &state : m_states) {
            if (SameAccountName(state.account, name)) {
                state.newCount = 0;
                state.junkCount = 0;
            }
        }
        // The check is ended without outcome; its schedule entry is freed in checkEnded once the
        // thread is done.
        for (const auto &running : std::as_const(m_running)) {
            if (SameAccountName(running->account, name)) {
                running->cancelled = true;
                running->check->interrupt();
            }
        }
        // removeIf returns how many names matched; the schedule and check-all are freed once, not
        // per match.
        const qsizetype waiting = m_waitingForPassword.removeIf([&](const QString &n) { return SameAccountName(n, name); });
        if (waiting > 0) {
            m_schedule.cancelled(name);
            noteAwaitedEnded(name);
        }
    }
    armTimer();
    emit statesChanged();
}

bool BackgroundChecker::isChecking(const QString &name) const
{
    return std::any_of(m_running.cbegin(), m_running.cend(),
                       [&](const auto &running) { return SameAccountName(running->account, name); });
}

bool BackgroundChecker::isWatching() const
{
    return m_schedule.isWatching();
}

QList<AccountWatchState> BackgroundChecker::states() const
{
    QList<AccountWatchState> states = m_states;
    const qint64 now = m_settings.clock();
    const QDateTime wallNow = QDateTime::currentDateTime();
    for (AccountWatchState &state : states) {
        state.running = m_schedule.isRunning(state.account);
        const std::optional<qint64> next = m_started ? m_schedule.nextCheckAt(state.account) : std::nullopt;
        // The schedule's times are in clock milliseconds; the wall time is now plus the distance,
        // e.g. next 1,000,000 and now 940,000 shows wallNow plus 60 s. An overdue time shows as
        // now.
        state.nextCheck = next ? wallNow.addMSecs(std::max<qint64>(0, *next - now)) : QDateTime();
    }
    return states;
}

const TPOP3HostInfo *BackgroundChecker::account(const QString &name) const
{
    // The pointer is into m_accounts and holds only until that list is replaced; callers use it at
    // once.
    for (const TPOP3HostInfo &account : m_accounts) {
        if (SameAccountName(account.Name, name))
            return &account;
    }
    return nullptr;
}

void BackgroundChecker::startDue()
{
    if (!m_started)
        return;
    // takeDue marked each name running; every branch below starts a check, parks the name, or
    // frees it, so no entry stays running with nothing to end it.
    for (const QString &name : m_schedule.takeDue()) {
        const TPOP3HostInfo *found = account(name);
        if (found && readyToCheck(*found))
            startCheck(*found);
        else if (found && hasStoredPassword(*found))
            m_waitingForPassword.append(name); // the keyring has not answered yet
        else
            m_schedule.cancelled(name);
    }
    armTimer();
    emit statesChanged();
}

void BackgroundChecker::startCheck(const TPOP3HostInfo &account)
{
    // A copy, with SessionPassword filled from the stored password for the settings built from it;
    // m_accounts stays unchanged.
    TPOP3HostInfo session = account;
    session.SessionPassword = account.Password;
    Pop3ConnectionSettings settings = ConnectionSettings(session);
    settings.connectTimeoutMs = m_settings.connectTimeoutMs;
    settings.readTimeoutMs = m_settings.readTimeoutMs;
    settings.extraCaFile = m_settings.extraCaFile;

    auto running = std::make_shared<Running>();
    running->account = account.Name;
    // A check takes the rules current now: a later setRules changes only checks that start after
    // it.
    running->check = std::make_unique<BackgroundCheck>(m_settings.channelFactory, m_settings.cacheFolder);
    running->check->setRules(m_rules, account.AutoDelete, m_settings.deletionLogFile);
    // The lambda holds the state too: it outlives a checker that gave up waiting for it.
    running->thread = QThread::create([running, settings] {
        running->report = running->check->run(running->account, settings);
    });
    // finished is emitted on the check's thread; with this checker as context, the lambda runs
    // queued on the checker's thread.
    connect(running->thread, &QThread::finished, this, [this, running] { checkEnded(running); });
    m_running.append(running);
    running->thread->start();
}

void BackgroundChecker::checkEnded(const std::shared_ptr<Running> &running)
{
    Q_ASSERT(QThread::currentThread() == thread());
    // Not in the list: stop() already dealt with this record and its thread.
    if (!m_running.removeOne(running))
        return; // stop() dealt with it
    // finished is emitted before the thread has fully ended; waiting makes deleting the QThread
    // safe.
    running->thread->wait();
    delete running->thread;
    const AccountCheckReport &report = running->report;
    if (running->cancelled) {
        m_schedule.cancelled(running->account);
    } else {
        m_schedule.finished(running->account, report.ok);
        for (AccountWatchState &state : m_states) {
            if (!SameAccountName(state.account, report.account))
                continue;
            state.lastCheck = report.checkedAt;
            state.lastError = report.error;
            // A failed check keeps the last good counts, while lastError tells what went wrong.
            if (report.ok) {
                state.newCount = report.newCount;
                state.junkCount = report.junkCount;
                state.setAsideCount = report.setAsideCount;
            }
        }
        emit checkFinished(report);
    }
    // The account was marked seen during the check, which may have read the cache before: recount
    // now, with no ids, so no second seenMarked follows.
    if (m_countAfterCheck.removeOne(running->account)) {
        if (const TPOP3HostInfo *found = account(running->account))
            postMarkSeen(*found, {});
    }
    armTimer();
    emit statesChanged();
    // Last, so receivers of allChecksFinished see the updated states.
    noteAwaitedEnded(running->account);
}

void BackgroundChecker::markSeen(const QString &name, const QStringList &uniqueIds)
{
    Q_ASSERT(QThread::currentThread() == thread());
    const TPOP3HostInfo *found = account(name);
    if (found)
        postMarkSeen(*found, uniqueIds);
}

void BackgroundChecker::postMarkSeen(const TPOP3HostInfo &account, const QStringList &uniqueIds)
{
    // Made on first use; its jobs run on the queue's own thread.
    if (!m_cacheQueue)
        m_cacheQueue = std::make_unique<HeaderCacheQueue>(m_settings.cacheFolder);
    const QString name = account.Name;
    const Pop3ConnectionSettings settings = ConnectionSettings(account);
    // Runs on the queue's thread with copies of everything; rules is held by shared_ptr, so a
    // later setRules cannot free it mid-job.
    m_cacheQueue->post([this, name, settings, uniqueIds, rules = m_rules](HeaderCache &cache) {
        QString error;
        qint32 newCount = 0;
        qint32 junkCount = 0;
        // Counted as a check counts (BackgroundCheck): what is still unseen, junk apart by the rules.
        if (cache.open(settings.host, settings.port, settings.user, &error) && cache.markSeen(uniqueIds, &error)) {
            const QHash<QString, HeaderCacheEntry> unseen = cache.unseenEntries(&error);
            const QDateTime now = wallClockNow();
            for (auto entry = unseen.cbegin(); entry != unseen.cend(); ++entry) {
                const RuleVerdict::Kind kind =
                    rules ? rules->classify(TPOP3MessageList::RuleMessageOf(*messageOfCacheEntry(0, entry.key(), *entry)), now).kind
                          : RuleVerdict::Kind::None;
                // Each unseen entry adds to exactly one count: with 3 unseen, one classified Junk,
                // newCount is 2 and junkCount 1; without rules all are new.
                ++(RuleVerdict::countsAsJunk(kind) ? junkCount : newCount);
            }
        }
        // The queue ends its jobs before the checker is gone: this still names it here.
        QMetaObject::invokeMethod(
            this, [=, this] { countsTaken(name, uniqueIds, newCount, junkCount, error); }, Qt::QueuedConnection);
    });
}

void BackgroundChecker::countsTaken(const QString &name, const QStringList &uniqueIds, qint32 newCount,
                                    qint32 junkCount, const QString &error)
{
    // A check under way may have read the cache before the change: its counts are taken again after it.
    if (isChecking(name)) {
        if (!m_countAfterCheck.contains(name))
            m_countAfterCheck.append(name);
    } else if (error.isEmpty() && !SameAccountName(name, m_windowAccount)) {
        for (AccountWatchState &state : m_states) {
            // Only accounts checked at least once show counts.
            if (SameAccountName(state.account, name) && state.lastCheck.isValid()) {
                state.newCount = newCount;
                state.junkCount = junkCount;
            }
        }
        emit statesChanged();
    }
    // The recount after a check passes no ids, and so emits nothing.
    if (!uniqueIds.isEmpty())
        emit seenMarked(name, uniqueIds, error);
}

void BackgroundChecker::noteAwaitedEnded(const QString &name)
{
    m_awaited.removeIf([&](const QString &n) { return SameAccountName(n, name); });
    // allChecksFinished only ends a pending checkAllNow, once its last account is done.
    if (m_awaitingAll && m_awaited.isEmpty()) {
        m_awaitingAll = false;
        emit allChecksFinished();
    }
}

void BackgroundChecker::armTimer()
{
    // Stopped first, so at most one timeout is pending.
    m_timer->stop();
    if (!m_started)
        return;
    if (const std::optional<qint64> wait = m_schedule.msUntilNextDue())
        m_timer->start(int(std::min<qint64>(*wait, std::numeric_limits<int>::max())));
}
