#pragma once

#include "base/datakinds.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// Texts about sizes, the program's release and the machine, as the user sees them. Numbers are
// written in the user's locale (QLocale()), with its thousands and decimal separators.

// A byte count with its unit: "0 B" to "1,023 B", then KB (no decimals), MB, GB and TB (one decimal).
// Each unit is used up to 1000 of it, so 1,023,999 bytes read "1,000 KB" and 1,024,000 "1.0 MB".
// Negative sizes are written in bytes.
QString FormatByteSize(qint64 Size);

// A message date in the user's short date format, a blank and the short time format; "??" for a date
// not later than 1.0 (no readable date).
QString MessageDateText(TDateTime date);

// The date of this release.
struct TBuildDate
{
    quint16 Year;
    quint8 Month;
    quint8 Day;
};
extern const TBuildDate BuildDate; // 2005-10-14

// YYYY.MMDD ("2005.1014"); of a year with more than four digits only the first four are kept.
QString BuildDateText(const TBuildDate &date);
QString BuildDateText(); // of BuildDate
// BuildDateText from its fourth character on ("5.1014").
QString ShortBuildText();

// The program version ("2.00"), set once at start-up before any window exists; empty until then.
void SetProgramVersion(const QString &Version);
// "V2.00" (short) or "V2.00 (Build: 5.1014, 32 Bit)" (long); "R2005.1014 (32 Bit)" either way while
// no version is set.
QString VersionText(bool Long);

// The version record of a Windows system.
struct TOSVersionInfo
{
    quint32 PlatformId = 0; // 1: Windows 95/98 family, 2: Windows NT family
    quint32 MajorVersion = 0;
    quint32 MinorVersion = 0;
    quint32 BuildNumber = 0;
    QString CSDVersion; // service-pack text
};

// Name and version of a Windows system, for instance "Windows XP 5.1 (Build 2600: Service Pack 2)".
QString WindowsVersionText(const TOSVersionInfo &info);

// Name and version of the running system in the same shape: the distribution's own name (os-release
// PRETTY_NAME) and the kernel release, for instance "Debian GNU/Linux 12 (bookworm) (Kernel 6.1.0-18-amd64)".
QString OperatingSystemText();
QString OperatingSystemText(const QString &systemName, const QString &kernelRelease);

// "<total / 1024> KB, <load>% in use." The load is (1 - available / total) x 100, rounded to the
// nearest integer with halves to even; with a total of 0 it is reportedLoad.
QString MemoryStatusText(quint64 totalBytes, quint64 availableBytes, quint32 reportedLoad);
// The same for the machine's physical memory (on Linux MemTotal and MemAvailable of /proc/meminfo);
// "0 KB, 0% in use." when the system tells nothing.
QString MemoryStatusText();

// MemTotal and MemAvailable of a /proc/meminfo text, in bytes. False when either is missing or unreadable.
bool parseMemInfo(const QByteArray &content, quint64 &totalBytes, quint64 &availableBytes);
