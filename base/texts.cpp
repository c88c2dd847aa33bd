/*
 * Builds the texts the program shows about message dates, byte sizes, its own version and build,
 * and the system it runs on. The version set by SetProgramVersion is kept in a file-level string
 * that VersionText reads. The memory text reads /proc/meminfo through parseMemInfo and formats the
 * result with the current locale.
 */
#include "base/texts.h"

#include <QDateTime>
#include <QFile>
#include <QLocale>
#include <QSysInfo>

#include <cmath>
#include <limits>

const TBuildDate BuildDate = {2005, 10, 14};

namespace {
const QString byteSizeTexts[] = {
    QStringLiteral("%1 B"), QStringLiteral("%1 KB"), QStringLiteral("%1 MB"), QStringLiteral("%1 GB"),
    QStringLiteral("%1 TB"),
};
const QString unversionedText = QStringLiteral("R%1 (32 Bit)");
const QString longVersionText = QStringLiteral("V%1 (Build: %2, 32 Bit)");
const QString shortVersionText = QStringLiteral("V%1");
const QString windowsVersionWithServicePackText = QStringLiteral("%1 %2.%3 (Build %4: %5)");
const QString windowsVersionWithBuildText = QStringLiteral("%1 %2.%3 (Build %4)");
const QString windowsVersionText = QStringLiteral("%1 %2.%3");
const QString systemWithKernelText = QStringLiteral("%1 (Kernel %2)");
const QString unknownSystemText = QStringLiteral("Unknown system");
const QString memoryStatusText = QStringLiteral("%1 KB, %2% in use.");

constexpr quint32 platformWindows = 1; // VER_PLATFORM_WIN32_WINDOWS
constexpr quint32 platformNT = 2;      // VER_PLATFORM_WIN32_NT

// The program version is set before the first window exists and only read afterwards, all on the
// GUI thread.
QString programVersion;

QString number(double value, int decimals)
{
    return QLocale().toString(value, 'f', decimals);
}

QString twoDigits(int value)
{
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}
} // namespace

QString MessageDateText(TDateTime date)
{
    // This covers 0, meaning no date, and every negative value or value up to one day after the
    // epoch day.
    if (date <= 1.0)
        return QStringLiteral("??");
    const QDateTime value = fromTDateTime(date);
    const QLocale locale;
    return locale.toString(value.date(), QLocale::ShortFormat) + QLatin1Char(' ')
           + locale.toString(value.time(), QLocale::ShortFormat);
}

QString FormatByteSize(qint64 Size)
{
    constexpr qint64 KB = 1024;
    // Each unit is used below 1000 of it, while dividing by 1024: 1,536,000 bytes is past 1000 KB,
    // so it is 1.46 MB, shown with one decimal as 1.5 MB. Negative sizes take the byte branch.
    if (Size < KB)
        return byteSizeTexts[0].arg(number(double(Size), 0));
    if (Size < 1000 * KB)
        return byteSizeTexts[1].arg(number(double(Size) / KB, 0));
    if (Size < 1000 * KB * KB)
        return byteSizeTexts[2].arg(number(double(Size) / (KB * KB), 1));
    if (Size < 1000 * KB * KB * KB)
        return byteSizeTexts[3].arg(number(double(Size) / (KB * KB * KB), 1));
    return byteSizeTexts[4].arg(number(double(Size) / (KB * KB * KB * KB), 1));
}

QString BuildDateText(const TBuildDate &date)
{
    // Gives "yyyy.MMdd" with month and day zero-padded; a year longer than four digits keeps its
    // first four.
    return QString::number(date.Year).left(4) + QLatin1Char('.') + twoDigits(date.Month) + twoDigits(date.Day);
}

QString BuildDateText()
{
    return BuildDateText(BuildDate);
}

QString ShortBuildText()
{
    // Drops the first three characters, leaving the last digit of the year, the dot, the month and
    // the day.
    return BuildDateText().mid(3);
}

void SetProgramVersion(const QString &Version)
{
    programVersion = Version;
}

QString VersionText(bool Long)
{
    // Before SetProgramVersion is called, the text is "R" followed by the full build date text.
    if (programVersion.isEmpty())
        return unversionedText.arg(BuildDateText());
    return Long ? longVersionText.arg(programVersion, ShortBuildText()) : shortVersionText.arg(programVersion);
}

