#pragma once

#include <QString>

// The key name of the program's entry in the machine's list of installed programs.
extern const QString UninstallKeyName;

// Asks whether to uninstall the program; true when the user answers Yes.
bool ConfirmUninstall();

// Completes an installation: registers the program in the machine's list of installed programs (which
// fails quietly without administrator rights) and puts a shortcut named after the application title on
// the desktop and among the user's applications where none is yet. The program file is ProgramFilePath().
// An installed program (ProgramIsInstalled) is neither registered nor added to the user's applications:
// its package lists it and puts it into the menu.
// The caller then runs the Connect action. Reports nothing.
void RunSetupSteps();

// Uninstalls the program, as the last step of the main window's destruction: removes its entry in the
// list of installed programs, its per-user settings, the keyring entries of the accounts in the account
// file, its shortcuts and its header cache folder, and hands the deletion of its files and folder to the
// uninstaller stub, which runs on after this program has ended. An installed program (ProgramIsInstalled)
// deletes none of its own files, which its package manager removes, and starts no stub: it deletes the
// account file and its kept copies itself, and their folder when it is left empty. Each step runs
// whatever the earlier ones did; nothing is reported.
void UninstallProgram();
