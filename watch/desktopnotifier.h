#pragma once

#include <QHash>
#include <QObject>
#include <QString>

class QDBusPendingCallWatcher;

// Untrusted text made fit to show: control characters (also bidirectional overrides) dropped, line
// breaks kept only when newlines is true (else each becomes a blank), at most maxLength characters,
// a longer text cut with "…". Never splits a surrogate pair.
QString ShownText(const QString &text, qsizetype maxLength, bool newlines);

// Desktop notifications through the freedesktop notification service on the session bus
// (org.freedesktop.Notifications). GUI thread; no call waits for the service.
//
// Summary and body are untrusted: both pass through ShownText (summary one line of at most
// MaxSummaryLength, body at most MaxBodyLength) and the body's &, < and > are sent as entities,
// because services read the body as markup. Each notification carries the default action, so a click
// on it emits activated() with the key the caller gave.
class DesktopNotifier : public QObject
{
    Q_OBJECT

public:
    static constexpr qsizetype MaxSummaryLength = 120;
    static constexpr qsizetype MaxBodyLength = 1000;

    explicit DesktopNotifier(QObject *parent = nullptr);

    // Sends the notification. False without a session bus, or after the service was found missing
    // until it registers again (both told by unavailable()). A true result means sent, not shown: a
    // service that answers with an error or not within 5 seconds is told by unavailable() as well.
    bool notify(const QString &key, const QString &summary, const QString &body);
    // Closes the notifications still shown for key.
    void close(const QString &key);

signals:
    void activated(const QString &key);
    void closed(const QString &key);
    // The desktop shows no notifications; emitted once for the notifier's life.
    void unavailable(const QString &reason);

private slots:
    void onActionInvoked(uint id, const QString &action);
    void onNotificationClosed(uint id, uint reason);

private:
    void onNotifyFinished(QDBusPendingCallWatcher *call, const QString &key);
    void reportUnavailable(const QString &reason);

    // The service's signals may overtake the answer to Notify: those for ids not yet known wait
    // until the answers are in.
    struct EarlySignals
    {
        bool activated = false;
        bool closed = false;
    };

    QHash<uint, QString> m_keys; // notifications shown by the service, by its id
    QHash<uint, EarlySignals> m_early;
    int m_awaitedReplies = 0;
    bool m_unavailable = false; // the service was missing; cleared when it registers
    bool m_toldUnavailable = false;
};
