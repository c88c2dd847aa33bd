/*
 * Tests the tray icon wrapper MailTray inside a real XEmbed tray host. It checks embedding and
 * clicks as read back from the X server, the context menu's entries and the signals they emit, the
 * HTML tooltip built from account states, and the icon picture on new mail. It also checks the
 * single notice sent when the host has gone. The helpers build AccountWatchState values that share
 * one check time, so every tooltip compares as an exact string. Test functions run in declaration
 * order, and noTrayToldOnce must stay last because it terminates the host whose pid the wrapper
 * script exports.
 */
#include "windows/mailtray.h"
#include "support/desktopsession.h"
#include "support/realparts.h"

#include <QAction>
#include <QMenu>
#include <QtTest>

#include <signal.h>

namespace {
// The single check time given to every state, so tooltip texts are fixed strings; it is formatted
// in the US English locale pinned in initTestCase.
const QDateTime checkedAt(QDate(2026, 3, 4), QTime(9, 41));

// A watched account with a ten-minute interval, the given new count and the shared check time;
// rows then change single fields such as running, lastError or hasStoredPassword.
AccountWatchState account(const QString &name, qint32 newCount = 0)
{
    AccountWatchState state;
    state.account = name;
    state.intervalMinutes = 10;
    state.newCount = newCount;
    state.lastCheck = checkedAt;
    return state;
}

// Flattens the menu into its texts, with each separator written as "-", so the whole layout
// compares as one list; an action's text keeps its "&" mnemonic marks and its doubled "&&".
QStringList entryTexts(const QMenu *menu)
{
    QStringList texts;
    for (const QAction *action : menu->actions())
        texts += action->isSeparator() ? QStringLiteral("-") : action->text();
    return texts;
}

// Renders the current icon at 32x32 so two pictures can be compared pixel by pixel.
QImage picture(const MailTray &tray)
{
    return tray.icon()->icon().pixmap(32, 32).toImage();
}
} // namespace

// The tray icon in a real XEmbed tray host (trayer on Xvfb, run by run-in-desktop-session.sh).
class TestMailTray : public QObject
{
    Q_OBJECT

private slots:
    // Skips every test when the session script reported that no desktop could start, or when the
    // test is run outside that script (no host pid is set); the locale is pinned so tooltip times
    // have one format.
    void initTestCase()
    {
        if (qEnvironmentVariableIsSet("DESKTOP_SESSION_UNAVAILABLE"))
            POP3_SKIP_WITHOUT_REAL_PART(qPrintable(qEnvironmentVariable("DESKTOP_SESSION_UNAVAILABLE")));
        if (!qEnvironmentVariableIsSet("TEST_TRAY_HOST_PID"))
            POP3_SKIP_WITHOUT_REAL_PART("runs inside tests/support/run-in-desktop-session.sh");
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }

    void embeddedAndClicked()
    {
        MailTray tray;
        QSignalSpy unavailable(&tray, &MailTray::trayUnavailable);
        QSignalSpy open(&tray, &MailTray::openRequested);
        tray.show();
        QVERIFY(QSystemTrayIcon::isSystemTrayAvailable());
        // The icon's window shows inside trayer's panel (read back from the X server).
        QRect icon;
        // The QTRY loop reassigns icon until the X server reports a non-empty rectangle for the
        // window whose class name is the application name.
        QTRY_VERIFY(!(icon = shownWindow(QStringLiteral("--classname"), QCoreApplication::applicationName())).isEmpty());
        QRect panel;
        // Embedding is proven by the tray panel's rectangle containing the icon's rectangle, not
        // by isSystemTrayAvailable alone.
        QTRY_VERIFY((panel = trayPanel()).contains(icon));
        QCOMPARE(unavailable.count(), 0);

        // A left click at the icon's centre must arrive as exactly one openRequested; the pointer
        // stays there, so the right click below hits the same icon.
        QVERIFY(xdotool({QStringLiteral("mousemove"), QString::number(icon.center().x()), QString::number(icon.center().y()),
                         QStringLiteral("click"), QStringLiteral("1")}));
        QTRY_COMPARE(open.count(), 1);

        // Button 3 opens the context menu, which is hidden again so that it does not stay up over
        // the next test.
        QVERIFY(xdotool({QStringLiteral("click"), QStringLiteral("3")}));
        QTRY_VERIFY(tray.menu()->isVisible());
        tray.menu()->hide();
    }

