/*
 * Keeps the machine's list of installed programs in a system-scope QSettings file, one group per
 * key name. Each change opens a fresh QSettings with the same format, scope and names, syncs it at
 * once and reads its status, so failures show as false results. ParentExists gates both changes,
 * and the free functions each build a temporary TUninstallRegistry to do their work.
 */
#include "setup/uninstallregistry.h"

#include "base/userregistry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

namespace {
const QString listApplication = QStringLiteral("Uninstall");

constexpr QSettings::Format listFormat = QSettings::NativeFormat;

QString makerFolder(const QString &fileName)
{
    return QFileInfo(fileName).absolutePath();
}
} // namespace

// The path comes from the same format, scope and names that WriteEntry and DeleteEntry open, so
// all three name one file.
TUninstallRegistry::TUninstallRegistry()
    : m_fileName(QSettings(listFormat, QSettings::SystemScope, CompanyName, listApplication).fileName())
{
}

bool TUninstallRegistry::ParentExists() const
{
    // This checks the folder above the maker's folder, so a first write may still create the
    // maker's folder: for ".../xdg/M/Uninstall.conf" the check is on ".../xdg".
    return QFileInfo(QFileInfo(makerFolder(m_fileName)).absolutePath()).isDir();
}

bool TUninstallRegistry::WriteEntry(const QString &KeyName, const QList<TUninstallValue> &Values)
{
    if (!ParentExists())
        return false;
    QSettings list(listFormat, QSettings::SystemScope, CompanyName, listApplication);
    list.beginGroup(KeyName);
    for (const TUninstallValue &value : Values)
        list.setValue(value.Name, value.Value);
    list.endGroup();
    // Without sync the write would happen only when the QSettings is destroyed, and a refused
    // write (no administrator rights) would go unseen by status().
    list.sync();
    return list.status() == QSettings::NoError;
}

bool TUninstallRegistry::DeleteEntry(const QString &KeyName)
{
    if (!ParentExists())
        return false;
    // The QSettings lives only inside this block, so it is done with the file before the file is
    // removed below.
    bool listEmpty = false;
    {
        QSettings list(listFormat, QSettings::SystemScope, CompanyName, listApplication);
        // A key name that is not there changes nothing and yields false.
        if (!list.childGroups().contains(KeyName))
            return false;
        list.remove(KeyName);
        list.sync();
        if (list.status() != QSettings::NoError)
            return false;
        // allKeys covers every group, so the list counts as empty only when no other program's
        // entry is left.
        listEmpty = list.allKeys().isEmpty();
    }
    // Like an emptied registry key, an empty list leaves nothing of the maker behind.
    if (listEmpty && QFile::remove(m_fileName))
        QDir().rmdir(makerFolder(m_fileName));
    return true;
}

bool RegisterUninstallEntry(const QString &KeyName, const QString &DisplayName, const QString &DisplayVersion,
                            const QString &ModifyPath, const QString &Publisher, const QString &URLInfoAbout,
                            const QString &URLUpdateInfo, const QString &HelpLink,
                            const QString &UninstallString)
{
    // Values are written in this order; empty arguments, such as the empty ModifyPath from setup,
    // are stored as empty strings.
    return TUninstallRegistry().WriteEntry(KeyName, {
                                                        {QStringLiteral("DisplayName"), DisplayName},
                                                        {QStringLiteral("DisplayVersion"), DisplayVersion},
                                                        {QStringLiteral("ModifyPath"), ModifyPath},
                                                        {QStringLiteral("Publisher"), Publisher},
                                                        {QStringLiteral("URLInfoAbout"), URLInfoAbout},
                                                        {QStringLiteral("URLUpdateInfo"), URLUpdateInfo},
                                                        {QStringLiteral("HelpLink"), HelpLink},
                                                        {QStringLiteral("UninstallString"), UninstallString},
                                                    });
}

bool RemoveUninstallEntry(const QString &KeyName)
{
    return TUninstallRegistry().DeleteEntry(KeyName);
}
