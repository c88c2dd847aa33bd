/*
 * Checks htmlToPlainText, which turns an HTML string into plain text, against a table of inputs
 * and expected outputs, plus a timing test on very large inputs. The rows cover dropped content
 * (script, style, noscript, comments, declarations, cut-off tags), links shown as their text
 * followed by the target in angle brackets, images reduced to their alternative text, character
 * references, white space, and the line layout of blocks, lists and tables.
 */
#include "mime/htmltext.h"

#include <QtTest>

class TestHtmlText : public QObject
{
    Q_OBJECT

private slots:
    // Each row gives an HTML input and the exact text expected; QTest runs makesPlainText once per
    // row.
    void makesPlainText_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("text");

        QTest::newRow("script, style and noscript dropped, whatever their case")
            << QStringLiteral("a<SCRIPT type=x>alert('<b>')</Script>b<style>p{}</style>c<noscript>n</noscript>d")
            << QStringLiteral("abcd");
        // An unclosed script swallows everything after its opening tag, so only the text before it
        // is left.
        QTest::newRow("script never closed drops the rest") << QStringLiteral("text<script>x") << QStringLiteral("text");
        QTest::newRow("link text followed by its target")
            << QStringLiteral("<a href='https://a.example/?q=1&amp;r=2'>Click</a>")
            << QStringLiteral("Click <https://a.example/?q=1&r=2>");
        // When the link text equals the href, the target is not repeated in angle brackets.
        QTest::newRow("link whose text is its target shown once")
            << QStringLiteral("<a href=\"https://a.example\">https://a.example</a>") << QStringLiteral("https://a.example");
        QTest::newRow("link never closed still shows its target")
            << QStringLiteral("<a href=https://a.example>more") << QStringLiteral("more <https://a.example>");
        QTest::newRow("javascript target shown as text, not followed")
            << QStringLiteral("<a href=\"javascript:steal()\">x</a>") << QStringLiteral("x <javascript:steal()>");
        QTest::newRow("images: alternative text only")
            << QStringLiteral("<img src=\"https://t.example/p.gif\">A<img alt=\"Logo\" src=\"https://t.example/l.png\">")
            << QStringLiteral("A [image: Logo]");
        // Per the expected output, references to code point 0, to a lone surrogate and to a value
        // beyond Unicode each become U+FFFD, while an unknown name, a bare ampersand and one
        // without a semicolon stay as typed.
        QTest::newRow("character references, good and bad")
            << QStringLiteral("&lt;b&gt; &#65;&#x42;&#0;&#xD800;&#99999999; &unknown; & &amp")
            << QStringLiteral("<b> AB\uFFFD\uFFFD\uFFFD &unknown; & &amp");
        // Outside pre, runs of blanks, newlines and tabs shrink to one blank; the pre block is set
        // off by a blank line on each side.
        QTest::newRow("white space collapsed outside pre, kept inside")
            << QStringLiteral("a \n\t b<pre>x  y\n  z</pre>c") << QStringLiteral("a b\n\nx  y\n  z\n\nc");
        // Expected layout: consecutive divs are separated by one newline, paragraphs and lists by
        // a blank line, list items get a bullet, cells are joined by a blank and rows by a
        // newline, and two br give a blank line between x and y.
        QTest::newRow("blocks, lists, rows and cells")
            << QStringLiteral("<div>one</div><div>two</div><p>para</p><ol><li>i</li><li>ii</li></ol>"
                              "<table><tr><td>a</td><td>b</td></tr><tr><td>c</td></tr></table>x<br><br>y")
            << QStringLiteral("one\ntwo\n\npara\n\n\u2022 i\n\u2022 ii\n\na b\nc\n\nx\n\ny");
        QTest::newRow("comments and declarations dropped")
            << QStringLiteral("<!DOCTYPE html><?xml x?>a<!-- <b>b</b> -->c<!-- never closed")
            << QStringLiteral("ac");
        QTest::newRow("a tag cut off at the end dropped") << QStringLiteral("text <a href=\"http://x")
                                                          << QStringLiteral("text");
        // A "<" followed by a blank or a digit starts no tag, so both stay as text.
        QTest::newRow("a less-than sign that starts no tag is text") << QStringLiteral("1 < 2 <3")
                                                                     << QStringLiteral("1 < 2 <3");
        // The apostrophe belongs to the unquoted value, so no quoted string is opened and the
        // closing bracket still ends the tag.
        QTest::newRow("a quote inside an unquoted value does not hide the rest")
            << QStringLiteral("<p class=it's>shown</p>") << QStringLiteral("shown");
        QTest::newRow("greater-than sign inside a quoted value")
            << QStringLiteral("<a title=\"a>b\" href=\"u\">t</a>") << QStringLiteral("t <u>");
    }

    void makesPlainText()
    {
        QFETCH(QString, html);
        QFETCH(QString, text);
        QCOMPARE(htmlToPlainText(html), text);
    }

    // Thousands of unclosed quotes, tags and links must not make the conversion quadratic.
    void hostileInputInLinearTime()
    {
        QString html;
        // 200000 copies of an open link plus a tag with an unclosed quoted attribute, so the whole
        // input is one long unterminated construct.
        for (int i = 0; i < 200000; ++i)
            html += QStringLiteral("<a href=x><b title=\"");
        QElapsedTimer timer;
        timer.start();
        htmlToPlainText(html);
        // Two more inputs, two million "<" and two million "&", each of which could start a tag or
        // a reference at every position.
        htmlToPlainText(QString(2000000, QLatin1Char('<')));
        htmlToPlainText(QString(2000000, QLatin1Char('&')));
        // All three conversions together must finish within five seconds; on failure the message
        // shows the elapsed milliseconds.
        QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed())));
    }
};

QTEST_GUILESS_MAIN(TestHtmlText)
#include "tst_htmltext.moc"
