/*
 * Checks that Unicode direction controls in a POP3 message's From, To and Subject fields stay
 * inside their field, both in the main window's message list and in the message viewer's summary
 * label. Each row writes a raw header in which withControls turns names such as {RLO} into the
 * real characters. That header is added to a TMainFormPop3 list and passed to
 * TFmMessageView::DisplayMessage. The expected texts show addresses wrapped in LRI…PDI and
 * subjects in FSI…PDI, some controls replaced by their bracketed names, open embeddings closed and
 * stray closers dropped. drawnLeftToRight then checks the label's actual layout as well as its
 * text.
 */
#include "desktop/linklabel.h"
#include "desktop/lvsort.h"
#include "mailcheck/cachedmessage.h"
#include "mailcheck/pop3messagelist.h"
#include "pop3/messageheader.h"
#include "pop3/pop3client.h"
#include "windows/fmMsgView.h"
#include "windows/main.h"
#include "support/mainformdriver.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QtTest>

namespace {
// A text with the direction controls written as {RLO}, {PDI} and so on.
QString withControls(QString text)
{
    // Maps each brace name to its code point, with {PS} for the paragraph separator. Every name
    // includes its braces, so no replacement can match inside another, and the table order does
    // not matter.
    static const std::pair<const char *, char16_t> controls[] = {
        {"{LRE}", 0x202A}, {"{RLE}", 0x202B}, {"{PDF}", 0x202C}, {"{LRO}", 0x202D}, {"{RLO}", 0x202E},
        {"{LRI}", 0x2066}, {"{RLI}", 0x2067}, {"{FSI}", 0x2068}, {"{PDI}", 0x2069}, {"{PS}", 0x2029}};
    for (const auto &[name, c] : controls)
        text.replace(QLatin1String(name), QString(QChar(c)));
    return text;
}

QString listCell(TMainFormPop3 &form, int column)
{
    // Row 0 is the only message. Columns 1, 3 and 5 are the ones the tables call From, Subject and
    // To.
    return form.ListView->model()->index(0, column).data().toString();
}

// Whether the label draws the first occurrence of text on one line, each character to the right of
// the one before: no direction control of a field before it reversed it.
bool drawnLeftToRight(const TLinkLabel *label, const QString &text)
{
    const QTextDocument *document = label->document();
    (void)document->size(); // laid out
    // find returns a null cursor when the text is not in the label, and that counts as a failure.
    const QTextCursor found = document->find(text);
    if (found.isNull())
        return false;
    const QTextBlock block = document->findBlock(found.selectionStart());
    const QTextLayout *layout = block.layout();
    // The line of the found text's first character is the reference: every later character must
    // lie on that same drawn line.
    const int line = layout->lineForTextPosition(found.selectionStart() - block.position()).lineNumber();
    qreal last = -1;
    for (int position = found.selectionStart(); position < found.selectionEnd(); ++position) {
        const int inBlock = position - block.position();
        const QTextLine drawn = layout->lineForTextPosition(inBlock);
        // cursorToX gives the visual x of the cursor before the character. In a run drawn left to
        // right, x grows strictly from one position to the next, so a run reversed by an earlier
        // field's control makes it repeat or fall.
        const qreal x = drawn.cursorToX(inBlock);
        if (drawn.lineNumber() != line || x <= last)
            return false;
        last = x;
    }
    return true;
}
} // namespace

// Senders, recipients and subjects are the server's text: a direction control in one may reverse a
// file name or an address, but not the text around the field.
class TestFieldDirection : public QObject
{
    Q_OBJECT

private slots:
    // Runs before every row, so each row starts from the same program state and no row depends on
    // the one before it.
    void init() { startAsFreshProgram(); }

    void controlsStayInsideTheirField_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("to");
        // What the list's From, Subject and To columns show; the preview shows the same texts.
        QTest::addColumn<QString>("shownFrom");
        QTest::addColumn<QString>("shownSubject");
        QTest::addColumn<QString>("shownTo");

