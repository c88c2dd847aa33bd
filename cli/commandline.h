#pragma once

#include <QString>
#include <QStringList>

// What the command line asks of the program. Without one of the options below the window starts,
// with its own switches (-setup, -ui; see utilities.h FindSwitch) and Qt's untouched:
//
//   --check [ACCOUNT...]  --list ACCOUNT  --json  --help (-h)  --version
//
// Account names follow their command; "--" ends the options, so a name may begin with "-".
struct CommandLineRequest
{
    enum class Command { Window, Check, List, Help, Version };
    Command command = Command::Window;
    QStringList accounts;
    bool json = false;
    QString error; // the arguments were not understood: why, for the user; the command is Help then
};

// arguments: the command line without the program's name.
CommandLineRequest parseCommandLine(const QStringList &arguments);
// The same over main()'s arguments, before any application object exists (8-bit text as the system
// gives it).
CommandLineRequest parseCommandLine(int argc, char **argv);

// The text of --help, naming the program as programName. The manual page is made from it at build
// time (help2man), so it is the one description of the command line.
QString commandLineHelp(const QString &programName);
// The first line of --version: "<programName> <version>".
QString commandLineVersion(const QString &programName, const QString &version);
