/*
 * Turns the data lines of a positive CAPA reply into a Pop3Capabilities value and answers tag
 * lookups on it. parseCapabilities keeps each trimmed, non-empty line in order, sets one flag for
 * each known tag, and collects the SASL mechanism names that pass isSaslMechanismName, stopping at
 * the line and mechanism bounds. has() later searches those kept lines by their first word.
 */
#include "pop3/pop3capabilities.h"

namespace {
// RFC 4422: a mechanism name is 1 to 20 characters of A-Z, 0-9, "-" and "_".
bool isSaslMechanismName(QByteArrayView name)
{
    // For example, "SCRAM-SHA-256" (13 characters) passes. A 21-character name is refused, and so
    // is the empty word that split(' ') yields between two adjacent spaces.
    if (name.isEmpty() || name.size() > Pop3CapabilityLimits::MaxSaslMechanismLength)
        return false;
    for (char c : name) {
        // Lower case fails this test, but the caller upper-cases each word first, so "plain"
        // arrives here as "PLAIN".
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!allowed)
            return false;
    }
    return true;
}
} // namespace

bool Pop3Capabilities::has(QByteArrayView tag) const
{
    for (const QByteArray &line : lines) {
        // The tag is the text before the first space, or the whole line when there is none. For
        // "SASL PLAIN" the tag is "SASL", so has("sasl") matches but has("PLAIN") does not.
        const qsizetype end = line.indexOf(' ');
        const QByteArrayView lineTag = end < 0 ? QByteArrayView(line) : QByteArrayView(line).first(end);
        if (lineTag.compare(tag, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

Pop3Capabilities parseCapabilities(const QList<QByteArray> &dataLines)
{
    Pop3Capabilities capabilities;
    capabilities.announced = true;
    for (const QByteArray &line : dataLines) {
        // Tested before appending, so at most MaxCapabilityLines lines are kept. Any line after
        // that is ignored, flags included.
        if (capabilities.lines.size() >= Pop3CapabilityLimits::MaxCapabilityLines)
            break;
        const QByteArray trimmed = line.trimmed();
        if (trimmed.isEmpty())
            continue;
        capabilities.lines.append(trimmed);
        const QByteArrayList words = trimmed.split(' ');
        const QByteArray tag = words.first().toUpper();
        if (tag == "PIPELINING")
            capabilities.pipelining = true;
        else if (tag == "TOP")
            capabilities.top = true;
        else if (tag == "UIDL")
            capabilities.uidl = true;
        else if (tag == "STLS")
            capabilities.stls = true;
        else if (tag == "USER")
            capabilities.user = true;
        else if (tag == "SASL") {
            for (qsizetype i = 1; i < words.size(); ++i) {
                const QByteArray name = words.at(i).toUpper();
                // Checked for each word. Once the bound is reached, later names on this line are
                // skipped.
                if (capabilities.saslMechanisms.size() >= Pop3CapabilityLimits::MaxSaslMechanisms)
                    break;
                // A repeated name is dropped, so the list keeps the order of first appearance.
                if (isSaslMechanismName(name) && !capabilities.saslMechanisms.contains(name))
                    capabilities.saslMechanisms.append(name);
            }
        }
    }
    return capabilities;
}
