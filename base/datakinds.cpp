#include "base/datakinds.h"

#include <utility>

#include <QDateTime>
#include <QTimeZone>
#include <cmath>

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

TDateTime toTDateTime(const QDateTime &dateTime)
{
    if (!dateTime.isValid())
        return 0;
    const QDateTime local = dateTime.toLocalTime();
    const qint64 days = epochDate().daysTo(local.date());
    const double fraction = local.time().msecsSinceStartOfDay() / double(msPerDay);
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
