// tray-demo: shows the tray icon of background checking with three sample accounts (one with new mail,
// one without a stored password, one whose check failed) and sends the notification of a check that
// found new mail, whose texts hold markup and a control character, junk and deletions by rules. Its
// menu's "Deletion log..." shows a sample log (in a temporary folder) in the program's text viewer.
// Prints "ready" once both are out and runs until killed. For screenshots on a private display
// (scripts/tray-screenshots).

#include "desktop/shell.h"
#include "watch/deletionlog.h"
#include "watch/desktopnotifier.h"
#include "windows/mailtray.h"
#include "watch/newmailnotice.h"

#include <QApplication>
#include <QTemporaryDir>

#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QDateTime now = QDateTime::currentDateTime();

    AccountWatchState demo;
    demo.account = QStringLiteral("Demo");
    demo.intervalMinutes = 10;
    demo.newCount = 4;
    demo.junkCount = 12;
    demo.lastCheck = now;
    AccountWatchState home;
    home.account = QStringLiteral("Home & Family");
    home.intervalMinutes = 30;
    home.hasStoredPassword = false;
    AccountWatchState work;
    work.account = QStringLiteral("Work");
    work.intervalMinutes = 5;
    work.lastCheck = now.addSecs(-120);
    work.lastError = QStringLiteral("Connection refused");

    MailTray tray;
    tray.setStates({demo, home, work});
    tray.show();
    QTemporaryDir logFolder;
    const DeletionLog log(logFolder.filePath(QStringLiteral("deletions.log")));
    log.append({{now.addSecs(-3600), QStringLiteral("Demo"), QStringLiteral("Prize Desk <win@lottery.example>"),
                 QStringLiteral("You won!\r\n2026-01-01T00:00:00Z\tforged line"), 4211, QStringLiteral("Prizes")},
                {now, QStringLiteral("Demo"), QStringLiteral("spam@bad.example"),
                 QStringLiteral("Invoice \u202Egnp.exe"), 18233, QStringLiteral("Blocked")}},
               now);
    QObject::connect(&tray, &MailTray::deletionLogRequested, &tray, [&] { OpenWithNotepad(nullptr, log.fileName()); });

    AccountCheckReport report;
    report.account = QStringLiteral("Demo");
    report.ok = true;
    report.newCount = 4;
    report.arrivedCount = 4;
    report.arrivedJunkCount = 12;
    report.deletedCount = 2;
    report.arrived = {{QStringLiteral("Ann Smith <ann@example.org>"), QStringLiteral("Lunch on <b>Friday</b>?")},
                      {QStringLiteral("Bob & Co"), QStringLiteral("Invoice\x1b[31m 2026-114")},
                      {QStringLiteral("<i>Eve</i>"), QStringLiteral("Re: <a href=\"http://x\">click</a>")}};
    report.checkedAt = now;
    const std::optional<NewMailNotice> notice = NewMailNoticeFor(report);
    DesktopNotifier notifier;
    if (!notice || !notifier.notify(report.account, notice->summary, notice->body))
        return 1;
    std::puts("ready");
    std::fflush(stdout);
    return app.exec();
}
