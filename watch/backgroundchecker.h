#pragma once

#include "accounts/pop3hostinfo.h"
#include "watch/accountwatch.h"
#include "watch/checkschedule.h"
#include "pop3/pop3linechannel.h"

#include <QList>
#include <QObject>
#include <QStringList>
#include <QString>

#include <memory>

class AccountPasswords;
class HeaderCacheQueue;
class KeyringPasswords;
class RuleEngine;
class QThread;
class QTimer;

// What the background checker needs from its surroundings; the program passes its own, tests
// their own server, files and clock.
struct BackgroundCheckerSettings
{
    Pop3ChannelFactory channelFactory; // required: socketChannelFactory() in the program
    QString accountFileName;           // empty: AccountFileName(), the window's
    QString cacheFolder;               // empty: HeaderCacheFolder(), the window's
    QString keyringService;            // empty: the program's keyring, which the window shares
    QString deletionLogFile;           // empty: DeletionLog::defaultFileName()
    int connectTimeoutMs = 5000;
    int readTimeoutMs = 120000;
    QString extraCaFile; // certificate authorities trusted beside the system's; for tests
    // After wakeUp(), how long the checks wait: a resumed machine may need a moment for its network.
    int wakeDelayMs = 5000;
    CheckSchedule::Clock clock; // empty: a monotonic clock
};

// Watches the accounts of the account file in the background: checks each account with an interval
// on the schedule that CheckSchedule describes, each check (BackgroundCheck) on a thread of its own,
// at most one per account, none of the account the window has a session on. Accounts without a
// stored password (in the file or the keyring) are never checked: their state says so. A password
// the keyring has not answered for yet counts as stored: a check that falls due meanwhile waits for
// the answer (running, as the tray shows it), so a keyring that is slow at start, or shows a prompt,
// only delays checks. Results come back to the checker's thread, which keeps each account's state
// and emits the signals.
//
// Threads: create and use on one thread with an event loop (the GUI thread); the keyring answers
// there in the background (KeyringPasswords).
class BackgroundChecker : public QObject
{
    Q_OBJECT

public:
    // How long stop() waits for running checks after interrupting them.
    static constexpr int StopWaitMs = 10'000;

    explicit BackgroundChecker(BackgroundCheckerSettings settings, QObject *parent = nullptr);
    ~BackgroundChecker() override; // stop()

    // Loads the accounts and starts the schedule: each account with an interval is first checked
    // CheckSchedule::FirstCheckDelayMs later.
    void start();
    // Interrupts running checks and waits for them (StopWaitMs at most); nothing starts until the
    // next start(). Interrupted checks report nothing.
    void stop();
    bool isStarted() const { return m_started; }

    // Reads the account file again and asks the keyring for the passwords it holds: after the user
    // edited the accounts. Accounts that stay keep their schedule and state.
    void reloadAccounts();

    // Every account with a stored password, also those without interval, is checked now (not the
    // window's, and a running check is not started twice); allChecksFinished() follows once all
    // their reports came in (at once when there is none, or the checker is not started).
    void checkAllNow();
    // One account now; false when unknown, without stored password, the window's, or not started.
    bool checkAccountNow(const QString &name);

    // The machine resumed or the network came back: each watched account is checked wakeDelayMs later
    // (sooner when due so), whatever its interval or back-off (CheckSchedule::wakeUp).
    void wakeUp();

    // The window has a session on this account: no background check of it starts, one that runs is
    // interrupted (checked again once the window lets go; isChecking() until its thread ended, which
    // statesChanged() tells), and its new messages count as seen.
    // Empty or clearWindowAccount(): none.
    void setWindowAccount(const QString &name);
    void clearWindowAccount() { setWindowAccount({}); }

    // The user marked these messages of the account seen (from a notification): their new mark in the
    // header cache is cleared on a thread of the cache's own, the account's counts are taken again
    // from the cache, and seenMarked() follows. While a check of the account runs, its counts are
    // taken again once it ended. Unknown accounts and ids are passed over.
    void markSeen(const QString &account, const QStringList &uniqueIds);

    // The user's rules for the checks that start from now on (none: no rules). Checks classify the
    // messages not yet listed in the window by them and, for accounts with AutoDelete, delete what
    // they name for deletion (BackgroundCheck).
    void setRules(std::shared_ptr<const RuleEngine> rules) { m_rules = std::move(rules); }
    const std::shared_ptr<const RuleEngine> &rules() const { return m_rules; }

    // A check of the account runs on its thread, also one interrupted that has not ended yet.
    bool isChecking(const QString &name) const;

    // Some account with a stored password has an interval.
    bool isWatching() const;
    QList<AccountWatchState> states() const;

signals:
    void checkFinished(const AccountCheckReport &report);
    void statesChanged();
    void allChecksFinished();
    // After markSeen(): error is empty when the header cache took the change.
    void seenMarked(const QString &account, const QStringList &uniqueIds, const QString &error);

private:
    struct Running;

    void applyAccounts();
    void keyringAnswered();
    bool hasStoredPassword(const TPOP3HostInfo &account) const;
    // The account has what a check needs now: a password (an OAuth2 refresh token), or a token command.
    static bool readyToCheck(const TPOP3HostInfo &account);
    void startDue();
    void startCheck(const TPOP3HostInfo &account);
    void checkEnded(const std::shared_ptr<Running> &running);
    void armTimer();
    const TPOP3HostInfo *account(const QString &name) const;
    void noteAwaitedEnded(const QString &name);
    // Clears the new mark of uniqueIds (may be none) and counts the account's unseen messages again.
    void postMarkSeen(const TPOP3HostInfo &account, const QStringList &uniqueIds);
    void countsTaken(const QString &account, const QStringList &uniqueIds, qint32 newCount, qint32 junkCount,
                     const QString &error);

    BackgroundCheckerSettings m_settings;
    std::unique_ptr<KeyringPasswords> m_ownKeyring; // for another keyring service than the program's
    KeyringPasswords *m_keyring;
    std::unique_ptr<AccountPasswords> m_passwords; // of the last reading of the account file
    CheckSchedule m_schedule;
    QTimer *m_timer;
    QList<TPOP3HostInfo> m_accounts;
    QList<AccountWatchState> m_states; // in the order of m_accounts
    QList<std::shared_ptr<Running>> m_running;
    std::shared_ptr<const RuleEngine> m_rules;
    QStringList m_awaited; // the accounts of a check-all whose reports are due
    QStringList m_waitingForPassword; // due, taken from the schedule, their password still being read
    QStringList m_countAfterCheck; // accounts marked seen while a check of theirs ran
    QString m_windowAccount;
    std::unique_ptr<HeaderCacheQueue> m_cacheQueue; // made by the first markSeen()
    bool m_awaitingAll = false;
    bool m_started = false;
};
