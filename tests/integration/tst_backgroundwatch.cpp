#include "accounts/accountfile.h"
#include "windows/backgroundwatch.h"
#include "windows/main.h"
#include "windows/mailtray.h"
#include "pop3/socketlinechannel.h"
#include "support/desktopsession.h"
#include "support/dovecotfixture.h"
#include "support/mailgenerator.h"
#include "support/mainformdriver.h"
#include "support/realparts.h"
#include "xmldoc/xmlstream.h"

#include <QAction>
#include <QLabel>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QtTest>

#include <signal.h>

namespace {
// The tray icon's window (Qt names its windows after the program's file) lies inside the tray host's panel.
bool trayIconEmbedded()
{
    const QRect icon =
        shownWindow(QStringLiteral("--classname"), QFileInfo(QCoreApplication::applicationFilePath()).fileName());
    return !icon.isEmpty() && trayPanel().contains(icon);
}
} // namespace

// Background checking as the program runs it: the checker against a private Dovecot, its tray icon in
// a real tray host and its notifications in a real notification service (run-in-desktop-session.sh),
// and the main window beside it.
class TestBackgroundWatch : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_folder;
    DovecotFixture m_dovecot;

    QString accountFile() const { return m_folder->filePath(QStringLiteral("pop3.pop3")); }

    void writeAccount(qint32 checkMinutes)
    {
        const Pop3ConnectionSettings server = m_dovecot.settings();
        TPOP3HostInfo account;
        account.Name = QStringLiteral("Dovecot");
        account.HostName = server.host;
        account.HostPort = server.port;
        account.UserName = server.user;
        account.Password = server.password;
        account.CheckMinutes = checkMinutes;
        TXMLFileDocProp file;
        QVERIFY(SaveAccounts({account}, file, accountFile(), CurrentAccountFileHeader()));
    }

    BackgroundCheckerSettings checkerSettings() const
    {
        BackgroundCheckerSettings settings;
        settings.channelFactory = socketChannelFactory();
        settings.accountFileName = accountFile();
        settings.cacheFolder = m_folder->filePath(QStringLiteral("cache"));
        return settings;
    }

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsSet("DESKTOP_SESSION_UNAVAILABLE"))
            POP3_SKIP_WITHOUT_REAL_PART(qPrintable(qEnvironmentVariable("DESKTOP_SESSION_UNAVAILABLE")));
        if (!qEnvironmentVariableIsSet("TEST_TRAY_HOST_PID"))
            POP3_SKIP_WITHOUT_REAL_PART("runs inside tests/support/run-in-desktop-session.sh");
        if (const QString why = DovecotFixture::unavailableReason(); !why.isEmpty())
            POP3_SKIP_WITHOUT_REAL_PART(qPrintable(why));
        startAsFreshProgram();
        QString error;
        QVERIFY2(m_dovecot.start({.messageCount = 1}, &error), qPrintable(error));
    }

    void init()
    {
        m_folder = std::make_unique<QTemporaryDir>();
        QVERIFY(m_folder->isValid());
        setAccountFileNameOverride(accountFile());
        dunstctl({QStringLiteral("history-clear")});
    }

    void cleanup()
    {
        dunstctl({QStringLiteral("close-all")});
        setAccountFileNameOverride({});
    }

    void newMailRaisesOneNotificationInTheTray()
    {
        writeAccount(5);
        BackgroundWatch watch(checkerSettings());
        QSignalSpy finished(&watch.checker(), &BackgroundChecker::checkFinished);
        QSignalSpy accountRequested(&watch, &BackgroundWatch::accountRequested);
        watch.start();
        QVERIFY(watch.isWatching());
        QTRY_VERIFY(trayIconEmbedded());

        // The first look learns what is there; then two messages arrive.
        QVERIFY(watch.checker().checkAccountNow(QStringLiteral("Dovecot")));
        QVERIFY(finished.wait(20000));
        QString error;
        QVERIFY2(m_dovecot.deliver(simpleMessage("ann@example.org", "Lunch on Friday", 2), &error), qPrintable(error));
        QVERIFY2(m_dovecot.deliver(simpleMessage("bob@example.org", "Invoice 114", 2), &error), qPrintable(error));
        QVERIFY(watch.checker().checkAccountNow(QStringLiteral("Dovecot")));
        QVERIFY(finished.wait(20000));
        const auto report = finished.last().at(0).value<AccountCheckReport>();
        QVERIFY2(report.ok, qPrintable(report.error));
        QCOMPARE(report.arrivedCount, 2);

        QTRY_COMPARE(displayedNotifications(), 1);
        QTest::qWait(300); // room for a second one that must not come
        QCOMPARE(displayedNotifications(), 1);
        QVERIFY(watch.tray()->showsNewMail());

        // A click on it asks for the account in the window.
        QVERIFY(dunstctl({QStringLiteral("action"), QStringLiteral("0")}));
        QTRY_COMPARE(accountRequested.count(), 1);
        QCOMPARE(accountRequested.at(0).at(0).toString(), QStringLiteral("Dovecot"));

        dunstctl({QStringLiteral("close-all")});
        QStringList history;
        QTRY_VERIFY((history = notificationHistory()).size() == 1);
        QVERIFY2(history.first().contains(QStringLiteral("Dovecot: 2 new messages")), qPrintable(history.first()));
        QVERIFY2(history.first().contains(QStringLiteral("Lunch on Friday")), qPrintable(history.first()));
        QVERIFY2(history.first().contains(QStringLiteral("Invoice 114")), qPrintable(history.first()));

        // Once the window has a session on the account, its messages are no longer new in the tray.
        watch.checker().setWindowAccount(QStringLiteral("Dovecot"));
        QVERIFY(!watch.tray()->showsNewMail());
        watch.checker().clearWindowAccount();

        // Nothing more arrived: the next check tells nothing.
        QVERIFY(watch.checker().checkAccountNow(QStringLiteral("Dovecot")));
        QVERIFY(finished.wait(20000));
        QTest::qWait(300);
        QCOMPARE(displayedNotifications(), 0);
    }

    void windowHidesToTheTrayWhileWatching_data()
    {
        QTest::addColumn<int>("checkMinutes");
        QTest::newRow("watching: closing hides, Quit ends") << 5;
        QTest::newRow("not watching: closing ends as ever") << 0;
    }

    void windowHidesToTheTrayWhileWatching()
    {
        QFETCH(int, checkMinutes);
        writeAccount(checkMinutes);
        BackgroundWatch watch(checkerSettings());
        watch.start();
        QCOMPARE(watch.checker().isStarted(), checkMinutes > 0);
        TMainFormPop3 form;
        form.SetBackgroundWatch(&watch);
        QSignalSpy closed(&form, &TMainFormPop3::closed);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QCOMPARE(form.ActCheckAll->isVisible(), checkMinutes > 0);

        form.close();
        QVERIFY(!form.isVisible());
        QCOMPARE(closed.count(), checkMinutes > 0 ? 0 : 1);
        if (checkMinutes > 0) {
            QVERIFY(watch.tray()->icon()->isVisible());
            form.QuitProgram();
            QCOMPARE(closed.count(), 1);
        }
    }

    void noCheckOfTheWindowsAccount()
    {
        writeAccount(5);
        BackgroundWatch watch(checkerSettings());
        watch.start();
        TMainFormPop3 form;
        form.ReadTimeoutMs = 20000;
        form.SetBackgroundWatch(&watch);
        form.show();
        // From the tray's account entry: the window connects to the account and lists its mailbox.
        form.OpenAccount(QStringLiteral("Dovecot"));
        QTRY_VERIFY_WITH_TIMEOUT(!form.Busy, 20000);
        QVERIFY(form.ActDisconnect->isEnabled());
        QVERIFY(!watch.checker().checkAccountNow(QStringLiteral("Dovecot")));

        form.ActDisconnect->trigger();
        QTRY_VERIFY(form.ActConnect->isEnabled());
        QVERIFY(watch.checker().checkAccountNow(QStringLiteral("Dovecot")));
    }

    void checkAllShowsTheTotals()
    {
        writeAccount(0);
        BackgroundWatch watch(checkerSettings());
        QSignalSpy allChecked(&watch, &BackgroundWatch::allChecked);
        watch.start();
        QVERIFY(!watch.checker().isStarted());
        TMainFormPop3 form;
        form.SetBackgroundWatch(&watch);
        form.ActCheckAll->trigger();
        QVERIFY(allChecked.wait(20000));
        QVERIFY2(form.StatusPanel1->text().startsWith(QStringLiteral("All accounts checked: ")),
                 qPrintable(form.StatusPanel1->text()));
        QVERIFY2(form.StatusPanel1->text().contains(QStringLiteral(" in 0 of 1 account")), qPrintable(form.StatusPanel1->text()));
    }

    // Last: it stops the tray host.
    void windowComesBackWhenTheTrayGoes()
    {
        writeAccount(5);
        BackgroundWatch watch(checkerSettings());
        watch.start();
        QTRY_VERIFY(trayIconEmbedded());
        TMainFormPop3 form;
        form.SetBackgroundWatch(&watch);
        QSignalSpy closed(&form, &TMainFormPop3::closed);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        form.close();
        QVERIFY(!form.isVisible());

        QVERIFY(::kill(pid_t(qEnvironmentVariableIntValue("TEST_TRAY_HOST_PID")), SIGTERM) == 0);
        QTRY_VERIFY(form.isVisible());
        QCOMPARE(closed.count(), 0);

        // With no tray to come back from, closing ends the program although checks go on.
        QVERIFY(watch.isWatching());
        form.close();
        QVERIFY(!form.isVisible());
        QCOMPARE(closed.count(), 1);
    }
};

QTEST_MAIN(TestBackgroundWatch)
#include "tst_backgroundwatch.moc"
