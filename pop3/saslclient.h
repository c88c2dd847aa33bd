#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QString>

#include <memory>

// One client side of a SASL exchange (RFC 4422) through GNU SASL. The exchange is run by the caller:
// it feeds each decoded server challenge to step() and sends what step() returns.
//
// Threads: an object belongs to the thread that uses it; separate objects may run on separate
// threads at once. Challenges are untrusted input: GNU SASL parses them.
class SaslClient
{
public:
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
    // speaks first, such as PLAIN and SCRAM).
    StepResult step(const QByteArray &challenge);

    // Whether the last step returned Complete.
    bool isComplete() const { return m_complete; }
    QString error() const { return m_error; }

private:
    struct Context;
    std::unique_ptr<Context> m_context;
    bool m_complete = false;
    QString m_error;
};
