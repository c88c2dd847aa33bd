#include "accounts/accountfile.h"
#include "windows/backgroundwatch.h"
#include "windows/main.h"
#include "windows/mailtray.h"
#include "watch/wakesignals.h"
#include "pop3/socketlinechannel.h"
#include "store/headercache.h"
#include "support/desktopsession.h"
#include "support/dovecotfixture.h"
#include "support/faultmailbox.h"
#include "support/watchedaccount.h"
#include "support/mailgenerator.h"
#include "support/mainformdriver.h"
#include "support/modaldialogs.h"
#include "support/realparts.h"
#include "xmldoc/xmlstream.h"

#include <QAction>
#include <QLabel>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QtTest>

#include <condition_variable>
#include <mutex>

#include <signal.h>

namespace {
// Lets a check go once the test says so: a check that takes a moment to let go of its mailbox after
// an interrupt (as one that waits for the header cache does).
class Hold
{
public:
    void release()
    {
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }
    void wait()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_released; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_released = false;
};

// A socket channel whose close() after an interrupt waits for the hold.
class LingeringChannel : public Pop3LineChannel
{
public:
    explicit LingeringChannel(std::shared_ptr<Hold> hold) : m_hold(std::move(hold)) {}
    Pop3Result<void> open(const Pop3Endpoint &endpoint, int connectTimeoutMs, int tlsTimeoutMs) override
    {
        return m_channel->open(endpoint, connectTimeoutMs, tlsTimeoutMs);
    }
    Pop3Result<void> startTls(int timeoutMs) override { return m_channel->startTls(timeoutMs); }
    void close() override
    {
        m_channel->close();
        if (m_interrupted)
            m_hold->wait();
    }
    bool isOpen() const override { return m_channel->isOpen(); }
    Pop3Result<void> write(QByteArrayView bytes, int timeoutMs) override { return m_channel->write(bytes, timeoutMs); }
    bool hasUnreadBytes() override { return m_channel->hasUnreadBytes(); }
    Pop3Result<QByteArray> readLine(int timeoutMs, qsizetype maxLength, bool *cut) override
    {
        return m_channel->readLine(timeoutMs, maxLength, cut);
    }
    void interrupt() override
    {
        m_interrupted = true;
        m_channel->interrupt();
    }

private:
    std::unique_ptr<Pop3LineChannel> m_channel = socketChannelFactory()();
    std::shared_ptr<Hold> m_hold;
    std::atomic<bool> m_interrupted{false};
};

// Runs action from the event loop once condition holds (polled every 10 ms), also inside a wait
// that runs an event loop of its own.
void whenTrue(QObject *context, std::function<bool()> condition, std::function<void()> action)
{
    auto *poll = new QTimer(context);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, condition, action] {
        if (!condition())
            return;
        poll->stop();
        poll->deleteLater();
        action();
    });
    poll->start(10);
}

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

    // Accounts of the given names on the private Dovecot's one mailbox; the first is "Dovecot".
    void writeAccount(qint32 checkMinutes, const QStringList &names = {QStringLiteral("Dovecot")})
    {
        const Pop3ConnectionSettings server = m_dovecot.settings();
        QList<TPOP3HostInfo> accounts;
        for (const QString &name : names) {
            TPOP3HostInfo account;
            account.Name = name;
            account.HostName = server.host;
            account.HostPort = server.port;
            account.UserName = server.user;
            account.Password = server.password;
            account.CheckMinutes = checkMinutes;
            accounts << account;
        }
        TXMLFileDocProp file;
        QVERIFY(SaveAccounts(accounts, file, accountFile(), CurrentAccountFileHeader()));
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
        cancelPendingAnswers();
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
        // The account's name is an isolate (U+2068 ... U+2069), as the senders and subjects are.
        QVERIFY2(history.first().contains(QStringLiteral("\u2068Dovecot\u2069: 2 new messages")), qPrintable(history.first()));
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

    // "Mark as seen" on a notification clears the new mark of the messages it told of, and of no
    // other: in the header cache, in the tray, and in the bold rows of the window that lists the account.
    void markAsSeenFromTheNotification()
    {
        writeAccount(5);
        BackgroundCheckerSettings settings = checkerSettings();
        settings.cacheFolder.clear(); // the window's
        BackgroundWatch watch(settings);
        QSignalSpy finished(&watch.checker(), &BackgroundChecker::checkFinished);
        QSignalSpy seenMarked(&watch, &BackgroundWatch::seenMarked);
        watch.start();
        const auto checkWith = [&](const QStringList &subjects) {
            QString error;
            for (const QString &subject : subjects)
                QVERIFY2(m_dovecot.deliver(simpleMessage("ann@example.org", subject.toUtf8(), 2), &error), qPrintable(error));
            QVERIFY(watch.checker().checkAccountNow(QStringLiteral("Dovecot")));
            QVERIFY(finished.wait(20000));
            const auto report = finished.last().at(0).value<AccountCheckReport>();
            QVERIFY2(report.ok, qPrintable(report.error));
            QCOMPARE(report.arrivedCount, subjects.size());
        };
        const auto toolTip = [&] { return watch.tray()->icon()->toolTip(); };
        const auto markAsSeen = [&] {
            const qsizetype before = seenMarked.count();
            QTRY_COMPARE(displayedNotifications(), 1);
            QVERIFY(!chooseNotificationAction(QStringLiteral("#Mark as seen")).isEmpty());
            QTRY_COMPARE(seenMarked.count(), before + 1);
        };
        const auto unseenInCache = [&] {
            HeaderCache cache;
            const Pop3ConnectionSettings server = m_dovecot.settings();
            QStringList subjects;
            if (cache.open(server.host, server.port, server.user))
                for (const HeaderCacheEntry &entry : cache.unseenEntries())
                    subjects << entry.Subject;
            subjects.sort();
            return subjects;
        };

        // The first look learns what is there. Two messages, then a third: its notification replaces
        // the first and tells of the third only.
        QVERIFY(watch.checker().checkAccountNow(QStringLiteral("Dovecot")));
        QVERIFY(finished.wait(20000));
        checkWith({QStringLiteral("Seen A"), QStringLiteral("Seen B")});
        checkWith({QStringLiteral("Seen C")});
        QTRY_VERIFY2(toolTip().contains(QStringLiteral("Dovecot: 3 new")), qPrintable(toolTip()));
        markAsSeen();
        QTRY_VERIFY2(toolTip().contains(QStringLiteral("Dovecot: 2 new")), qPrintable(toolTip()));
        QVERIFY(watch.tray()->showsNewMail());
        QCOMPARE(unseenInCache(), (QStringList{QStringLiteral("Seen A"), QStringLiteral("Seen B")}));
        QTRY_COMPARE(displayedNotifications(), 0);

        // The window lists the account, what came since the last look in bold; the tray leaves them to it.
        checkWith({QStringLiteral("Seen D")});
        TMainFormPop3 form;
        form.ReadTimeoutMs = 20000;
        form.SetBackgroundWatch(&watch);
        form.show();
        form.OpenAccount(QStringLiteral("Dovecot"));
        QTRY_VERIFY_WITH_TIMEOUT(!form.Busy && form.ActDisconnect->isEnabled(), 20000);
        const auto boldRows = [&] {
            QStringList subjects;
            ReadLocker lock(form.Messages->ListLock);
            for (int i = 1; const TPOP3Message *m = form.Messages->Get(i); ++i) {
                if (m->IsNew)
                    subjects << m->Subject;
            }
            subjects.sort();
            return subjects;
        };
        QCOMPARE(boldRows(), (QStringList{QStringLiteral("Seen A"), QStringLiteral("Seen B"), QStringLiteral("Seen D")}));
        QVERIFY(!watch.tray()->showsNewMail());
        markAsSeen();
        QCOMPARE(boldRows(), (QStringList{QStringLiteral("Seen A"), QStringLiteral("Seen B")}));
        QCOMPARE(form.Messages->NewCount(), 2);
        QVERIFY(!watch.tray()->showsNewMail());
        form.ActDisconnect->trigger();
        QTRY_VERIFY(form.ActConnect->isEnabled());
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

    // The window takes an account whose background check runs: the check is interrupted, and the
    // window's session starts once it has ended, or after a moment at most; Stop ends the wait.
    void windowWaitsForTheBackgroundCheckOfItsAccount_data()
    {
        QTest::addColumn<QString>("whileWaiting");
        QTest::newRow("the check ends") << QStringLiteral("release");
        QTest::newRow("the user stops") << QStringLiteral("stop");
        QTest::newRow("the check does not end") << QStringLiteral("nothing");
    }

    void windowWaitsForTheBackgroundCheckOfItsAccount()
    {
        QFETCH(QString, whileWaiting);
        // The first session (the background check) gets no answer to TOP.
        FaultMailbox mailbox;
        mailbox.rule = [](FaultSession &s, const QByteArray &command, int session) {
            if (session != 0 || !command.startsWith("TOP"))
                return FaultMailbox::Handled::No;
            s.holdUntilClosed();
            return FaultMailbox::Handled::Yes;
        };
        FaultPop3Server server(serveMailbox(mailbox));
        QVERIFY(server.start());
        const TPOP3HostInfo account = watchedAccount(QStringLiteral("Slow"), server.port());
        TXMLFileDocProp file;
        QVERIFY(SaveAccounts({account}, file, accountFile(), CurrentAccountFileHeader()));
        auto hold = std::make_shared<Hold>();
        BackgroundCheckerSettings settings = checkerSettings();
        settings.channelFactory = [hold]() -> std::unique_ptr<Pop3LineChannel> {
            return std::make_unique<LingeringChannel>(hold);
        };
        BackgroundWatch watch(settings);
        const auto releaseAtEnd = qScopeGuard([hold] { hold->release(); }); // before the checker ends
        watch.start();
        TMainFormPop3 form;
        form.SetBackgroundWatch(&watch);
        form.show();
        QVERIFY(watch.checker().checkAccountNow(QStringLiteral("Slow")));
        QTRY_VERIFY(server.received().contains("TOP 1 0"));

        int sessionsWhileWaiting = -1;
        bool stopEnabled = false;
        whenTrue(&form, [&] { return form.StatusPanel1->text() == QStringLiteral("Waiting for the background check..."); },
                 [&] {
                     sessionsWhileWaiting = server.sessionCount();
                     stopEnabled = form.ActStop->isEnabled();
                     if (whileWaiting == QLatin1String("release"))
                         hold->release();
                     else if (whileWaiting == QLatin1String("stop"))
                         form.ActStop->trigger();
                 });
        bool returned = false;
        QTimer::singleShot(0, &form, [&] {
            form.OpenAccount(QStringLiteral("Slow"));
            returned = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(returned, 20000);
        QVERIFY(waitForRunEnd(form));
        hold->release();
        QCOMPARE(sessionsWhileWaiting, 1);
        QVERIFY(stopEnabled);
        if (whileWaiting == QLatin1String("stop")) {
            QVERIFY(form.ActConnect->isEnabled());
            QCOMPARE(server.sessionCount(), 1);
        } else {
            QVERIFY(form.ActDisconnect->isEnabled());
            QCOMPARE(form.ListView->ItemCount(), 3);
            form.ActDisconnect->trigger();
            QTRY_VERIFY(form.ActConnect->isEnabled());
        }
    }

    // Resumed from suspend or back on the network, the program checks the watched accounts at once,
    // not one interval later.
    void checkedSoonAfterAWake_data()
    {
        QTest::addColumn<bool>("resume");
        QTest::newRow("resumed from suspend") << true;
        QTest::newRow("the network came back") << false;
    }

    void checkedSoonAfterAWake()
    {
        QFETCH(bool, resume);
        writeAccount(60);
        BackgroundCheckerSettings settings = checkerSettings();
        settings.wakeDelayMs = 0;
        BackgroundWatch watch(settings);
        QSignalSpy finished(&watch.checker(), &BackgroundChecker::checkFinished);
        watch.start();
        QVERIFY(watch.checker().checkAccountNow(QStringLiteral("Dovecot")));
        QVERIFY(finished.wait(20000));
        QVERIFY(QDateTime::currentDateTime().secsTo(watch.checker().states().value(0).nextCheck) > 50 * 60);

        if (resume) {
            watch.wakeSignals()->notePrepareForSleep(true);
            watch.wakeSignals()->notePrepareForSleep(false);
        } else {
            watch.wakeSignals()->noteReachability(QNetworkInformation::Reachability::Disconnected);
            watch.wakeSignals()->noteReachability(QNetworkInformation::Reachability::Online);
        }
        QVERIFY(finished.wait(20000));
        QCOMPARE(finished.size(), 2);
        QVERIFY2(finished.last().at(0).value<AccountCheckReport>().ok,
                 qPrintable(finished.last().at(0).value<AccountCheckReport>().error));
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

    // Only the accounts checked count, the window's own is named as not checked, one notification
    // tells the totals, and a run of the window keeps its status line.
    void checkAllCountsWhatItCheckedInOneNotification()
    {
        writeAccount(0, {QStringLiteral("Dovecot"), QStringLiteral("Second")});
        BackgroundWatch watch(checkerSettings());
        QSignalSpy allChecked(&watch, &BackgroundWatch::allChecked);
        watch.start();
        TMainFormPop3 form;
        form.ReadTimeoutMs = 20000;
        form.SetBackgroundWatch(&watch);
        form.show();
        form.OpenAccount(QStringLiteral("Dovecot"));
        QTRY_VERIFY_WITH_TIMEOUT(!form.Busy, 20000);
        QVERIFY(form.ActDisconnect->isEnabled());

        // The first look at "Second" learns what is there; then a message arrives.
        form.ActCheckAll->trigger();
        QVERIFY(allChecked.wait(20000));
        QCOMPARE(form.StatusPanel1->text(),
                 QStringLiteral("All accounts checked: 0 new messages in 0 of 1 account, 1 not checked while open in the window"));
        QTRY_COMPARE(displayedNotifications(), 1);
        dunstctl({QStringLiteral("close-all")});
        QString error;
        QVERIFY2(m_dovecot.deliver(simpleMessage("ann@example.org", "Tickets", 2), &error), qPrintable(error));
        QTRY_VERIFY(notificationHistory().size() > 0);
        const qsizetype before = notificationHistory().size();

        form.ActCheckAll->trigger();
        QVERIFY(allChecked.wait(20000));
        const QString summary = QStringLiteral(
            "All accounts checked: 1 new message in 1 of 1 account, 1 not checked while open in the window");
        QCOMPARE(allChecked.last().at(0).toString(), summary);
        QCOMPARE(form.StatusPanel1->text(), summary);
        QTRY_COMPARE(displayedNotifications(), 1);
        QTest::qWait(300); // room for a second one that must not come
        QCOMPARE(displayedNotifications(), 1);
        dunstctl({QStringLiteral("close-all")});
        QStringList history;
        QTRY_VERIFY((history = notificationHistory()).size() == before + 1);
        QVERIFY2(history.first().contains(summary), qPrintable(history.first()));
        QVERIFY2(history.first().contains(QStringLiteral("\u2068Second\u2069: 1 new message")), qPrintable(history.first()));

        // While the window is busy, its status line stays.
        form.StatusPanel1->setText(QStringLiteral("The window's own run"));
        form.Busy = true;
        form.ActCheckAll->trigger();
        QVERIFY(allChecked.wait(20000));
        QCOMPARE(form.StatusPanel1->text(), QStringLiteral("The window's own run"));
        form.Busy = false;
        form.UpdateControls();
        form.ActDisconnect->trigger();
        QTRY_VERIFY(form.ActConnect->isEnabled());
    }

    // It stops the notification service (the tray host stays).
    void missingNotificationServiceToldOnce()
    {
        writeAccount(5);
        BackgroundWatch watch(checkerSettings());
        QSignalSpy finished(&watch.checker(), &BackgroundChecker::checkFinished);
        QSignalSpy notice(&watch, &BackgroundWatch::notice);
        watch.start();
        TMainFormPop3 form;
        form.SetBackgroundWatch(&watch);
        QVERIFY(::kill(pid_t(qEnvironmentVariableIntValue("TEST_NOTIFICATION_SERVICE_PID")), SIGTERM) == 0);
        QTRY_VERIFY(!dunstctl({QStringLiteral("count")}));

        QVERIFY(watch.checker().checkAccountNow(QStringLiteral("Dovecot")));
        QVERIFY(finished.wait(20000));
        for (int i = 1; i <= 2; ++i) {
            QString error;
            QVERIFY2(m_dovecot.deliver(simpleMessage("ann@example.org", "Unseen " + QByteArray::number(i), 2), &error),
                     qPrintable(error));
            QVERIFY(watch.checker().checkAccountNow(QStringLiteral("Dovecot")));
            QVERIFY(finished.wait(20000));
            QCOMPARE(finished.last().at(0).value<AccountCheckReport>().arrivedCount, 1);
            if (i == 1) {
                QTRY_COMPARE(notice.count(), 1);
                QVERIFY2(form.StatusPanel1->text().startsWith(QStringLiteral("Desktop notifications are not available")),
                         qPrintable(form.StatusPanel1->text()));
                QVERIFY2(watch.tray()->icon()->toolTip().contains(QStringLiteral("Desktop notifications are not available")),
                         qPrintable(watch.tray()->icon()->toolTip()));
                form.StatusPanel1->setText(QStringLiteral("Told"));
            }
        }
        QTest::qWait(300); // room for a second notice that must not come
        QCOMPARE(notice.count(), 1);
        QCOMPARE(form.StatusPanel1->text(), QStringLiteral("Told"));
        QVERIFY(watch.tray()->icon()->toolTip().contains(QStringLiteral("Desktop notifications are not available")));
    }

    // Hidden to the tray, the window ends its session with QUIT, so the deletion the server accepted
    // is carried out, and the account goes back to background checks.
    void hidingEndsTheSessionAndKeepsItsDeletions()
    {
        writeAccount(5);
        BackgroundWatch watch(checkerSettings());
        watch.start();
        QTRY_VERIFY(trayIconEmbedded());
        TMainFormPop3 form;
        form.ReadTimeoutMs = 20000;
        form.SetBackgroundWatch(&watch);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        form.OpenAccount(QStringLiteral("Dovecot"));
        QVERIFY(waitForRunEnd(form));
        QVERIFY(form.ActDisconnect->isEnabled());
        const int before = m_dovecot.mailboxCount();
        QCOMPARE(form.Messages->Count(), before);
        selectRows(form, {0});
        whenModalShown([](QDialog *confirmation) { clickButton(confirmation, QStringLiteral("&OK")); });
        form.ActDelete->trigger();
        QVERIFY(waitForRunEnd(form));
        QCOMPARE(form.Messages->Count(), before - 1);
        QCOMPARE(m_dovecot.mailboxCount(), before); // carried out only at QUIT

        form.close();
        QVERIFY(!form.isVisible());
        QTRY_COMPARE(m_dovecot.mailboxCount(), before - 1);
        QVERIFY(form.ActConnect->isEnabled());
        QCOMPARE(form.Messages->Count(), 0);
        QVERIFY(watch.checker().checkAccountNow(QStringLiteral("Dovecot")));
    }

    // Hidden while it lists a mailbox, the window stops the run and then ends the session.
    void hidingDuringARunEndsTheSessionOnceTheRunHasEnded()
    {
        // The window's TOP 2 is answered once the test lets it.
        auto hold = std::make_shared<Hold>();
        FaultMailbox mailbox;
        mailbox.rule = [hold](FaultSession &s, const QByteArray &command, int) {
            if (command == "TOP 2 0")
                hold->wait();
            return FaultMailbox::Handled::No;
        };
        FaultPop3Server server(serveMailbox(mailbox));
        const auto releaseAtEnd = qScopeGuard([hold] { hold->release(); }); // before the server ends
        QVERIFY(server.start());
        const TPOP3HostInfo account = watchedAccount(QStringLiteral("Held"), server.port());
        TXMLFileDocProp file;
        QVERIFY(SaveAccounts({account}, file, accountFile(), CurrentAccountFileHeader()));
        BackgroundWatch watch(checkerSettings());
        watch.start();
        QTRY_VERIFY(trayIconEmbedded());
        TMainFormPop3 form;
        form.SetBackgroundWatch(&watch);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        form.OpenAccount(QStringLiteral("Held"));
        QTRY_VERIFY(server.received().contains("TOP 2 0"));
        QVERIFY(form.Busy);

        form.close();
        QVERIFY(!form.isVisible());
        hold->release();
        QTRY_VERIFY(server.received().contains("QUIT"));
        QVERIFY(!server.received().contains("TOP 3 0")); // the run stopped after the reply on its way
        QTRY_VERIFY(form.ActConnect->isEnabled());
        QVERIFY(watch.checker().checkAccountNow(QStringLiteral("Held")));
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
