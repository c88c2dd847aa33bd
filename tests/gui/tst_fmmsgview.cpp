/*
 * Tests the message preview window TFmMessageView. It covers the designed actions, menu and
 * widgets, and how DisplayMessage renders the header summary, size status and body. It also covers
 * when previous, next, delete and load-whole are enabled, how keys reach the handlers, and how the
 * raw or decoded view choice and the window position persist in QSettings. The helpers build
 * POP3-style replies: replyLines makes synthetic lines, previewLines cuts a test file to what a
 * TOP command would return, and displayFile decodes those lines and hands them to a viewer. init
 * clears the stored settings before each test, so a remembered view or position from one test
 * cannot affect the next. Tests that go through ShowPreview act on the dialog inside a
 * whenModalShown callback while the call blocks.
 */
#include "desktop/linklabel.h"
#include "windows/fmMsgView.h"
#include "pop3/messageheader.h"
#include "support/apptitle.h"
#include "support/modaldialogs.h"

#include <QAction>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSettings>
#include <QSplitter>
#include <QStackedWidget>
#include <QTextCursor>
#include <QTextDocument>
#include <QToolButton>
#include <QtTest>

namespace {
QList<QByteArray> replyLines(int bodyLines, int headerLines = 2)
{
    QList<QByteArray> lines;
    for (int i = 1; i <= headerLines; ++i)
        lines << "X-Field-" + QByteArray::number(i) + ": value";
    lines << QByteArray();
    for (int i = 1; i <= bodyLines; ++i)
        lines << "Line " + QByteArray::number(i);
    return lines;
}

// The octets of a message made of these lines, as a server counts them.

QString shortDateTime(const QDateTime &utc)
{
    // The text is converted to local time and formatted with the default locale set in init, so
    // expected texts match the viewer in any time zone.
    const QDateTime local = utc.toLocalTime();
    const QLocale locale;
    return locale.toString(local.date(), QLocale::ShortFormat) + QLatin1Char(' ')
           + locale.toString(local.time(), QLocale::ShortFormat);
}

// Whether the label shows this text in bold anywhere.
bool shownBold(const TLinkLabel *label, const QString &text)
{
    // find returns a null cursor when the text does not occur. Otherwise the cursor selects the
    // first match.
    QTextCursor cursor = label->document()->find(text);
    if (cursor.isNull())
        return false;
    // Collapsing the cursor to one past the match start makes charFormat report the format of the
    // match's first character, since it returns the format of the character just before the
    // cursor.
    cursor.setPosition(cursor.selectionStart() + 1);
    return cursor.charFormat().fontWeight() > QFont::Normal;
}

// A message file's lines as "TOP n 100" gives them, and whether they may end before the message.
QList<QByteArray> previewLines(const QString &name, bool *mayBeCut)
{
    // TEST_DATA_DIR is a compile-time directory prefix. If the file cannot be opened, the result
    // is an empty list and *mayBeCut is not written, so callers initialise it first.
    QFile file(QStringLiteral(TEST_DATA_DIR "/") + name);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // CR LF pairs become LF before splitting. The file's final newline leaves an empty last
    // element, which removeLast drops.
    QList<QByteArray> lines = file.readAll().replace("\r\n", "\n").split('\n');
    lines.removeLast();
    // The first empty line ends the header. With the blank line at index 5, indexes 0 to 5 are
    // kept, followed by up to PreviewBodyLines body lines, as a TOP reply would give them.
    const qsizetype headerEnd = lines.indexOf(QByteArray());
    lines = lines.mid(0, headerEnd + 1 + PreviewBodyLines);
    *mayBeCut = PreviewMayBeCut(lines, false);
    return lines;
}

void displayFile(TFmMessageView &viewer, const QString &name)
{
    // The content is decoded before MarkPreviewTruncation appends its note lines. The decoded view
    // therefore sees only real message lines, while the header is parsed from the marked list. The
    // viewer gets no previous or next neighbour.
    bool cut = false;
    QList<QByteArray> lines = previewLines(name, &cut);
    const MessageContent content = MessageContent::decode(lines, cut);
    MarkPreviewTruncation(lines);
    viewer.DisplayMessage(MessageHeader::fromLines(lines), 28674, false, false, content);
}

// Collects the object names of every action in the menu, in menu order, so the test can compare
// the menu's structure as a whole.
QStringList menuEntries(QMenu *menu)
{
    QStringList names;
    for (QAction *a : menu->actions())
        names << a->objectName();
    return names;
}
} // namespace

