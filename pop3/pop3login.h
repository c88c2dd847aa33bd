#pragma once

#include "pop3/pop3capabilities.h"

#include <QByteArray>
#include <QByteArrayView>

#include <functional>
#include <optional>

// Pure helpers of the POP3 login: which method to use, the APOP digest, and strict base64 for the
// AUTH exchange (RFC 5034). No I/O; every input from the server is untrusted.

// Login methods, strongest first. Names other than APOP and USER are SASL mechanisms.
inline const QByteArrayList Pop3LoginOrder = {"SCRAM-SHA-256", "SCRAM-SHA-1", "CRAM-MD5", "APOP", "PLAIN", "USER"};

// The strongest method both sides have: a SASL mechanism the server announced in CAPA and
// saslSupported accepts, APOP when the greeting carries a time stamp (pass an empty greeting when it
// came before TLS), PLAIN when announced, and
// USER (USER and PASS, always possible) otherwise.
[[nodiscard]] QByteArray chooseLoginMethod(const Pop3Capabilities &capabilities, QByteArrayView greeting,
                                           const std::function<bool(const QByteArray &)> &saslSupported);

// The APOP time stamp of a greeting text (RFC 1939 section 7): "<...@...>", printable ASCII without
// blanks, at most MaxApopTimestampLength bytes, brackets included. nullopt when there is none.
[[nodiscard]] std::optional<QByteArray> apopTimestamp(QByteArrayView greeting);
inline constexpr qsizetype MaxApopTimestampLength = 256;

// The APOP digest: MD5 over the time stamp followed by the password (UTF-8), as 32 lower-case
// hexadecimal digits.
[[nodiscard]] QByteArray apopDigest(QByteArrayView timestamp, const QString &password);

// Decodes base64 only in its canonical form (padded, no blanks, no other characters), so that two
// texts never decode to the same bytes. Empty input decodes to empty bytes. nullopt otherwise.
[[nodiscard]] std::optional<QByteArray> decodeStrictBase64(QByteArrayView text);
