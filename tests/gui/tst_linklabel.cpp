/*
 * Checks TLinkLabel, a label that renders a small markup of its own (exact-case <b>, <br>, <Link>
 * and the entities &lt; &gt; &amp;) into a QTextDocument and reports clicks on links. The helpers
 * walk the document's blocks and fragments so tests can assert on formats: underlining marks link
 * text and the foreground colour shows visited state, while a grabbed image confirms what is
 * painted. Tests set text, then read displayedText, linkText and linkRect, or show the widget and
 * click at link rectangle centres while a QSignalSpy records linkClicked with the index and text.
 */
#include "desktop/linklabel.h"

#include <QSignalSpy>
#include <QTextBlock>
#include <QTextFragment>
#include <QtTest>

namespace {
// One formatted run of text with its character format, copied out of the document.
struct Fragment
{
    QString text;
    QTextCharFormat format;
};

QList<Fragment> fragments(const QTextDocument *document)
{
    QList<Fragment> result;
    // Fragments are collected across all blocks in order; a line feed in the text starts a new
    // block, while <br> stays inside one as a line separator.
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
            result.append({it.fragment().text(), it.fragment().charFormat()});
    return result;
}

// The texts of the underlined runs, line breaks as "\n"; only links are underlined.
QStringList underlinedTexts(const QTextDocument *document)
{
    QStringList result;
    for (const Fragment &f : fragments(document))
        if (f.format.fontUnderline())
            result << QString(f.text).replace(QChar(QChar::LineSeparator), QLatin1Char('\n'));
    return result;
}

QColor colourOf(const TLinkLabel &label, int link)
{
    // Returns the colour of the first underlined fragment the link's text starts with; links whose
    // texts share such a leading fragment report the earlier one's colour, and an invalid QColor
    // means no match.
    const QString text = label.linkText(link);
    for (const Fragment &f : fragments(label.document()))
        if (f.format.fontUnderline() && text.startsWith(f.text))
            return f.format.foreground().color();
    return {};
}

bool hasPixel(const QImage &image, const QRect &area, const std::function<bool(QColor)> &test)
{
    // Both edges of the area are included, since QRect::bottom and right name the last row and
    // column inside it.
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (test(image.pixelColor(x, y)))
                return true;
    return false;
}

// Loose thresholds, so that antialiased pixels of pure blue (0,0,255) or red (255,0,0) text still
// count.
bool isBlue(QColor c) { return c.blue() > 160 && c.red() < 90 && c.green() < 90; }
bool isRed(QColor c) { return c.red() > 160 && c.blue() < 90 && c.green() < 90; }
} // namespace