class TestFmMessageView : public QObject
{
    Q_OBJECT

private slots:
    // Runs before every test. The application name becomes the settings scope, a US English locale
    // fixes the size and date texts, and clearing the store removes any remembered view or window
    // position.
    void init()
    {
        QApplication::setApplicationName(appTitle);
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        QSettings(QStringLiteral("Korvex-Systeme GmbH"), appTitle).clear();
    }

    void designNamesTextsAndKeys()
    {
        TFmMessageView viewer;
        QCOMPARE(viewer.windowTitle(), QStringLiteral("Preview Message"));
        QCOMPARE(viewer.size(), QSize(581, 407));
        QVERIFY(viewer.windowFlags() & Qt::WindowMaximizeButtonHint);

        struct Expected
        {
            QAction *action;
            const char *name;
            QString caption, hint;
            QKeySequence key;
        };
        // Each action's object name, caption, tooltip and shortcut must match its row. Close has
        // an empty QKeySequence because it has no shortcut.
        const Expected expected[] = {
            {viewer.ActDelete, "ActDelete", QStringLiteral("Delete Mail"), QStringLiteral("Delete Mail"), QKeySequence(Qt::Key_Delete)},
            {viewer.ActClose, "ActClose", QStringLiteral("Close"), QStringLiteral("Close"), QKeySequence()},
            {viewer.ActPrev, "ActPrev", QStringLiteral("Previous Mail"), QStringLiteral("Previous Mail"), QKeySequence(Qt::Key_Backspace)},
            {viewer.ActNext, "ActNext", QStringLiteral("Next Mail"), QStringLiteral("Next Mail"), QKeySequence(Qt::Key_Space)},
            {viewer.ActDecoded, "ActDecoded", QStringLiteral("Decoded"), QStringLiteral("Show the message decoded, or as it came"),
             QKeySequence(QStringLiteral("Ctrl+D"))},
            {viewer.ActLoadWhole, "ActLoadWhole", QStringLiteral("Load whole message"), QStringLiteral("Load whole message"),
             QKeySequence(QStringLiteral("Ctrl+L"))},
        };
        for (const Expected &e : expected) {
            QCOMPARE(e.action->objectName(), QLatin1String(e.name));
            QCOMPARE(e.action->text(), e.caption);
            QCOMPARE(e.action->toolTip(), e.hint);
            QCOMPARE(e.action->shortcut(), e.key);
        }
        // Only Delete, Previous and Next must carry icons. QVERIFY2 names the failing action.
        for (QAction *a : {viewer.ActDelete, viewer.ActPrev, viewer.ActNext})
            QVERIFY2(!a->icon().isNull(), qPrintable(a->objectName()));

        QCOMPARE(viewer.BtnDelete->defaultAction(), viewer.ActDelete);
        QCOMPARE(viewer.BtnPrev->defaultAction(), viewer.ActPrev);
        QCOMPARE(viewer.BtnNext->defaultAction(), viewer.ActNext);
        QCOMPARE(viewer.BtnDecoded->defaultAction(), viewer.ActDecoded);
        QCOMPARE(viewer.BtnLoadWhole->defaultAction(), viewer.ActLoadWhole);
        // The popup menu entries must appear in exactly this order.
        QCOMPARE(menuEntries(viewer.PopupMenu),
                 (QStringList{QStringLiteral("MitDelete"), QStringLiteral("N1"), QStringLiteral("MitPrev"),
                              QStringLiteral("MitNext"), QStringLiteral("N2"), QStringLiteral("MitDecoded"),
                              QStringLiteral("MitLoadWhole"), QStringLiteral("N3"), QStringLiteral("MitClose")}));
        QCOMPARE(viewer.PnTop->minimumHeight(), 40);
        QCOMPARE(viewer.Splitter->handleWidth(), 4);
        QVERIFY(viewer.MoMsg->isReadOnly());
        QCOMPARE(viewer.MoMsg->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);

        // Only the designed minimum height of 40 is checked before the window is shown. The height
        // of 95 is checked after the window is exposed and its layouts have run.
        viewer.show();
        QVERIFY(QTest::qWaitForWindowExposed(&viewer));
        QCOMPARE(viewer.PnTop->height(), 95);
    }

    // Each row gives a raw message, the size the server reported, the expected summary text, the
    // status line and the plain body.
    void displaysTheMessage_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("body");

