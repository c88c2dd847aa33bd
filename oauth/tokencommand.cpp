/*
 * Runs the user's token command and returns the first line of its standard output as an access
 * token. runTokenCommand splits the command line, starts the program with standard input at the
 * null device, and waits for start and then for finish, each for up to timeoutMs. Each failure
 * becomes AccessTokenFailed through the failed() helpers, which append errorOutput()'s summary of
 * standard error.
 */
#include "oauth/tokencommand.h"

#include <QProcess>

namespace {
const char *const CommandEmpty = "no token command is set for this account.";
const char *const CommandNotStarted = "the token command \"%1\" could not be started (%2).";
const char *const CommandTimedOut = "the token command \"%1\" did not finish within %2 seconds.%3";
const char *const CommandFailed = "the token command \"%1\" ended with exit status %2.%3";
const char *const CommandCrashed = "the token command \"%1\" crashed.%2";
const char *const CommandPrintedNothing = "the token command \"%1\" printed no token.%2";
const char *const CommandErrorOutput = " It said: %1";
// Bounds on what the command's output may hold: a token is a few kilobytes at most.
constexpr qsizetype MaxShownErrorCharacters = 500;
// Caps how much standard output is read.
constexpr qint64 MaxOutputBytes = 64 * 1024;

QString errorOutput(QProcess &process)
{
    // Reads at most 2000 bytes of standard error and collapses all whitespace into single blanks,
    // so several lines become one. It then keeps 500 characters. Empty output adds nothing, so the
    // message ends with its own sentence.
    const QString text = QString::fromLocal8Bit(process.readAllStandardError().left(4 * MaxShownErrorCharacters))
                             .simplified().left(MaxShownErrorCharacters);
    return text.isEmpty() ? QString() : QString::fromLatin1(CommandErrorOutput).arg(text);
}

// The two overloads match the number of placeholders in the text: %1 is the program, %2 is the
// detail, %3 is standard error.
Pop3Error failed(const char *text, const QString &program, const QString &more, const QString &errors)
{
    return {Pop3ErrorCode::AccessTokenFailed, QString::fromLatin1(text).arg(program, more, errors)};
}

Pop3Error failed(const char *text, const QString &program, const QString &more)
{
    return {Pop3ErrorCode::AccessTokenFailed, QString::fromLatin1(text).arg(program, more)};
}
} // namespace

Pop3Result<QString> runTokenCommand(const QString &commandLine, int timeoutMs)
{
    QStringList words = QProcess::splitCommand(commandLine);
    if (words.isEmpty())
        return Pop3Error{Pop3ErrorCode::AccessTokenFailed, QString::fromLatin1(CommandEmpty)};
    const QString program = words.takeFirst();
    QProcess process;
    process.setProgram(program);
    process.setArguments(words);
    // Standard input comes from the null device, so a command that reads input gets end of file at
    // once instead of waiting for the timeout.
    process.setStandardInputFile(QProcess::nullDevice());
    process.start();
    if (!process.waitForStarted(timeoutMs))
        return failed(CommandNotStarted, program, process.errorString());
    if (!process.waitForFinished(timeoutMs)) {
        // Killing the process and then waiting briefly reaps it and lets its standard error be
        // read.
        process.kill();
        process.waitForFinished(1000);
        return failed(CommandTimedOut, program, QString::number(timeoutMs / 1000.0), errorOutput(process));
    }
    if (process.exitStatus() == QProcess::CrashExit)
        return failed(CommandCrashed, program, errorOutput(process));
    if (process.exitCode() != 0)
        return failed(CommandFailed, program, QString::number(process.exitCode()), errorOutput(process));
    const QByteArray output = process.readAllStandardOutput().left(MaxOutputBytes);
    // When there is no newline, indexOf returns -1 and left(-1) keeps the whole output. trimmed()
    // drops the "\r" of a CRLF ending, so "abc\r\nxyz" gives "abc".
    const QString token = QString::fromUtf8(output.left(output.indexOf('\n'))).trimmed();
    // The error names the program and its standard error, never its standard output.
    if (token.isEmpty())
        return failed(CommandPrintedNothing, program, errorOutput(process));
    return token;
}