        // The subject's RLO is not allowed to act: it appears as [RLO] inside an FSI…PDI isolate,
        // so gnp.exe reads in the order it was received.
        QTest::newRow("RLO in the subject is shown, the file name reads as it is")
            << "ann@example.org" << "Invoice {RLO}gnp.exe" << "me@example.org"
            << "{LRI}ann@example.org{PDI}" << "{FSI}Invoice [RLO]gnp.exe{PDI}" << "{LRI}me@example.org{PDI}";
        QTest::newRow("RLO in the sender, unterminated")
            << "Ann {RLO}gro.elpmaxe@nna <ann@example.org>" << "Hello" << "me@example.org"
            << "{LRI}Ann [RLO]gro.elpmaxe@nna <ann@example.org>{PDI}" << "{FSI}Hello{PDI}" << "{LRI}me@example.org{PDI}";
        QTest::newRow("LRO in the recipient")
            << "ann@example.org" << "Hello" << "{LRO}lmth.xedni@me"
            << "{LRI}ann@example.org{PDI}" << "{FSI}Hello{PDI}" << "{LRI}[LRO]lmth.xedni@me{PDI}";
        // An RLE in a subject is kept and closed by an added PDF before the isolate ends, whereas
        // the same control in a sender's name is only shown by its bracketed name.
        QTest::newRow("RLE in the subject kept and closed at its end")
            << "ann@example.org" << "{RLE}שלום עולם" << "me@example.org"
            << "{LRI}ann@example.org{PDI}" << "{FSI}{RLE}שלום עולם{PDF}{PDI}" << "{LRI}me@example.org{PDI}";
        QTest::newRow("RLE in the sender's name marked")
            << "{RLE}Bank{PDF} <b@example.org>" << "Hello" << "me@example.org"
            << "{LRI}[RLE]Bank[PDF] <b@example.org>{PDI}" << "{FSI}Hello{PDI}" << "{LRI}me@example.org{PDI}";
        // The two PDFs before b close nothing and are dropped. After the RLE, one PDF closes it
        // and the second is dropped.
        QTest::newRow("stray PDF in the subject dropped")
            << "ann@example.org" << "a{PDF}{PDF}b {RLE}c{PDF}{PDF}" << "me@example.org"
            << "{LRI}ann@example.org{PDI}" << "{FSI}ab {RLE}c{PDF}{PDI}" << "{LRI}me@example.org{PDI}";
        // Only one PDI closes the RLI. The next two have nothing of the subject's own to close and
        // are dropped, so they cannot end the FSI that wraps the field, and the later LRO is shown
        // as [LRO].
        QTest::newRow("RLI in the subject closed; a stray PDI cannot close the field")
            << "ann@example.org" << "{RLI}abc {PDI}{PDI}{PDI}{LRO}def" << "me@example.org"
            << "{LRI}ann@example.org{PDI}" << "{FSI}{RLI}abc {PDI}[LRO]def{PDI}" << "{LRI}me@example.org{PDI}";
        // The PDI ends the inner FSI, so the RLE opened inside it gets a PDF just before that PDI.
        // The later PDF, outside the isolate, has nothing to close and is dropped.
        QTest::newRow("PDI closes the embeddings inside its isolate")
            << "ann@example.org" << "{FSI}x{RLE}y{PDI}z{PDF}" << "me@example.org"
            << "{LRI}ann@example.org{PDI}" << "{FSI}{FSI}x{RLE}y{PDF}{PDI}z{PDI}" << "{LRI}me@example.org{PDI}";
        QTest::newRow("FSI and a stray PDI in the recipient marked")
            << "ann@example.org" << "Hello" << "{FSI}me@example.org{PDI}{PDI}"
            << "{LRI}ann@example.org{PDI}" << "{FSI}Hello{PDI}" << "{LRI}[FSI]me@example.org[PDI][PDI]{PDI}";
        // The paragraph separator becomes a blank, and the RLI still open at the end gets its own
        // PDI before the field's closing one.
        QTest::newRow("a paragraph break cannot end the field")
            << "ann@example.org" << "{RLI}a{PS}b" << "me@example.org"
            << "{LRI}ann@example.org{PDI}" << "{FSI}{RLI}a b{PDI}{PDI}" << "{LRI}me@example.org{PDI}";
    }

    void controlsStayInsideTheirField()
    {
        QFETCH(QString, from);
        QFETCH(QString, subject);
        QFETCH(QString, to);
        QFETCH(QString, shownFrom);
        QFETCH(QString, shownSubject);
        QFETCH(QString, shownTo);
        Pop3HeaderAndSize retrieved;
        retrieved.number = 1;
        retrieved.size = 100;
        // The blank line ends the header block. Envelope-To gives the summary a fixed last line
        // whose address is checked as well.
        retrieved.header = QStringLiteral("From: %1\r\nTo: %2\r\nSubject: %3\r\nEnvelope-To: <me@example.org>\r\n\r\n")
                               .arg(withControls(from), withControls(to), withControls(subject))
                               .toUtf8();

        TMainFormPop3 form;
        form.Messages->Add(std::make_unique<TPOP3Message>(messageOfHeader(retrieved)));
        form.ListView->SortBy(0, true);
        QCOMPARE(listCell(form, 1), withControls(shownFrom));
        QCOMPARE(listCell(form, 3), withControls(shownSubject));
        QCOMPARE(listCell(form, 5), withControls(shownTo));

        TFmMessageView viewer;
        // No line wrapping means every label checked below should lie on a single drawn line.
        viewer.resize(2400, 400); // each line of the summary on one drawn line
        viewer.show();
        QVERIFY(QTest::qWaitForWindowExposed(&viewer));
        viewer.DisplayMessage(MessageHeader::parse(retrieved.header), retrieved.size, false, false);
        QCOMPARE(viewer.LinkLabel->displayedText(),
                 withControls(QStringLiteral("From: %1\nTo: %2     Received: ??\nCc: \nSubject: %3\nEnvelope-to: "
                                             "{LRI}<me@example.org>{PDI}"))
                     .arg(withControls(shownFrom), withControls(shownTo), withControls(shownSubject)));
        // The captions and the final address come after the fields in the summary. If a field's
        // control leaked out, one of them would be drawn reversed or moved to another line.
        for (const char *label : {"From:", "To:", "Received: ??", "Cc:", "Subject:", "Envelope-to:", "me@example.org"})
            QVERIFY2(drawnLeftToRight(viewer.LinkLabel, QLatin1String(label)), label);
    }
};

// QTEST_MAIN creates a full QApplication, which the main form and the viewer need.
QTEST_MAIN(TestFieldDirection)
#include "tst_fielddirection.moc"
