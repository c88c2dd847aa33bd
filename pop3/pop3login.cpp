/*
 * Chooses how a POP3 session logs in and builds or reads the bytes of each login method.
 * planLogin() turns the requested method, the TLS state, the server's capabilities and its
 * greeting into a first attempt and an optional fallback. refusalAllowsFallback() decides from a
 * "-ERR" text whether that fallback may run. apopTimestamp() and apopDigest() serve APOP, and
 * decodeStrictBase64() reads AUTH challenges. oauth2InitialResponse() and parseOAuth2Failure()
 * serve the two OAuth2 mechanisms, with failure texts passed through cleanServerText() from the
 * reply parser.
 */
#include "pop3/pop3login.h"

#include "pop3/pop3reply.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

namespace {
const char *const OAuth2InvalidToken = "the server refused the access token (invalid_token): it has expired or was revoked";
const char *const OAuth2InsufficientScope = "the access token does not give access to the mailbox (insufficient_scope)";
// The %1 is filled with the cleaned scope, and only when the server named one.
const char *const OAuth2ScopeNeeded = "; the server asks for the scope \"%1\"";
const char *const OAuth2InvalidRequest = "the server found the login request malformed (invalid_request)";
const char *const OAuth2OtherStatus = "the server refused the access token (%1)";
const char *const OAuth2NoStatus = "the server refused the access token";
// Texts from the failure document are shown cut to this.
constexpr qsizetype MaxShownOAuth2Text = 200;
// Ends each key=value pair of an OAuth2 initial response; two in a row end the whole response.
const char OAuth2Separator = '\x01';

// The name Pop3Client::loginMethod() gives an explicit method.
QByteArray wireName(Pop3LoginMethod method)
{
    // Automatic and the OAuth2 methods have no single wire name and give empty bytes;
    // loginMethodName() names them itself, so its default branch never sees them.
    switch (method) {
    case Pop3LoginMethod::ScramSha256: return "SCRAM-SHA-256";
    case Pop3LoginMethod::ScramSha1: return "SCRAM-SHA-1";
    case Pop3LoginMethod::CramMd5: return "CRAM-MD5";
    case Pop3LoginMethod::Apop: return "APOP";
    case Pop3LoginMethod::Plain: return "PLAIN";
    case Pop3LoginMethod::UserPass: return "USER";
    case Pop3LoginMethod::Automatic:
    case Pop3LoginMethod::OAuth2Browser:
    case Pop3LoginMethod::OAuth2Command: break;
    }
    return {};
}

// APOP counts only when the greeting holds a valid time stamp. USER counts when the server sent no
// CAPA list at all, or sent one that lists USER. Any other name must be among the announced SASL
// mechanisms.
bool offered(const QByteArray &method, const Pop3Capabilities &capabilities, QByteArrayView greeting)
{
    if (method == "APOP")
        return apopTimestamp(greeting).has_value();
    if (method == "USER")
        return !capabilities.announced || capabilities.user;
    return capabilities.saslMechanisms.contains(method);
}
} // namespace

QString loginMethodName(Pop3LoginMethod method)
{
    switch (method) {
    case Pop3LoginMethod::Automatic: return QStringLiteral("Automatic");
    case Pop3LoginMethod::UserPass: return QStringLiteral("USER/PASS");
    case Pop3LoginMethod::OAuth2Browser: return QStringLiteral("OAuth2 (browser sign-in)");
    case Pop3LoginMethod::OAuth2Command: return QStringLiteral("OAuth2 (token command)");
    default: return QString::fromLatin1(wireName(method));
    }
}

std::optional<Pop3LoginMethod> loginMethodFromName(QStringView name)
{
    // Matches the display names, not wire names: "user/pass" gives UserPass, but "USER" matches
    // nothing.
    for (const Pop3LoginMethod method : Pop3LoginMethods) {
        if (name.compare(loginMethodName(method), Qt::CaseInsensitive) == 0)
            return method;
    }
    return std::nullopt;
}

Pop3LoginPlan planLogin(Pop3LoginMethod requested, bool secured, const Pop3Capabilities &capabilities,
                        QByteArrayView greeting, const std::function<bool(const QByteArray &)> &saslSupported)
{
    if (isOAuth2(requested)) {
        if (!secured)
            return {};
        // OAUTHBEARER is tried before XOAUTH2, so a server announcing both gets OAUTHBEARER.
        for (const QByteArray &mechanism : {QByteArray("OAUTHBEARER"), QByteArray("XOAUTH2")}) {
            if (capabilities.saslMechanisms.contains(mechanism))
                return {mechanism, {}};
        }
        return {};
    }
    if (requested != Pop3LoginMethod::Automatic) {
        const QByteArray method = wireName(requested);
        // An explicit method that is not offered gives an empty method, and the login fails
        // instead of trying another.
        return {offered(method, capabilities, greeting) ? method : QByteArray(), {}};
    }
    auto usableSasl = [&](const QByteArray &mechanism) {
        return capabilities.saslMechanisms.contains(mechanism) && saslSupported(mechanism);
    };
    for (const QByteArray &scram : {QByteArray("SCRAM-SHA-256"), QByteArray("SCRAM-SHA-1")}) {
        if (usableSasl(scram))
            return {scram, {}};
    }
    if (secured)
        return {usableSasl("PLAIN") ? QByteArray("PLAIN") : QByteArray("USER"), {}};
    // PLAIN becomes the readable login only when the server announced CAPA, left USER out of it
    // and offers a usable PLAIN. For example, no TLS, with CAPA listing USER and SASL CRAM-MD5
    // PLAIN, gives CRAM-MD5 with fallback USER.
    const QByteArray readable =
        capabilities.announced && !capabilities.user && usableSasl("PLAIN") ? QByteArray("PLAIN") : QByteArray("USER");
    if (usableSasl("CRAM-MD5"))
        return {"CRAM-MD5", readable};
    if (apopTimestamp(greeting))
        return {"APOP", readable};
    return {readable, {}};
}