class TestLinkLabel : public QObject
{
    Q_OBJECT

private slots:
    // Each row gives the markup, the plain text expected on screen with breaks as "\n", and the
    // link texts in order; everything outside the label's own markup, such as HTML, other entities
    // and bare addresses, stays literal.
    void rendersOnlyItsOwnMarkup_data()
    {
        QTest::addColumn<QString>("markup");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QStringList>("links");

        QTest::newRow("bold and line break") << QStringLiteral("<b>From:</b> Ann<br><b>To:</b> Bob")
                                             << QStringLiteral("From: Ann\nTo: Bob") << QStringList{};
        QTest::newRow("the three entities") << QStringLiteral("&lt;ann@host&gt; &amp; co")
                                            << QStringLiteral("<ann@host> & co") << QStringList{};
        QTest::newRow("links numbered in order")
            << QStringLiteral("Host <Link>pop.example.org</Link> using port <Link>110</Link>")
            << QStringLiteral("Host pop.example.org using port 110")
            << QStringList{QStringLiteral("pop.example.org"), QStringLiteral("110")};
        QTest::newRow("bold link with escaped name") << QStringLiteral("<b><Link>a &lt;b&gt;</Link></b>")
                                                     << QStringLiteral("a <b>") << QStringList{QStringLiteral("a <b>")};
        QTest::newRow("html tags stay literal")
            << QStringLiteral("<img src=\"file:///etc/passwd\"><a href=\"http://evil\">x</a><style>*{color:red}</style><script>")
            << QStringLiteral("<img src=\"file:///etc/passwd\"><a href=\"http://evil\">x</a><style>*{color:red}</style><script>")
            << QStringList{};
        QTest::newRow("other entities stay literal") << QStringLiteral("&#60;b&#62; &nbsp; &quot; &LT; &lt AT&T")
                                                     << QStringLiteral("&#60;b&#62; &nbsp; &quot; &LT; &lt AT&T")
                                                     << QStringList{};
        QTest::newRow("tags are case-sensitive") << QStringLiteral("<B>x</B><BR><link>y</link><Br/>")
                                                 << QStringLiteral("<B>x</B><BR><link>y</link><Br/>") << QStringList{};
        QTest::newRow("addresses are plain text") << QStringLiteral("http://x.example www.example.com ann@example.com")
                                                  << QStringLiteral("http://x.example www.example.com ann@example.com")
                                                  << QStringList{};
        QTest::newRow("blanks are kept") << QStringLiteral("To: a     <b>Received:</b>  b")
                                         << QStringLiteral("To: a     Received:  b") << QStringList{};
        // Closing tags with no matching opening tag are removed without a trace.
        QTest::newRow("stray closing tags vanish") << QStringLiteral("</b>x</Link>y") << QStringLiteral("xy")
                                                   << QStringList{};
        // An unclosed <Link> runs to the end, and a nested opening tag neither starts a second
        // link nor shows: "b<Link>c" yields one link "bc".
        QTest::newRow("open link runs to the end") << QStringLiteral("a <Link>b<Link>c")
                                                   << QStringLiteral("a bc") << QStringList{QStringLiteral("bc")};
        QTest::newRow("break inside a link") << QStringLiteral("<Link>a<br>b</Link>") << QStringLiteral("a\nb")
                                             << QStringList{QStringLiteral("a\nb")};
        // Entities are not decoded across a removed tag: "&l<b>t;" shows as the four characters
        // "&lt;".
        QTest::newRow("entity split by a tag") << QStringLiteral("&l<b>t;") << QStringLiteral("&lt;")
                                               << QStringList{};
    }

    void rendersOnlyItsOwnMarkup()
    {
        QFETCH(QString, markup);
        QFETCH(QString, shown);
        QFETCH(QStringList, links);
        TLinkLabel label;
        label.setText(markup);
        // text() keeps the source markup, while displayedText() is the rendered plain text.
        QCOMPARE(label.text(), markup);
        QCOMPARE(label.displayedText(), shown);
        QStringList seen;
        for (int i = 0; i < label.linkCount(); ++i)
            seen << label.linkText(i);
        QCOMPARE(seen, links);
        // No fragment may carry an anchor or image format, so nothing in the markup reaches Qt's
        // rich-text links or images.
        for (const Fragment &f : fragments(label.document())) {
            QVERIFY2(!f.format.isAnchor(), qPrintable(f.text));
            QVERIFY2(!f.format.isImageFormat(), qPrintable(f.text));
        }
        // Comparing concatenations keeps the check independent of how many fragments each link is
        // split into.
        QCOMPARE(underlinedTexts(label.document()).join(QString()), links.join(QString()));
    }

    void boldOnlyBetweenBoldTags()
    {
        TLinkLabel label;
        label.setText(QStringLiteral("<b>Subject:</b> plain"));
        const QList<Fragment> runs = fragments(label.document());
        // Exactly two runs: bold stops at </b>, and the blank after it belongs to the
        // normal-weight run.
        QCOMPARE(runs.size(), 2);
        QCOMPARE(runs[0].text, QStringLiteral("Subject:"));
        QCOMPARE(runs[0].format.fontWeight(), int(QFont::Bold));
        QCOMPARE(runs[1].text, QStringLiteral(" plain"));
        QCOMPARE(runs[1].format.fontWeight(), int(QFont::Normal));
    }

