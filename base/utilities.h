#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// Small helpers shared by the windows and the installation code. Pure string tests run on any
// platform; the path tests know Windows path forms because account and uninstall data may carry them.

// True when Text begins with Prefix, compared without regard to case; an empty Prefix matches every Text.
bool TextStartsWith(const QString &Prefix, const QString &Text);

// A drive path such as "C:\x": at least 3 characters, a letter A-Z or a-z, then ":".
bool IsDrivePath(const QString &Path);
// A UNC path such as "\\srv": two backslashes and at least 5 characters in all.
bool IsUNCPath(const QString &Path);

// The user's temporary folder with a trailing "/".
QString GetTempDirectory();

// Creates a new empty file with a unique name in Folder (in GetTempDirectory when Folder is empty)
// whose name begins with the first three characters of Prefix, and returns its full path; empty when
// no file could be created. The file is readable and writable by the user only.
QString CreateTempFileName(const QString &Folder, const QString &Prefix);

// Looks for a command-line switch: a parameter that starts with "-" or "/" and whose remainder
// begins with Name (TextStartsWith), so "ui" matches -ui, /UI and -uiq. Rest receives that remainder,
// or is cleared when no parameter matches. Parameters exclude the program name.
bool FindSwitch(const QStringList &parameters, const QString &Name, QString &Rest);
bool HasSwitch(const QStringList &parameters, const QString &Name);
// The same over the program's own command line (QCoreApplication::arguments()).
bool FindSwitch(const QString &Name, QString &Rest);
bool HasSwitch(const QString &Name);

// The face name for the program's default font. statusBarFace is the system's status-bar font,
// or nothing when the system could not tell. An "MS Sans Serif" or "Microsoft Sans Serif" face is
// kept as the system spells it; otherwise "MS Shell Dlg 2" on Windows 2000 and later, "Tahoma" where
// it is installed, else "MS Shell Dlg".
QString ChooseUIFontName(const std::optional<QString> &statusBarFace, bool isWin2000OrLater, bool tahomaInstalled);
