#pragma once

#include "base/datakinds.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

// A date and time in the local time zone, as the program keeps it.
inline TDateTime localDateTime(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
{
    return toTDateTime(QDateTime(QDate(y, mo, d), QTime(h, mi, s)));
}
