#include "watch/desktopnotifier.h"
#include "support/desktopsession.h"
#include "support/realparts.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <signal.h>

namespace {
// Closes what dunst shows, so that its history holds every notification it got; the summaries, the
// newest first.
QStringList closeAllAndReadSummaries()
{
    dunstctl({QStringLiteral("close-all")});
    return notificationHistory(QStringLiteral("summary"));
}

// Calls the service and waits for its answer, then handles what came in meanwhile: the service
// answers in order, so it has handled every call this process made before, and the notifier has
// its answers.
bool roundTripToService()
{
    const QDBusMessage reply = QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("GetServerInformation")));
    QCoreApplication::processEvents();
    return reply.type() == QDBusMessage::ReplyMessage;
}

// A notification service without actions (dunst always lists them), on a bus connection of its own:
// keeps the actions each notification came with.
class ServiceWithoutActions : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    QList<QStringList> actionsReceived;

public slots:
    QStringList GetCapabilities() { return {QStringLiteral("body")}; }
    uint Notify(const QString &, uint, const QString &, const QString &, const QString &, const QStringList &actions,
                const QVariantMap &, int)
    {
        actionsReceived << actions;
        return uint(actionsReceived.size());
    }
    void CloseNotification(uint) {}
};
} // namespace

// Desktop notifications through a real notification service (dunst, run by run-in-desktop-session.sh
// with markup switched on; later in the run one with markup off): the texts arrive as plain text, one
// bubble per key, a click or a chosen action reaches the caller with its key, a service that goes away
// is told once, and a service without actions gets plain notifications.
class TestDesktopNotifier : public QObject
{
    Q_OBJECT

    QTemporaryDir m_folder;
    std::unique_ptr<QProcess> m_ownService; // replaces the session's dunst

    // Stops the notification service that runs now.
    bool stopService()
    {
        if (m_ownService) {
            m_ownService->terminate();
            return m_ownService->waitForFinished(10'000);
        }
        return ::kill(pid_t(qEnvironmentVariableIntValue("TEST_NOTIFICATION_SERVICE_PID")), SIGTERM) == 0;
    }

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
        // Notify goes out asynchronously: the second waits until the first is shown, so the order holds.
        QVERIFY(notifier.notify(QStringLiteral("Work"), QStringLiteral("Work: 1 new message"), QStringLiteral("Ann — Hi")));
        QTRY_COMPARE(displayedNotifications(), 1);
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

    // Where the service offers actions: "Open" and, for a notification of messages, "Mark as seen",
    // each reaching the caller with its key when the user chooses it in dunst's menu.
    void actionsReachTheCaller_data()
    {
        QTest::addColumn<bool>("markable");
        QTest::addColumn<QString>("choice");
        QTest::addColumn<int>("markSeenCount");
        QTest::addColumn<int>("activatedCount");

        QTest::newRow("Mark as seen") << true << QStringLiteral("#Mark as seen") << 1 << 0;
        QTest::newRow("Open as a button of its own") << true << QStringLiteral(",open]") << 0 << 1;
        QTest::newRow("no Mark as seen without messages") << false << QStringLiteral(",open]") << 0 << 1;
    }

    void actionsReachTheCaller()
    {
        QFETCH(bool, markable);
        QFETCH(QString, choice);
        QFETCH(int, markSeenCount);
        QFETCH(int, activatedCount);

        DesktopNotifier notifier;
        QSignalSpy markSeen(&notifier, &DesktopNotifier::markSeenRequested);
        QSignalSpy activated(&notifier, &DesktopNotifier::activated);
        QVERIFY(notifier.notify(QStringLiteral("Demo"), QStringLiteral("Demo: 1 new message"), QStringLiteral("Ann — Hi"),
                                markable));
        QTRY_COMPARE(displayedNotifications(), 1);

        QStringList labels;
        for (const QString &entry : chooseNotificationAction(choice))
            labels << entry.section(u' ', 0, 0);
        labels.sort();
        QStringList expected{QStringLiteral("#Open"), QStringLiteral("#Open")}; // the click's and the button
        if (markable)
            expected.prepend(QStringLiteral("#Mark"));
        QCOMPARE(labels, expected);
        QTRY_COMPARE(markSeen.count() + activated.count(), 1);
        QTest::qWait(100); // room for a second signal that must not come
        QCOMPARE(markSeen.count(), markSeenCount);
        QCOMPARE(activated.count(), activatedCount);
        const QSignalSpy &spy = markSeenCount ? markSeen : activated;
        QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("Demo"));
    }

