#include "desktop/lvsort.h"
#include "windows/main.h"
#include "windows/sessioncontroller.h"
#include "support/faultmailbox.h"
#include "support/mainformdriver.h"
#include "support/modaldialogs.h"
#include "support/realparts.h"

#include <QAction>
#include <QElapsedTimer>
#include <QLabel>
#include <QProcess>
#include <QTimer>
#include <QToolBar>
#include <QtTest>

// The user ends the window's waits on a server that does not answer, as a user does it: a click on
// the window's close button, which the window manager turns into a close request, and a click on Stop,
// both going through the X server. Runs inside run-in-managed-desktop.sh (Xvfb with openbox).

namespace {
using Handled = FaultMailbox::Handled;

// Commands starting with prefix are never answered; the session waits for the client to go.
FaultMailbox silentOn(const QByteArray &prefix)
{
    FaultMailbox mailbox;
    mailbox.rule = [prefix](FaultSession &s, const QByteArray &command, int) {
        if (!command.startsWith(prefix))
            return Handled::No;
        s.holdUntilClosed();
        return Handled::EndSession;
    };
    return mailbox;
}

bool commandSeen(const FaultPop3Server &server, const QByteArray &prefix)
{
    const QList<QByteArray> received = server.received();
    return std::any_of(received.begin(), received.end(), [&](const QByteArray &c) { return c.startsWith(prefix); });
}

// A tool of the desktop session, started without waiting for it: the window is inside a wait.
void startTool(const QString &tool, const QStringList &arguments)
{
    QVERIFY2(QProcess::startDetached(tool, arguments), qPrintable(tool));
}
} // namespace

class TestWindowClose : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsSet("DESKTOP_SESSION_UNAVAILABLE"))
            POP3_SKIP_WITHOUT_REAL_PART(qPrintable(qEnvironmentVariable("DESKTOP_SESSION_UNAVAILABLE")));
        if (qEnvironmentVariable("TEST_WINDOW_MANAGER_PID").isEmpty())
            POP3_SKIP_WITHOUT_REAL_PART("runs inside tests/support/run-in-managed-desktop.sh");
        startAsFreshProgram();
    }

    void waitsEndWhenTheUserActs_data()
    {
        QTest::addColumn<QByteArray>("unanswered");
        QTest::addColumn<bool>("close");

        for (bool close : {true, false}) {
            const char *how = close ? "closed by the window manager" : "Stop clicked";
            QTest::addRow("preview, %s", how) << QByteArray("TOP 1 100") << close;
            QTest::addRow("Disconnect, %s", how) << QByteArray("QUIT") << close;
        }
    }

    void waitsEndWhenTheUserActs()
    {
        QFETCH(QByteArray, unanswered);
        QFETCH(bool, close);
        FaultPop3Server server(serveMailbox(silentOn(unanswered)));
        QVERIFY(server.start());
        auto form = std::make_unique<TMainFormPop3>();
        // A wait the time-out ends shows its error; one the user ended shows none.
        form->ReadTimeoutMs = 20000;
        ShownDialogs dialogs({});
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        const QString windowId = QString::number(form->winId());
        // The window manager has taken the window over.
        QTRY_VERIFY_WITH_TIMEOUT(QProcess::execute(QStringLiteral("sh"), {QStringLiteral("-c"),
                                     QStringLiteral("wmctrl -l | grep -qi '^0x0*%1 '")
                                         .arg(QString::number(form->winId(), 16))}) == 0,
                                 10000);
        QVERIFY(listMailbox(*form, testAccount(QStringLiteral("127.0.0.1"), server.port(), QStringLiteral("u"),
                                               QStringLiteral("p"))));
        QCOMPARE(form->ListView->ItemCount(), 3);
        selectRows(*form, {0});
        form->UpdateControls();

        QElapsedTimer sinceAct;
        bool actionReturned = false;
        auto *poll = new QTimer(form.get());
        QObject::connect(poll, &QTimer::timeout, form.get(), [&, poll] {
            if (!commandSeen(server, unanswered))
                return;
            poll->stop();
            // The window waits for the server meanwhile.
            QTimer::singleShot(300, form.get(), [&] {
                sinceAct.start();
                if (close) {
                    // As the close button of the frame does: the window manager sends the request.
                    startTool(QStringLiteral("wmctrl"), {QStringLiteral("-i"), QStringLiteral("-c"), windowId});
                    return;
                }
                QWidget *stop = form->ToolBar->findChild<QWidget *>(QStringLiteral("BtnStop"));
                QVERIFY(stop && stop->isEnabled());
                const QPoint centre = stop->mapToGlobal(stop->rect().center());
                startTool(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(centre.x()),
                                                      QString::number(centre.y()), QStringLiteral("click"),
                                                      QStringLiteral("1")});
            });
        });
        poll->start(10);
        QAction *action = unanswered.startsWith("TOP") ? form->ActViewMsg : form->ActDisconnect;
        QTimer::singleShot(0, form.get(), [&] {
            action->trigger();
            actionReturned = true;
        });

        QTRY_VERIFY_WITH_TIMEOUT(actionReturned, 60000);
        QVERIFY(sinceAct.isValid());
        // Ended by the user's act, not by the time-out.
        QVERIFY2(sinceAct.elapsed() < form->ReadTimeoutMs / 2, qPrintable(QString::number(sinceAct.elapsed())));
        QCOMPARE(dialogs.names, QStringList());
        if (close) {
            QTRY_VERIFY_WITH_TIMEOUT(!form->isVisible(), 30000);
        } else {
            QVERIFY(form->isVisible());
            QVERIFY(!form->Busy);
            QTRY_VERIFY(form->ActConnect->isEnabled());
            // A stopped preview keeps the list; its session is gone, as the status says.
            const bool preview = action == form->ActViewMsg;
            QCOMPARE(form->ListView->ItemCount(), preview ? 3 : 0);
            QCOMPARE(form->StatusPanel1->text(), preview ? QStringLiteral("Connection to '127.0.0.1' lost.")
                                                         : QStringLiteral("Disconnected."));
        }
        qInfo("ended %lld ms after the user's act", sinceAct.elapsed());
    }
};

QTEST_MAIN(TestWindowClose)
#include "tst_windowclose.moc"
