#pragma once

// Reading back what the private desktop of run-in-desktop-session.sh shows: the notifications dunst
// holds and the windows the X server maps.

#include <QByteArray>
#include <QDeadlineTimer>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRect>
#include <QStringList>
#include <QThread>

// Runs a tool of the desktop session (dunstctl, xdotool); false when it failed.
inline bool runDesktopTool(const QString &tool, const QStringList &arguments, QByteArray *output = nullptr)
{
    QProcess process;
    process.start(tool, arguments);
    if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return false;
    if (output)
        *output = process.readAllStandardOutput();
    return true;
}

inline bool dunstctl(const QStringList &arguments, QByteArray *output = nullptr)
{
    return runDesktopTool(QStringLiteral("dunstctl"), arguments, output);
}

inline bool xdotool(const QStringList &arguments, QByteArray *output = nullptr)
{
    return runDesktopTool(QStringLiteral("xdotool"), arguments, output);
}

// Notifications on screen now; -1 when dunst did not answer.
inline int displayedNotifications()
{
    QByteArray count;
    return dunstctl({QStringLiteral("count"), QStringLiteral("displayed")}, &count) ? count.trimmed().toInt() : -1;
}

// A field ("message", "summary", ...) of every notification in dunst's history, the newest first.
inline QStringList notificationHistory(const QString &field = QStringLiteral("message"))
{
    QByteArray json;
    if (!dunstctl({QStringLiteral("history")}, &json))
        return {};
    QStringList values;
    const QJsonArray notifications =
        QJsonDocument::fromJson(json).object().value(QStringLiteral("data")).toArray().at(0).toArray();
    for (const QJsonValue &notification : notifications)
        values << notification.toObject().value(field).toObject().value(QStringLiteral("data")).toString();
    return values;
}

// Invokes, through dunst's context menu (dunst-menu.sh), the first action of the notifications shown
// whose entry holds choice ("Mark as seen"); an empty choice invokes none. The entries dunst offered
// ("#Mark as seen (summary) [id,action]"), or an empty list when its menu did not run.
inline QStringList chooseNotificationAction(const QString &choice)
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    QFile offered(runtime + QStringLiteral("/dunst-menu-offered"));
    offered.remove();
    QFile chosen(runtime + QStringLiteral("/dunst-menu-choice"));
    if (!chosen.open(QIODevice::WriteOnly | QIODevice::Truncate) || chosen.write(choice.toUtf8()) < 0)
        return {};
    chosen.close();
    if (!dunstctl({QStringLiteral("context")}))
        return {};
    // dunst runs its menu in the background: wait for it to be answered.
    QDeadlineTimer deadline(10000);
    while (!offered.exists() && !deadline.hasExpired())
        QThread::msleep(20);
    if (!offered.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(offered.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

// Where the X server shows the only visible window that matches: an empty rectangle for none or several.
inline QRect shownWindow(const QString &option, const QString &pattern)
{
    QByteArray found;
    if (!xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), option, pattern}, &found))
        return {};
    const QList<QByteArray> windows = found.trimmed().split('\n');
    QByteArray shell;
    if (windows.size() != 1
        || !xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), QString::fromLatin1(windows.first())},
                    &shell))
        return {};
    QHash<QByteArray, int> values;
    for (const QByteArray &line : shell.split('\n')) {
        const qsizetype equals = line.indexOf('=');
        if (equals > 0)
            values.insert(line.left(equals), line.mid(equals + 1).toInt());
    }
    return QRect(values.value("X"), values.value("Y"), values.value("WIDTH"), values.value("HEIGHT"));
}

// The tray host's panel (trayer's window).
inline QRect trayPanel()
{
    return shownWindow(QStringLiteral("--name"), QStringLiteral("^panel$"));
}