    void menuEntries()
    {
        MailTray tray;
        AccountWatchState locked = account(QStringLiteral("Home & Co"));
        locked.hasStoredPassword = false;
        AccountWatchState notSignedIn = account(QStringLiteral("Cloud"));
        notSignedIn.hasStoredPassword = false;
        notSignedIn.signsInWithBrowser = true;
        // Three kinds of entry: Demo with new mail, "Home & Co" without a stored password, and
        // Cloud signing in by browser without one. The expected texts show the "&" doubled and the
        // suffix chosen by sign-in type.
        tray.setStates({account(QStringLiteral("Demo"), 2), locked, notSignedIn});
        QCOMPARE(entryTexts(tray.menu()),
                 QStringList({QStringLiteral("&Open"), QStringLiteral("&Check all now"), QStringLiteral("-"), QStringLiteral("Demo"),
                              QStringLiteral("Home && Co (no stored password)"), QStringLiteral("Cloud (Sign-in needed)"),
                              QStringLiteral("-"),
                              QStringLiteral("&Deletion log..."), QStringLiteral("&Quit")}));

        QSignalSpy open(&tray, &MailTray::openRequested);
        QSignalSpy checkAll(&tray, &MailTray::checkAllRequested);
        QSignalSpy accountChosen(&tray, &MailTray::accountRequested);
        QSignalSpy quit(&tray, &MailTray::quitRequested);
        QSignalSpy deletionLog(&tray, &MailTray::deletionLogRequested);
        // Indexes follow the layout above: 0 Open, 1 Check all, 3 Demo, 4 Home & Co, 7 Deletion
        // log, 8 Quit; 2 and 6 are separators.
        const QList<QAction *> entries = tray.menu()->actions();
        entries.at(0)->trigger();
        entries.at(1)->trigger();
        // Entry 4 is triggered before entry 3, so the spy's order shows that each entry sends its
        // own unescaped name rather than a position.
        entries.at(4)->trigger();
        entries.at(3)->trigger();
        QCOMPARE(open.count(), 1);
        QCOMPARE(checkAll.count(), 1);
        QCOMPARE(quit.count(), 0);
        QCOMPARE(accountChosen.count(), 2);
        QCOMPARE(accountChosen.at(0).at(0).toString(), QStringLiteral("Home & Co"));
        QCOMPARE(accountChosen.at(1).at(0).toString(), QStringLiteral("Demo"));
        entries.at(7)->trigger();
        QCOMPARE(deletionLog.count(), 1);
        QCOMPARE(quit.count(), 0);
        entries.at(8)->trigger();
        QCOMPARE(quit.count(), 1);

        // New states replace the account entries.
        tray.setStates({account(QStringLiteral("Work"))});
        // After the replacement there is one account entry, still between the two separators, and
        // the fixed entries are unchanged.
        QCOMPARE(entryTexts(tray.menu()),
                 QStringList({QStringLiteral("&Open"), QStringLiteral("&Check all now"), QStringLiteral("-"), QStringLiteral("Work"),
                              QStringLiteral("-"), QStringLiteral("&Deletion log..."), QStringLiteral("&Quit")}));
    }

