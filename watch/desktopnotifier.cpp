/*
 * Shows notifications through the freedesktop notification service without waiting on any call.
 * notify() queues a notice by key; sendWaiting sends it once GetCapabilities has answered and no
 * Notify of that key is still pending, and onNotifyFinished records the id the service returned,
 * both in m_keys and in m_ids. The service's ActionInvoked and NotificationClosed signals are
 * matched to keys by id; signals for ids not yet known are held in m_early while some Notify is
 * pending. A missing service turns notify() off until the service registers again, and
 * unavailable() is emitted once per outage.
 */
#include "watch/desktopnotifier.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QVariantMap>

#include <utility>

namespace {
const QString notificationService = QStringLiteral("org.freedesktop.Notifications");
const QString notificationPath = QStringLiteral("/org/freedesktop/Notifications");
const QString notificationInterface = QStringLiteral("org.freedesktop.Notifications");
// A service that hangs is given up on after this (the call never blocks).
constexpr int answerTimeoutMs = 5000;
const QString bodyMarkupCapability = QStringLiteral("body-markup");
const QString actionsCapability = QStringLiteral("actions");
const QString defaultAction = QStringLiteral("default");
// Many services show the default action only as a click on the bubble: "Open" is offered as a
// button of its own too.
const QString openAction = QStringLiteral("open");
const QString markSeenAction = QStringLiteral("mark-seen");
const QString openActionText = QStringLiteral("Open");
const QString markSeenActionText = QStringLiteral("Mark as seen");
const QString noSessionBusText = QStringLiteral("Desktop notifications are not available: there is no session bus.");
const QString noServiceText = QStringLiteral("Desktop notifications are not available: %1");

constexpr char16_t isolateEnd = 0x2069; // PDI

// The five codes from LRE to RLO, unlike the isolates, cannot be balanced per line, so ShownText
// drops them.
bool isDroppedFormat(char16_t c)
{
    // Bidirectional embeddings and overrides can make a text read as something else.
    return c >= 0x202A && c <= 0x202E;
}

bool isIsolateStart(char16_t c)
{
    return c >= 0x2066 && c <= 0x2068; // LRI, RLI, FSI
}

// Keeps the isolates of each line that pair up: a PDI with no isolate of its line open is dropped, and
// those still open at a line's end are closed there.
QString pairedIsolates(const QString &text)
{
    // Example: "a", RLI, "b", LF, "c", PDI gives "a", RLI, "b", PDI, LF, "c": the open isolate is
    // closed before the line break, and the PDI on the second line closes nothing, so it is
    // dropped.
    QString paired;
    paired.reserve(text.size());
    int open = 0;
    const auto closeLine = [&] {
        for (; open > 0; --open)
            paired += QChar(isolateEnd);
    };
    for (const QChar c : text) {
        if (c == u'\n') {
            closeLine();
        } else if (isIsolateStart(c.unicode())) {
            ++open;
        } else if (c.unicode() == isolateEnd) {
            if (open == 0)
                continue;
            --open;
        }
        paired += c;
    }
    closeLine();
    return paired;
}

// Only &, < and > are replaced, which is enough for the service to read the body as text and not
// as tags.
QString markupEscaped(const QString &text)
{
    QString escaped;
    escaped.reserve(text.size());
    for (QChar c : text) {
        switch (c.unicode()) {
        case u'&': escaped += QStringLiteral("&amp;"); break;
        case u'<': escaped += QStringLiteral("&lt;"); break;
        case u'>': escaped += QStringLiteral("&gt;"); break;
        default: escaped += c;
        }
    }
    return escaped;
}
} // namespace

// A CR LF pair or a lone CR gives one break, and a tab always gives a blank. Other control
// characters are dropped, not blanked. Isolates are format characters, not Other_Control, so they
// pass this filter and are balanced afterwards.
QString ShownText(const QString &text, qsizetype maxLength, bool newlines)
{
    QString shown;
    shown.reserve(qMin(text.size(), maxLength));
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'\n' && i > 0 && text.at(i - 1) == u'\r')
            continue; // a CR LF pair is one line break
        if (c == u'\n' || c == u'\r' || c == u'\t' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator) {
            shown += (newlines && c != u'\t') ? QChar(u'\n') : QChar(u' ');
        } else if (c.category() != QChar::Other_Control && !isDroppedFormat(c.unicode())) {
            shown += c;
        }
    }
    if (shown.size() <= maxLength)
        return pairedIsolates(shown);
    // With maxLength 120 the result is 119 characters plus the ellipsis, and pairedIsolates may
    // then append PDIs for isolates the cut left open.
    qsizetype cut = qMax<qsizetype>(maxLength - 1, 0);
    if (cut > 0 && shown.at(cut - 1).isHighSurrogate())
        --cut;
    return pairedIsolates(shown.left(cut) + QChar(u'…'));
}

