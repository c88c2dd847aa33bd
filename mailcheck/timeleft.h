#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>

// A millisecond tick count that wraps around after about 49.7 days, as the system's tick count does.
using TTickSource = std::function<quint32()>;

// The monotonic clock of the system in milliseconds, cut to 32 bits.
quint32 SystemTickCount();

// A millisecond stopwatch. A new one is due at once.
class TBdTimer
{
public:
    explicit TBdTimer(TTickSource tickSource = SystemTickCount);

    void Start(qint32 interval);
    // True when at least Interval milliseconds have passed since Start. The difference is taken as a
    // signed 32-bit value, so a wrap of the tick count between Start and now is harmless; a negative
    // difference (a tick count that went back) counts as due.
    bool IsDue() const;
    // Milliseconds since Start, correct across one wrap of the tick count.
    quint32 ElapsedMs() const;

    quint32 StartTick = 0;
    qint32 Interval = 0;

private:
    TTickSource m_tickSource;
};

// Estimates the time left in a run from its percentage done and the time it has taken so far, and
// words it ("Time left: 2 minutes"). The text is worked out anew at most every 5 s (every second
// once 15 s or less are left), and never in the first 5 s of a run. GUI thread only.
class TTimeLeft
{
public:
    explicit TTimeLeft(TTickSource tickSource = SystemTickCount);

    // Starts a run: restarts Elapsed and holds the text back for 5 s.
    void Reset();
    // Seconds left, (100 / Percent - 1) x seconds elapsed; -1 while Percent is not above 0.
    float EstimateSeconds(float Percent) const;
    // "Time left: ..." with the estimate rounded (above 120 s to 15 s, above 15 s to 5 s, else to
    // a second, halves to even); LastText while the throttle is not due; empty while nothing can be
    // estimated, and then it tries again on the next call.
    QString GetText(float Percent);

    TBdTimer Elapsed;
    TBdTimer Throttle;
    QString LastText;
};

// A duration in words, for instance "1 hour, 2 minutes" or "45 seconds". Below a day: hours,
// minutes and seconds, where seconds never go with hours and a zero duration reads "0 seconds".
// From a day on: years, months and days (each only when not 0), then hours. A year counts 365 days
// and is split into 12 months that begin at day floor(m x 365 / 12), so a month is 30 or 31 days.
// Negative durations read as 0.
QString DurationText(double Days);
