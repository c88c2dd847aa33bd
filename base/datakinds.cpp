#include "base/datakinds.h"

#include <utility>

#include <QDateTime>
#include <QTimeZone>
#include <atomic>
#include <chrono>
#include <cmath>
#include <ctime>
#include <limits>

namespace {
constexpr qint64 msPerDay = 86400000;

QDate epochDate()
{
    return QDate(1899, 12, 30);
}
} // namespace

qint64 tdateTimeFieldOrderKey(TDateTime value)
{
    const double days = std::trunc(value);
    const double fraction = std::fabs(value - days);
    return static_cast<qint64>(days) * msPerDay + std::llround(fraction * msPerDay);
}

namespace {
#if defined(Q_OS_UNIX)
// The local date and time of an instant, as QDateTime::toLocalTime() gives them. Qt calls tzset()
// before every conversion, and glibc then looks at /etc/localtime again each time: a stat call for
// every header a worker lists. Here the zone is read again at most once a second (any thread;
// tzset and localtime_r are thread-safe).
bool localFieldsOf(qint64 msecsSinceEpoch, QDate *date, QTime *time)
{
    constexpr qint64 NeverRead = std::numeric_limits<qint64>::min();
    static std::atomic<qint64> zoneReadAt{NeverRead};
    const qint64 now = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now().time_since_epoch())
                           .count();
    qint64 readAt = zoneReadAt.load(std::memory_order_relaxed);
    if ((readAt == NeverRead || now - readAt >= 1000)
        && zoneReadAt.compare_exchange_strong(readAt, now, std::memory_order_relaxed))
        tzset();
    // Whole seconds towards the past, so that the milliseconds are never negative.
    qint64 secs = msecsSinceEpoch / 1000;
    int ms = int(msecsSinceEpoch % 1000);
    if (ms < 0) {
        ms += 1000;
        --secs;
    }
    const std::time_t seconds = std::time_t(secs);
    if (qint64(seconds) != secs)
        return false;
    std::tm fields{};
    if (!localtime_r(&seconds, &fields))
        return false;
    *date = QDate(fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday);
    // A leap second (tm_sec 60) shows as the last millisecond of its minute, as Qt shows it.
    *time = QTime(fields.tm_hour, fields.tm_min, std::min(fields.tm_sec, 59), fields.tm_sec > 59 ? 999 : ms);
    return date->isValid() && time->isValid();
}
#else
bool localFieldsOf(qint64, QDate *, QTime *)
{
    return false;
}
#endif
} // namespace

TDateTime toTDateTime(const QDateTime &dateTime)
{
    if (!dateTime.isValid())
        return 0;
    QDate date = dateTime.date();
    QTime time = dateTime.time();
    if (dateTime.timeSpec() != Qt::LocalTime && !localFieldsOf(dateTime.toMSecsSinceEpoch(), &date, &time)) {
        const QDateTime local = dateTime.toLocalTime();
        date = local.date();
        time = local.time();
    }
    const qint64 days = epochDate().daysTo(date);
    const double fraction = time.msecsSinceStartOfDay() / double(msPerDay);
    return days >= 0 ? days + fraction : days - fraction;
}

namespace {
std::pair<QDate, QTime> fieldsOfTDateTime(TDateTime value)
{
    const qint64 key = tdateTimeFieldOrderKey(value);
    qint64 days = key / msPerDay;
    qint64 ms = key % msPerDay;
    if (ms < 0) {
        // Only reachable through rounding of negative values; keep the time of day positive.
        ms += msPerDay;
        --days;
    }
    return {epochDate().addDays(days), QTime::fromMSecsSinceStartOfDay(int(ms))};
}
} // namespace

QDateTime fromTDateTime(TDateTime value)
{
    const auto [date, time] = fieldsOfTDateTime(value);
    return QDateTime(date, time);
}

QDateTime wallClockOfTDateTime(TDateTime value)
{
    const auto [date, time] = fieldsOfTDateTime(value);
    return QDateTime(date, time, Qt::UTC);
}

QDateTime wallClockNow()
{
    const QDateTime now = QDateTime::currentDateTime();
    return QDateTime(now.date(), now.time(), Qt::UTC);
}

TDateTime nowTDateTime()
{
    return toTDateTime(QDateTime::currentDateTime());
}
