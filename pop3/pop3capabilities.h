#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QByteArrayView>
#include <QList>

// What a server announced in its answer to "CAPA" (RFC 2449). A server that answered "-ERR" (an
// RFC 1939 server without the command) announces nothing: every flag is false and the client works
// with the base protocol alone.
//
// Untrusted input: built only by parseCapabilities(), which bounds what it keeps.
struct Pop3Capabilities
{
    bool announced = false;   // the server answered CAPA with "+OK"
    bool pipelining = false;  // PIPELINING: commands may be sent before earlier replies arrive
    bool top = false;         // TOP
    bool uidl = false;        // UIDL
    bool stls = false;        // STLS
    bool user = false;        // USER (plain-text login offered)
    QByteArrayList saslMechanisms; // SASL mechanism names, upper case, in the order given
    QByteArrayList lines;     // every capability line, as sent (for later use and diagnostics)

    // Whether a capability with this tag (case-insensitive) was announced.
    [[nodiscard]] bool has(QByteArrayView tag) const;
};

// The capabilities listed in the data lines of a positive CAPA reply (dot-unstuffed, without line
// ends). Keeps at most MaxCapabilityLines lines and MaxSaslMechanisms mechanism names of at most
// 20 characters (RFC 4422's bound); whatever else a line holds is kept in `lines` only.
[[nodiscard]] Pop3Capabilities parseCapabilities(const QList<QByteArray> &dataLines);

namespace Pop3CapabilityLimits {
constexpr int MaxCapabilityLines = 100;
constexpr int MaxSaslMechanisms = 32;
constexpr qsizetype MaxSaslMechanismLength = 20;
// The whole CAPA reply, line ends counted.
constexpr qsizetype MaxReplyBytes = 16 * 1024;
} // namespace Pop3CapabilityLimits
