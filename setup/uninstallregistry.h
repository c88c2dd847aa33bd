#pragma once

#include <QList>
#include <QString>

// One named string value of an uninstall entry.
struct TUninstallValue
{
    QString Name;
    QString Value;
};

// The machine's list of installed programs: one entry per program, under a key name of the program's
// own, holding named string values. Changing it needs administrator rights.
//
// On Linux the list is the machine-wide settings file "Korvex-Systeme GmbH/Uninstall.conf" in Qt's
// system-scope settings folder: the first folder of XDG_CONFIG_DIRS, else /etc/xdg (within a process,
// QSettings::setPath for the system scope moves it). Each entry is a group named by its key name. That
// settings folder is the list's parent: where it does not exist, nothing is written or created.
// GUI thread only. Nothing here throws; failures are the false results.
class TUninstallRegistry
{
public:
    TUninstallRegistry();

    // The file that holds the entries.
    QString FileName() const { return m_fileName; }
    // Whether the folder that holds the list exists.
    bool ParentExists() const;

    // Writes Values in their order below KeyName, creating the entry when it is missing and replacing
    // values of the same names. False when the parent does not exist or a value could not be written.
    bool WriteEntry(const QString &KeyName, const QList<TUninstallValue> &Values);

    // Deletes the entry with all its values. The file, and the maker's folder, go too when nothing
    // else is left in them. False when the parent or the entry does not exist or the file could not be
    // written.
    bool DeleteEntry(const QString &KeyName);

private:
    QString m_fileName;
};

// Writes the program's entry into the machine's list with these values, in this order: "DisplayName",
// "DisplayVersion", "ModifyPath", "Publisher", "URLInfoAbout", "URLUpdateInfo", "HelpLink",
// "UninstallString". False when the list does not exist or the entry could not be written (for
// instance without administrator rights).
bool RegisterUninstallEntry(const QString &KeyName, const QString &DisplayName, const QString &DisplayVersion,
                            const QString &ModifyPath, const QString &Publisher, const QString &URLInfoAbout,
                            const QString &URLUpdateInfo, const QString &HelpLink,
                            const QString &UninstallString);

// Deletes the program's entry with everything in it; whether it was deleted.
bool RemoveUninstallEntry(const QString &KeyName);
