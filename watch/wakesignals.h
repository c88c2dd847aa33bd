#pragma once

#include <QNetworkInformation>
#include <QObject>

// Tells when background checks should not wait for their schedule: the machine resumed from suspend
// (logind's PrepareForSleep(false) on the system bus) or the network came back (Qt's network
// information reports the network reachable after it was not). listenToSystem() connects those
// sources; either may be missing (no system bus or logind, no network information backend), and then
// tells nothing. GUI thread.
class WakeSignals : public QObject
{
    Q_OBJECT

public:
    explicit WakeSignals(QObject *parent = nullptr);

    // Connects logind and the network information backend; called again, does nothing.
    void listenToSystem();

public slots:
    // What the sources report, as their signals carry it.
    void notePrepareForSleep(bool sleeping);
    void noteReachability(QNetworkInformation::Reachability reachability);

signals:
    void resumed();
    void networkReturned();

private:
    bool m_listening = false;
    QNetworkInformation::Reachability m_reachability = QNetworkInformation::Reachability::Unknown;
};
