// The program pop3: names the application, sets its version and runs the main window, with
// background checking of the accounts that have a check interval; or, asked on the command line,
// checks accounts without a window.
#include "accounts/accesstokens.h"
#include "accounts/accountfile.h"
#include "accounts/accountpasswords.h"
#include "desktop/resourcebitmaps.h"
#include "base/runningcopy.h"
#include "base/texts.h"
#include "base/utilities.h"
#include "cli/commandlinerun.h"
#include "desktop/uifont.h"
#include "windows/backgroundwatch.h"
#include "windows/main.h"
#include "pop3/socketlinechannel.h"

#include <QApplication>
#include <QFileInfo>
#include <QTextStream>

namespace {
const QString ApplicationName = QStringLiteral("Korvex POP3 Mail Checker");
const QString ProgramVersionNumber = QStringLiteral("2.00");

void nameProgram()
{
    QCoreApplication::setApplicationName(ApplicationName);
    SetProgramVersion(ProgramVersionNumber);
}

// Scripts and status bars: no window, no display, no running copy.
int runWithoutWindow(int argc, char *argv[], const CommandLineRequest &request)
{
    QCoreApplication app(argc, argv);
    nameProgram();
    CommandLineSettings settings;
    // The name it was started by (a link keeps its own name): a package installs it under another one.
    settings.programName = argc > 0 ? QFileInfo(QString::fromLocal8Bit(argv[0])).fileName() : QString();
    if (settings.programName.isEmpty())
        settings.programName = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    settings.programVersion = ProgramVersionNumber;
    QTextStream out(stdout);
    QTextStream err(stderr);
    return runCommandLine(request, settings, out, err);
}
} // namespace

int main(int argc, char *argv[])
{
    // Decided before any application object: a QApplication would need a display.
    if (const CommandLineRequest request = parseCommandLine(argc, argv);
        request.command != CommandLineRequest::Command::Window)
        return runWithoutWindow(argc, argv, request);

    QApplication app(argc, argv);
    nameProgram();
    QApplication::setFont(ChooseUIFont());
    QApplication::setWindowIcon(ApplicationIcon());
    // The window may hide to the tray, and dialogs may close while it is hidden: the program ends
    // when the window closes for good, not with its last visible window.
    QApplication::setQuitOnLastWindowClosed(false);

    // One copy per user runs: a later start hands its switches to it and ends. "setup" runs on its
    // own beside a running copy, as it is started by an installer.
    RunningCopyGuard guard;
    if (!HasSwitch(QStringLiteral("setup"))
        && guard.claim(QCoreApplication::arguments().mid(1)) == RunningCopyGuard::Start::HandedOver)
        return 0;

    // Made before the window, so that it outlives the window's shutdown, which may still tell it of
    // the session's end.
    BackgroundCheckerSettings settings;
    settings.channelFactory = socketChannelFactory();
    BackgroundWatch watch(settings);
    TMainFormPop3 mainForm;
    mainForm.SetBackgroundWatch(&watch);
    QObject::connect(&mainForm, &TMainFormPop3::closed, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    QObject::connect(&watch, &BackgroundWatch::openRequested, &mainForm, [&mainForm] {
        mainForm.showNormal();
        mainForm.raise();
        mainForm.activateWindow();
    });
    QObject::connect(&watch, &BackgroundWatch::accountRequested, &mainForm, &TMainFormPop3::OpenAccount);
    QObject::connect(&guard, &RunningCopyGuard::startedAgain, &mainForm, &TMainFormPop3::StartedAgain);
    QObject::connect(&watch, &BackgroundWatch::quitRequested, &mainForm, &TMainFormPop3::QuitProgram);

    mainForm.show();
    // The passwords in the keyring are read in the background from the start: Connect and the
    // background checks then rarely wait for them, and a prompt to unlock the keyring comes now.
    KeyringPasswords::program().readAccountsOf(AccountFileName());
    // A token service that hands out a new refresh token with an access token: stored in the
    // keyring from the GUI thread, whichever thread refreshed.
    AccessTokens::program().setRefreshTokenChanged([&app](const QString &key, const QString &refreshToken) {
        QMetaObject::invokeMethod(&app, [key, refreshToken] {
            KeyringPasswords::program().write({{key, refreshToken}}, &KeyringPasswords::program());
        });
    });
    watch.start();
    const int status = app.exec();
    // Background checks end before the window's session says QUIT (in the window's destructor).
    watch.stop();
    return status;
}