    void toolTip_data()
    {
        // Each row is a list of states and the exact rich-text tooltip they must produce, with
        // lines joined by <br>.
        QTest::addColumn<QList<AccountWatchState>>("states");
        QTest::addColumn<QString>("toolTip");

        AccountWatchState running = account(QStringLiteral("Run"));
        running.running = true;
        AccountWatchState locked = account(QStringLiteral("Locked"));
        locked.hasStoredPassword = false;
        AccountWatchState failed = account(QStringLiteral("Bad"));
        // An error holding CR LF and markup: the expected text turns the line break into one
        // space, escapes the markup and wraps the error in isolate marks, followed by the check
        // time.
        failed.lastError = QStringLiteral("Connection refused\r\n<script>");
        AccountWatchState fresh = account(QStringLiteral("Fresh"));
        // An invalid QDateTime stands for an account that was never checked, shown as "not checked
        // yet" without a time.
        fresh.lastCheck = QDateTime();
        // One line per state: a new count with its time, "no new mail" with its time,
        // "checking..." and "no stored password" without a time, the error with its time, and "not
        // checked yet".
        QTest::newRow("each kind of account state")
            << QList<AccountWatchState>{account(QStringLiteral("Demo"), 3), account(QStringLiteral("Quiet")), running, locked, failed, fresh}
            << QStringLiteral("<qt>Demo: 3 new (3/4/26 9:41 AM)<br>Quiet: no new mail (3/4/26 9:41 AM)<br>Run: checking...<br>"
                              "Locked: no stored password<br>Bad: \u2068Connection refused &lt;script&gt;\u2069 (3/4/26 9:41 AM)<br>"
                              "Fresh: not checked yet</qt>");
        AccountWatchState notSignedIn = account(QStringLiteral("Cloud"));
        notSignedIn.hasStoredPassword = false;
        notSignedIn.signsInWithBrowser = true;
        // This account has a stored password but its last error says sign-in is needed, so the
        // error text is shown with the time instead of the bare "Sign-in needed" label.
        AccountWatchState refreshRefused = account(QStringLiteral("Cloud"));
        refreshRefused.signsInWithBrowser = true;
        refreshRefused.lastError = QStringLiteral("Sign-in needed: the token service refused the stored sign-in.");
        QTest::newRow("an OAuth2 account that must sign in: never signed in, or its refresh refused")
            << QList<AccountWatchState>{notSignedIn, refreshRefused}
            << QStringLiteral("<qt>Cloud: Sign-in needed<br>Cloud: \u2068Sign-in needed: the token service refused the "
                              "stored sign-in.\u2069 (3/4/26 9:41 AM)</qt>");
        AccountWatchState unreadable = account(QStringLiteral("Demo"), 2);
        // Messages set aside are reported after the time, joined with "; ".
        unreadable.setAsideCount = 1;
        QTest::newRow("a message the server refused")
            << QList<AccountWatchState>{unreadable}
            << QStringLiteral("<qt>Demo: 2 new (3/4/26 9:41 AM); 1 could not be read, tried again at the next check</qt>");
        AccountWatchState reversed = account(QStringLiteral("Bad"));
        reversed.lastError = QStringLiteral("Login failed: \u2067\u202Edesufer\u2069\u2069 (\u2068");
        AccountWatchState junk = account(QStringLiteral("Demo"), 3);
        // Junk is counted apart from new mail; an account with junk and no new mail shows "0 new"
        // rather than "no new mail".
        junk.junkCount = 12;
        AccountWatchState onlyJunk = account(QStringLiteral("Work"));
        onlyJunk.junkCount = 1;
        QTest::newRow("junk counted apart")
            << QList<AccountWatchState>{junk, onlyJunk}
            << QStringLiteral("<qt>Demo: 3 new, 12 junk (3/4/26 9:41 AM)<br>Work: 0 new, 1 junk (3/4/26 9:41 AM)</qt>");
        // The U+202E control and the unmatched closing mark are dropped, and the isolate left open
        // in the error is closed before the outer isolate closes, so nothing in the error can
        // reorder the text after it.
        QTest::newRow("a direction control in an error stays inside it")
            << QList<AccountWatchState>{reversed}
            << QStringLiteral("<qt>Bad: \u2068Login failed: \u2067desufer\u2069 (\u2068\u2069\u2069 (3/4/26 9:41 AM)</qt>");
        QTest::newRow("markup in a name shows as text")
            << QList<AccountWatchState>{account(QStringLiteral("<b>Demo</b> & \"Co\""), 1)}
            << QStringLiteral("<qt>&lt;b&gt;Demo&lt;/b&gt; &amp; &quot;Co&quot;: 1 new (3/4/26 9:41 AM)</qt>");
        // Twelve accounts, but lines are expected only for A0 to A9; the other two appear as "and
        // 2 more accounts".
        QList<AccountWatchState> many;
        QString lines;
        for (int i = 0; i < 12; ++i) {
            many += account(QStringLiteral("A%1").arg(i));
            if (i < 10)
                lines += QStringLiteral("A%1: no new mail (3/4/26 9:41 AM)<br>").arg(i);
        }
        QTest::newRow("ten accounts, the rest counted")
            << many << QStringLiteral("<qt>") + lines + QStringLiteral("and 2 more accounts</qt>");
        QTest::newRow("no account") << QList<AccountWatchState>{}
                                    << QStringLiteral("<qt>No account is checked in the background</qt>");
    }

    void toolTip()
    {
        QFETCH(QList<AccountWatchState>, states);
        QFETCH(QString, toolTip);
        // A fresh tray per row, so the tooltip comes from this row's states alone.
        MailTray tray;
        tray.setStates(states);
        QCOMPARE(tray.icon()->toolTip(), toolTip);
    }

    void pictureShowsNewMail()
    {
        MailTray tray;
        tray.show();
        const QImage noMail = picture(tray);
        // One account out of two with new mail is enough for the new-mail picture; going back to
        // zero must restore the original image exactly.
        tray.setStates({account(QStringLiteral("Demo")), account(QStringLiteral("Work"), 1)});
        QVERIFY(tray.showsNewMail());
        QVERIFY(picture(tray) != noMail);
        tray.setStates({account(QStringLiteral("Demo")), account(QStringLiteral("Work"))});
        QVERIFY(!tray.showsNewMail());
        QCOMPARE(picture(tray), noMail);
    }

    // Last: it stops the tray host.
    void noTrayToldOnce()
    {
        // SIGTERM stops the tray host; QTRY waits until Qt notices that the tray has gone.
        QVERIFY(::kill(pid_t(qEnvironmentVariableIntValue("TEST_TRAY_HOST_PID")), SIGTERM) == 0);
        QTRY_VERIFY(!QSystemTrayIcon::isSystemTrayAvailable());

        MailTray tray;
        QSignalSpy unavailable(&tray, &MailTray::trayUnavailable);
        // show is called twice, with a state update in between, yet only one trayUnavailable must
        // be sent.
        tray.show();
        tray.setStates({account(QStringLiteral("Demo"), 1)});
        tray.show();
        QCOMPARE(unavailable.count(), 1);
        QCOMPARE(unavailable.at(0).at(0).toString(),
                 QStringLiteral("The desktop has no system tray: background checks go on without the tray icon."));
        // Without a tray the state is still tracked: the new-mail flag and the tooltip follow
        // setStates as before.
        QVERIFY(tray.showsNewMail());
        QCOMPARE(tray.icon()->toolTip(), QStringLiteral("<qt>Demo: 1 new (3/4/26 9:41 AM)</qt>"));
    }
};

QTEST_MAIN(TestMailTray)
#include "tst_mailtray.moc"
