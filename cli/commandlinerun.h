#pragma once

#include "cli/commandline.h"
#include "pop3/pop3linechannel.h"

#include <QString>

class QTextStream;

// What a command-line run needs from its surroundings; the program passes its own, tests their own
// server, files and keyring.
struct CommandLineSettings
{
    QString programName;    // the executable's file name, as a package installed it
    QString programVersion; // "2.00"
    Pop3ChannelFactory channelFactory; // empty: socketChannelFactory()
    QString accountFileName;           // empty: AccountFileName(), the window's
    QString cacheFolder;               // empty: HeaderCacheFolder(), the window's
    QString keyringService;            // empty: the program's keyring, as the window files it
    QString extraCaFile; // certificate authorities trusted beside the system's; for tests
    int connectTimeoutMs = 10000;
    int readTimeoutMs = 60000;
    // How long the keyring may take to give the passwords (it may show a prompt to unlock).
    int keyringWaitMs = 30000;
};

// The exit status of a run.
enum CommandLineExit : int {
    ExitNewMail = 0,   // some account has new mail (also: help and version printed)
    ExitNoNewMail = 1, // every account checked, none has new mail
    ExitFailed = 2,    // some account could not be checked, or the command line was not understood
};

// Carries out request (not Command::Window): prints help or version, or checks the accounts
// (--check, --list) with the engine of background checks (BackgroundCheck), each on a thread of its
// own, all at once. The passwords come from the account file and the keyring, the rules from the
// rules file beside the account file (a damaged one is set aside, as the window does, and the run
// goes on without rules). Checks share the header cache with the window, also with a running copy
// of the program, never delete, and never turn to the running copy. A refresh token that a token
// service renewed during the checks replaces the stored one in the keyring before the run ends
// (meanwhile the run owns AccessTokens' notice of renewed refresh tokens). Results go to out, usage
// errors and warnings to err; returns the exit status.
//
// Thread: the one of the application object (QCoreApplication suffices); it handles events only
// while it waits for the keyring.
int runCommandLine(const CommandLineRequest &request, const CommandLineSettings &settings, QTextStream &out,
                   QTextStream &err);
