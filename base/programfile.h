#pragma once

#include <QString>

// The running program file, whose folder holds everything the program ships with ("readme.txt", the
// account file) and what an uninstallation deletes. GUI thread only.

// The full path of the program file: the running executable unless SetProgramFilePath replaced it.
QString ProgramFilePath();

// The folder of ProgramFilePath, with a trailing "/".
QString ProgramFolder();

// Makes the installation steps, the uninstallation and the opening of documents treat Path as the
// program file, so that they can run inside another program against a folder of its choosing.
// An empty Path returns to the running executable.
void SetProgramFilePath(const QString &Path);
