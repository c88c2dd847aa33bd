#pragma once

#include <QString>

#include <atomic>
#include <chrono>
#include <thread>

// A TCP proxy that adds a round-trip time on loopback, where the kernel here offers no delaying
// queue discipline. It listens on 127.0.0.1 on a free port and forwards every connection to a
// loopback target; each direction holds the bytes it reads for half the round trip and then writes
// them in arrival order. No byte is dropped and no round trip is added: a direction stops reading
// while it holds QueueLimit bytes, which caps its throughput at QueueLimit per half round trip, far
// above what a POP3 session moves. The TCP handshake itself is not delayed.
//
// One thread of its own serves all connections with poll(); start() and stop() are for the owner's
// thread.
class LatencyProxy
{
public:
    static constexpr std::size_t QueueLimit = 16 * 1024 * 1024;

    LatencyProxy() = default;
    ~LatencyProxy(); // stop()
    LatencyProxy(const LatencyProxy &) = delete;
    LatencyProxy &operator=(const LatencyProxy &) = delete;

    // Listens and starts forwarding to targetHost:targetPort, an IPv4 loopback address (127.0.0.0/8;
    // anything else is refused). False with *error when that fails.
    bool start(const QString &targetHost, quint16 targetPort, std::chrono::microseconds roundTrip, QString *error);
    // Closes the listener and every connection and ends the thread; safe to call twice.
    void stop();

    quint16 port() const { return m_port; }
    // Connections accepted since start, for a check that traffic went through the proxy.
    int acceptedConnections() const { return m_accepted.load(); }

private:
    void run();

    int m_listener = -1;
    int m_wakeUp = -1; // eventfd that ends the thread
    quint32 m_targetAddress = 0; // network order
    quint16 m_targetPort = 0;
    quint16 m_port = 0;
    std::chrono::microseconds m_halfTrip{0};
    std::atomic<int> m_accepted{0};
    std::thread m_thread;
};
