#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>
#include <optional>

// When each watched account is checked in the background: pure bookkeeping on an injected clock,
// with no timer and no thread of its own. The owner asks takeDue() what to start, reports the end of
// each check with finished(), and arms its timer for msUntilNextDue().
//
// Rules: an account with an interval is first due FirstCheckDelayMs after it was added, then one
// interval after its previous check ended. After n failures in a row the next check waits the
// interval times 2^n, at most MaxBackoffMs, but never less than the interval itself; a success
// starts over. An account is never due while its check runs, nor while the main window has a
// session on it (setWindowAccount); what falls due meanwhile starts once that ends. After the machine
// resumed or the network came back (wakeUp), every account with an interval is due soon, its back-off
// forgotten. Accounts without a stored password are never due. Account names compare as SameAccountName does.
//
// Threads: one thread (the owner's).
class CheckSchedule
{
public:
    // Milliseconds on a clock that never goes back (any origin).
    using Clock = std::function<qint64()>;

    static constexpr qint64 FirstCheckDelayMs = 15'000;
    static constexpr qint64 MaxBackoffMs = 3'600'000;

    struct Account
    {
        QString name;
        qint32 intervalMinutes = 0; // 0: only when asked (checkAllNow, checkNow)
        bool hasStoredPassword = true;
    };

    explicit CheckSchedule(Clock clock);

    // Replaces the accounts. An account that stays keeps its running check, failures and times,
    // planned again under its new interval; a new one is first due FirstCheckDelayMs from now.
    void setAccounts(const QList<Account> &accounts);

    // The main window's session is on this account (none: empty name, or clearWindowAccount()).
    void setWindowAccount(const QString &name);
    void clearWindowAccount() { setWindowAccount({}); }

    // The accounts due now, which the caller starts at once: each counts as running from here on.
    QStringList takeDue();
    // The check of name, begun by takeDue(), ended.
    void finished(const QString &name, bool ok);
    // The check of name ended without an outcome (interrupted): nothing counted, due as before.
    void cancelled(const QString &name);

    // Makes every account with a stored password due now, also those without interval, except the
    // window's account. Returns the accounts whose result the caller can await: those due now and
    // those whose check is running already (not started twice).
    QStringList checkAllNow();
    // The same for one account; false when unknown, without stored password or the window's.
    bool checkNow(const QString &name);

    // The machine resumed from suspend or the network came back: what failed may work now, and an
    // interval may have passed unnoticed. Every account with an interval and a stored password whose
    // check does not run is due delayMs from now (sooner when planned so), with no failure counted.
    void wakeUp(qint64 delayMs);

    // Milliseconds until the next account falls due (0: now); nullopt when none will on its own.
    std::optional<qint64> msUntilNextDue() const;

    bool isWatching() const; // some account with a stored password has an interval
    bool isRunning(const QString &name) const;
    qint32 failures(const QString &name) const;
    // When name is due next, on the clock; nullopt when no check is planned.
    std::optional<qint64> nextCheckAt(const QString &name) const;

private:
    struct Entry
    {
        Account account;
        bool running = false;
        bool askedFor = false; // due now by checkAllNow or checkNow
        qint32 failures = 0;
        std::optional<qint64> lastEnded;
        std::optional<qint64> nextDue; // planned by the interval
    };

    Entry *find(const QString &name);
    const Entry *find(const QString &name) const;
    bool mayStart(const Entry &entry) const;
    void plan(Entry &entry, qint64 now) const;

    Clock m_clock;
    QList<Entry> m_entries;
    QString m_windowAccount;
};
