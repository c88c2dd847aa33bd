#include "pop3/pop3login.h"

#include <QCryptographicHash>
#include <QString>

namespace {
// The name Pop3Client::loginMethod() gives an explicit method.
QByteArray wireName(Pop3LoginMethod method)
{
    switch (method) {
    case Pop3LoginMethod::ScramSha256: return "SCRAM-SHA-256";
    case Pop3LoginMethod::ScramSha1: return "SCRAM-SHA-1";
    case Pop3LoginMethod::CramMd5: return "CRAM-MD5";
    case Pop3LoginMethod::Apop: return "APOP";
    case Pop3LoginMethod::Plain: return "PLAIN";
    case Pop3LoginMethod::UserPass: return "USER";
    case Pop3LoginMethod::Automatic: break;
    }
    return {};
}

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
    default: return QString::fromLatin1(wireName(method));
    }
}

std::optional<Pop3LoginMethod> loginMethodFromName(QStringView name)
{
    for (const Pop3LoginMethod method : Pop3LoginMethods) {
        if (name.compare(loginMethodName(method), Qt::CaseInsensitive) == 0)
            return method;
    }
    return std::nullopt;
}

Pop3LoginPlan planLogin(Pop3LoginMethod requested, bool secured, const Pop3Capabilities &capabilities,
                        QByteArrayView greeting, const std::function<bool(const QByteArray &)> &saslSupported)
{
    if (requested != Pop3LoginMethod::Automatic) {
        const QByteArray method = wireName(requested);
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
    const qsizetype close = refusalText.indexOf(']');
    return close > 0 && refusalText.sliced(1, close - 1).compare("AUTH", Qt::CaseInsensitive) == 0;
}

std::optional<QByteArray> apopTimestamp(QByteArrayView greeting)
{
    const qsizetype open = greeting.indexOf('<');
    if (open < 0)
        return std::nullopt;
    const qsizetype close = greeting.indexOf('>', open);
    if (close < 0 || close - open + 1 > MaxApopTimestampLength)
        return std::nullopt;
    const QByteArrayView timestamp = greeting.sliced(open, close - open + 1);
    bool at = false;
    for (const char c : timestamp.sliced(1, timestamp.size() - 2)) {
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
    if (text.size() % 4 != 0)
        return std::nullopt;
    const QByteArray encoded = text.toByteArray();
    QByteArray::FromBase64Result decoded =
        QByteArray::fromBase64Encoding(encoded, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.toBase64() != encoded)
        return std::nullopt;
    return std::move(decoded.decoded);
}
