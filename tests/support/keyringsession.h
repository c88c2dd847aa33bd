#pragma once

#include "support/realparts.h"

#include <QElapsedTimer>
#include <QPoint>
#include <QWidget>
#include <QObject>
#include <QProcess>
#include <QStringList>
#include <QTimer>
#include <QtTest>

#include <signal.h>

// Helpers for tests inside run-in-keyring-session.sh: the keyring daemon's state, its prompts answered
// as a user would, and how late the event loop runs meanwhile.

// Skips (or fails, where real parts are required) outside a keyring session with a prompter.
#define SKIP_WITHOUT_KEYRING_PROMPTS()                                                                     \
    do {                                                                                                   \
        if (!qEnvironmentVariableIsEmpty("KEYRING_SESSION_UNAVAILABLE"))                                   \
            POP3_SKIP_WITHOUT_REAL_PART(qPrintable(qEnvironmentVariable("KEYRING_SESSION_UNAVAILABLE")));  \
        if (qEnvironmentVariableIsEmpty("KEYRING_SESSION"))                                                \
            POP3_SKIP_WITHOUT_REAL_PART("not started inside a private keyring session");                  \
        if (!qEnvironmentVariableIsEmpty("KEYRING_PROMPTS_UNAVAILABLE"))                                   \
            POP3_SKIP_WITHOUT_REAL_PART(qPrintable(qEnvironmentVariable("KEYRING_PROMPTS_UNAVAILABLE")));  \
    } while (false)

// How late the event loop of this thread runs: a timer ticks every TickMs, and the lateness is the
// longest gap between two ticks beyond TickMs. The first tick is not counted, as it may wait for the
// loop to start.
class EventLoopLateness : public QObject
{
public:
    static constexpr int TickMs = 15;

    EventLoopLateness()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            const qint64 now = m_clock.elapsed();
            if (m_ticks++ > 0)
                m_longestMs = std::max(m_longestMs, now - m_lastMs - TickMs);
            m_lastMs = now;
        });
        m_clock.start();
        m_timer.start(TickMs);
    }
    void stop() { m_timer.stop(); }
    qint64 longestMs() const { return m_longestMs; }
    int ticks() const { return m_ticks; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_lastMs = 0;
    qint64 m_longestMs = 0;
    int m_ticks = 0;
};

// Answers the keyring's next prompt on the private display, as a user would: waits until the
// prompter's window shows, then after delaySeconds types each step ("key:NAME" presses a key,
// anything else is typed). Runs on its own; finished() once it has answered.
class KeyringPromptAnswer
{
public:
    KeyringPromptAnswer(double delaySeconds, const QStringList &steps)
    {
        const QString script = QStringLiteral(
            "timeout 60 xdotool search --sync --onlyvisible --classname gcr-prompter >/dev/null || exit 3\n"
            "sleep \"$1\"; shift\n"
            "for step; do\n"
            "  case $step in key:*) xdotool key \"${step#key:}\" ;; *) xdotool type --delay 20 \"$step\" ;; esac\n"
            "done\n");
        m_process.start(QStringLiteral("sh"),
                        QStringList{QStringLiteral("-c"), script, QStringLiteral("sh"), QString::number(delaySeconds)}
                            + steps);
    }
    ~KeyringPromptAnswer()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    bool finished() const { return m_process.state() == QProcess::NotRunning; }
    bool answered() const { return finished() && m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0; }

    // Unlocking the keyring with the session's password.
    static QStringList unlock() { return {qEnvironmentVariable("KEYRING_PASSWORD"), QStringLiteral("key:Return")}; }
    // Choosing the password of a new keyring: typed twice.
    static QStringList create(const QString &password)
    {
        return {password, QStringLiteral("key:Tab"), password, QStringLiteral("key:Return")};
    }
    static QStringList cancel() { return {QStringLiteral("key:Escape")}; }

private:
    QProcess m_process;
};

// Clicks the middle of widget with the mouse of the private display, through the display server as
// a user's click comes (no event is sent to the widget directly). Runs on its own; true when xdotool
// started.
inline bool clickOnDisplay(QWidget *widget)
{
    const QPoint at = widget->mapToGlobal(widget->rect().center());
    return QProcess::startDetached(QStringLiteral("xdotool"),
                                   {QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
                                    QStringLiteral("click"), QStringLiteral("1")});
}

// Locks the session's keyring ("login"), so that the next use asks to unlock it.
inline bool lockKeyring()
{
    QProcess send;
    send.start(QStringLiteral("dbus-send"),
               {QStringLiteral("--session"), QStringLiteral("--print-reply"), QStringLiteral("--dest=org.freedesktop.secrets"),
                QStringLiteral("/org/freedesktop/secrets"), QStringLiteral("org.freedesktop.Secret.Service.Lock"),
                QStringLiteral("array:objpath:/org/freedesktop/secrets/collection/login")});
    return send.waitForFinished(10000) && send.exitCode() == 0;
}

// Stops the keyring daemon (SIGSTOP): its name stays on the bus, and nothing it is asked is answered
// until continueKeyringDaemon().
inline bool stopKeyringDaemon()
{
    return ::kill(pid_t(qEnvironmentVariableIntValue("KEYRING_DAEMON_PID")), SIGSTOP) == 0;
}
inline bool continueKeyringDaemon()
{
    return ::kill(pid_t(qEnvironmentVariableIntValue("KEYRING_DAEMON_PID")), SIGCONT) == 0;
}
