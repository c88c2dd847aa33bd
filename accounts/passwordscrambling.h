#pragma once

#include <QString>
#include <QtGlobal>

// The stored form of an account password: the password padded with blanks to 32 bytes, scrambled
// with a running 16-bit key and written as 64 hexadecimal digits. This hides the password from a
// casual look at the account file; it is not encryption.
//
// The password's characters are stored as UTF-8 bytes, the system's 8-bit encoding here, or as
// Windows-1252 bytes when only those fit; a stored form from a system with that one-byte code page
// (bytes that are not UTF-8) reads as Windows-1252, and is written back as it was.

inline constexpr quint16 PasswordStartKey = 40517;
inline constexpr quint16 ScrambleC1 = 31193;
inline constexpr quint16 ScrambleC2 = 13007;
inline constexpr int MaxPasswordBytes = 32;

// In place on count bytes. Each scrambled byte feeds the key for the next, so a change of one byte
// changes everything after it. UnscrambleBytes undoes ScrambleBytes for the same start key.
void ScrambleBytes(char *buffer, quint16 count, quint16 key);
void UnscrambleBytes(char *buffer, quint16 count, quint16 key);

// Whether EncodePassword can store password: at most 32 bytes in UTF-8 (32 characters of ASCII, fewer
// of others), or else in Windows-1252. Edit dialogs refuse a password for which this is false.
bool CanStorePassword(const QString &password);

// The 64-digit stored form (A to F in upper case). Empty when CanStorePassword is false: a password
// that does not fit is never cut short or written as something else.
QString EncodePassword(const QString &password);

// The password of a stored form (hexadecimal digits in either case), without leading and trailing
// characters up to U+0020. A text that is not exactly 64 hexadecimal digits gives an empty password.
QString DecodePassword(const QString &stored);
