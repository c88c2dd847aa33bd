/*
 * Parses arguments into a CommandLineRequest and supplies the help and version texts.
 * parseCommandLine() first decides whether the command line is meant at all. Help and version then
 * win over anything else, and only after that are the arguments walked once, collecting --json,
 * one command and account names, and returning at the first usage error. Errors come back as a
 * Help request with error set. The argc/argv overload only converts the arguments before the same
 * parse.
 */
#include "cli/commandline.h"

#include <algorithm>

namespace {
const QString OptionCheck = QStringLiteral("--check");
const QString OptionList = QStringLiteral("--list");
const QString OptionJson = QStringLiteral("--json");
const QString OptionHelp = QStringLiteral("--help");
const QString OptionHelpShort = QStringLiteral("-h");
const QString OptionVersion = QStringLiteral("--version");
const QString EndOfOptions = QStringLiteral("--");

const QString TextUnknownOption = QStringLiteral("unknown option '%1'");
const QString TextTwoCommands = QStringLiteral("'%1' and '%2' can't be given together");
const QString TextNameWithoutCommand = QStringLiteral("'%1' names an account, but neither --check nor --list was given");
const QString TextJsonWithoutCommand = QStringLiteral("--json goes with --check or --list");
const QString TextListNeedsOneAccount = QStringLiteral("--list takes exactly one account");

// The help text and the manual page made from it (help2man): "Usage:", "Options:" and the other
// headings become the page's sections.
const QString TextHelp = QStringLiteral(
    "Usage: %1 --check [ACCOUNT...] [--json]\n"
    "  or:  %1 --list ACCOUNT [--json]\n"
    "  or:  %1 [-setup | -ui]\n"
    "Check POP3 mailboxes for new mail, from scripts and status bars, without a window.\n"
    "\n"
    "Without options the program starts its window. With one of the options below it works on the\n"
    "command line instead: no window opens and no display is needed, a running copy of the program is\n"
    "left alone, and nothing is ever deleted on a server.\n"
    "\n"
    "Options:\n"
    "  --check [ACCOUNT...]  check the named accounts, or every account with a stored password (in the\n"
    "                        keyring or the account file), and print one line per account:\n"
    "                        \"NAME: N new, T total\", followed by \", J junk\" and \", U unreadable\"\n"
    "                        where there are such messages, or \"NAME: error: WHY\"\n"
    "  --list ACCOUNT        check one account and print every message it holds, one line each, the\n"
    "                        fields separated by tabs: number, \"new\" or \"-\", date, size in bytes,\n"
    "                        sender, subject, and the rule that marked it\n"
    "  --json                print the same as JSON: an array of one object per account, with the new\n"
    "                        messages (--check) or every message (--list)\n"
    "  -h, --help            print this help and exit\n"
    "  --version             print the version and exit\n"
    "  --                    end of the options: the names after it may begin with \"-\"\n"
    "\n"
    "Switches of the window:\n"
    "  -setup                put the program's shortcuts on the desktop and among the applications\n"
    "                        and open the account setup\n"
    "  -ui                   ask whether to uninstall the program\n"
    "\n"
    "Checks:\n"
    "  A check logs in, compares the server's unique ids with the header cache the window keeps\n"
    "  (safely also while the window runs), fetches only the headers the cache does not know, stores\n"
    "  them, and applies the user's rules. New messages are those the window has not listed yet;\n"
    "  those that the rules mark Junk or Delete, and those of blocked senders, count as junk instead.\n"
    "  The first check of an account learns what is there and counts nothing as new. A server that\n"
    "  gives no unique ids (UIDL) can't be checked.\n"
    "\n"
    "JSON:\n"
    "  Each account's object holds \"account\" and \"ok\"; then \"error\" when ok is false, otherwise\n"
    "  \"new\", \"junk\", \"total\", \"unreadable\" and \"messages\". Each message holds \"number\", \"uid\",\n"
    "  \"from\", \"to\", \"subject\", \"date\" (ISO 8601, null when unknown), \"size\" (-1 when unknown),\n"
    "  \"attachment\", \"new\", \"mark\" (\"friend\", \"junk\", \"delete\", \"blocked\" or null) and \"rule\".\n"
    "\n"
    "Exit status:\n"
    "  0   some account has new mail\n"
    "  1   no new mail\n"
    "  2   some account could not be checked (the others are still printed), or the command line\n"
    "      was not understood\n");

// --json is not a command: it counts only alongside one, so it is tested separately.
bool isCommand(const QString &argument)
{
    return argument == OptionCheck || argument == OptionList || argument == OptionHelp
        || argument == OptionHelpShort || argument == OptionVersion;
}

// Only reached with an argument isCommand() accepted, so what falls through here is --help or -h,
// both Help.
CommandLineRequest::Command commandOf(const QString &option)
{
    if (option == OptionCheck)
        return CommandLineRequest::Command::Check;
    if (option == OptionList)
        return CommandLineRequest::Command::List;
    if (option == OptionVersion)
        return CommandLineRequest::Command::Version;
    return CommandLineRequest::Command::Help;
}

// Only command and error are set; accounts and json keep their defaults.
CommandLineRequest usageError(const QString &error)
{
    CommandLineRequest request;
    request.command = CommandLineRequest::Command::Help;
    request.error = error;
    return request;
}
} // namespace