    void escapedLiteralShowsUnchanged_data()
    {
        QTest::addColumn<QString>("literal");
        QTest::newRow("name in angle brackets") << QStringLiteral("Ann <ann@example.com>");
        QTest::newRow("our own link markup") << QStringLiteral("<Link>x</Link><b>y</b><br>");
        QTest::newRow("our own entities") << QStringLiteral("&lt;&gt;&amp;");
        QTest::newRow("html") << QStringLiteral("<img src=x onerror=y><a href='http://x'>z</a>");
        QTest::newRow("ampersands") << QStringLiteral("AT&T && &");
    }

    void escapedLiteralShowsUnchanged()
    {
        QFETCH(QString, literal);
        TLinkLabel label;
        // Escaped text placed after real markup must display exactly as the literal, create no
        // links and underline nothing.
        label.setText(QStringLiteral("<b>Subject:</b> ") + EscapeLinkLabelText(literal));
        QCOMPARE(label.displayedText(), QStringLiteral("Subject: ") + literal);
        QCOMPARE(label.linkCount(), 0);
        QVERIFY(underlinedTexts(label.document()).isEmpty());
    }

    void escapeTurnsOnlyThreeCharacters()
    {
        // Only <, > and & are escaped; double quotes and apostrophes pass through.
        QCOMPARE(EscapeLinkLabelText(QStringLiteral("a<b>&c\"d'")), QStringLiteral("a&lt;b&gt;&amp;c\"d'"));
    }

    void clickReportsLinkAndTurnsItRed()
    {
        TLinkLabel label;
        label.resize(400, 100);
        label.setText(QStringLiteral("Host <Link>pop.example.org</Link> using port <Link>110</Link>"));
        label.show();
        // Waiting for the window to be exposed makes linkRect and grab reflect a laid-out, painted
        // widget.
        QVERIFY(QTest::qWaitForWindowExposed(&label));
        QSignalSpy clicked(&label, &TLinkLabel::linkClicked);
        QCOMPARE(colourOf(label, 0), QColor(0, 0, 255));
        QCOMPARE(colourOf(label, 1), QColor(0, 0, 255));
        // The grabbed pixels confirm the blue is painted, not only stored in the format.
        QVERIFY(hasPixel(label.grab().toImage(), label.linkRect(1), isBlue));

        QTest::mouseClick(&label, Qt::LeftButton, {}, label.linkRect(1).center());
        QCOMPARE(clicked.size(), 1);
        // Each linkClicked emission carries the link index first and its text second.
        QCOMPARE(clicked[0][0].toInt(), 1);
        QCOMPARE(clicked[0][1].toString(), QStringLiteral("110"));
        QVERIFY(label.isLinkVisited(1));
        QVERIFY(!label.isLinkVisited(0));
        // Only the clicked link becomes visited and turns red; link 0 keeps its blue.
        QCOMPARE(colourOf(label, 1), QColor(255, 0, 0));
        QCOMPARE(colourOf(label, 0), QColor(0, 0, 255));
        const QImage image = label.grab().toImage();
        QVERIFY(hasPixel(image, label.linkRect(1), isRed));
        // No blue pixel remains inside the rect, so the repaint replaced the old colour entirely.
        QVERIFY(!hasPixel(image, label.linkRect(1), isBlue));

        // A click on the other link emits again with that link's own index and text.
        QTest::mouseClick(&label, Qt::LeftButton, {}, label.linkRect(0).center());
        QCOMPARE(clicked.size(), 2);
        QCOMPARE(clicked[1][0].toInt(), 0);
        QCOMPARE(clicked[1][1].toString(), QStringLiteral("pop.example.org"));
    }

