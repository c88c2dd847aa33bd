#include "watch/desktopnotifier.h"
#include "support/desktopsession.h"
#include "support/realparts.h"

#include <QtTest>

#include <signal.h>

// Desktop notifications through a real notification service (dunst, run by run-in-desktop-session.sh
// with markup switched on): the texts arrive as plain text, a click reaches the caller with its key, a
// service that goes away is told once.
class TestDesktopNotifier : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsSet("DESKTOP_SESSION_UNAVAILABLE"))
            POP3_SKIP_WITHOUT_REAL_PART(qPrintable(qEnvironmentVariable("DESKTOP_SESSION_UNAVAILABLE")));
        if (!qEnvironmentVariableIsSet("TEST_NOTIFICATION_SERVICE_PID"))
            POP3_SKIP_WITHOUT_REAL_PART("runs inside tests/support/run-in-desktop-session.sh");
    }

    void cleanup() { dunstctl({QStringLiteral("close-all")}); }

    void shownAsText_data()
    {
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QString>("body");
        // The markup dunst draws ("<b>%s</b>\n%b" in tests/support/dunstrc): the texts only as characters.
        QTest::addColumn<QString>("drawn");

        QTest::newRow("markup in the body shows as its characters")
            << QStringLiteral("Demo: 1 new message") << QStringLiteral("<i>Eve</i> — <a href=\"http://x\">win</a> &amp; <b>")
            << QStringLiteral("<b>Demo: 1 new message</b>\n&lt;i&gt;Eve&lt;/i&gt; — &lt;a href=\"http://x\"&gt;win&lt;/a&gt; &amp;amp; &lt;b&gt;");
        QTest::newRow("markup in the summary shows as its characters")
            << QStringLiteral("<i>Demo</i> & Co: 1 new message") << QStringLiteral("Ann — Hi")
            << QStringLiteral("<b>&lt;i&gt;Demo&lt;/i&gt; &amp; Co: 1 new message</b>\nAnn — Hi");
        QTest::newRow("control characters dropped, lines kept")
            << QStringLiteral("Demo\n: 2 new\x1b[1m") << QStringLiteral("Ann — Hi\x07\r\nBob — \u202EYo")
            << QStringLiteral("<b>Demo : 2 new[1m</b>\nAnn — Hi\nBob — Yo");
        QTest::newRow("long body cut")
            << QStringLiteral("Demo") << QString(5000, u'x')
            << QStringLiteral("<b>Demo</b>\n") + QString(999, u'x') + QStringLiteral("…");
    }

    void shownAsText()
    {
        QFETCH(QString, summary);
        QFETCH(QString, body);
        QFETCH(QString, drawn);

        DesktopNotifier notifier;
        QSignalSpy unavailable(&notifier, &DesktopNotifier::unavailable);
        QVERIFY(notifier.notify(QStringLiteral("Demo"), summary, body));
        QTRY_COMPARE(displayedNotifications(), 1);
        dunstctl({QStringLiteral("close-all")});
        QCOMPARE(notificationHistory().value(0), drawn);
        QCOMPARE(unavailable.count(), 0);
    }

    void clickActivatesWithKey()
    {
        DesktopNotifier notifier;
        QSignalSpy activated(&notifier, &DesktopNotifier::activated);
        QSignalSpy closed(&notifier, &DesktopNotifier::closed);
        QVERIFY(notifier.notify(QStringLiteral("Work"), QStringLiteral("Work: 1 new message"), QStringLiteral("Ann — Hi")));
        QVERIFY(notifier.notify(QStringLiteral("Demo"), QStringLiteral("Demo: 1 new message"), QStringLiteral("Bob — Yo")));
        QTRY_COMPARE(displayedNotifications(), 2);

        // dunst lists the oldest first.
        QVERIFY(dunstctl({QStringLiteral("action"), QStringLiteral("0")}));
        QTRY_COMPARE(activated.count(), 1);
        QCOMPARE(activated.at(0).at(0).toString(), QStringLiteral("Work"));

        notifier.close(QStringLiteral("Demo"));
        QTRY_COMPARE(closed.count(), 1);
        QCOMPARE(closed.at(0).at(0).toString(), QStringLiteral("Demo"));
        QCOMPARE(displayedNotifications(), 1);
        QCOMPARE(activated.count(), 1);
    }

    // Last: it stops the service.
    void missingServiceToldOnce()
    {
        const qint64 service = qEnvironmentVariableIntValue("TEST_NOTIFICATION_SERVICE_PID");
        QVERIFY(::kill(pid_t(service), SIGTERM) == 0);
        QTRY_VERIFY(!dunstctl({QStringLiteral("count")}));

        DesktopNotifier notifier;
        QSignalSpy unavailable(&notifier, &DesktopNotifier::unavailable);
        QVERIFY(notifier.notify(QStringLiteral("Demo"), QStringLiteral("Demo: 1 new message"), QString()));
        QTRY_COMPARE(unavailable.count(), 1);
        QVERIFY(!notifier.notify(QStringLiteral("Demo"), QStringLiteral("Demo: 2 new messages"), QString()));
        QTest::qWait(100);
        QCOMPARE(unavailable.count(), 1);
    }
};

QTEST_GUILESS_MAIN(TestDesktopNotifier)
#include "tst_desktopnotifier.moc"
