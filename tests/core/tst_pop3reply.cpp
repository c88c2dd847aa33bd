/*
 * Data-driven Qt tests pin down the POP3 reply parsers and the line buffer that feeds them. Each
 * `_data` slot builds rows of input and expected result, and the slot of the same name without the
 * suffix fetches one row per run and compares the parser's output. A refusal is written into the
 * rows as an empty optional, as -1 or as 0, so malformed input must be rejected outright and never
 * partly accepted. The line-buffer tests hold state: they append bytes in pieces and call takeLine
 * or takeLineCutting in turn, so the order of appends and takes is itself what is under test.
 */
#include "pop3/pop3linechannel.h"
#include "pop3/pop3reply.h"

#include <QtTest>

class TestPop3Reply : public QObject
{
    Q_OBJECT

private slots:
    void statusLine_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<bool>("positive");
        QTest::addColumn<QByteArray>("text");
        // The status word is "+OK" or "-ERR"; the text is whatever follows the blank after it,
        // here "2 320".
        QTest::newRow("ok with text") << QByteArray("+OK 2 320") << true << true << QByteArray("2 320");
        QTest::newRow("ok alone") << QByteArray("+OK") << true << true << QByteArray();
        QTest::newRow("err with text") << QByteArray("-ERR no such message") << true << false
                                       << QByteArray("no such message");
        QTest::newRow("err alone") << QByteArray("-ERR") << true << false << QByteArray();
        // Only the one blank after the status word is removed, so "+OK  x" keeps the second blank
        // and gives " x".
        QTest::newRow("only the first blank is a separator") << QByteArray("+OK  x") << true << true
                                                              << QByteArray(" x");
        // The status word must end at a blank or at the end of the line, so "+OKAY" is refused
        // rather than read as "+OK" with text "AY".
        QTest::newRow("glued text is not a status") << QByteArray("+OKAY") << false << false << QByteArray();
        QTest::newRow("lower case is not a status") << QByteArray("+ok") << false << false << QByteArray();
        QTest::newRow("leading blank is not a status") << QByteArray(" +OK") << false << false << QByteArray();
        QTest::newRow("empty line is not a status") << QByteArray() << false << false << QByteArray();
        QTest::newRow("data line is not a status") << QByteArray("From: a@b") << false << false << QByteArray();
    }

    void statusLine()
    {
        QFETCH(QByteArray, line);
        QFETCH(bool, valid);
        QFETCH(bool, positive);
        QFETCH(QByteArray, text);
        const std::optional<Pop3StatusLine> status = parseStatusLine(line);
        // When the line is refused, positive and text are not checked at all; the rows fill them
        // with false and empty only to complete the row.
        QCOMPARE(status.has_value(), valid);
        if (valid) {
            QCOMPARE(status->positive, positive);
            QCOMPARE(status->text, text);
        }
    }

    void strictNumber_data()
    {
        QTest::addColumn<QByteArray>("digits");
        QTest::addColumn<qint64>("value"); // -1: refused
        QTest::newRow("zero") << QByteArray("0") << qint64(0);
        QTest::newRow("leading zeros") << QByteArray("007") << qint64(7);
        // Eighteen nines always fit in a qint64, whose largest value is 9223372036854775807.
        QTest::newRow("eighteen digits") << QByteArray("999999999999999999") << qint64(999999999999999999);
        // Nineteen nines exceed that maximum, so the value is refused rather than wrapped or
        // saturated.
        QTest::newRow("nineteen digits overflow") << QByteArray("9999999999999999999") << qint64(-1);
        QTest::newRow("empty") << QByteArray() << qint64(-1);
        QTest::newRow("negative") << QByteArray("-5") << qint64(-1);
        QTest::newRow("plus sign") << QByteArray("+5") << qint64(-1);
        QTest::newRow("trailing junk") << QByteArray("12x") << qint64(-1);
        QTest::newRow("trailing blank") << QByteArray("12 ") << qint64(-1);
        QTest::newRow("leading blank") << QByteArray(" 12") << qint64(-1);
        QTest::newRow("hex") << QByteArray("0x10") << qint64(-1);
    }

    void strictNumber()
    {
        QFETCH(QByteArray, digits);
        QFETCH(qint64, value);
        // value_or(-1) turns a refusal into -1; this is unambiguous because every accepted value
        // is a non-negative number.
        QCOMPARE(parseStrictNumber(digits).value_or(-1), value);
    }

    void statCount_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<qint32>("count"); // -1: refused
        QTest::addColumn<bool>("tooLarge");
        QTest::newRow("count and octets") << QByteArray("12 34567") << 12 << false;
        QTest::newRow("empty mailbox") << QByteArray("0 0") << 0 << false;
        // Only the first two words are parsed; anything after the octet count is ignored.
        QTest::newRow("text after octets") << QByteArray("2 320 messages") << 2 << false;
        // The octet count must itself be a strict number even though only the message count is
        // returned.
        QTest::newRow("octets not a number") << QByteArray("2 many") << -1 << false;
        QTest::newRow("octets missing") << QByteArray("12") << -1 << false;
        QTest::newRow("count with junk") << QByteArray("12a 100") << -1 << false;
        QTest::newRow("negative count") << QByteArray("-1 0") << -1 << false;
        QTest::newRow("nothing") << QByteArray() << -1 << false;
        QTest::newRow("at the limit") << QByteArray("10000000 1") << 10000000 << false;
        // 10,000,000 is the largest accepted count; one more is refused and is also reported as
        // too large, unlike malformed text, which is refused with the flag left false.
        QTest::newRow("above the limit") << QByteArray("10000001 1") << -1 << true;
        // 4294967296 is 2^32; it is flagged as too large instead of wrapping to 0 in 32 bits.
        QTest::newRow("beyond 32 bits") << QByteArray("4294967296 1") << -1 << true;
    }

    void statCount()
    {
        QFETCH(QByteArray, text);
        QFETCH(qint32, count);
        QFETCH(bool, tooLarge);
        QCOMPARE(parseStatCount(text).value_or(-1), count);
        // Both functions read the same text, so every row checks the refusal and the too-large
        // flag together.
        QCOMPARE(parseStatReplyTooLarge(text), tooLarge);
    }

    void listSize_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<qint32>("size");
        QTest::newRow("number and size") << QByteArray("3 4567") << 4567;
        // The size is the second word; words after it are ignored.
        QTest::newRow("words after the size") << QByteArray("3 4567 octets") << 4567;
        QTest::newRow("size not a number") << QByteArray("3 lots") << -1;
        QTest::newRow("size with junk") << QByteArray("3 45x") << -1;
        QTest::newRow("size missing") << QByteArray("3") << -1;
        QTest::newRow("negative size") << QByteArray("3 -4") << -1;
        // 2147483647 is the largest qint32, so it is accepted, while 2147483648 in the next row is
        // refused.
        QTest::newRow("largest 32-bit size") << QByteArray("3 2147483647") << 2147483647;
        QTest::newRow("size beyond 32 bits") << QByteArray("3 2147483648") << -1;
    }

    void listSize()
    {
        QFETCH(QByteArray, text);
        QFETCH(qint32, size);
        // parseListSize returns -1 directly rather than an optional, so the expected -1 rows are
        // compared as plain values.
        QCOMPARE(parseListSize(text), size);
    }

    void uniqueIdLine_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<qint32>("number"); // 0: refused
        QTest::addColumn<QByteArray>("uid");
        // A unique id may be at most 70 characters; this 70-byte id is accepted and the 71-byte
        // one in the rows below is refused.
        const QByteArray longest(70, 'u');
        QTest::newRow("number and id") << QByteArray("1 whqtswO00WBw418f9t5JxYwZ") << 1
                                       << QByteArray("whqtswO00WBw418f9t5JxYwZ");
        // The id may hold punctuation such as quotes and angle brackets; only bytes outside
        // visible ASCII are refused.
        QTest::newRow("id of every printable character") << QByteArray("12 !~\"'.<>") << 12
                                                         << QByteArray("!~\"'.<>");
        QTest::newRow("id of 70 characters") << "3 " + longest << 3 << longest;
        QTest::newRow("id of 71 characters") << "3 " + longest + 'u' << 0 << QByteArray();
        QTest::newRow("id missing") << QByteArray("3") << 0 << QByteArray();
        QTest::newRow("empty id") << QByteArray("3 ") << 0 << QByteArray();
        // The line must be exactly a number, one blank and one id word, so an extra blank, a third
        // word or a trailing blank is refused.
        QTest::newRow("two blanks") << QByteArray("3  abc") << 0 << QByteArray();
        QTest::newRow("a third word") << QByteArray("3 abc def") << 0 << QByteArray();
        QTest::newRow("trailing blank") << QByteArray("3 abc ") << 0 << QByteArray();
        QTest::newRow("tab inside the id") << QByteArray("3 ab\tc") << 0 << QByteArray();
        // DEL (0x7f), tab and any byte of 0x80 or above end the printable range, so ids containing
        // them are refused.
        QTest::newRow("DEL inside the id") << QByteArray("3 ab\x7f") << 0 << QByteArray();
        QTest::newRow("8-bit byte inside the id") << QByteArray("3 ab\xc3\xa9") << 0 << QByteArray();
        // Message numbers start at 1 and take no sign.
        QTest::newRow("number 0") << QByteArray("0 abc") << 0 << QByteArray();
        QTest::newRow("signed number") << QByteArray("+3 abc") << 0 << QByteArray();
        // The number shares the 10,000,000 bound used for the STAT message count.
        QTest::newRow("number beyond the message count bound") << QByteArray("10000001 abc") << 0 << QByteArray();
        QTest::newRow("number overflowing 64 bits") << QByteArray("99999999999999999999 abc") << 0 << QByteArray();
    }

    void uniqueIdLine()
    {
        QFETCH(QByteArray, line);
        QFETCH(qint32, number);
        QFETCH(QByteArray, uid);
        const std::optional<Pop3UniqueIdLine> parsed = parseUniqueIdLine(line);
        // An expected number of 0 marks a refused row, so parsing must fail exactly for those
        // rows.
        QCOMPARE(parsed.has_value(), number != 0);
        if (parsed)
            QCOMPARE(*parsed, (Pop3UniqueIdLine{number, uid}));
    }

    void multiLine()
    {
        // Only a line that is a single dot ends a multi-line reply; ".." is a stuffed data line
        // and ". " is ordinary data.
        QVERIFY(isMultiLineEnd("."));
        QVERIFY(!isMultiLineEnd(".."));
        QVERIFY(!isMultiLineEnd(". "));
        // unstuffLine drops just one leading dot, so ".." becomes "." and "..dotted" becomes
        // ".dotted"; a line without a leading dot is returned unchanged.
        QCOMPARE(unstuffLine(".."), QByteArrayView("."));
        QCOMPARE(unstuffLine("..dotted"), QByteArrayView(".dotted"));
        QCOMPARE(unstuffLine("plain.line"), QByteArrayView("plain.line"));
    }

    void cleanServerText_data()
    {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<QString>("shown");
        QTest::newRow("plain") << QByteArray("[AUTH] Authentication failed.")
                               << QStringLiteral("[AUTH] Authentication failed.");
        // Escape, bell and tab each become one blank, so the colour sequence survives as the
        // visible text " [31m".
        QTest::newRow("control characters become blanks")
            << QByteArray("bad\x1b[31mred\x07\ttab") << QStringLiteral("bad [31mred tab");
        // The bidirectional override is replaced by one blank, the same as a control character.
        QTest::newRow("bidirectional override removed")
            << QByteArray("abc\xe2\x80\xae" "def") << QStringLiteral("abc def");
        QTest::newRow("utf-8 kept") << QByteArray("Gr\xc3\xbc\xc3\x9f" "e") << QStringLiteral("Grüße");
        // The invalid byte 0xff becomes U+FFFD while the valid bytes around it are kept.
        QTest::newRow("invalid utf-8 replaced") << QByteArray("a\xff" "b") << QStringLiteral("a\uFFFDb");
        QTest::newRow("blanks trimmed") << QByteArray("  x  ") << QStringLiteral("x");
        QTest::newRow("200 characters kept") << QByteArray(200, 'a') << QString(200, QLatin1Char('a'));
        // Text over 200 characters is cut to its first 200 and followed by "...".
        QTest::newRow("201 characters cut")
            << QByteArray(201, 'a') << QString(200, QLatin1Char('a')) + QStringLiteral("...");
        // 4 << 20 is 4,194,304 bytes; such input is still cut to the same 200 characters plus
        // "...".
        QTest::newRow("megabytes cut") << QByteArray(4 << 20, 'b')
                                       << QString(200, QLatin1Char('b')) + QStringLiteral("...");
    }

    void cleanServerText()
    {
        QFETCH(QByteArray, raw);
        QFETCH(QString, shown);
        // The global scope is needed because this slot has the same name as the function under
        // test.
        QCOMPARE(::cleanServerText(raw), shown);
    }

    void lineBufferSplitsLines()
    {
        LineBuffer buffer;
        QByteArray line;
        // "sec" has no line end yet, so it must stay buffered after "first" is taken.
        buffer.append("first\r\nsec");
        QCOMPARE(buffer.takeLine(100, &line), LineBuffer::Status::Line);
        QCOMPARE(line, QByteArray("first"));
        // NeedMore means no complete line is buffered; the pending "sec" is kept and is not
        // returned as a line.
        QCOMPARE(buffer.takeLine(100, &line), LineBuffer::Status::NeedMore);
        // The appended "ond" joins the pending "sec"; a bare LF ends a line, a bare CR does not,
        // and the final CRLF pair yields an empty line.
        buffer.append("ond\nbare\rcr\r\n\r\n");
        QCOMPARE(buffer.takeLine(100, &line), LineBuffer::Status::Line);
        QCOMPARE(line, QByteArray("second"));
        QCOMPARE(buffer.takeLine(100, &line), LineBuffer::Status::Line);
        // The CR inside "bare\rcr" is kept as data because it is not followed by LF.
        QCOMPARE(line, QByteArray("bare\rcr"));
        QCOMPARE(buffer.takeLine(100, &line), LineBuffer::Status::Line);
        QCOMPARE(line, QByteArray());
        // Every byte was consumed, so nothing is left over for a later line.
        QVERIFY(buffer.isEmpty());
    }

    void lineBufferBoundsLength_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("status");
        // With a bound of 5, the five content bytes fit; the CRLF does not count toward the bound.
        QTest::newRow("line at the bound") << QByteArray("12345\r\n") << int(LineBuffer::Status::Line);
        QTest::newRow("line over the bound") << QByteArray("123456\r\n") << int(LineBuffer::Status::TooLong);
        // The trailing CR may be the start of a CRLF, so five bytes plus CR still wait for more.
        QTest::newRow("pending bytes at the bound") << QByteArray("12345\r") << int(LineBuffer::Status::NeedMore);
        // Seven bytes without a line end already exceed the bound, so TooLong is reported without
        // waiting for the end of the line.
        QTest::newRow("pending bytes over the bound")
            << QByteArray("1234567") << int(LineBuffer::Status::TooLong);
    }

    void lineBufferBoundsLength()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, status);
        LineBuffer buffer;
        buffer.append(bytes);
        QByteArray line;
        QCOMPARE(int(buffer.takeLine(5, &line)), status);
    }

    // A cut line's rest is dropped as it comes, however many appends it spans, and the line after it
    // is whole, whichever way it is taken.
    void lineBufferCutsLongLines()
    {
        LineBuffer buffer;
        QByteArray line;
        // cut starts true so that the last take must actively set it to false.
        bool cut = true;
        buffer.append("1234");
        // Four bytes fit under the bound of 5 and have no line end, so nothing is returned yet.
        QCOMPARE(buffer.takeLineCutting(5, &line, &cut), LineBuffer::Status::NeedMore);
        buffer.append("567");
        // Once more than five bytes are pending, takeLineCutting returns the first five as a line,
        // sets cut, and drops the "67" beyond the bound.
        QCOMPARE(buffer.takeLineCutting(5, &line, &cut), LineBuffer::Status::Line);
        QVERIFY(cut);
        QCOMPARE(line, QByteArray("12345"));
        // About 4 MB of the same cut line arrive; they are discarded as they come, and takeLine
        // reports NeedMore rather than TooLong, so the dropping state persists across both kinds
        // of take.
        for (int i = 0; i < 1000; ++i) {
            buffer.append(QByteArray(4096, 'x'));
            QCOMPARE(buffer.takeLine(5, &line), LineBuffer::Status::NeedMore);
        }
        // "x\r\n" ends the cut line, so "next" is taken whole, and "123456789\n" is then available
        // as a complete over-long line.
        buffer.append("x\r\nnext\r\n123456789\n");
        QCOMPARE(buffer.takeLine(5, &line), LineBuffer::Status::Line);
        QCOMPARE(line, QByteArray("next"));
        // A line that is already complete but too long is cut the same way, keeping "12345" and
        // dropping "6789" with its line end.
        QCOMPARE(buffer.takeLineCutting(5, &line, &cut), LineBuffer::Status::Line);
        QVERIFY(cut);
        QCOMPARE(line, QByteArray("12345"));
        buffer.append("ok\r\n");
        QCOMPARE(buffer.takeLineCutting(5, &line, &cut), LineBuffer::Status::Line);
        // The following short line comes back uncut and the buffer ends empty, which shows the
        // dropped rest left nothing behind.
        QVERIFY(!cut);
        QCOMPARE(line, QByteArray("ok"));
        QVERIFY(buffer.isEmpty());
    }
};

// The tests need no GUI; the .moc include is required because the Q_OBJECT class is declared in
// this source file.
QTEST_GUILESS_MAIN(TestPop3Reply)
#include "tst_pop3reply.moc"