bool refusalAllowsFallback(QByteArrayView refusalText)
{
    if (!refusalText.startsWith('['))
        return true;
    // "[AUTH] bad password" finds close = 5, compares the 4 bytes "AUTH" and allows the fallback.
    // "[IN-USE] ...", an empty "[]" and a "[" with no "]" do not.
    const qsizetype close = refusalText.indexOf(']');
    return close > 0 && refusalText.sliced(1, close - 1).compare("AUTH", Qt::CaseInsensitive) == 0;
}

std::optional<QByteArray> apopTimestamp(QByteArrayView greeting)
{
    const qsizetype open = greeting.indexOf('<');
    if (open < 0)
        return std::nullopt;
    // The first ">" after the first "<" ends the stamp. For "<1.2@h>", close - open + 1 = 7 bytes,
    // brackets included.
    const qsizetype close = greeting.indexOf('>', open);
    if (close < 0 || close - open + 1 > MaxApopTimestampLength)
        return std::nullopt;
    const QByteArrayView timestamp = greeting.sliced(open, close - open + 1);
    bool at = false;
    for (const char c : timestamp.sliced(1, timestamp.size() - 2)) {
        // A second "<" inside rejects the greeting rather than starting a new search. So do
        // blanks, control bytes and bytes above "~".
        if (c <= ' ' || c > '~' || c == '<')
            return std::nullopt;
        at = at || c == '@';
    }
    if (!at)
        return std::nullopt;
    return timestamp.toByteArray();
}

QByteArray apopDigest(QByteArrayView timestamp, const QString &password)
{
    QCryptographicHash md5(QCryptographicHash::Md5);
    md5.addData(timestamp);
    md5.addData(password.toUtf8());
    return md5.result().toHex();
}

std::optional<QByteArray> decodeStrictBase64(QByteArrayView text)
{
    // Rejecting a length that is not a multiple of 4 refuses unpadded text.
    if (text.size() % 4 != 0)
        return std::nullopt;
    const QByteArray encoded = text.toByteArray();
    QByteArray::FromBase64Result decoded =
        QByteArray::fromBase64Encoding(encoded, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    // Re-encoding refuses every non-canonical spelling. "QR==" decodes to "A" but re-encodes as
    // "QQ==", so it is refused, and each byte string has one accepted text.
    if (!decoded || decoded.decoded.toBase64() != encoded)
        return std::nullopt;
    return std::move(decoded.decoded);
}

QByteArray oauth2InitialResponse(QByteArrayView mechanism, const QString &user, const QString &host, int port,
                                 const QString &accessToken)
{
    const QByteArray bearer = "auth=Bearer " + accessToken.toUtf8();
    if (mechanism == "XOAUTH2")
        return "user=" + user.toUtf8() + OAuth2Separator + bearer + OAuth2Separator + OAuth2Separator;
    QByteArray saslName = user.toUtf8();
    // "=" is escaped before ",", because the "=2C" written for a comma would otherwise be escaped
    // again: "a,b" becomes "a=2Cb", not "a=3D2Cb".
    saslName.replace('=', "=3D").replace(',', "=2C");
    return "n,a=" + saslName + ',' + OAuth2Separator + "host=" + host.toUtf8() + OAuth2Separator
        + "port=" + QByteArray::number(port) + OAuth2Separator + bearer + OAuth2Separator + OAuth2Separator;
}

OAuth2Failure parseOAuth2Failure(QByteArrayView challenge)
{
    OAuth2Failure failure;
    // Text that is not JSON, or not an object, gives an empty object. Every value is then empty,
    // and the failure falls to the no-status text.
    const QJsonObject document = QJsonDocument::fromJson(challenge.toByteArray()).object();
    const auto shown = [](const QJsonValue &value) {
        return cleanServerText(value.toString().toUtf8()).left(MaxShownOAuth2Text);
    };
    failure.status = shown(document.value(QStringLiteral("status")));
    failure.scope = shown(document.value(QStringLiteral("scope")));
    // XOAUTH2 servers name HTTP codes where OAUTHBEARER names the error.
    const QString &status = failure.status;
    if (status == QStringLiteral("invalid_token") || status == QStringLiteral("401")) {
        failure.tokenRefused = true;
        failure.text = QString::fromLatin1(OAuth2InvalidToken);
    } else if (status == QStringLiteral("insufficient_scope") || status == QStringLiteral("403")) {
        failure.text = QString::fromLatin1(OAuth2InsufficientScope);
        if (!failure.scope.isEmpty())
            failure.text += QString::fromLatin1(OAuth2ScopeNeeded).arg(failure.scope);
    } else if (status == QStringLiteral("invalid_request") || status == QStringLiteral("400")) {
        failure.text = QString::fromLatin1(OAuth2InvalidRequest);
    } else if (!status.isEmpty()) {
        failure.text = QString::fromLatin1(OAuth2OtherStatus).arg(status);
    } else {
        failure.text = QString::fromLatin1(OAuth2NoStatus);
    }
    return failure;
}
