/*
 * Tests the message preview window TFmMessageView as the main form TMainFormPop3 drives it. The
 * server is either a Dovecot fixture holding a fixed five-message mailbox or a FakePop3Server that
 * injects faults. Each test lists the mailbox into a form, connects the viewer to the form through
 * the same callbacks the Preview action uses, shows a message by number, and reads the header
 * summary, the body lines, the status text and the list row. Further tests cover stepping and
 * closing, deleting from the viewer, failures that leave the viewer as it was, a preview during a
 * run, and loading a whole message. Dovecot tests skip when no Dovecot can start, while
 * fake-server tests run regardless.
 */
#include "desktop/linklabel.h"
#include "desktop/lvsort.h"
#include "base/texts.h"
#include "windows/fmMsgView.h"
#include "windows/main.h"
#include "mailcheck/pop3messagelist.h"
#include "pop3/messageheader.h"
#include "pop3/pop3client.h"
#include "pop3/socketlinechannel.h"
#include "support/apptitle.h"
#include "support/dovecotfixture.h"
#include "support/fakepop3server.h"
#include "support/mainformdriver.h"
#include "support/modaldialogs.h"
#include "support/realparts.h"

#include <QAction>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSettings>
#include <QtTest>

namespace {
// A subject full of markup, an image and a link, which the summary must show as plain text with no
// links.
const QByteArray markupSubject =
    "<Link>win</Link> <b>now</b><br>&amp; <img src=\"http://example.org/t.png\"> <a href=\"http://example.org\">x</a>";

// Five messages in number order: 300, 100 and 20 body lines, markup in a subject, an attachment.
QList<GeneratedMessage> previewMailbox()
{
    // Message numbers follow this order; the fourth declares a multipart content type, so its
    // status says an attachment is included.
    return {
        simpleMessage("Ann Example <ann@example.org>", "Three hundred lines", 300,
                      {"Cc: Bob <bob@example.org>, carol@example.org"}),
        simpleMessage("Ann Example <ann@example.org>", "One hundred lines", 100),
        simpleMessage("Ann Example <ann@example.org>", "Twenty lines", 20, {"Envelope-To: tester@example.org"}),
        simpleMessage("Mallory <mallory@example.org>", markupSubject, 5, {"Content-Type: multipart/mixed; boundary=x"}),
        simpleMessage("Zed <zed@example.org>", "Last one", 3),
    };
}

QString received()
{
    // The fixture's receive time converted to local time and written in the locale's short date
    // and time formats, matching the summary in whatever time zone the test runs.
    const QDateTime local = QDateTime(QDate(2006, 1, 2), QTime(15, 4, 5), QTimeZone::utc()).toLocalTime();
    return QLocale().toString(local.date(), QLocale::ShortFormat) + QLatin1Char(' ')
           + QLocale().toString(local.time(), QLocale::ShortFormat);
}

// Hands the viewer to the main window as the Preview action does.
void attach(TMainFormPop3 &form, TFmMessageView &viewer)
{
    // The form is captured by reference; each test declares the viewer after the form, so the
    // viewer is destroyed first.
    viewer.OnNextMessage = [&form](TFmMessageView *v) { form.ShowNextMessage(v); };
    viewer.OnPreviousMessage = [&form](TFmMessageView *v) { form.ShowPreviousMessage(v); };
    viewer.OnDeleteMessage = [&form](TFmMessageView *v) { form.ActDeleteExecute(v); };
}

// The header summary the viewer shows, without the isolate marks around each field (U+2066 to
// U+2069), which the window tests check.
QString previewSummaryText(const TFmMessageView &viewer)
{
    // Removes every character from U+2066 to U+2069, so the expected summaries can be written
    // without the marks.
    QString text = viewer.LinkLabel->displayedText();
    text.removeIf([](QChar c) { return c.unicode() >= 0x2066 && c.unicode() <= 0x2069; });
    return text;
}

QString subjectLine(TFmMessageView *viewer)
{
    const QStringList lines = previewSummaryText(*viewer).split(QLatin1Char('\n'));
    // With the From, To/Received, Cc and Subject lines in that order, index 3 is the subject line;
    // value returns an empty string when there are fewer lines.
    return lines.value(3);
}

// A message file of tests/data as the mailbox stores it.
GeneratedMessage messageFile(const QString &name)
{
    // TEST_DATA_DIR is the data folder path; CR LF becomes LF, and a file that cannot be opened
    // gives an empty message.
    QFile file(QStringLiteral(TEST_DATA_DIR "/") + name);
    GeneratedMessage message;
    if (file.open(QIODevice::ReadOnly))
        message.bytes = file.readAll().replace("\r\n", "\n");
    return message;
}

QStringList numberedLines(int count)
{
    QStringList lines;
    for (int i = 1; i <= count; ++i)
        lines << QStringLiteral("Line %1").arg(i);
    return lines;
}
} // namespace

