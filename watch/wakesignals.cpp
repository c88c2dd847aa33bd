#include "watch/wakesignals.h"

#include <QDBusConnection>

#include <utility>

namespace {
const QString loginService = QStringLiteral("org.freedesktop.login1");
const QString loginPath = QStringLiteral("/org/freedesktop/login1");
const QString loginInterface = QStringLiteral("org.freedesktop.login1.Manager");

bool isReachable(QNetworkInformation::Reachability reachability)
{
    return reachability == QNetworkInformation::Reachability::Site
        || reachability == QNetworkInformation::Reachability::Online;
}

bool isUnreachable(QNetworkInformation::Reachability reachability)
{
    return reachability == QNetworkInformation::Reachability::Disconnected
        || reachability == QNetworkInformation::Reachability::Local;
}
} // namespace

WakeSignals::WakeSignals(QObject *parent) : QObject(parent) {}

void WakeSignals::listenToSystem()
{
    if (std::exchange(m_listening, true))
        return;
    // A signal match only: no inhibitor is taken, so suspend is never delayed. Without a system bus
    // or logind the match is never met.
    QDBusConnection::systemBus().connect(loginService, loginPath, loginInterface, QStringLiteral("PrepareForSleep"),
                                         this, SLOT(notePrepareForSleep(bool)));
    // On Linux the NetworkManager backend, or GLib's network monitor; none may be installed.
    if (QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)) {
        QNetworkInformation *information = QNetworkInformation::instance();
        m_reachability = information->reachability();
        connect(information, &QNetworkInformation::reachabilityChanged, this, &WakeSignals::noteReachability);
    }
}

void WakeSignals::notePrepareForSleep(bool sleeping)
{
    if (!sleeping)
        emit resumed();
}

void WakeSignals::noteReachability(QNetworkInformation::Reachability reachability)
{
    const bool returned = isUnreachable(m_reachability) && isReachable(reachability);
    m_reachability = reachability;
    if (returned)
        emit networkReturned();
}
