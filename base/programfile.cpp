/*
 * Resolves where the program runs from and where its shipped and per-user files lie; three
 * file-level overrides, set by SetProgramFilePath and SetInstallationFolders, replace the running
 * executable and the build's installation folders for every later call.
 */
#include "base/programfile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace {
QString programFileOverride;
QString installFolderOverride;
QString installDataFolderOverride;

// Folders compare by what they lead to: /bin is /usr/bin on a merged-/usr system.
bool sameFolder(const QString &a, const QString &b)
{
    const QString canonicalA = QFileInfo(a).canonicalFilePath();
    // A path that does not exist has an empty canonical path, so it never counts as the same
    // folder, not even as another missing one.
    return !canonicalA.isEmpty() && canonicalA == QFileInfo(b).canonicalFilePath();
}

QString installFolder()
{
    return installFolderOverride.isEmpty() ? QStringLiteral(POP3_INSTALL_PROGRAM_FOLDER) : installFolderOverride;
}

QString installDataFolder()
{
    return installDataFolderOverride.isEmpty() ? QStringLiteral(POP3_INSTALL_DATA_FOLDER) : installDataFolderOverride;
}
} // namespace

QString ProgramFilePath()
{
    return programFileOverride.isEmpty() ? QCoreApplication::applicationFilePath() : programFileOverride;
}

QString ProgramFolder()
{
    return QFileInfo(ProgramFilePath()).absolutePath() + QLatin1Char('/');
}

void SetProgramFilePath(const QString &Path)
{
    // A relative Path is made absolute against the current folder at the time of this call.
    programFileOverride = Path.isEmpty() ? QString() : QFileInfo(Path).absoluteFilePath();
}

bool ProgramIsInstalled()
{
    const QString folder = ProgramFolder();
    // QFileInfo asks access(), which grants root every folder on a writable file system: the
    // installation folder is therefore recognised by its path as well.
    return !QFileInfo(folder).isWritable() || sameFolder(folder, installFolder());
}

QString UserConfigFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QLatin1Char('/')
         + QCoreApplication::applicationName() + QLatin1Char('/');
}

bool MakeUserConfigFolderFor(const QString &fileName)
{
    const QString folder = QFileInfo(fileName).absolutePath();
    // An existing folder succeeds at once, whatever its permissions.
    if (QFileInfo(folder).isDir())
        return true;
    // Only the user's configuration folder is made, with any missing parents; the result then
    // depends on setting owner-only permissions.
    if (QDir(folder) != QDir(UserConfigFolder()) || !QDir().mkpath(folder))
        return false;
    return QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

QString ShippedFilePath(const QString &FileName)
{
    const QString beside = ProgramFolder() + FileName;
    // A copy beside the program wins even when installed; a portable program never looks in the
    // data folder.
    if (QFileInfo::exists(beside) || !ProgramIsInstalled())
        return beside;
    return QDir(installDataFolder()).filePath(FileName);
}

void SetInstallationFolders(const QString &Folder, const QString &DataFolder)
{
    installFolderOverride = Folder;
    installDataFolderOverride = DataFolder;
}
