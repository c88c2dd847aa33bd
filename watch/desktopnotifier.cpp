#include "watch/desktopnotifier.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QVariantMap>

namespace {
const QString notificationService = QStringLiteral("org.freedesktop.Notifications");
const QString notificationPath = QStringLiteral("/org/freedesktop/Notifications");
const QString notificationInterface = QStringLiteral("org.freedesktop.Notifications");
// A service that hangs is given up on after this (the call never blocks).
constexpr int answerTimeoutMs = 5000;
const QString defaultAction = QStringLiteral("default");
const QString openActionText = QStringLiteral("Open");
const QString noSessionBusText = QStringLiteral("Desktop notifications are not available: there is no session bus.");
const QString noServiceText = QStringLiteral("Desktop notifications are not available: %1");

bool isDroppedFormat(char16_t c)
{
    // Bidirectional embeddings, overrides and isolates can make a text read as something else.
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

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
        return shown;
    qsizetype cut = qMax<qsizetype>(maxLength - 1, 0);
    if (cut > 0 && shown.at(cut - 1).isHighSurrogate())
        --cut;
    return shown.left(cut) + QChar(u'…');
}

DesktopNotifier::DesktopNotifier(QObject *parent)
    : QObject(parent)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    bus.connect(notificationService, notificationPath, notificationInterface, QStringLiteral("ActionInvoked"),
                this, SLOT(onActionInvoked(uint, QString)));
    bus.connect(notificationService, notificationPath, notificationInterface, QStringLiteral("NotificationClosed"),
                this, SLOT(onNotificationClosed(uint, uint)));
    // A service that starts later is used from then on.
    auto *watcher = new QDBusServiceWatcher(notificationService, bus, QDBusServiceWatcher::WatchForRegistration, this);
    connect(watcher, &QDBusServiceWatcher::serviceRegistered, this, [this] { m_unavailable = false; });
}

bool DesktopNotifier::notify(const QString &key, const QString &summary, const QString &body)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        reportUnavailable(noSessionBusText);
        return false;
    }
    if (m_unavailable)
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(notificationService, notificationPath, notificationInterface,
                                                      QStringLiteral("Notify"));
    const QVariantMap hints{{QStringLiteral("category"), QStringLiteral("email.arrived")}};
    call << QCoreApplication::applicationName() << uint(0) << QString()
         << ShownText(summary, MaxSummaryLength, false)
         << markupEscaped(ShownText(body, MaxBodyLength, true))
         << QStringList{defaultAction, openActionText} << hints << qint32(-1);
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, answerTimeoutMs), this);
    ++m_awaitedReplies;
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, key](QDBusPendingCallWatcher *finished) { onNotifyFinished(finished, key); });
    return true;
}

void DesktopNotifier::close(const QString &key)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    for (auto it = m_keys.cbegin(); it != m_keys.cend(); ++it) {
        if (it.value() == key) {
            QDBusMessage call = QDBusMessage::createMethodCall(notificationService, notificationPath,
                                                              notificationInterface, QStringLiteral("CloseNotification"));
            call << it.key();
            bus.asyncCall(call);
        }
    }
}

void DesktopNotifier::onNotifyFinished(QDBusPendingCallWatcher *call, const QString &key)
{
    call->deleteLater();
    --m_awaitedReplies;
    const QDBusPendingReply<uint> reply = *call;
    if (reply.isError()) {
        if (reply.error().type() == QDBusError::ServiceUnknown)
            m_unavailable = true;
        reportUnavailable(noServiceText.arg(reply.error().message()));
    } else {
        const EarlySignals early = m_early.take(reply.value());
        if (!early.closed)
            m_keys.insert(reply.value(), key);
        if (early.activated)
            emit activated(key);
        if (early.closed)
            emit closed(key);
    }
    if (m_awaitedReplies == 0)
        m_early.clear(); // the rest were other programs' notifications
}

void DesktopNotifier::onActionInvoked(uint id, const QString &action)
{
    if (action != defaultAction)
        return;
    if (m_keys.contains(id))
        emit activated(m_keys.value(id));
    else if (m_awaitedReplies > 0)
        m_early[id].activated = true;
}

void DesktopNotifier::onNotificationClosed(uint id, uint)
{
    const auto it = m_keys.constFind(id);
    if (it != m_keys.cend()) {
        const QString key = it.value();
        m_keys.erase(it);
        emit closed(key);
    } else if (m_awaitedReplies > 0) {
        m_early[id].closed = true;
    }
}

void DesktopNotifier::reportUnavailable(const QString &reason)
{
    if (m_toldUnavailable)
        return;
    m_toldUnavailable = true;
    emit unavailable(reason);
}
