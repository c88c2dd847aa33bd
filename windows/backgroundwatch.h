#pragma once

#include "watch/backgroundchecker.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <utility>

class DesktopNotifier;
class MailTray;
class QFileSystemWatcher;
class QTimer;
class QWidget;
class RuleEngine;
class WakeSignals;

// Background checking as the program runs it: the checker, its tray icon and the desktop
// notifications of new mail, tied together. The checker starts only once some account has an
// interval (or the user asks to check all accounts), so with every interval at 0 nothing of this
// runs. Each account has one notification at most, which later checks replace; a check of all
// accounts raises one notification with the totals instead. After the machine resumed or the
// network came back (WakeSignals), the watched accounts are checked soon. A click on a notification or on an
// account in the tray asks for that account in the window; its "Mark as seen" action (where the
// notification service offers actions) marks exactly the messages it told of as seen in the header
// cache, and the tray and the window follow (seenMarked()). When the desktop shows no notifications,
// the tray's tool tip and notice() say so, once.
//
// The checks apply the user's rules: read from the rules file beside the account file when the checks
// start and again whenever that file changes, or handed over by the window with setRules(). Junk is
// counted apart in the tray and the notifications; accounts with AutoDelete delete what the rules
// name for deletion (BackgroundCheck), which the deletion log keeps (showDeletionLog()). GUI thread.
class BackgroundWatch : public QObject
{
    Q_OBJECT

public:
    explicit BackgroundWatch(BackgroundCheckerSettings settings, QObject *parent = nullptr);
    ~BackgroundWatch() override;

    // Reads the account file; when an account has an interval, starts the checks and shows the tray.
    void start();
    // Ends running checks (bounded) and hides the tray.
    void stop();
    // After the user edited the accounts: intervals and passwords may have changed.
    void accountsChanged();
    // Checks every account with a stored password now; allChecked() tells the totals.
    void checkAllNow();
    // Some account is checked in the background: closing the window then hides it to the tray.
    bool isWatching() const;

    // The rules the window applies now, for the checks that start from now on (a check under way keeps
    // the rules it started with). The rules file is read again only when it changes.
    void setRules(std::shared_ptr<const RuleEngine> rules);
    // Reads the rules file again; a damaged one is set aside and notice() says so.
    void reloadRules();
    // Opens the log of deletions by rules in the program's text viewer (owner may be none), or says
    // that nothing was deleted yet.
    void showDeletionLog(QWidget *owner = nullptr);
    // The same for a given log file (the window's, when no checks run).
    static void showDeletionLogFile(const QString &fileName, QWidget *owner = nullptr);
    QString deletionLogFile() const { return m_deletionLogFile; }

    BackgroundChecker &checker() { return m_checker; }
    MailTray *tray() const { return m_tray; }
    DesktopNotifier *notifier() const { return m_notifier; }
    WakeSignals *wakeSignals() const { return m_wakeSignals; }

signals:
    void openRequested();
    void accountRequested(const QString &account);
    void quitRequested();
    // The totals after checkAllNow(), as a line of text for the window (also raised as a notification).
    void allChecked(const QString &summary);
    // The user marked these messages of the account seen from a notification: the window drops their
    // new mark when it lists that account.
    void seenMarked(const QString &account, const QStringList &uniqueIds);
    // Something the user should read once that no tray or notification could show.
    void notice(const QString &text);

private:
    bool anyAccountHasInterval() const;
    void startChecker();
    void updateTray();
    void reportCheck(const AccountCheckReport &report);
    void finishCheckAll();
    void tell(const QString &text);
    void markSeen(const QString &noticeKey);

    BackgroundChecker m_checker;
    MailTray *m_tray;
    DesktopNotifier *m_notifier;
    WakeSignals *m_wakeSignals;
    QString m_accountFileName;
    QString m_rulesFileName;
    QString m_deletionLogFile;
    QFileSystemWatcher *m_rulesWatcher;
    QTimer *m_rulesChanged; // a save is a burst of changes: read once it settled
    bool m_checkAllAsked = false;
    QList<AccountCheckReport> m_checkAllReports; // of the check of all accounts under way
    // The messages each notification told of, by its key: the last notification of a key replaces
    // the bubble, and so what "Mark as seen" marks.
    QHash<QString, QList<std::pair<QString, QStringList>>> m_announced;
};

// The totals of a check of all accounts from the reports of its checks: "All accounts checked: 3 new
// messages in 2 of 3 accounts" (the accounts whose check succeeded), then the failures with the last
// error, the accounts not checked because the window has them open (with a stored password and no
// report), and those skipped for want of a stored password.
QString CheckAllSummary(const QList<AccountCheckReport> &reports, const QList<AccountWatchState> &states);
