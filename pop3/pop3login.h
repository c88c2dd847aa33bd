#pragma once

#include "pop3/pop3capabilities.h"
#include "pop3/pop3loginmethod.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <functional>
#include <optional>

// Pure helpers of the POP3 login: which method to use, the APOP digest, and strict base64 for the
// AUTH exchange (RFC 5034). No I/O; every input from the server is untrusted.

// The name of a login method as the user sees it and the account file keeps it: "Automatic",
// "SCRAM-SHA-256", "SCRAM-SHA-1", "CRAM-MD5", "APOP", "PLAIN", "USER/PASS", "OAuth2 (browser sign-in)"
// or "OAuth2 (token command)".
[[nodiscard]] QString loginMethodName(Pop3LoginMethod method);
// The method of such a name, in any letter case; nullopt for any other text.
[[nodiscard]] std::optional<Pop3LoginMethod> loginMethodFromName(QStringView name);

// How one session logs in. Methods are named as Pop3Client::loginMethod() names them: a SASL
// mechanism ("SCRAM-SHA-256", "SCRAM-SHA-1", "CRAM-MD5", "PLAIN"), "APOP", or "USER" (USER and PASS).
struct Pop3LoginPlan
{
    QByteArray method;   // the first attempt; empty when the server does not offer the method asked for
    QByteArray fallback; // the one further attempt after a refusal that allows it; empty: none
};

// The plan for the method requested, from what the server offered. secured: the session runs inside
// TLS (SSL/TLS, or after STLS). greeting: the greeting's text, empty when it came before TLS (its APOP
// time stamp is then not trusted). A SASL mechanism counts for Automatic when the server announced it
// in CAPA and saslSupported accepts it.
//
// Automatic inside TLS: SCRAM-SHA-256, SCRAM-SHA-1, PLAIN, then USER, with no fallback: TLS already
// hides the password, and APOP and CRAM-MD5 need a secret that many servers do not keep.
// Automatic without TLS: SCRAM-SHA-256, SCRAM-SHA-1, CRAM-MD5, APOP (greeting with a time stamp),
// then the readable login: USER, or PLAIN where the server lists capabilities with PLAIN but without
// USER. After APOP or CRAM-MD5 the readable login is the fallback: it is where Automatic ends without
// TLS anyway, so it gives away nothing more.
// An explicit method is used only when offered (APOP: a trusted time stamp; USER and PASS: a server
// without CAPA, or one that lists USER; SASL: announced in CAPA) and never has a fallback.
// The OAuth2 methods take OAUTHBEARER where the server announced it, else XOAUTH2, and only when
// secured: without TLS the plan is empty whatever the server offers.
[[nodiscard]] Pop3LoginPlan planLogin(Pop3LoginMethod requested, bool secured, const Pop3Capabilities &capabilities,
                                      QByteArrayView greeting,
                                      const std::function<bool(const QByteArray &)> &saslSupported);

// Whether the text of a refused login ("-ERR" reply, as sent) lets the client try its fallback: the
// response code [AUTH] (RFC 3206: the credentials were not accepted), or no response code. [IN-USE],
// [SYS/TEMP], [SYS/PERM] and any other code are reported as they are.
[[nodiscard]] bool refusalAllowsFallback(QByteArrayView refusalText);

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

// The initial client response of an OAuth2 mechanism, raw (the caller encodes it in base64):
// OAUTHBEARER (RFC 7628 section 3.1): "n,a=USER,^Ahost=HOST^Aport=PORT^Aauth=Bearer TOKEN^A^A", with
// "," and "=" in the user name escaped as "=2C" and "=3D"; XOAUTH2: "user=USER^Aauth=Bearer TOKEN^A^A".
[[nodiscard]] QByteArray oauth2InitialResponse(QByteArrayView mechanism, const QString &user, const QString &host,
                                               int port, const QString &accessToken);

// A server's refusal of an OAuth2 token: the JSON document (RFC 7628 section 3.2.2) that it sends as
// a challenge before the final "-ERR". Untrusted: every text is cleaned and bounded.
struct OAuth2Failure
{
    QString status;   // as sent: "invalid_token", "insufficient_scope", ... or an HTTP code ("401")
    QString scope;    // the scope the server asks for; may be empty
    bool tokenRefused = false; // the token itself was refused (expired or revoked): a new one may pass
    QString text;     // the failure in words, for the user
};
// Reads such a challenge (already base64-decoded). A challenge that is not a JSON object with a
// "status" text still gives a text ("the server refused the access token").
[[nodiscard]] OAuth2Failure parseOAuth2Failure(QByteArrayView challenge);