    void clicksOutsideLinksAreIgnored()
    {
        TLinkLabel label;
        label.resize(400, 100);
        label.setText(QStringLiteral("Host <Link>pop.example.org</Link> using port"));
        label.show();
        QVERIFY(QTest::qWaitForWindowExposed(&label));
        QSignalSpy clicked(&label, &TLinkLabel::linkClicked);
        const QRect link = label.linkRect(0);
        // Four gestures, none of which may emit: a click left of the link on its line, one below
        // it at y 90, a right-button click on it, and a press on the link released off it.
        QTest::mouseClick(&label, Qt::LeftButton, {}, QPoint(2, link.center().y()));
        QTest::mouseClick(&label, Qt::LeftButton, {}, QPoint(link.center().x(), 90));
        QTest::mouseClick(&label, Qt::RightButton, {}, link.center());
        // Pressed on the link, released elsewhere.
        QTest::mousePress(&label, Qt::LeftButton, {}, link.center());
        QTest::mouseRelease(&label, Qt::LeftButton, {}, QPoint(2, link.center().y()));
        QCOMPARE(clicked.size(), 0);
        // Ignored clicks do not mark the link visited either.
        QVERIFY(!label.isLinkVisited(0));
    }

    void newTextForgetsClickedLinks()
    {
        TLinkLabel label;
        label.resize(300, 60);
        label.setText(QStringLiteral("<Link>a</Link>"));
        label.show();
        QVERIFY(QTest::qWaitForWindowExposed(&label));
        QTest::mouseClick(&label, Qt::LeftButton, {}, label.linkRect(0).center());
        QVERIFY(label.isLinkVisited(0));
        // Setting identical text again still clears the visited state and restores blue.
        label.setText(QStringLiteral("<Link>a</Link>"));
        QVERIFY(!label.isLinkVisited(0));
        QCOMPARE(colourOf(label, 0), QColor(0, 0, 255));
    }

    void wrapsAtWordsAndGrowsWithItsText()
    {
        TLinkLabel label;
        label.setText(QStringLiteral("one two three four five six seven eight nine ten"));
        // A very wide width gives the height of a single line, the unit for the checks that
        // follow.
        const int lineHeight = label.heightForWidth(10000);
        QVERIFY(lineHeight > 0);
        // At 60 pixels the ten words must wrap onto at least three lines.
        QVERIFY(label.heightForWidth(60) >= 3 * lineHeight);
        label.setText(QStringLiteral("one<br>two<br>three"));
        // Three lines split by <br> take exactly three line heights, and sizeHint agrees.
        QCOMPARE(label.heightForWidth(10000), 3 * lineHeight);
        QCOMPARE(label.sizeHint().height(), 3 * lineHeight);

        // A link that wraps is still clickable where it starts.
        label.resize(80, 200);
        label.setText(QStringLiteral("x <Link>alpha beta gamma delta</Link>"));
        QSignalSpy clicked(&label, &TLinkLabel::linkClicked);
        // The rect must be non-empty and end inside the 80-pixel width, as it covers where the
        // wrapped link starts.
        const QRect first = label.linkRect(0);
        QVERIFY(!first.isEmpty());
        QVERIFY(first.right() < 80);
        QTest::mouseClick(&label, Qt::LeftButton, {}, first.center());
        QCOMPARE(clicked.size(), 1);

        // A line feed in the text starts a new paragraph; links there are found too.
        label.setText(QStringLiteral("first\n\nsecond <Link>third</Link>"));
        // Two line feeds put two paragraphs before the link, so its rect starts at least two line
        // heights down.
        QVERIFY(label.linkRect(0).top() >= 2 * lineHeight);
        QTest::mouseClick(&label, Qt::LeftButton, {}, label.linkRect(0).center());
        QCOMPARE(clicked.size(), 2);
        QCOMPARE(clicked[1][1].toString(), QStringLiteral("third"));
    }
};

QTEST_MAIN(TestLinkLabel)
#include "tst_linklabel.moc"
