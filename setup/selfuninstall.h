#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// Where the program keeps the uninstaller stub's program file, which it writes out unchanged.
extern const QString StubResourcePath;

// Hands the deletion of the program's files to the uninstaller stub, which deletes them once this
// program has ended. Files and Folders name what to delete, relative to ProgramFolder(), in order;
// either list may be empty.
//
// Writes two new temporary files: the stub (the bytes of StubImage, made executable) and the uninstall
// configuration, which lists itself first, then the files, the folders and last the program folder.
// Starts the stub with the configuration's path as its only argument and does not wait for it. Every
// failure on the way ends the launch without a word: temporary files made so far stay, nothing is
// deleted. GUI thread only.
void LaunchSelfUninstall(const QStringList &Files, const QStringList &Folders,
                         const QString &StubImage = StubResourcePath);

// Starts the stub program StubPath with ConfigPath as its only argument, as a process of its own that
// outlives this one, in this program's environment and current folder. The new process's id, or no
// value and *error set to "Can't execute temporary uninstaller.".
std::optional<qint64> StartStub(const QString &StubPath, const QString &ConfigPath, QString *error = nullptr);
