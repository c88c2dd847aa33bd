#pragma once

#include <QHash>
#include <QObject>
#include <QString>

class QDBusError;
class QDBusPendingCallWatcher;

// Untrusted text made fit to show: control characters (also bidirectional embeddings and overrides)
// dropped, line breaks kept only when newlines is true (else each becomes a blank), at most maxLength
// characters, a longer text cut with "…". Never splits a surrogate pair. Isolates (LRI, RLI, FSI ...
// PDI, as IsolatedText makes them) are kept where they pair up within a line; a PDI that closes none
// is dropped, and isolates still open at a line's end, a cut one too, are closed there (a few
// characters past maxLength).
QString ShownText(const QString &text, qsizetype maxLength, bool newlines);

// Desktop notifications through the freedesktop notification service on the session bus
// (org.freedesktop.Notifications). GUI thread; no call waits for the service.
//
// One bubble per key: a later notification of a key replaces the one the service still shows
// (Notify's replaces_id); one sent before the service answered the last waits for that answer, and
// only the latest of such waits. Summary and body are untrusted: both pass through ShownText (summary
// one line of at most MaxSummaryLength, body at most MaxBodyLength). The service is asked for its
// capabilities before the first notification: the body's &, < and > go as entities only to a service
// that lists "body-markup" (it reads the body as markup), as they are to any other. Each notification
// carries the default action, so a click on it emits activated() with the key the caller gave. A service
// that lists "actions" also shows an "Open" action (activated() as well) and, on a notification sent
// with markable, "Mark as seen" (markSeenRequested()); any other gets the plain notification.
class DesktopNotifier : public QObject
{
    Q_OBJECT

public:
    static constexpr qsizetype MaxSummaryLength = 120;
    static constexpr qsizetype MaxBodyLength = 1000;

    explicit DesktopNotifier(QObject *parent = nullptr);

    // Sends the notification (once the service's capabilities and the key's last answer are in).
    // False without a session bus, or after the service was found missing until it registers again
    // (both told by unavailable()). A true result means taken to send, not shown: a service that
    // answers with an error or not within 5 seconds is told by unavailable() as well.
    bool notify(const QString &key, const QString &summary, const QString &body, bool markable = false);
    // Closes the notification still shown for key.
    void close(const QString &key);

signals:
    void activated(const QString &key);
    void markSeenRequested(const QString &key);
    void closed(const QString &key);
    // The desktop shows no notifications; emitted once until the service registers again, which
    // available() tells.
    void unavailable(const QString &reason);
    void available();

private slots:
    void onActionInvoked(uint id, const QString &action);
    void onNotificationClosed(uint id, uint reason);

private:
    struct Notice
    {
        QString summary;
        QString body;
        bool markable = false;
    };

    void askCapabilities();
    void onCapabilitiesFinished(QDBusPendingCallWatcher *call);
    void sendWaiting();
    void send(const QString &key, const Notice &notice);
    void onNotifyFinished(QDBusPendingCallWatcher *call, const QString &key);
    void serviceFailed(const QDBusError &error);
    void reportUnavailable(const QString &reason);
    void forget(uint id);

    // The service's signals may overtake the answer to Notify: those for ids not yet known wait
    // until the answers are in.
    struct EarlySignals
    {
        bool activated = false;
        bool markSeen = false;
        bool closed = false;
    };

    enum class Capabilities { Unknown, Asked, Known };
    Capabilities m_capabilities = Capabilities::Unknown;
    bool m_bodyMarkup = false;
    bool m_actions = false;
    QHash<QString, Notice> m_waiting; // by key: not sent until the capabilities and the key's last answer are in
    QHash<QString, bool> m_sending;   // keys whose Notify awaits its answer; true: close it once answered
    QHash<uint, QString> m_keys;      // notifications shown by the service, by its id
    QHash<QString, uint> m_ids;       // the same, by key
    QHash<uint, EarlySignals> m_early;
    bool m_unavailable = false; // the service was missing; cleared when it registers
    bool m_toldUnavailable = false;
};