class TestPreview : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The settings cleared in init and read later are stored under this application name.
        QApplication::setApplicationName(appTitle);
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        SetProgramVersion(QStringLiteral("2.00"));
        // The reason is kept rather than acted on here, so that the fake-server tests still run
        // when Dovecot is missing.
        m_dovecotReason = DovecotFixture::unavailableReason();
        if (!m_dovecotReason.isEmpty())
            return;
        QString error;
        QVERIFY2(m_dovecot.start({.messages = previewMailbox()}, &error), qPrintable(error));
    }

    void init()
    {
        // Clears stored settings, such as window positions, before each test, so a width saved by
        // one test does not count for the next.
        QSettings(QStringLiteral("Korvex-Systeme GmbH"), appTitle).clear();
    }

    void showsHeaderSummaryAndFirstBodyLines_data()
    {
        QTest::addColumn<int>("position");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QStringList>("body");
        QTest::addColumn<QString>("attachment");

        // From and To, then five spaces before the received time, as the summary lays them out.
        const QString ann = QStringLiteral("From: Ann Example <ann@example.org>\nTo: tester@example.org     Received: ")
                            + received();
        // The cut-off note: an empty line, then "<Message truncated>".
        const QStringList note = {QString(), QStringLiteral("<Message truncated>")};
        QTest::newRow("300 lines: the first 100 and the note")
            << 1 << ann + QStringLiteral("\nCc: Bob <bob@example.org>, carol@example.org\nSubject: Three hundred lines")
            << numberedLines(100) + note << QStringLiteral(" (no attachment).");
        // The preview asks for 100 body lines (TOP n 100, as in the fault rows below), and a body
        // of exactly 100 lines also gets the note.
        QTest::newRow("100 lines: all of them and the note")
            << 2 << ann + QStringLiteral("\nCc: \nSubject: One hundred lines") << numberedLines(100) + note
            << QStringLiteral(" (no attachment).");
        // The Envelope-To header appears as a last "Envelope-to" line; the Cc line is shown even
        // when it is empty.
        QTest::newRow("20 lines and an Envelope-to line")
            << 3 << ann + QStringLiteral("\nCc: \nSubject: Twenty lines\nEnvelope-to: tester@example.org")
            << numberedLines(20) << QStringLiteral(" (no attachment).");
        QTest::newRow("markup in the subject shown as text")
            << 4
            << QStringLiteral("From: Mallory <mallory@example.org>\nTo: tester@example.org     Received: ") + received()
                   + QStringLiteral("\nCc: \nSubject: ") + QString::fromLatin1(markupSubject)
            << numberedLines(5) << QStringLiteral(" (attachment included).");
    }

    void showsHeaderSummaryAndFirstBodyLines()
    {
        QFETCH(int, position);
        QFETCH(QString, summary);
        QFETCH(QStringList, body);
        QFETCH(QString, attachment);
        if (!m_dovecotReason.isEmpty())
            POP3_SKIP_WITHOUT_REAL_PART(qPrintable(m_dovecotReason));
        TMainFormPop3 form;
        QVERIFY(listMailbox(form, testAccount(m_dovecot.host(), m_dovecot.plainPort(), m_dovecot.user(),
                                              m_dovecot.password())));
        TFmMessageView viewer;
        attach(form, viewer);
        // Positions are message numbers from 1, so message 3 is row 2.
        form.ShowMessageAt(&viewer, position);

        QCOMPARE(previewSummaryText(viewer), summary);
        QCOMPARE(viewer.LinkLabel->linkCount(), 0); // our summary has none, and server texts add none
        QCOMPARE(viewer.MoMsg->toPlainText().split(QLatin1Char('\n')), body);
        // The expected size is the fixture's stored message formatted like the viewer's status.
        const QString size = FormatByteSize(m_dovecot.messages()[position - 1].size());
        QCOMPARE(viewer.StatusPanel->text(), QStringLiteral("Size: ") + size + attachment);
        QCOMPARE(form.ListView->CurrentRow(), position - 1);
        // Previous is enabled only after the first message; Next is enabled at every position of
        // this table, since the mailbox holds five messages.
        QCOMPARE(viewer.ActPrev->isEnabled(), position > 1);
        QVERIFY(viewer.ActNext->isEnabled());
    }

    void stepsThroughTheListAndCloses()
    {
        if (!m_dovecotReason.isEmpty())
            POP3_SKIP_WITHOUT_REAL_PART(qPrintable(m_dovecotReason));
        TMainFormPop3 form;
        QVERIFY(listMailbox(form, testAccount(m_dovecot.host(), m_dovecot.plainPort(), m_dovecot.user(),
                                              m_dovecot.password())));
        selectRows(form, {2});
        QStringList seen;          // subject and current row after each step
        QList<bool> prevEnabled, nextEnabled;
        bool closed = false;
        // The handler runs when the viewer opens as a modal dialog, inside the trigger call below;
        // all steps and notes happen there, and the checks follow once the dialog has closed.
        whenModalShown(
            [&](QDialog *dialog) {
                auto *viewer = qobject_cast<TFmMessageView *>(dialog);
                auto note = [&] {
                    seen << subjectLine(viewer) + QStringLiteral(" @%1").arg(form.ListView->CurrentRow());
                    prevEnabled << viewer->ActPrev->isEnabled();
                    nextEnabled << viewer->ActNext->isEnabled();
                };
                note();
                viewer->ActNext->trigger();
                note();
                viewer->ActNext->trigger();
                note();
                // Four steps back from row 4 pass rows 3, 2 and 1 and end at row 0.
                for (int i = 0; i < 4; ++i)
                    viewer->ActPrev->trigger();
                note();
                // Escape should close the viewer; if it does not, closing it here still lets the
                // trigger call return, and closed records the failure.
                QTest::keyClick(viewer->MoMsg, Qt::Key_Escape);
                closed = !viewer->isVisible();
                if (!closed)
                    viewer->close();
            },
            QStringLiteral("FmMessageView"));
        form.ActViewMsg->trigger();

        // Starting from row 2: Next gives rows 3 and 4, and four Prev steps give row 0.
        QCOMPARE(seen, (QStringList{QStringLiteral("Subject: Twenty lines @2"),
                                    QStringLiteral("Subject: ") + QString::fromLatin1(markupSubject) + QStringLiteral(" @3"),
                                    QStringLiteral("Subject: Last one @4"),
                                    QStringLiteral("Subject: Three hundred lines @0")}));
        // Previous is disabled only at row 0, Next only at the last row.
        QCOMPARE(prevEnabled, (QList<bool>{true, true, true, false}));
        QCOMPARE(nextEnabled, (QList<bool>{true, true, false, true}));
        QVERIFY(closed);
        QCOMPARE(form.ListView->CurrentRow(), 0);
        // Closing the viewer stored its width in the settings cleared by init.
        QVERIFY(QSettings(QStringLiteral("Korvex-Systeme GmbH"), appTitle)
                    .contains(QStringLiteral("Position-MessageWindow/Width")));
    }

    void deleteFromTheViewerDeletesThePreviewedMessage()
    {
        if (!m_dovecotReason.isEmpty())
            POP3_SKIP_WITHOUT_REAL_PART(qPrintable(m_dovecotReason));
        // The deletion changes the mailbox, so the shared fixture stays untouched.
        DovecotFixture dovecot; // of its own: this one loses a message
        QString error;
        QVERIFY2(dovecot.start({.messages = previewMailbox()}, &error), qPrintable(error));
        TMainFormPop3 form;
        QVERIFY(listMailbox(form, testAccount(dovecot.host(), dovecot.plainPort(), dovecot.user(), dovecot.password())));
        selectRows(form, {0});

        bool staysAfterCancel = false;
        bool closedAfterOk = false;
        QString question;
        whenModalShown(
            [&](QDialog *dialog) {
                auto *viewer = qobject_cast<TFmMessageView *>(dialog);
                viewer->ActNext->trigger();
                viewer->ActNext->trigger(); // now at row 2, message 3
                // The first Delete is answered with Cancel: the viewer must stay open and the form
                // must not start a run.
                whenModalShown([](QDialog *d) { clickButton(d, QStringLiteral("&Cancel")); },
                               QStringLiteral("MessageDialog"));
                viewer->ActDelete->trigger();
                staysAfterCancel = viewer->isVisible() && !form.Busy;
                // The second Delete is answered with OK, which must close the viewer.
                whenModalShown(
                    [&](QDialog *d) {
                        question = messageText(d);
                        clickButton(d, QStringLiteral("&OK"));
                    },
                    QStringLiteral("MessageDialog"));
                viewer->ActDelete->trigger();
                closedAfterOk = !viewer->isVisible();
                if (!closedAfterOk)
                    viewer->close();
            },
            QStringLiteral("FmMessageView"));
        form.ActViewMsg->trigger();

        QVERIFY(staysAfterCancel);
        QVERIFY(closedAfterOk);
        QVERIFY(question.startsWith(QStringLiteral("Are you sure that you want to delete the selected e-mail message(s)?")));
        // Waits for the deletion run; the list then keeps messages 1, 2, 4 and 5.
        QVERIFY(waitForRunEnd(form));
        QCOMPARE(listedNumbers(form), (QList<qint32>{1, 2, 4, 5}));
        // Disconnecting ends the session, and the server removes the marked message, as POP3 does
        // on QUIT.
        form.ActDisconnect->trigger();
        QTRY_COMPARE(dovecot.mailboxCount(), 4);
        QCOMPARE(dovecot.serverSubjects(),
                 (QStringList{QStringLiteral("Three hundred lines"), QStringLiteral("One hundred lines"),
                              QString::fromLatin1(markupSubject), QStringLiteral("Last one")}));
    }

    void failedPreviewLeavesTheViewerAsItWas_data()
    {
        QTest::addColumn<int>("fault");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("connectionKept");
        // Fault 0 answers the body fetch of message 3 with -ERR, fault 1 stalls on "TOP 3 100" and
        // fault 2 drops the connection there.
        QTest::newRow("negative reply") << 0 << QStringLiteral("The server answered: cannot read message") << true;
        QTest::newRow("time-out") << 1 << QStringLiteral("The server did not answer in time.") << false;
        QTest::newRow("connection dropped") << 2 << QStringLiteral("The server closed the connection.") << false;
    }

    void failedPreviewLeavesTheViewerAsItWas()
    {
        QFETCH(int, fault);
        QFETCH(QString, shown);
        QFETCH(bool, connectionKept);
        FakePop3Faults faults;
        if (fault == 0)
            faults.errOnTopWithBody = 3;
        else if (fault == 1)
            faults.stallOn = "TOP 3 100";
        else
            faults.dropOn = "TOP 3 100";
        FakePop3Server server(FakePop3Server::sampleMessages(5), faults);
        QVERIFY(server.start());
        TMainFormPop3 form;
        // A one-second read timeout, so the stalled row fails within about a second.
        form.ReadTimeoutMs = 1000;
        QVERIFY(listMailbox(form, fakeAccount(server)));

        TFmMessageView viewer;
        attach(form, viewer);
        viewer.show();
        // Message 2 is shown first, and the Next below asks for message 3, where the fault occurs.
        form.ShowMessageAt(&viewer, 2);
        const QString labelBefore = previewSummaryText(viewer);
        const QString bodyBefore = viewer.MoMsg->toPlainText();
        QVERIFY(labelBefore.endsWith(QStringLiteral("Subject: Message 2")));

        // The window keeps handling events while the preview waits.
        int ticks = 0;
        // -1 means that no error dialog appeared.
        int ticksBeforeError = -1;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
        ticker.start(50);
        QString text, caption;
        whenModalShown(
            [&](QDialog *d) {
                ticksBeforeError = ticks;
                text = messageText(d);
                caption = d->windowTitle();
                clickButton(d, QStringLiteral("&OK"));
            },
            QStringLiteral("MessageDialog"));
        viewer.ActNext->trigger();
        ticker.stop();

        QCOMPARE(text, shown);
        QCOMPARE(caption, QStringLiteral("Error"));
        // At least ten 50 ms ticks (500 ms) before the error shows that the event loop kept
        // running while the stalled preview waited.
        if (fault == 1)
            QVERIFY2(ticksBeforeError >= 10, qPrintable(QString::number(ticksBeforeError)));
        QVERIFY(viewer.isVisible());
        QCOMPARE(previewSummaryText(viewer), labelBefore);
        QCOMPARE(viewer.MoMsg->toPlainText(), bodyBefore);
        // A -ERR reply keeps the session, so another message can still be previewed.
        if (connectionKept) {
            QCOMPARE(form.ListView->CurrentRow(), 1); // still the previewed message's row
            form.ShowMessageAt(&viewer, 4);           // the session goes on
            QVERIFY(previewSummaryText(viewer).endsWith(QStringLiteral("Subject: Message 4")));
            QCOMPARE(form.ListView->CurrentRow(), 3);
        } else {
            // The list stays when the connection goes, and the window says what happened.
            QTRY_COMPARE(form.StatusPanel1->text(), QStringLiteral("Connection to '127.0.0.1' lost."));
            // The five listed messages stay after the connection is lost, and Connect is enabled
            // again.
            QCOMPARE(form.Messages->Count(), 5);
            QCOMPARE(form.ListView->ItemCount(), 5);
            QVERIFY(form.ActConnect->isEnabled());
        }
    }

    void negativeReplyFromTheListOpensNoViewer()
    {
        FakePop3Faults faults;
        // The body fetch of message 2 is refused, which is what the View action asks for after row
        // 1 is selected.
        faults.errOnTopWithBody = 2;
        FakePop3Server server(FakePop3Server::sampleMessages(3), faults);
        QVERIFY(server.start());
        TMainFormPop3 form;
        QVERIFY(listMailbox(form, fakeAccount(server)));
        selectRows(form, {1});
        QStringList dialogs;
        whenModalShown([&](QDialog *d) {
            dialogs << d->objectName() << messageText(d);
            d->close();
        });
        form.ActViewMsg->trigger();
        // The only dialog is the error message; no viewer opened.
        QCOMPARE(dialogs, (QStringList{QStringLiteral("MessageDialog"),
                                       QStringLiteral("The server answered: cannot read message")}));
        QVERIFY(server.commands().contains("TOP 2 100"));
        // The session stays connected after the refusal.
        QVERIFY(form.ActDisconnect->isEnabled());
    }

    void previewDuringARunCannotDelete()
    {
        FakePop3Faults faults;
        // The retrieval run stalls on the header fetch of message 20, so 29 of the 30 messages
        // arrive and the run stays busy.
        faults.stallOn = "TOP 20 0";
        FakePop3Server server(FakePop3Server::sampleMessages(30), faults);
        QVERIFY(server.start());
        TMainFormPop3 form;
        form.Messages->StopGraceMs = 300;
        form.CurrentAccount = testAccount(QStringLiteral("127.0.0.1"), server.port(), QStringLiteral("user"),
                                          QStringLiteral("secret"), false);
        form.StartRetrieval(true);
        QTRY_COMPARE(form.Messages->Count(), 29);
        QVERIFY(form.Busy);
        // The list is sorted before row 0 is selected, so the selection refers to a settled row.
        form.ListView->Resort();
        selectRows(form, {0});
        form.UpdateControls();
        QVERIFY(form.ActViewMsg->isEnabled());

        bool deleteEnabled = true;
        bool asked = false;
        bool stillOpen = false;
        int pending = -1;
        whenModalShown(
            [&](QDialog *dialog) {
                auto *viewer = qobject_cast<TFmMessageView *>(dialog);
                deleteEnabled = viewer->ActDelete->isEnabled();
                // If a confirmation wrongly appears, the guard cancels it after one second and
                // records that it appeared, so the test cannot hang.
                QTimer guard; // answers a confirmation, should one wrongly appear
                guard.setSingleShot(true);
                connect(&guard, &QTimer::timeout, [&] {
                    if (auto *d = qobject_cast<QDialog *>(QApplication::activeModalWidget());
                        d && d->objectName() == QLatin1String("MessageDialog")) {
                        asked = true;
                        clickButton(d, QStringLiteral("&Cancel"));
                    }
                });
                guard.start(1000);
                // Called directly even though the action is disabled, to show that the method
                // itself refuses while a run is busy.
                form.ActDeleteExecute(viewer);
                guard.stop();
                stillOpen = viewer->isVisible();
                pending = form.Messages->PendingCount();
                viewer->close();
            },
            QStringLiteral("FmMessageView"));
        form.ActViewMsg->trigger();

        QVERIFY(!deleteEnabled);
        QVERIFY(!asked);
        QVERIFY(stillOpen);
        QCOMPARE(pending, 0); // the stalled worker holds number 20; nothing was queued
        // The form's run stays a retrieval, not a deletion.
        QCOMPARE(form.Messages->LastMode, TRunMode::rmRetrieve);
        // Disconnecting ends the stalled run, after which Connect is enabled.
        form.ActDisconnectExecute();
        QVERIFY(form.ActConnect->isEnabled());
    }

    // The whole message comes over the main connection with RETR, after a confirmation above 1 MB.
    void loadWholeMessage()
    {
        if (!m_dovecotReason.isEmpty())
            POP3_SKIP_WITHOUT_REAL_PART(qPrintable(m_dovecotReason));
        DovecotFixture dovecot;
        QString error;
        const GeneratedMessage large = simpleMessage("Ann Example <ann@example.org>", "Large", 120000);
        // Larger than 1 MB, so loading it must ask first.
        QVERIFY(large.size() > 1024 * 1024);
        QVERIFY2(dovecot.start({.messages = {messageFile(QStringLiteral("mime-attachment-cut-by-line-limit.eml")), large}},
                               &error),
                 qPrintable(error));
        TMainFormPop3 form;
        QVERIFY(listMailbox(form, testAccount(dovecot.host(), dovecot.plainPort(), dovecot.user(), dovecot.password())));
        TFmMessageView viewer;
        attach(form, viewer);
        viewer.OnLoadWholeMessage = [&form](TFmMessageView *v) { form.LoadWholeMessage(v); };
        // The decoded view is turned on before the window is shown.
        viewer.ActDecoded->trigger();
        viewer.show();

        form.ShowMessageAt(&viewer, 1);
        const QString raw = viewer.MoMsg->toPlainText();
        // The preview's decoded view reports the attachment as cut, with only a lower bound on its
        // size.
        QVERIFY(viewer.MoDecoded->toPlainText().contains(QStringLiteral("application/pdf\u2069, at least 4 KB, cut")));
        QVERIFY(viewer.ActLoadWhole->isEnabled());
        QStringList dialogs;
        // Polls every 50 ms and closes any modal dialog, noting its text, so a wrongly asked
        // question is recorded instead of blocking.
        QTimer guard; // answers a question, should one wrongly appear
        connect(&guard, &QTimer::timeout, [&] {
            if (auto *d = qobject_cast<QDialog *>(QApplication::activeModalWidget())) {
                dialogs << messageText(d);
                d->close();
            }
        });
        guard.start(50);
        viewer.ActLoadWhole->trigger();
        guard.stop();
        QVERIFY(dialogs.isEmpty()); // 28 KB: no question
        // After loading, the decoded view gives the attachment's full size and the cut panel is
        // hidden.
        QVERIFY(viewer.MoDecoded->toPlainText().contains(QStringLiteral("application/pdf\u2069, 20 KB)")));
        QVERIFY(viewer.PnCut->isHidden());
        QCOMPARE(viewer.MoMsg->toPlainText(), raw); // the raw view stays the preview's

        form.ShowMessageAt(&viewer, 2);
        QVERIFY(viewer.ActLoadWhole->isEnabled());
        // The question gives the large message's size in the same format as the status line.
        const QString question = QStringLiteral("This message is %1 large. Load the whole message?").arg(FormatByteSize(large.size()));
        whenModalShown([&](QDialog *d) {
            dialogs << messageText(d);
            // Answering No loads nothing: the last body line is still missing.
            pressButton(d, mrNo);
        });
        viewer.ActLoadWhole->trigger();
        QCOMPARE(dialogs, QStringList{question});
        QVERIFY(!viewer.MoDecoded->toPlainText().contains(QStringLiteral("Line 120000")));
        whenModalShown([&](QDialog *d) {
            dialogs << messageText(d);
            // Answering Yes loads the whole message, whose decoded text ends with its last two
            // lines.
            pressButton(d, mrYes);
        });
        viewer.ActLoadWhole->trigger();
        QCOMPARE(dialogs, (QStringList{question, question}));
        QCOMPARE(viewer.MoDecoded->toPlainText().right(24), QStringLiteral("Line 119999\nLine 120000\n"));
        QVERIFY(viewer.PnCut->isHidden());
        QCOMPARE(form.ListView->CurrentRow(), 1);

        // Two messages read whole in the window's session, the refused one not.
        form.ActDisconnectExecute();
        // Dovecot logs the session's RETR count when it ends; the one refused with No was never
        // fetched.
        QTRY_VERIFY2(dovecot.log().contains(QLatin1String("retr=2/")), qPrintable(dovecot.log()));
    }

    void failedLoadKeepsTheDecodedView()
    {
        FakePop3Faults faults;
        // The connection drops on the first RETR, so the load fails.
        faults.dropOn = "RETR";
        FakePop3Server server(FakePop3Server::sampleMessages(3), faults);
        QVERIFY(server.start());
        TMainFormPop3 form;
        QVERIFY(listMailbox(form, fakeAccount(server)));
        TFmMessageView viewer;
        attach(form, viewer);
        viewer.OnLoadWholeMessage = [&form](TFmMessageView *v) { form.LoadWholeMessage(v); };
        form.ShowMessageAt(&viewer, 2);
        const QString before = viewer.MoDecoded->toPlainText();
        QVERIFY(!before.isEmpty());
        QStringList dialogs;
        whenModalShown([&](QDialog *d) {
            dialogs << messageText(d);
            d->close();
        });
        viewer.OnLoadWholeMessage(&viewer); // the sample is short: called as the action would
        QCOMPARE(dialogs, QStringList{QStringLiteral("The server closed the connection.")});
        // The failed load leaves the decoded view of the preview as it was.
        QCOMPARE(viewer.MoDecoded->toPlainText(), before);
        QVERIFY(server.commands().contains("RETR 2"));
    }

private:
    // Empty when Dovecot could start; otherwise the reason each Dovecot test skips with.
    QString m_dovecotReason;
    // The shared five-message mailbox, used by tests that do not change it.
    DovecotFixture m_dovecot;
};

// QTEST_MAIN creates the QApplication that the windows need.
QTEST_MAIN(TestPreview)
#include "tst_preview.moc"