DesktopNotifier::DesktopNotifier(QObject *parent)
    : QObject(parent)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Without a session bus nothing is connected; notify() then reports that through
    // unavailable().
    if (!bus.isConnected())
        return;
    bus.connect(notificationService, notificationPath, notificationInterface, QStringLiteral("ActionInvoked"),
                this, SLOT(onActionInvoked(uint, QString)));
    bus.connect(notificationService, notificationPath, notificationInterface, QStringLiteral("NotificationClosed"),
                this, SLOT(onNotificationClosed(uint, uint)));
    // A service that starts later is used from then on; it may draw other markup than the last.
    auto *watcher = new QDBusServiceWatcher(notificationService, bus, QDBusServiceWatcher::WatchForRegistration, this);
    // A capabilities answer that is already pending is kept; a known set is asked again before the
    // next send. available() follows only an unavailable() that was emitted.
    connect(watcher, &QDBusServiceWatcher::serviceRegistered, this, [this] {
        m_unavailable = false;
        if (m_capabilities == Capabilities::Known)
            m_capabilities = Capabilities::Unknown;
        if (std::exchange(m_toldUnavailable, false))
            emit available();
    });
}

bool DesktopNotifier::notify(const QString &key, const QString &summary, const QString &body, bool markable)
{
    if (!QDBusConnection::sessionBus().isConnected()) {
        reportUnavailable(noSessionBusText);
        return false;
    }
    if (m_unavailable)
        return false;
    // A notice of the same key that is still waiting is replaced, so only the latest one is sent.
    m_waiting.insert(key, {summary, body, markable});
    sendWaiting();
    return true;
}

void DesktopNotifier::sendWaiting()
{
    // Nothing is sent before the capabilities are known; onCapabilitiesFinished calls back here. A
    // key whose Notify is pending stays waiting until onNotifyFinished calls back here too.
    if (m_capabilities != Capabilities::Known) {
        askCapabilities();
        return;
    }
    for (auto it = m_waiting.begin(); it != m_waiting.end();) {
        if (m_sending.contains(it.key())) {
            ++it;
            continue;
        }
        send(it.key(), it.value());
        it = m_waiting.erase(it);
    }
}

void DesktopNotifier::askCapabilities()
{
    if (m_capabilities == Capabilities::Asked)
        return;
    m_capabilities = Capabilities::Asked;
    const QDBusMessage call = QDBusMessage::createMethodCall(notificationService, notificationPath,
                                                             notificationInterface, QStringLiteral("GetCapabilities"));
    auto *watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call, answerTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, &DesktopNotifier::onCapabilitiesFinished);
}

void DesktopNotifier::onCapabilitiesFinished(QDBusPendingCallWatcher *call)
{
    call->deleteLater();
    const QDBusPendingReply<QStringList> reply = *call;
    // Unknown lets the next notify() ask again; a ServiceUnknown error also drops the waiting
    // notices in serviceFailed.
    if (reply.isError()) {
        m_capabilities = Capabilities::Unknown;
        serviceFailed(reply.error());
        return;
    }
    m_capabilities = Capabilities::Known;
    m_bodyMarkup = reply.value().contains(bodyMarkupCapability);
    m_actions = reply.value().contains(actionsCapability);
    sendWaiting();
}

