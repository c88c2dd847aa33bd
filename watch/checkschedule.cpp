/*
 * Decides when each account's check may start, in milliseconds of the injected clock. setAccounts
 * builds one entry per account name, carrying what stays of the old entries: running, an asked-for
 * flag, failures, last end and next due time. takeDue marks the entries it returns running; each
 * must then end through finished, which plans the next time with back-off, or cancelled, which
 * only frees the entry. An account without stored password, or the window's account, never starts.
 */
#include "watch/checkschedule.h"

#include "accounts/pop3hostinfo.h"

#include <algorithm>
#include <utility>

namespace {
constexpr qint64 MsPerMinute = 60'000;
} // namespace

CheckSchedule::CheckSchedule(Clock clock) : m_clock(std::move(clock)) {}

CheckSchedule::Entry *CheckSchedule::find(const QString &name)
{
    for (Entry &entry : m_entries) {
        if (SameAccountName(entry.account.name, name))
            return &entry;
    }
    return nullptr;
}

const CheckSchedule::Entry *CheckSchedule::find(const QString &name) const
{
    return const_cast<CheckSchedule *>(this)->find(name);
}

void CheckSchedule::plan(Entry &entry, qint64 now) const
{
    // Minutes are widened to qint64 before multiplying, so large intervals do not overflow.
    const qint64 interval = qint64(entry.account.intervalMinutes) * MsPerMinute;
    if (interval <= 0 || !entry.account.hasStoredPassword) {
        entry.nextDue.reset();
        return;
    }
    // Never checked yet: the first check comes FirstCheckDelayMs after planning, and a time
    // already planned is kept, so reloading the accounts does not postpone it.
    if (!entry.lastEnded) {
        if (!entry.nextDue)
            entry.nextDue = now + FirstCheckDelayMs;
        return;
    }
    // Each failure doubles the wait until it reaches the longest: a 10-minute interval after 2
    // failures waits 40 minutes, if that is below MaxBackoffMs. An interval longer than the cap is
    // never shortened.
    qint64 wait = interval;
    const qint64 longest = std::max(interval, MaxBackoffMs);
    for (qint32 i = 0; i < entry.failures && wait < longest; ++i)
        wait *= 2;
    // Counted from the last end, not from now, so replanning in setAccounts keeps the same time.
    entry.nextDue = *entry.lastEnded + std::min(wait, longest);
}

void CheckSchedule::setAccounts(const QList<Account> &accounts)
{
    const qint64 now = m_clock();
    QList<Entry> entries;
    entries.reserve(accounts.size());
    for (const Account &account : accounts) {
        if (std::any_of(entries.cbegin(), entries.cend(),
                        [&](const Entry &e) { return SameAccountName(e.account.name, account.name); }))
            continue; // the first of a name wins, as when the window picks an account
        Entry entry;
        if (const Entry *old = find(account.name))
            entry = *old;
        entry.account = account;
        // A pending request is dropped when the account has lost its password.
        if (!account.hasStoredPassword)
            entry.askedFor = false;
        plan(entry, now);
        entries.append(std::move(entry));
    }
    m_entries = std::move(entries);
}

void CheckSchedule::setWindowAccount(const QString &name)
{
    m_windowAccount = name;
}

bool CheckSchedule::mayStart(const Entry &entry) const
{
    return !entry.running && entry.account.hasStoredPassword
        && (m_windowAccount.isEmpty() || !SameAccountName(entry.account.name, m_windowAccount));
}

QStringList CheckSchedule::takeDue()
{
    const qint64 now = m_clock();
    QStringList due;
    for (Entry &entry : m_entries) {
        // An entry asked for starts whatever its due time.
        if (!mayStart(entry) || !(entry.askedFor || (entry.nextDue && *entry.nextDue <= now)))
            continue;
        entry.running = true;
        entry.askedFor = false;
        due << entry.account.name;
    }
    return due;
}

void CheckSchedule::finished(const QString &name, bool ok)
{
    Entry *entry = find(name);
    // Ignored unless this entry was started, e.g. for an account removed meanwhile.
    if (!entry || !entry->running)
        return;
    entry->running = false;
    entry->failures = ok ? 0 : entry->failures + 1;
    entry->lastEnded = m_clock();
    entry->nextDue.reset();
    plan(*entry, *entry->lastEnded);
}

void CheckSchedule::cancelled(const QString &name)
{
    // Failures and the planned time stay: an interrupted check already overdue is taken again as
    // soon as the entry may start.
    if (Entry *entry = find(name))
        entry->running = false;
}

QStringList CheckSchedule::checkAllNow()
{
    QStringList awaited;
    for (Entry &entry : m_entries) {
        // A running check is awaited but not started twice.
        if (entry.running) {
            awaited << entry.account.name;
        } else if (mayStart(entry)) {
            entry.askedFor = true;
            awaited << entry.account.name;
        }
    }
    return awaited;
}

bool CheckSchedule::checkNow(const QString &name)
{
    Entry *entry = find(name);
    if (!entry || !(entry->running || mayStart(*entry)))
        return false;
    if (!entry->running)
        entry->askedFor = true;
    return true;
}

void CheckSchedule::wakeUp(qint64 delayMs)
{
    const qint64 due = m_clock() + delayMs;
    for (Entry &entry : m_entries) {
        if (entry.running || entry.account.intervalMinutes <= 0 || !entry.account.hasStoredPassword)
            continue;
        // Failures are forgotten, and the due time only ever moves earlier, never later.
        entry.failures = 0;
        if (!entry.nextDue || *entry.nextDue > due)
            entry.nextDue = due;
    }
}

std::optional<qint64> CheckSchedule::msUntilNextDue() const
{
    const qint64 now = m_clock();
    std::optional<qint64> next;
    for (const Entry &entry : m_entries) {
        if (!mayStart(entry))
            continue;
        // An entry asked for is due at once, so the timer fires with zero delay.
        std::optional<qint64> due = entry.askedFor ? std::optional<qint64>(now) : entry.nextDue;
        if (due && (!next || *due < *next))
            next = due;
    }
    if (!next)
        return std::nullopt;
    return std::max<qint64>(0, *next - now);
}

bool CheckSchedule::isWatching() const
{
    return std::any_of(m_entries.cbegin(), m_entries.cend(), [](const Entry &entry) {
        return entry.account.intervalMinutes > 0 && entry.account.hasStoredPassword;
    });
}

bool CheckSchedule::isRunning(const QString &name) const
{
    const Entry *entry = find(name);
    return entry && entry->running;
}

qint32 CheckSchedule::failures(const QString &name) const
{
    const Entry *entry = find(name);
    return entry ? entry->failures : 0;
}

std::optional<qint64> CheckSchedule::nextCheckAt(const QString &name) const
{
    const Entry *entry = find(name);
    if (!entry || entry->running)
        return std::nullopt;
    if (entry->askedFor)
        return m_clock();
    return entry->nextDue;
}