        // Addresses are shown as left-to-right isolates (U+2066 ... U+2069), the subject as a first-strong one
        // (U+2068 ... U+2069).
        const QString received = shortDateTime(QDateTime(QDate(2006, 1, 2), QTime(15, 4, 5), QTimeZone::utc()));
        // Each To address is isolated separately and the two are joined by ", ". The Received date
        // follows the To line after five spaces, formatted through shortDateTime. The Envelope-To
        // header is shown with the label "Envelope-to:". A size of 2048 is shown as "2 KB".
        QTest::newRow("addresses in angle brackets, Cc and Envelope-to")
            << QByteArray("From: Ann Example <ann@example.org>\r\nTo: Bob <bob@example.org>, carol@example.org\r\n"
                          "Cc: Dan <dan@example.org>\r\nSubject: Hello\r\nDate: Mon, 2 Jan 2006 15:04:05 +0000\r\n"
                          "Envelope-To: <tester@example.org>\r\n\r\nFirst line\r\nSecond line\r\n")
            << qint64(2048)
            << QStringLiteral("From: \u2066Ann Example <ann@example.org>\u2069\nTo: \u2066Bob <bob@example.org>\u2069, \u2066carol@example.org\u2069     "
                              "Received: %1\nCc: \u2066Dan <dan@example.org>\u2069\nSubject: \u2068Hello\u2069\nEnvelope-to: \u2066<tester@example.org>\u2069")
                   .arg(received)
            << QStringLiteral("Size: 2 KB (no attachment).") << QStringLiteral("First line\nSecond line");
        QTest::newRow("attachment, no date, no Cc, markup in the subject")
            << QByteArray("From: x@example.org\r\nTo: y@example.org\r\nSubject: <Link>win</Link> <b>now</b><br>&amp; <img src=\"http://example.org/t.png\">\r\n"
                          "Content-Type: multipart/mixed; boundary=x\r\n\r\n--x\r\n")
            << qint64(10)
            << QStringLiteral("From: \u2066x@example.org\u2069\nTo: \u2066y@example.org\u2069     Received: ??\nCc: \nSubject: \u2068<Link>win</Link> "
                              "<b>now</b><br>&amp; <img src=\"http://example.org/t.png\">\u2069")
            << QStringLiteral("Size: 10 B (attachment included).") << QStringLiteral("--x");
        // Only the exact lowercase type counts as an attachment, and a size of -1 shows "?".
        QTest::newRow("other case of multipart/mixed is no attachment")
            << QByteArray("From: x@example.org\r\nTo: y@example.org\r\nSubject: s\r\nContent-Type: Multipart/Mixed; boundary=x\r\n\r\n")
            << qint64(-1) << QStringLiteral("From: \u2066x@example.org\u2069\nTo: \u2066y@example.org\u2069     Received: ??\nCc: \nSubject: \u2068s\u2069")
            << QStringLiteral("Size: ? (no attachment).") << QString(); // a size the server gave unreadably
    }

    void displaysTheMessage()
    {
        QFETCH(QByteArray, message);
        QFETCH(qint64, size);
        QFETCH(QString, shown);
        QFETCH(QString, status);
        QFETCH(QString, body);
        TFmMessageView viewer;
        viewer.DisplayMessage(MessageHeader::parse(message), size, false, false);
        QCOMPARE(viewer.LinkLabel->displayedText(), shown);
        // Server texts never become markup: no link, no bold outside the field names.
        QCOMPARE(viewer.LinkLabel->linkCount(), 0);
        // For rows whose subject lacks "now", find fails and shownBold is false, so the second
        // check passes without inspecting anything. In the markup row it proves that the <b> tag
        // was not applied.
        QVERIFY(shownBold(viewer.LinkLabel, QStringLiteral("Subject:")));
        QVERIFY(!shownBold(viewer.LinkLabel, QStringLiteral("now")));
        QCOMPARE(viewer.StatusPanel->text(), status);
        QCOMPARE(viewer.MoMsg->toPlainText(), body);
    }

    // Each of Previous and Next is enabled only when there is a neighbour and its handler is set.
    void previousAndNextNeedANeighbourAndAHandler_data()
    {
        QTest::addColumn<bool>("hasPrevious");
        QTest::addColumn<bool>("hasNext");
        QTest::addColumn<bool>("handlers");
        QTest::newRow("first row") << false << true << true;
        QTest::newRow("last row") << true << false << true;
        QTest::newRow("middle row") << true << true << true;
        QTest::newRow("no handlers") << true << true << false;
    }

    void previousAndNextNeedANeighbourAndAHandler()
    {
        QFETCH(bool, hasPrevious);
        QFETCH(bool, hasNext);
        QFETCH(bool, handlers);
        TFmMessageView viewer;
        if (handlers) {
            // Empty lambdas are enough, because only whether a handler is set is checked.
            viewer.OnPreviousMessage = [](TFmMessageView *) {};
            viewer.OnNextMessage = [](TFmMessageView *) {};
        }
        viewer.DisplayMessage(MessageHeader::parse("Subject: s\r\n\r\n"), 1, hasPrevious, hasNext);
        QCOMPARE(viewer.ActPrev->isEnabled(), hasPrevious && handlers);
        QCOMPARE(viewer.ActNext->isEnabled(), hasNext && handlers);
        // The button follows the action because the action is its default action.
        QCOMPARE(viewer.BtnPrev->isEnabled(), hasPrevious && handlers);
    }

    void keysReachTheHandlers_data()
    {
        QTest::addColumn<bool>("decoded");
        QTest::newRow("raw view") << false;
        QTest::newRow("decoded view") << true;
    }

    // Space, Backspace and Delete must reach the handlers even while the read-only memo has focus,
    // in both the raw and the decoded view.
    void keysReachTheHandlers()
    {
        QFETCH(bool, decoded);
        TFmMessageView viewer;
        if (decoded)
            viewer.ActDecoded->trigger();
        QPlainTextEdit *memo = decoded ? viewer.MoDecoded : viewer.MoMsg;
        QStringList calls;
        // The delete handler records "?" if it is given any viewer other than this one, which
        // checks that the viewer passes itself.
        viewer.OnDeleteMessage = [&](TFmMessageView *v) { calls << QStringLiteral("delete") + (v == &viewer ? QString() : QStringLiteral("?")); };
        viewer.OnPreviousMessage = [&](TFmMessageView *) { calls << QStringLiteral("previous"); };
        viewer.OnNextMessage = [&](TFmMessageView *) { calls << QStringLiteral("next"); };
        viewer.DisplayMessage(MessageHeader::parse("Subject: s\r\n\r\nbody\r\n"), 1, true, true);
        viewer.show();
        // The window must be active before the key clicks, so that the action shortcuts fire
        // inside it.
        QVERIFY(QTest::qWaitForWindowActive(&viewer));
        memo->setFocus();
        QVERIFY(memo->isVisible());
        QTest::keyClick(memo, Qt::Key_Space);
        QTest::keyClick(memo, Qt::Key_Backspace);
        QTest::keyClick(memo, Qt::Key_Delete);
        QCOMPARE(calls, (QStringList{QStringLiteral("next"), QStringLiteral("previous"), QStringLiteral("delete")}));
        // Shift+Escape must leave the window open, while plain Escape closes it with the Rejected
        // result.
        QTest::keyClick(memo, Qt::Key_Escape, Qt::ShiftModifier);
        QVERIFY(viewer.isVisible());
        QTest::keyClick(memo, Qt::Key_Escape);
        QVERIFY(!viewer.isVisible());
        QCOMPARE(viewer.result(), int(QDialog::Rejected));
    }

    void decodedViewIsChosenAndRemembered()
    {
        QByteArray raw;
        {
            TFmMessageView viewer;
            displayFile(viewer, QStringLiteral("mime-quoted-printable-windows-1252.eml"));
            QCOMPARE(viewer.ViewPages->currentWidget(), viewer.MoMsg); // the raw view comes first
            raw = viewer.MoMsg->toPlainText().toUtf8();
            // The raw view keeps the quoted-printable escapes exactly as they were fetched.
            QVERIFY(raw.contains("Gr=FC=DFe aus K=F6ln =96"));
            viewer.show();
            QVERIFY(QTest::qWaitForWindowExposed(&viewer));
            QTest::mouseClick(viewer.BtnDecoded, Qt::LeftButton);
            QCOMPARE(viewer.ViewPages->currentWidget(), viewer.PnDecoded);
            QVERIFY(viewer.ActDecoded->isChecked());
            // Switching to the decoded page must leave the raw text untouched.
            QCOMPARE(viewer.MoMsg->toPlainText().toUtf8(), raw);
        }
        QCOMPARE(QSettings(QStringLiteral("Korvex-Systeme GmbH"), appTitle).value(QStringLiteral("MessageView")).toString(),
                 QStringLiteral("Decoded"));
        TFmMessageView again;
        QVERIFY(again.ActDecoded->isChecked());
        QCOMPARE(again.ViewPages->currentWidget(), again.PnDecoded);
        // Toggling back stores "Raw" at once, while this viewer is still alive.
        again.ActDecoded->trigger();
        QCOMPARE(again.ViewPages->currentWidget(), again.MoMsg);
        QCOMPARE(QSettings(QStringLiteral("Korvex-Systeme GmbH"), appTitle).value(QStringLiteral("MessageView")).toString(),
                 QStringLiteral("Raw"));
    }

    // The decoded view lists the summary fields and the body, then each attachment with its type
    // and size. An attachment cut short by the fetched lines is given a lower-bound size and a
    // note.
    void decodedViewShowsSummaryTextAndAttachments()
    {
        TFmMessageView viewer;
        displayFile(viewer, QStringLiteral("mime-attachment-cut-by-line-limit.eml"));
        // Server texts are isolates here as in the summary above: U+2066 ... U+2069 around addresses
        // and file names, U+2068 ... U+2069 around the subject.
        QCOMPARE(viewer.MoDecoded->toPlainText(),
                 QStringLiteral("From: \u2066Carol <carol@example.org>\u2069\nTo: \u2066ann@example.org\u2069\n"
                                "Subject: \u2068Report for March\u2069\nDate: %1\n\nSee the report attached.\n\n"
                                "Attachments:\n  \u2066logo.png\u2069 (\u2066image/png\u2069, 512 B)\n"
                                "  \u2066Bericht M\u00E4rz.pdf\u2069 (\u2066application/pdf\u2069, at least 4 KB, cut by the "
                                "fetched lines)\n")
                     .arg(shortDateTime(QDateTime(QDate(2024, 9, 9), QTime(7, 0), QTimeZone::utc()))));
        // isHidden is used instead of isVisible because the viewer is never shown, and isVisible
        // is false for every child of an unshown window.
        QVERIFY(!viewer.PnCut->isHidden());
        QCOMPARE(viewer.LblCut->text(), QStringLiteral("Only the first 100 lines of this message were fetched."));
    }

    // Load-whole needs both a cut preview and a handler. Without a handler it stays disabled, so
    // the file is displayed again after the handler is set.
    void loadWholeMessageIsOfferedForACutMessage()
    {
        TFmMessageView viewer;
        displayFile(viewer, QStringLiteral("mime-attachment-cut-by-line-limit.eml"));
        QVERIFY(!viewer.ActLoadWhole->isEnabled()); // no one to load it

        int loads = 0;
        viewer.OnLoadWholeMessage = [&](TFmMessageView *) { ++loads; };
        displayFile(viewer, QStringLiteral("mime-attachment-cut-by-line-limit.eml"));
        QVERIFY(viewer.ActLoadWhole->isEnabled());
        QVERIFY(!viewer.BtnLoadWhole->isHidden());
        viewer.ActLoadWhole->trigger();
        QCOMPARE(loads, 1);

        MessageContent whole = MessageContent::decode({"Subject: s", "", "all of it"}, false);
        // A content that is not cut hides the note and disables load-whole.
        viewer.DisplayContent(whole, true);
        QVERIFY(viewer.PnCut->isHidden());
        QVERIFY(!viewer.ActLoadWhole->isEnabled());
        QVERIFY(viewer.MoDecoded->toPlainText().endsWith(QStringLiteral("\n\nall of it\n")));

        // A whole message cut at the client's bounds says so, and offers nothing more.
        whole.messageCut = true;
        // With messageCut set, the note changes its text and the load button is hidden. loads
        // staying at 1 shows that triggering the action no longer reaches the handler.
        viewer.DisplayContent(whole, true);
        QVERIFY(!viewer.PnCut->isHidden());
        QCOMPARE(viewer.LblCut->text(), QStringLiteral("The message is larger than the program reads; only its beginning is shown."));
        QVERIFY(viewer.BtnLoadWhole->isHidden());
        viewer.ActLoadWhole->trigger();
        QCOMPARE(loads, 1);

        // A message that came whole offers nothing.
        displayFile(viewer, QStringLiteral("mime-alternative.eml"));
        QVERIFY(viewer.PnCut->isHidden());
        QVERIFY(!viewer.ActLoadWhole->isEnabled());
    }

    // When ShowPreview is given an outside delete action, the viewer's ActDelete follows that
    // action's enabled state, both when the viewer is shown and when the state changes later.
    void deleteFollowsTheGivenAction()
    {
        QAction mainDelete(nullptr);
        mainDelete.setEnabled(false);
        bool seenEnabled = true;
        bool enabledLater = false;
        whenModalShown([&](QDialog *d) {
            auto *viewer = qobject_cast<TFmMessageView *>(d);
            seenEnabled = viewer->ActDelete->isEnabled();
            mainDelete.setEnabled(true);
            enabledLater = viewer->ActDelete->isEnabled();
            viewer->ActClose->trigger();
        });
        // The first handler is for delete, and the two empty ones leave previous and next without
        // handlers. Neither neighbour exists.
        TFmMessageView::ShowPreview(MessageHeader::parse("Subject: s\r\n\r\n"), 1, [](TFmMessageView *) {}, {}, {},
                                    false, false, &mainDelete);
        QVERIFY(!seenEnabled);
        QVERIFY(enabledLater);
    }

    // The window size is stored under the Position-MessageWindow group when the preview closes,
    // and the next ShowPreview restores the full geometry from it.
    void positionIsKeptAsMessageWindow()
    {
        const QRect placed(60, 70, 500, 380);
        whenModalShown([&](QDialog *d) {
            d->setGeometry(placed);
            // close() ends the modal loop, so ShowPreview returns.
            d->close();
        });
        TFmMessageView::ShowPreview(MessageHeader::parse("Subject: s\r\n\r\n"), 1, {}, {}, {}, false, false);
        QSettings settings(QStringLiteral("Korvex-Systeme GmbH"), appTitle);
        QCOMPARE(settings.value(QStringLiteral("Position-MessageWindow/Width")).toInt(), 500);
        QCOMPARE(settings.value(QStringLiteral("Position-MessageWindow/Height")).toInt(), 380);

        QRect restored;
        whenModalShown([&](QDialog *d) {
            restored = d->geometry();
            d->close();
        });
        TFmMessageView::ShowPreview(MessageHeader::parse("Subject: s\r\n\r\n"), 1, {}, {}, {}, false, false);
        QCOMPARE(restored, placed);
    }

    void truncationNote_data()
    {
        // Each row gives a reply, how many body lines should remain, whether the client cut the
        // reply, and whether a truncation note should be added.
        QTest::addColumn<QList<QByteArray>>("reply");
        QTest::addColumn<int>("bodyLinesShown");
        QTest::addColumn<bool>("replyCut");
        QTest::addColumn<bool>("note");

        QTest::newRow("20 lines: whole message") << replyLines(20) << 20 << false << false;
        QTest::newRow("99 lines: whole message") << replyLines(99) << 99 << false << false;
        // Reaching the line limit counts as possibly cut. A 300-line body is cut back to 100
        // lines, and the note then adds a blank line and "<Message truncated>", giving 102 body
        // lines.
        QTest::newRow("100 lines: may go on") << replyLines(100) << 100 << false << true;
        QTest::newRow("101 lines: may go on") << replyLines(101) << 101 << false << true;
        QTest::newRow("server ignored the line count: cut to 100") << replyLines(300) << 100 << false << true;
        // Header-only rows have no blank separator, so the note is added only when the client cut
        // the reply.
        QTest::newRow("header only") << replyLines(0).first(2) << 0 << false << false;
        QTest::newRow("reply cut by the client in the body") << replyLines(20) << 20 << true << true;
        QTest::newRow("reply cut by the client in the header") << replyLines(0).first(2) << 0 << true << true;
    }

    void truncationNote()
    {
        QFETCH(QList<QByteArray>, reply);
        QFETCH(int, bodyLinesShown);
        QFETCH(bool, replyCut);
        QFETCH(bool, note);
        QList<QByteArray> lines = reply;
        MarkPreviewTruncation(lines, replyCut);
        const QStringList body = MessageHeader::fromLines(lines).bodyLines();
        // The note always adds exactly two lines, a blank line and the marker, after the last
        // shown body line.
        QCOMPARE(body.size(), bodyLinesShown + (note ? 2 : 0));
        if (bodyLinesShown > 0)
            QCOMPARE(body.value(bodyLinesShown - 1), QStringLiteral("Line %1").arg(bodyLinesShown));
        if (note)
            QCOMPARE(body.mid(bodyLinesShown), (QStringList{QString(), QStringLiteral("<Message truncated>")}));
    }
};

QTEST_MAIN(TestFmMessageView)
#include "tst_fmmsgview.moc"
