#pragma once

#include <QString>

class QWidget;

// The user's special folders that GetShellFolder knows.
enum class ShellFolderKind { Desktop, Programs, StartMenu, StartUp, Personal, Favorites, SendTo, QuickLaunch };

// The folder of Kind, without a trailing "/". On Linux: Desktop the user's desktop folder, Programs and
// StartMenu the user's applications folder (XDG data "applications"), StartUp the user's autostart
// folder (XDG config "autostart"), Personal the documents folder; an empty text for the kinds that have
// no counterpart here (Favorites, SendTo, QuickLaunch). The folder need not exist yet.
QString GetShellFolder(ShellFolderKind Kind);

// Shortcuts are desktop entries: a file "<link name>.desktop" in the folder of the kind that starts
// Target with Arguments (a command line; quoted parts stay one argument) in the folder of Target, with
// Description as comment and the program's own icon. Kinds without a folder hold no shortcuts.

// Writes the shortcut, replacing a file of that name and making the folder when missing. No extension
// is added when LinkName already ends in "desktop" (any case). An empty Target creates nothing.
// Reports nothing.
void CreateShortcut(ShellFolderKind Kind, const QString &Target, const QString &Arguments, const QString &LinkName,
                    const QString &Description);
// Whether a file (not a folder) "<LinkName>.desktop" is in the folder of Kind; ".desktop" is always added.
bool ShortcutExists(ShellFolderKind Kind, const QString &LinkName);
// Deletes the file ShortcutExists looks for, if there is one. Reports nothing.
void RemoveShortcut(ShellFolderKind Kind, const QString &LinkName);
// Deletes the icon file that CreateShortcut wrote for the program's shortcuts. Reports nothing.
void RemoveShortcutIcon();

// Opens the document FileName with the program the desktop associates with it (xdg-open), or starts
// it with Parameters when it is a program file. A name that is not a full path is taken relative to
// the program's folder (ProgramFolder()) and is not tested for existence; a full path that names no
// file gives the "not found" message. When the desktop cannot open a document and no Parameters are
// given, the user is offered the program's own text viewer. Every failure is shown to the user here;
// the result tells whether the document was opened. Waits up to OpenerWaitMs for the opener to report
// failure, with the window painting and its timers running meanwhile (input waits). A program file is
// an executable file that starts as a binary or a script ("#!"), or an ".exe": a document that merely
// carries an execute bit goes to the opener. GUI thread only.
bool OpenDocument(QWidget *Owner, const QString &FileName, const QString &Parameters);

// Shows the file, read-only, in the program's text viewer window (owned by Owner, not modal). A name that
// is not a full path is taken relative to the program's folder. False, after telling the user, when the
// file cannot be read.
bool OpenWithNotepad(QWidget *Owner, const QString &FileName);

// How long OpenDocument waits for the desktop's opener to end. An opener that is still running then
// runs the document's program itself, which counts as success.
constexpr int OpenerWaitMs = 3000;
