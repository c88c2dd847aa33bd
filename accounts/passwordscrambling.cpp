#include "accounts/passwordscrambling.h"

#include <QByteArray>
#include <QStringDecoder>

#include <algorithm>
#include <iterator>
#include <optional>

namespace {
quint16 nextKey(quint16 key, quint8 scrambled)
{
    return quint16((quint32(key) + scrambled) * ScrambleC1 + ScrambleC2);
}

bool isHexDigit(QChar c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// Windows-1252, the one-byte code page of account files written on Western Windows systems: the
// characters of bytes 0x80 to 0x9F (the rest is ISO 8859-1). The five bytes it leaves undefined
// stand for the control characters of the same value, so every byte reads and writes back unchanged.
constexpr char16_t windows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

QString fromWindows1252(QByteArrayView bytes)
{
    QString text;
    text.reserve(bytes.size());
    for (const char byte : bytes) {
        const quint8 b = quint8(byte);
        text.append(QChar(b >= 0x80 && b <= 0x9F ? windows1252High[b - 0x80] : char16_t(b)));
    }
    return text;
}

std::optional<QByteArray> toWindows1252(const QString &text)
{
    QByteArray bytes;
    bytes.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) {
            bytes.append(char(u));
            continue;
        }
        const auto *found = std::find(std::begin(windows1252High), std::end(windows1252High), u);
        if (found == std::end(windows1252High))
            return std::nullopt;
        bytes.append(char(0x80 + (found - std::begin(windows1252High))));
    }
    return bytes;
}

bool isUtf8(QByteArrayView bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = utf8(bytes);
    return !utf8.hasError();
}

// The bytes a password is stored as: UTF-8 when they fit, else Windows-1252 when every character
// has a byte there, they fit and they do not happen to read as UTF-8 (DecodePassword tries UTF-8
// first). So a password read from a file written on Windows is stored again as it was.
std::optional<QByteArray> storedBytes(const QString &password)
{
    const QByteArray utf8 = password.toUtf8();
    if (utf8.size() <= MaxPasswordBytes)
        return utf8;
    const std::optional<QByteArray> oneByte = toWindows1252(password);
    if (oneByte && oneByte->size() <= MaxPasswordBytes && !isUtf8(*oneByte))
        return oneByte;
    return std::nullopt;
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
    return storedBytes(password).has_value();
}

QString EncodePassword(const QString &password)
{
    std::optional<QByteArray> stored = storedBytes(password);
    if (!stored)
        return {};
    QByteArray bytes = *std::move(stored);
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
    return utf8.hasError() ? fromWindows1252(password) : text;
}