// "--check Home --json" gives Check with accounts ["Home"] and json true; "--check -- -odd" gives
// Check with account "-odd"; "--check --list" is an error naming both.
CommandLineRequest parseCommandLine(const QStringList &arguments)
{
    // The window's switches and Qt's own options stay the window's: the command line answers only
    // when one of its options is there.
    if (!std::any_of(arguments.cbegin(), arguments.cend(),
                     [](const QString &argument) { return isCommand(argument) || argument == OptionJson; }))
        return {};

    // Help and version answer whatever else was given.
    const QStringList options = arguments.mid(0, arguments.indexOf(EndOfOptions));
    // indexOf gives -1 when there is no "--", and mid(0, -1) takes the whole list, so help and
    // version are only looked for before any "--"; after it, "--help" is a name.
    if (options.contains(OptionHelp) || options.contains(OptionHelpShort)) {
        CommandLineRequest help;
        help.command = CommandLineRequest::Command::Help;
        return help;
    }
    // Help is tested first, so "--version --help" prints the help.
    if (options.contains(OptionVersion)) {
        CommandLineRequest version;
        version.command = CommandLineRequest::Command::Version;
        return version;
    }

    CommandLineRequest request;
    QString command;
    bool optionsEnded = false;
    // The pass keeps the given order; once "--" is seen, every later argument, even "--json" or
    // "--check", is an account name.
    for (const QString &argument : arguments) {
        if (!optionsEnded && argument == EndOfOptions) {
            optionsEnded = true;
        } else if (!optionsEnded && argument == OptionJson) {
            request.json = true;
        } else if (!optionsEnded && isCommand(argument)) {
            // Repeating one command, as in "--check --check", is accepted; two different commands
            // are not.
            if (!command.isEmpty() && command != argument)
                return usageError(TextTwoCommands.arg(command, argument));
            command = argument;
            request.command = commandOf(argument);
        } else if (!optionsEnded && argument.startsWith(QLatin1Char('-')) && argument.size() > 1) {
            return usageError(TextUnknownOption.arg(argument));
        } else {
            // Names before the command are kept too: "Home --check" checks Home.
            request.accounts << argument;
        }
    }
    // With no names, --json was the only trigger; otherwise the first name is quoted, so "--
    // --check" reports "--check" as a name without a command.
    if (command.isEmpty())
        return usageError(request.accounts.isEmpty() ? TextJsonWithoutCommand : TextNameWithoutCommand.arg(request.accounts.first()));
    // "--list" alone or "--list A B" is an error, while --check with no names means every account.
    if (request.command == CommandLineRequest::Command::List && request.accounts.size() != 1)
        return usageError(TextListNeedsOneAccount);
    return request;
}

CommandLineRequest parseCommandLine(int argc, char **argv)
{
    QStringList arguments;
    // Starts at 1 to drop the program's name, which the list overload does not expect.
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return parseCommandLine(arguments);
}

QString commandLineHelp(const QString &programName)
{
    // arg() fills every %1, so each usage line names the program.
    return TextHelp.arg(programName);
}

QString commandLineVersion(const QString &programName, const QString &version)
{
    return programName + QLatin1Char(' ') + version;
}
