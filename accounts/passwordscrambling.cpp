#include "accounts/passwordscrambling.h"

#include <QByteArray>
#include <QStringDecoder>

namespace {
quint16 nextKey(quint16 key, quint8 scrambled)
{
    return quint16((quint32(key) + scrambled) * ScrambleC1 + ScrambleC2);
}

bool isHexDigit(QChar c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}
} // namespace

void ScrambleBytes(char *buffer, quint16 count, quint16 key)
{
    for (quint16 i = 0; i < count; ++i) {
        const quint8 c = quint8(buffer[i]) ^ quint8(key >> 8);
        buffer[i] = char(c);
        key = nextKey(key, c);
    }
}

void UnscrambleBytes(char *buffer, quint16 count, quint16 key)
{
    for (quint16 i = 0; i < count; ++i) {
        const quint8 c = quint8(buffer[i]);
        buffer[i] = char(c ^ quint8(key >> 8));
        key = nextKey(key, c);
    }
}

bool CanStorePassword(const QString &password)
{
    return password.toUtf8().size() <= MaxPasswordBytes;
}

QString EncodePassword(const QString &password)
{
    if (!CanStorePassword(password))
        return {};
    QByteArray bytes = password.toUtf8();
    bytes.append(MaxPasswordBytes - bytes.size(), ' ');
    ScrambleBytes(bytes.data(), quint16(bytes.size()), PasswordStartKey);
    return QString::fromLatin1(bytes.toHex().toUpper());
}

QString DecodePassword(const QString &stored)
{
    if (stored.size() != 2 * MaxPasswordBytes)
        return {};
    for (const QChar c : stored) {
        if (!isHexDigit(c))
            return {};
    }
    QByteArray bytes = QByteArray::fromHex(stored.toLatin1());
    UnscrambleBytes(bytes.data(), quint16(bytes.size()), PasswordStartKey);
    qsizetype begin = 0;
    qsizetype end = bytes.size();
    while (begin < end && quint8(bytes[begin]) <= 0x20)
        ++begin;
    while (end > begin && quint8(bytes[end - 1]) <= 0x20)
        --end;
    const QByteArray password = bytes.mid(begin, end - begin);
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8(password);
    return utf8.hasError() ? QString::fromLatin1(password) : text;
}
