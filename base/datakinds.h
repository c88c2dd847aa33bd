#pragma once

#include <QtGlobal>

class QDateTime;

// A date-time as the program stores it: days since 30 December 1899 00:00 local time, the fraction
// being the time of day. 0 means "no date". Negative values count back from that day, with the
// fraction still giving the time of day forward from midnight.
using TDateTime = double;

// Conversions between TDateTime and Qt's local date-time. An invalid QDateTime gives 0.
TDateTime toTDateTime(const QDateTime &dateTime);
QDateTime fromTDateTime(TDateTime value);
// The same date and time of day as fields, marked UTC: for counting calendar days between local
// times without a time zone lookup per value (which costs a file status call each).
QDateTime wallClockOfTDateTime(TDateTime value);
// The local date and time now, as wallClockOfTDateTime gives it.
QDateTime wallClockNow();

// The current local date and time, to the millisecond.
TDateTime nowTDateTime();

// Milliseconds since 30 December 1899 00:00 in calendar-field order: two values compare like their
// fields year, month, day, hour, minute, second and millisecond (rounded to the millisecond).
qint64 tdateTimeFieldOrderKey(TDateTime value);
