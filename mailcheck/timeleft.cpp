/*
 * Turns a percentage done and the time taken into a rounded, throttled "Time left" text, and
 * durations into words. TBdTimer measures milliseconds from an injectable 32-bit tick source;
 * TTimeLeft uses one timer for the run's elapsed time and another to limit how often GetText()
 * works the text out anew, passing the rounded seconds to DurationText() as days.
 */
#include "mailcheck/timeleft.h"

#include <QStringList>

#include <chrono>
#include <cmath>

namespace {
const QString timeLeftText = QStringLiteral("Time left: %1");
const QString durationPartText = QStringLiteral("%1 %2");
const QString durationSeparator = QStringLiteral(", ");

constexpr qint64 msPerSecond = 1000;
constexpr qint64 msPerMinute = 60 * msPerSecond;
constexpr qint64 msPerHour = 60 * msPerMinute;
constexpr qint64 msPerDay = 24 * msPerHour;
constexpr qint64 daysPerYear = 365;
// Far beyond any real estimate, and small enough that the milliseconds fit into 64 bits.
constexpr double maxDays = 1e9;

// The order must match the word tables in unitWord(), which it indexes.
enum Unit { Year, Month, Day, Hour, Minute, Second };

QString unitWord(Unit unit, qint64 count)
{
    static const QString singular[] = {
        QStringLiteral("year"), QStringLiteral("month"), QStringLiteral("day"),
        QStringLiteral("hour"), QStringLiteral("minute"), QStringLiteral("second"),
    };
    static const QString plural[] = {
        QStringLiteral("years"), QStringLiteral("months"), QStringLiteral("days"),
        QStringLiteral("hours"), QStringLiteral("minutes"), QStringLiteral("seconds"),
    };
    // Only a count of exactly 1 is singular, so 0 reads "0 seconds".
    return count == 1 ? singular[unit] : plural[unit];
}

void addPart(QStringList &parts, qint64 count, Unit unit)
{
    parts.append(durationPartText.arg(count).arg(unitWord(unit, count)));
}
} // namespace

quint32 SystemTickCount()
{
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return quint32(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

TBdTimer::TBdTimer(TTickSource tickSource)
    : m_tickSource(std::move(tickSource))
{
    Start(0);
}

void TBdTimer::Start(qint32 interval)
{
    StartTick = m_tickSource();
    Interval = interval;
}

bool TBdTimer::IsDue() const
{
    // Example: StartTick 0xFFFFFF00 and a tick of 0x00000100 after a wrap give 512.
    const qint32 passed = qint32(m_tickSource() - StartTick);
    return passed >= Interval || passed < 0;
}

quint32 TBdTimer::ElapsedMs() const
{
    return m_tickSource() - StartTick;
}

TTimeLeft::TTimeLeft(TTickSource tickSource)
    : Elapsed(tickSource)
    , Throttle(tickSource)
{
    Reset();
}

void TTimeLeft::Reset()
{
    Elapsed.Start(0);
    Throttle.Start(5000);
    LastText.clear();
}

float TTimeLeft::EstimateSeconds(float Percent) const
{
    // The negated test also turns a NaN percentage into -1.
    if (!(Percent > 0))
        return -1;
    const float elapsedSeconds = float(Elapsed.ElapsedMs()) / 1000;
    // Example: 25 % done after 30 s gives (4 - 1) x 30 = 90 s.
    return (100 / Percent - 1) * elapsedSeconds;
}

QString TTimeLeft::GetText(float Percent)
{
    if (!Throttle.IsDue())
        return LastText;
    float seconds = EstimateSeconds(Percent);
    if (seconds < 0) {
        LastText.clear();
        return LastText;
    }
    // nearbyint rounds halves to even in the default rounding mode.
    if (seconds > 120)
        seconds = std::nearbyint(seconds / 15) * 15;
    else if (seconds > 15)
        seconds = std::nearbyint(seconds / 5) * 5;
    else
        seconds = std::nearbyint(seconds);
    LastText = timeLeftText.arg(DurationText(double(seconds) / 86400));
    Throttle.Start(seconds > 15 ? 5000 : 1000);
    return LastText;
}

QString DurationText(double Days)
{
    const double days = Days > 0 ? std::min(Days, maxDays) : 0; // also turns NaN into 0
    // Rounded to the millisecond as a whole, so that 59.9996 s reads one minute, not 60 seconds.
    const qint64 total = std::llround(days * msPerDay);
    const qint64 wholeDays = total / msPerDay;
    const qint64 rest = total % msPerDay;
    const qint64 hours = rest / msPerHour;
    const qint64 minutes = rest / msPerMinute % 60;
    const qint64 seconds = rest / msPerSecond % 60;

    QStringList parts;
    if (wholeDays >= 1) {
        const qint64 years = wholeDays / daysPerYear;
        const qint64 dayOfYear = wholeDays % daysPerYear;
        // Example: day 45 of a year gives 540 / 365 = 1 month, whose start is 365 / 12 = 30,
        // leaving 15 days.
        const qint64 months = dayOfYear * 12 / daysPerYear;
        const qint64 daysLeft = dayOfYear - months * daysPerYear / 12;
        if (years)
            addPart(parts, years, Year);
        if (months)
            addPart(parts, months, Month);
        if (daysLeft)
            addPart(parts, daysLeft, Day);
    }
    if (hours > 0)
        addPart(parts, hours, Hour);
    // Minutes and seconds are dropped from a day on, so 1 day and 30 minutes read "1 day".
    if (wholeDays < 1) {
        if (minutes > 0)
            addPart(parts, minutes, Minute);
        // Seconds go only without hours, and a zero seconds part only when minutes are zero too:
        // 3725 s reads "1 hour, 2 minutes", 0 reads "0 seconds".
        if (hours == 0 && (seconds > 0 || minutes == 0))
            addPart(parts, seconds, Second);
    }
    return parts.join(durationSeparator);
}
