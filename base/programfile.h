#pragma once

#include <QString>

// The running program file, whose folder holds everything the program ships with ("readme.txt", the
// account file) and what an uninstallation deletes, unless the program runs installed. GUI thread only.

// The full path of the program file: the running executable unless SetProgramFilePath replaced it.
QString ProgramFilePath();

// The folder of ProgramFilePath, with a trailing "/".
QString ProgramFolder();

// Makes the installation steps, the uninstallation and the opening of documents treat Path as the
// program file, so that they can run inside another program against a folder of its choosing.
// An empty Path returns to the running executable.
void SetProgramFilePath(const QString &Path);

// Whether the program runs installed, in a folder that is not the user's own: a folder the user may
// not write to, or the folder the build installs its programs to (for the system administrator too,
// who may write anywhere). Otherwise it runs portable, from a folder of its own.
bool ProgramIsInstalled();

// Where an installed program keeps the user's account file, rules and their kept copies:
// "$XDG_CONFIG_HOME/<application name>/" (usually ~/.config/...), with a trailing "/". The folder
// may not exist yet.
QString UserConfigFolder();

// Makes UserConfigFolder(), private to the user, when fileName lies in it and it is missing. Other
// folders are left alone: saving into a folder that does not exist fails there as ever. True when
// the folder of fileName exists now.
bool MakeUserConfigFolderFor(const QString &fileName);

// The full path of a file the program ships with, such as "readme.txt": beside the program where it
// is there or the program runs portable, else in the installation's data folder.
QString ShippedFilePath(const QString &FileName);

// Makes ProgramIsInstalled and ShippedFilePath treat Folder as the folder the build installs its
// programs to, and DataFolder as its data folder, so that tests can place an installation anywhere.
// Empty texts return to the folders the build was configured with.
void SetInstallationFolders(const QString &Folder, const QString &DataFolder);
