/*
 * Decodes stored sample messages and crafted ones through MessageContent::decode and checks the
 * decoded text, whether it came from a plain or an HTML part, the cut and shortening flags, an
 * unknown charset name and the attachment list with sizes. replyLines turns a test data file into
 * the line list a multi-line reply gives, optionally cut after the header plus a number of body
 * lines, and its cut flag is passed on to decode. The second table builds deep nesting, many
 * parts, over-long text and control characters to check that the result stays within
 * MessageContent's bounds.
 */
#include "mime/messagecontent.h"

#include "support/testfiles.h"

#include <QtTest>

namespace {
// The lines of a message file as a multi-line reply gives them; with bodyLines >= 0 only the header
// and that many body lines, as "TOP n bodyLines" gives them, and *cut says whether lines were left.
QList<QByteArray> replyLines(const QString &name, int bodyLines, bool *cut)
{
    // Splitting on '\n' leaves a trailing empty element when the file ends with a newline; the
    // next lines remove it.
    QList<QByteArray> lines = readAll(QStringLiteral(TEST_DATA_DIR "/") + name).split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    // Reply lines carry no line ends, so a CR left over from CRLF files is chopped.
    for (QByteArray &line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
    }
    // The first empty line ends the header; if there is none, indexOf gives -1, so headerEnd + 1
    // is 0 and bodyLines counts from the first line.
    const qsizetype headerEnd = lines.indexOf(QByteArray());
    *cut = bodyLines >= 0 && lines.size() > headerEnd + 1 + bodyLines;
    // resize keeps the header, the blank line and the first bodyLines body lines.
    if (*cut)
        lines.resize(headerEnd + 1 + bodyLines);
    return lines;
}

// "name | type | size" with " | cut" for a part the lines end in.
QStringList attachmentRows(const MessageContent &content)
{
    QStringList rows;
    // One row per listed attachment in order, so comparing the lists checks order, names, types,
    // sizes and cut flags together.
    for (const MessageAttachment &a : content.attachments)
        rows << QStringLiteral("%1 | %2 | %3%4").arg(a.fileName, a.contentType).arg(a.size).arg(a.cut ? QStringLiteral(" | cut") : QString());
    return rows;
}
} // namespace

class TestMessageContent : public QObject
{
    Q_OBJECT

private slots:
    // Columns: file under TEST_DATA_DIR, body line limit (-1 reads the whole file), expected text,
    // TextKind as int, textCut, unknown charset name, attachment rows.
    void decodesRealMessages_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("bodyLines");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("textCut");
        QTest::addColumn<QString>("unknownCharset");
        QTest::addColumn<QStringList>("attachments");

