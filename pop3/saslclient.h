#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QString>

#include <memory>

// One client side of a SASL exchange (RFC 4422) through GNU SASL. The exchange is run by the caller:
// it feeds each decoded server challenge to step() and sends what step() returns.
//
// Threads: an object belongs to the thread that uses it; separate objects may run on separate
// threads at once. Challenges are untrusted input: GNU SASL parses them, after this class checked
// SCRAM's server-first-message itself (see MaxScramIterations).
class SaslClient
{
public:
    // The highest SCRAM iteration count (RFC 5802 "i=") accepted from a server. The library derives
    // the key in one call that nothing can interrupt, and the count is the server's choice, so an
    // unbounded one could hold the login for hours. Servers use 4096 to 100,000; at this cap the
    // derivation took 0.6-0.8 s of CPU for SCRAM-SHA-256 on the development machine (1.3-1.7 s
    // wall clock with the machine shared; SCRAM-SHA-1 half that), after which an interrupted login
    // stops at its next read or write.
    static constexpr quint32 MaxScramIterations = 1000000;

    enum class StepStatus {
        NeedsMore, // send the output and wait for the next challenge
        Complete,  // the mechanism has finished on our side (for SCRAM: the server proved itself)
        Failed,    // the challenge was refused; error() says why
    };
    struct StepResult
    {
        StepStatus status = StepStatus::Failed;
        QByteArray output; // raw bytes to send, base64-encoded by the caller
    };

    SaslClient();
    ~SaslClient();
    SaslClient(const SaslClient &) = delete;
    SaslClient &operator=(const SaslClient &) = delete;

    // Whether GNU SASL can run mechanism (an upper-case name such as "SCRAM-SHA-256") as a client.
    [[nodiscard]] static bool supports(const QByteArray &mechanism);

    // Starts mechanism for user and password (both sent as UTF-8; SCRAM prepares the password with
    // SASLprep), with service "pop" on host. False with error() set when it cannot start.
    bool start(const QByteArray &mechanism, const QString &user, const QString &password, const QString &host);

    // One step: challenge is the decoded server data (empty for the first step of a mechanism that
    // speaks first, such as PLAIN and SCRAM). SCRAM's server-first-message must follow RFC 5802
    // strictly and ask for at most MaxScramIterations, or the step fails before GNU SASL sees it.
    StepResult step(const QByteArray &challenge);

    // Whether the last step returned Complete.
    bool isComplete() const { return m_complete; }
    QString error() const { return m_error; }

private:
    struct Context;
    std::unique_ptr<Context> m_context;
    bool m_scram = false;
    int m_steps = 0; // steps taken since start()
    bool m_complete = false;
    QString m_error;
};