    // A later notification of a key replaces the one shown, also one sent before the first was answered.
    void oneBubblePerKey()
    {
        const qsizetype before = closeAllAndReadSummaries().size();
        DesktopNotifier notifier;
        QSignalSpy activated(&notifier, &DesktopNotifier::activated);
        QVERIFY(notifier.notify(QStringLiteral("Demo"), QStringLiteral("Demo: 1 new message"), QStringLiteral("Ann — Hi")));
        QVERIFY(notifier.notify(QStringLiteral("Demo"), QStringLiteral("Demo: 2 new messages"), QStringLiteral("Bob — Yo")));
        QVERIFY(notifier.notify(QStringLiteral("Work"), QStringLiteral("Work: 1 new message"), QStringLiteral("Cy — Re")));
        QTRY_COMPARE(displayedNotifications(), 2);
        QVERIFY(roundTripToService());
        QVERIFY(notifier.notify(QStringLiteral("Demo"), QStringLiteral("Demo: 3 new messages"), QStringLiteral("Di — Ok")));
        QVERIFY(roundTripToService());
        QCOMPARE(displayedNotifications(), 2);
        QStringList summaries;
        QTRY_COMPARE((summaries = closeAllAndReadSummaries()).size(), before + 2);
        summaries = summaries.mid(0, 2);
        summaries.sort();
        QCOMPARE(summaries, (QStringList{QStringLiteral("Demo: 3 new messages"), QStringLiteral("Work: 1 new message")}));

        // Once the user closed it, the next one is a bubble of its own, and a click still names its key.
        QVERIFY(notifier.notify(QStringLiteral("Demo"), QStringLiteral("Demo: 4 new messages"), QString()));
        QTRY_COMPARE(displayedNotifications(), 1);
        QVERIFY(dunstctl({QStringLiteral("action"), QStringLiteral("0")}));
        QTRY_COMPARE(activated.count(), 1);
        QCOMPARE(activated.at(0).at(0).toString(), QStringLiteral("Demo"));
    }

    // A service that does not list "body-markup" among its capabilities shows the body as it comes:
    // it gets plain text, so "&" does not turn up as "&amp;".
    void plainTextForAServiceWithoutMarkup()
    {
        QFile config(qEnvironmentVariable("DUNST_CONFIG"));
        QVERIFY(config.open(QIODevice::ReadOnly));
        QByteArray text = config.readAll();
        QVERIFY(text.contains("markup = full"));
        text.replace("markup = full", "markup = no");
        QFile plainConfig(m_folder.filePath(QStringLiteral("dunstrc")));
        QVERIFY(plainConfig.open(QIODevice::WriteOnly) && plainConfig.write(text) == text.size());
        plainConfig.close();
        QVERIFY(stopService());
        QTRY_VERIFY(!dunstctl({QStringLiteral("count")}));
        m_ownService = std::make_unique<QProcess>();
        m_ownService->start(QStringLiteral("dunst"), {QStringLiteral("-config"), plainConfig.fileName()});
        QVERIFY(m_ownService->waitForStarted());
        QTRY_VERIFY(dunstctl({QStringLiteral("count")}));

        DesktopNotifier notifier;
        QVERIFY(notifier.notify(QStringLiteral("Demo"), QStringLiteral("Demo: 1 new message"),
                                QStringLiteral("Tom & Jerry — <b>Hi</b>")));
        QTRY_COMPARE(displayedNotifications(), 1);
        dunstctl({QStringLiteral("close-all")});
        // dunst quotes a body it must not read as markup before drawing it: "&amp;" here is a "&" on screen.
        QCOMPARE(notificationHistory().value(0),
                 QStringLiteral("<b>Demo: 1 new message</b>\nTom &amp; Jerry — &lt;b&gt;Hi&lt;/b&gt;"));
    }

    // Last: it stops the service.
    void missingServiceToldOnce()
    {
        QVERIFY(stopService());
        QTRY_VERIFY(!dunstctl({QStringLiteral("count")}));

        DesktopNotifier notifier;
        QSignalSpy unavailable(&notifier, &DesktopNotifier::unavailable);
        QVERIFY(notifier.notify(QStringLiteral("Demo"), QStringLiteral("Demo: 1 new message"), QString()));
        QTRY_COMPARE(unavailable.count(), 1);
        QVERIFY(!notifier.notify(QStringLiteral("Demo"), QStringLiteral("Demo: 2 new messages"), QString()));
        QTest::qWait(100);
        QCOMPARE(unavailable.count(), 1);
    }

    // After the last: the service without actions takes dunst's place. A notification of messages
    // comes to it as plain as any: the click's default action only.
    void plainNotificationForAServiceWithoutActions()
    {
        QTRY_VERIFY(!dunstctl({QStringLiteral("count")}));
        QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("service"));
        ServiceWithoutActions service;
        QVERIFY(bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &service,
                                   QDBusConnection::ExportAllSlots));
        QVERIFY(bus.registerService(QStringLiteral("org.freedesktop.Notifications")));

        DesktopNotifier notifier;
        QSignalSpy unavailable(&notifier, &DesktopNotifier::unavailable);
        QVERIFY(notifier.notify(QStringLiteral("Demo"), QStringLiteral("Demo: 1 new message"), QStringLiteral("Ann — Hi"),
                                true));
        QTRY_COMPARE(service.actionsReceived.size(), 1);
        QCOMPARE(service.actionsReceived.first(), (QStringList{QStringLiteral("default"), QStringLiteral("Open")}));
        QCOMPARE(unavailable.count(), 0);
        bus.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
        QDBusConnection::disconnectFromBus(QStringLiteral("service"));
    }
};

QTEST_GUILESS_MAIN(TestDesktopNotifier)
#include "tst_desktopnotifier.moc"
