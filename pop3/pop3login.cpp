#include "pop3/pop3login.h"

#include <QCryptographicHash>
#include <QString>

QByteArray chooseLoginMethod(const Pop3Capabilities &capabilities, QByteArrayView greeting,
                             const std::function<bool(const QByteArray &)> &saslSupported)
{
    for (const QByteArray &method : Pop3LoginOrder) {
        if (method == "APOP") {
            if (apopTimestamp(greeting))
                return method;
        } else if (method == "USER") {
            return method;
        } else if (capabilities.saslMechanisms.contains(method) && saslSupported(method)) {
            return method;
        }
    }
    return "USER";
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