void DesktopNotifier::send(const QString &key, const Notice &notice)
{
    QDBusMessage call = QDBusMessage::createMethodCall(notificationService, notificationPath, notificationInterface,
                                                      QStringLiteral("Notify"));
    const QVariantMap hints{{QStringLiteral("category"), QStringLiteral("email.arrived")}};
    const QString body = ShownText(notice.body, MaxBodyLength, true);
    QStringList actions{defaultAction, openActionText};
    if (m_actions) {
        actions << openAction << openActionText;
        if (notice.markable)
            actions << markSeenAction << markSeenActionText;
    }
    // The arguments follow the freedesktop Notify order: application name, replaces_id (0 for a
    // new bubble), empty icon, summary, body, action id and label pairs, hints, and an expiry of
    // -1, which leaves the timeout to the service.
    call << QCoreApplication::applicationName() << m_ids.value(key, 0u) << QString()
         << ShownText(notice.summary, MaxSummaryLength, false) << (m_bodyMarkup ? markupEscaped(body) : body)
         << actions << hints << qint32(-1);
    auto *watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call, answerTimeoutMs), this);
    // false: no close asked yet; close() sets it to true while the answer is pending.
    m_sending.insert(key, false);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, key](QDBusPendingCallWatcher *finished) { onNotifyFinished(finished, key); });
}

void DesktopNotifier::close(const QString &key)
{
    // A notice not yet sent is dropped; one whose Notify is pending is closed once its id arrives,
    // and a bubble already shown is closed now.
    m_waiting.remove(key);
    if (const auto sending = m_sending.find(key); sending != m_sending.end())
        *sending = true;
    if (!m_ids.contains(key))
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(notificationService, notificationPath, notificationInterface,
                                                      QStringLiteral("CloseNotification"));
    call << m_ids.value(key);
    QDBusConnection::sessionBus().asyncCall(call);
}

void DesktopNotifier::onNotifyFinished(QDBusPendingCallWatcher *call, const QString &key)
{
    call->deleteLater();
    // take() ends the pending state for the key, even on an error.
    const bool closeNow = m_sending.take(key);
    const QDBusPendingReply<uint> reply = *call;
    if (reply.isError()) {
        serviceFailed(reply.error());
    } else {
        const uint id = reply.value();
        const EarlySignals early = m_early.take(id);
        if (const auto old = m_ids.constFind(key); old != m_ids.cend() && *old != id)
            forget(*old); // the service showed a new bubble instead of replacing the old one
        // A bubble the service closed before its id arrived is not recorded, and any close that
        // was asked is skipped.
        if (!early.closed) {
            m_keys.insert(id, key);
            m_ids.insert(key, id);
        }
        if (early.activated)
            emit activated(key);
        if (early.markSeen)
            emit markSeenRequested(key);
        if (early.closed)
            emit closed(key);
        if (closeNow && !early.closed)
            close(key);
    }
    // Held signals that matched no answer belong to other programs' notifications.
    if (m_sending.isEmpty())
        m_early.clear(); // the rest were other programs' notifications
    sendWaiting();
}

void DesktopNotifier::serviceFailed(const QDBusError &error)
{
    // Only ServiceUnknown marks the service as missing; other errors, such as a timeout, are
    // reported but leave notify() working.
    if (error.type() == QDBusError::ServiceUnknown) {
        m_unavailable = true;
        m_waiting.clear();
    }
    reportUnavailable(noServiceText.arg(error.message()));
}

// The key's entry is removed only if it still names this id, since a newer bubble of the key may
// have replaced it.
void DesktopNotifier::forget(uint id)
{
    const QString key = m_keys.take(id);
    if (const auto it = m_ids.constFind(key); it != m_ids.cend() && *it == id)
        m_ids.erase(it);
}

void DesktopNotifier::onActionInvoked(uint id, const QString &action)
{
    const bool open = action == defaultAction || action == openAction;
    const bool markSeen = action == markSeenAction;
    if (!open && !markSeen)
        return;
    // Held for a later answer only while some Notify is pending; otherwise the id is not one of
    // this notifier's bubbles.
    if (m_keys.contains(id)) {
        if (open)
            emit activated(m_keys.value(id));
        else
            emit markSeenRequested(m_keys.value(id));
    } else if (!m_sending.isEmpty()) {
        (open ? m_early[id].activated : m_early[id].markSeen) = true;
    }
}

void DesktopNotifier::onNotificationClosed(uint id, uint)
{
    if (m_keys.contains(id)) {
        const QString key = m_keys.value(id);
        forget(id);
        emit closed(key);
    } else if (!m_sending.isEmpty()) {
        m_early[id].closed = true;
    }
}

void DesktopNotifier::reportUnavailable(const QString &reason)
{
    // Reset only by the service watcher, so each outage gives one unavailable().
    if (m_toldUnavailable)
        return;
    m_toldUnavailable = true;
    emit unavailable(reason);
}