QString WindowsVersionText(const TOSVersionInfo &info)
{
    const quint32 major = info.MajorVersion;
    const quint32 minor = info.MinorVersion;
    QString name;
    quint32 build = info.BuildNumber;
    // On the 9x id, 4.0 is Windows 95 and 4.10 is Windows 98, with any other version shown as
    // "Windows 95/98". An id that is neither returns "Windows major.minor" with no build or
    // service pack.
    if (info.PlatformId == platformWindows) {
        name = major == 4 && minor == 0    ? QStringLiteral("Windows 95")
               : major == 4 && minor == 10 ? QStringLiteral("Windows 98")
                                           : QStringLiteral("Windows 95/98");
        build &= 0xFFFF; // the high word repeats the version on this family
    } else if (info.PlatformId == platformNT) {
        name = major == 5 && minor == 0   ? QStringLiteral("Windows 2000")
               : major == 5 && minor == 1 ? QStringLiteral("Windows XP")
                                          : QStringLiteral("Windows NT");
    } else {
        return windowsVersionText.arg(QStringLiteral("Windows")).arg(major).arg(minor);
    }
    // A service pack text of a single blank counts as none.
    if (!info.CSDVersion.isEmpty() && info.CSDVersion != QLatin1String(" "))
        return windowsVersionWithServicePackText.arg(name).arg(major).arg(minor).arg(build).arg(info.CSDVersion);
    return windowsVersionWithBuildText.arg(name).arg(major).arg(minor).arg(build);
}

QString OperatingSystemText(const QString &systemName, const QString &kernelRelease)
{
    // An empty kernel release leaves the name alone; an empty system name shows "Unknown system".
    const QString name = systemName.isEmpty() ? unknownSystemText : systemName;
    return kernelRelease.isEmpty() ? name : systemWithKernelText.arg(name, kernelRelease);
}

QString OperatingSystemText()
{
    return OperatingSystemText(QSysInfo::prettyProductName(), QSysInfo::kernelVersion());
}

QString MemoryStatusText(quint64 totalBytes, quint64 availableBytes, quint32 reportedLoad)
{
    // With no total, the load cannot be derived, so reportedLoad is shown as given beside 0 KB.
    if (totalBytes == 0)
        return memoryStatusText.arg(number(0, 0)).arg(reportedLoad);
    const double total = double(totalBytes);
    // nearbyint rounds halves to even in the default rounding mode.
    const double load = std::nearbyint((1.0 - double(availableBytes) / total) * 100.0);
    return memoryStatusText.arg(number(total / 1024, 0)).arg(qint64(load));
}

bool parseMemInfo(const QByteArray &content, quint64 &totalBytes, quint64 &availableBytes)
{
    bool haveTotal = false, haveAvailable = false;
    // Lines without a colon and other fields are skipped, and a repeated field keeps its last
    // value. A MemTotal or MemAvailable value that does not end in " kB", is not a number, or is
    // too large to multiply by 1024 fails the whole parse. "MemTotal: 16384 kB" gives 16,777,216
    // bytes.
    for (const QByteArray &line : content.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon < 0)
            continue;
        const QByteArray name = line.left(colon);
        if (name != "MemTotal" && name != "MemAvailable")
            continue;
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (!value.endsWith(" kB"))
            return false;
        bool ok = false;
        const quint64 kilobytes = value.chopped(3).trimmed().toULongLong(&ok);
        if (!ok || kilobytes > std::numeric_limits<quint64>::max() / 1024)
            return false;
        if (name == "MemTotal") {
            totalBytes = kilobytes * 1024;
            haveTotal = true;
        } else {
            availableBytes = kilobytes * 1024;
            haveAvailable = true;
        }
    }
    // Both fields are needed; one alone fails even though that output may already be written.
    return haveTotal && haveAvailable;
}

QString MemoryStatusText()
{
    quint64 total = 0, available = 0;
    // A file that cannot be opened or parsed gives "0 KB, 0% in use."
    QFile file(QStringLiteral("/proc/meminfo"));
    // /proc files report a size of 0, so read until the end rather than by size.
    if (!file.open(QIODevice::ReadOnly) || !parseMemInfo(file.readAll(), total, available))
        return MemoryStatusText(0, 0, 0);
    return MemoryStatusText(total, available, 0);
}