        const int plain = int(MessageContent::TextKind::Plain);
        const int html = int(MessageContent::TextKind::Html);
        QTest::newRow("quoted-printable in Windows-1252, soft line break joined")
            << QStringLiteral("mime-quoted-printable-windows-1252.eml") << 100
            << QStringLiteral("Gr\u00FC\u00DFe aus K\u00F6ln \u2013 das Angebot kostet 20 \u20AC und gilt bis Freitag, "
                              "den 6. September.\n\nBis bald\u2026\nJ\u00FCrgen\n")
            << plain << false << QString() << QStringList();
        QTest::newRow("base64 in UTF-8, letters beyond the basic plane")
            << QStringLiteral("mime-base64-utf-8.eml") << 100
            << QStringLiteral("\u041F\u0440\u0438\u0432\u0435\u0442, \u0410\u043D\u043D\u0430!\n"
                              "Die Rechnung \u00FCber 42 \u20AC ist bezahlt. \U0001F600\n")
            << plain << false << QString() << QStringList();
        // HTML-only message: textKind is Html, title, script and style are absent from the text,
        // and it ends with the logo's alternative text.
        QTest::newRow("HTML only: no script, style or title, tracking image gone, links as text")
            << QStringLiteral("mime-html-only.eml") << 100
            << QStringLiteral("Autumn\u00A0offer\n\nDear Ann,\nour best prices & more:\n\n\u2022 Coats \u2013 30% off\n"
                              "\u2022 Boots\n\nSee the offer <https://shop.example/offer?u=1> or write to "
                              "help@shop.example.\n\n[image: Shop logo]")
            << html << false << QString() << QStringList();
        // For multipart/alternative the plain part becomes the text, and the HTML alternative
        // appears neither as text nor as an attachment.
        QTest::newRow("multipart/alternative: the plain version, the HTML one not listed")
            << QStringLiteral("mime-alternative.eml") << 100 << QStringLiteral("Lunch at noon?\n-- Bob") << plain
            << false << QString() << QStringList();
        // With 100 body lines the PDF ends inside the kept lines, so its size is what arrived
        // (4332) and it is marked cut; the next row reads the whole file and gets 20009 with no
        // mark.
        QTest::newRow("attachment cut by the line limit: the size of what arrived")
            << QStringLiteral("mime-attachment-cut-by-line-limit.eml") << 100
            << QStringLiteral("See the report attached.") << plain << false << QString()
            << QStringList{QStringLiteral("logo.png | image/png | 512"),
                           QStringLiteral("Bericht M\u00E4rz.pdf | application/pdf | 4332 | cut")};
        QTest::newRow("the same message whole")
            << QStringLiteral("mime-attachment-cut-by-line-limit.eml") << -1
            << QStringLiteral("See the report attached.") << plain << false << QString()
            << QStringList{QStringLiteral("logo.png | image/png | 512"),
                           QStringLiteral("Bericht M\u00E4rz.pdf | application/pdf | 20009")};
        // With two body lines only the first line of the text survives, and textCut is set.
        QTest::newRow("text cut by the line limit")
            << QStringLiteral("mime-quoted-printable-windows-1252.eml") << 2
            << QStringLiteral("Gr\u00FC\u00DFe aus K\u00F6ln \u2013 das Angebot kostet 20 \u20AC und gilt bis Freitag, "
                              "den 6. September.\n")
            << plain << true << QString() << QStringList();
        // The unknown charset name is reported in unknownCharset while the text is decoded as
        // Windows-1252.
        QTest::newRow("a charset nobody knows: read as Windows-1252 and named")
            << QStringLiteral("mime-unknown-charset.eml") << 100 << QStringLiteral("Caf\u00E9 cr\u00E8me, 3 \u20AC\n")
            << plain << false << QStringLiteral("x-nobody-knows-this") << QStringList();
    }

    void decodesRealMessages()
    {
        QFETCH(QString, file);
        QFETCH(int, bodyLines);
        QFETCH(QString, text);
        QFETCH(int, kind);
        QFETCH(bool, textCut);
        QFETCH(QString, unknownCharset);
        QFETCH(QStringList, attachments);
        bool cut = false;
        const QList<QByteArray> lines = replyLines(file, bodyLines, &cut);
        // The cut flag from replyLines tells decode the message was truncated; the row expects it
        // echoed back in messageCut.
        const MessageContent content = MessageContent::decode(lines, cut);
        QCOMPARE(content.text, text);
        QCOMPARE(int(content.textKind), kind);
        QCOMPARE(content.textCut, textCut);
        QCOMPARE(content.unknownCharset, unknownCharset);
        QCOMPARE(attachmentRows(content), attachments);
        QCOMPARE(content.messageCut, cut);
        // None of the sample messages reaches the text bound or the listed-part bound.
        QVERIFY(!content.textShortened);
        QCOMPARE(content.partsNotListed, 0);
    }

    void untrustedStructureStaysBounded_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("listed");
        QTest::addColumn<bool>("notListed");
        QTest::addColumn<bool>("shortened");

        // Each part opens a multipart with boundary b<i> inside the part delimited by b<i-1>, and
        // none is ever closed, giving 3000 levels.
        QByteArray nested = "Content-Type: multipart/mixed; boundary=b0\n\n";
        for (int i = 1; i <= 3000; ++i)
            nested += "--b" + QByteArray::number(i - 1) + "\nContent-Type: multipart/mixed; boundary=b" + QByteArray::number(i) + "\n\n";
        // Expected: no text, no listed attachments, and some parts reported as not listed.
        QTest::newRow("multiparts nested 3000 deep") << nested << QString() << 0 << true << false;

        QByteArray many = "Content-Type: multipart/mixed; boundary=m\n\n";
        // 600 one-byte octet-stream parts; only MaxListedParts are listed and the rest are counted
        // in partsNotListed.
        for (int i = 0; i < 600; ++i)
            many += "--m\nContent-Type: application/octet-stream\n\nx\n";
        many += "--m--\n";
        QTest::newRow("600 parts") << many << QString() << MessageContent::MaxListedParts << true << false;

        // Ten characters over MaxTextLength: the text is cut to exactly MaxTextLength and
        // textShortened is set.
        QTest::newRow("text beyond its bound")
            << QByteArray("Subject: long\n\n" + QByteArray(MessageContent::MaxTextLength + 10, 'a'))
            << QString(MessageContent::MaxTextLength, QLatin1Char('a')) << 0 << false << true;
        // Expected: bell, escape and NUL each become a blank, the rest of the escape sequence
        // stays as text, the lone CR becomes a newline, the tab stays, and a final newline is
        // added.
        QTest::newRow("control characters, NUL and lone CR")
            << QByteArray("Subject: c\n\nbell\a esc\x1b[31m nul") + '\0' + QByteArray(" cr\rend\tTab")
            << QStringLiteral("bell  esc [31m nul  cr\nend\tTab\n") << 0 << false << false;
        // An empty message: split gives one empty line, which the slot removes, so decode gets no
        // lines at all.
        QTest::newRow("no lines at all") << QByteArray() << QString() << 0 << false << false;
        // A charset name holding path separators and a blank still lets the body decode to its
        // text.
        QTest::newRow("charset name with a path and a blank")
            << QByteArray("Content-Type: text/plain; charset=\"../../x y\"\n\nok\n") << QStringLiteral("ok\n") << 0
            << false << false;
    }

    void untrustedStructureStaysBounded()
    {
        QFETCH(QByteArray, message);
        QFETCH(QString, text);
        QFETCH(int, listed);
        QFETCH(bool, notListed);
        QFETCH(bool, shortened);
        // Split on LF only, so the lone CR of the control-character row stays inside its line for
        // decode to handle.
        QList<QByteArray> lines = message.split('\n');
        // For an empty message split returns one empty element, so last() is valid and removing it
        // leaves an empty list.
        if (lines.last().isEmpty())
            lines.removeLast();
        // These messages are whole, so cut is false.
        const MessageContent content = MessageContent::decode(lines, false);
        QCOMPARE(content.text, text);
        QCOMPARE(content.attachments.size(), listed);
        QCOMPARE(content.partsNotListed > 0, notListed);
        QCOMPARE(content.textShortened, shortened);
    }
};

QTEST_GUILESS_MAIN(TestMessageContent)
#include "tst_messagecontent.moc"
