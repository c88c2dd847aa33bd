/*
 * Tests NewMailNoticeFor, which turns an AccountCheckReport into an optional NewMailNotice holding
 * a summary and a body, and ShownText, which prepares untrusted text for display. Account names
 * and subjects are expected wrapped in first-strong isolates and senders in left-to-right
 * isolates, so direction controls inside one field cannot reorder the text around it. The rows
 * check count wording, the limit of three listed messages plus "and N more", junk and
 * rule-deletion tallies, literal markup, stripped controls and length cuts; nothingToTell checks
 * that reports without new arrivals, or from failed checks, give no notice.
 */
#include "watch/desktopnotifier.h"
#include "watch/newmailnotice.h"

#include <QtTest>

namespace {
// A field as IsolatedText shows it: text inside FSI ... PDI, an address inside LRI ... PDI.
QString isolatedField(QStringView text)
{
    // U+2068 is FIRST STRONG ISOLATE and U+2069 POP DIRECTIONAL ISOLATE.
    return QChar(0x2068) + text.toString() + QChar(0x2069);
}

QString isolatedAddress(QStringView text)
{
    // U+2066 is LEFT-TO-RIGHT ISOLATE, so an address keeps left-to-right order whatever surrounds
    // it.
    return QChar(0x2066) + text.toString() + QChar(0x2069);
}
} // namespace

class TestNewMailNotice : public QObject
{
    Q_OBJECT

private slots:
    // Fixes the locale so counts use US digit grouping, e.g. 1,250.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    void notice_data()
    {
        QTest::addColumn<QString>("account");
        QTest::addColumn<qint32>("arrivedCount");
        QTest::addColumn<QList<ArrivedMessage>>("arrived");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QString>("body");

        // Summary: isolated account name and the count; body: sender, an em dash, subject.
        QTest::newRow("one message")
            << QStringLiteral("Demo") << 1 << QList<ArrivedMessage>{{QStringLiteral("Ann <ann@example.org>"), QStringLiteral("Lunch")}}
            << isolatedField(u"Demo") + QStringLiteral(": 1 new message")
            << isolatedAddress(u"Ann <ann@example.org>") + QStringLiteral(" — ") + isolatedField(u"Lunch");
        QTest::newRow("two messages, both listed")
            << QStringLiteral("Demo") << 2
            << QList<ArrivedMessage>{{QStringLiteral("Ann"), QStringLiteral("Lunch")}, {QStringLiteral("Bob"), QStringLiteral("Re: Lunch")}}
            << isolatedField(u"Demo") + QStringLiteral(": 2 new messages")
            << isolatedAddress(u"Ann") + QStringLiteral(" — ") + isolatedField(u"Lunch") + QStringLiteral("\n")
                   + isolatedAddress(u"Bob") + QStringLiteral(" — ") + isolatedField(u"Re: Lunch");
        // Four messages are given but only three listed; the rest is arrivedCount minus three:
        // 1250 − 3 = 1247.
        QTest::newRow("many messages, three listed and the rest counted")
            << QStringLiteral("Work") << 1250
            << QList<ArrivedMessage>{{QStringLiteral("A"), QStringLiteral("1")}, {QStringLiteral("B"), QStringLiteral("2")},
                                     {QStringLiteral("C"), QStringLiteral("3")}, {QStringLiteral("D"), QStringLiteral("4")}}
            << isolatedField(u"Work") + QStringLiteral(": 1,250 new messages")
            << isolatedAddress(u"A") + QStringLiteral(" — ") + isolatedField(u"1") + QStringLiteral("\n") + isolatedAddress(u"B")
                   + QStringLiteral(" — ") + isolatedField(u"2") + QStringLiteral("\n") + isolatedAddress(u"C")
                   + QStringLiteral(" — ") + isolatedField(u"3") + QStringLiteral("\nand 1,247 more");
        // Markup and entities reach the notice unchanged, as literal text.
        QTest::newRow("markup stays literal text")
            << QStringLiteral("<b>Demo</b>") << 1
            << QList<ArrivedMessage>{{QStringLiteral("<i>Eve</i> &amp;"), QStringLiteral("<a href=\"x\">win</a> & <img src=y>")}}
            << isolatedField(u"<b>Demo</b>") + QStringLiteral(": 1 new message")
            << isolatedAddress(u"<i>Eve</i> &amp;") + QStringLiteral(" — ") + isolatedField(u"<a href=\"x\">win</a> & <img src=y>");
        // Per the row: CRLF and newlines in fields become blanks so they cannot start a body line,
        // ESC, BEL and DEL are dropped, the tab becomes a blank, the leading blank is trimmed, an
        // empty sender becomes "(unknown sender)" without isolates, and RLO is shown as the mark
        // [RLO].
        QTest::newRow("line breaks and control characters cannot forge lines")
            << QStringLiteral("De\nmo\x07") << 2
            << QList<ArrivedMessage>{{QStringLiteral("Ann\r\nand 5 more"), QStringLiteral("Hi\x1b[31m\tthere\x7f")},
                                     {QString(), QStringLiteral(" \u202Egnp.exe")}}
            << isolatedField(u"De mo") + QStringLiteral(": 2 new messages")
            << isolatedAddress(u"Ann and 5 more") + QStringLiteral(" — ") + isolatedField(u"Hi[31m there") + QStringLiteral("\n")
                   + QStringLiteral("(unknown sender) — ") + isolatedField(u"[RLO]gnp.exe");
        // In the account and sender, embedding, override and even isolate controls become visible
        // marks; in the subject a balanced isolate pair stays, the extra PDI is dropped, LRO is
        // marked, and the open FSI is closed before the field's own PDI.
        QTest::newRow("direction controls stay inside their field")
            << QStringLiteral("\u202EDemo") << 1
            << QList<ArrivedMessage>{{QStringLiteral("\u202BAnn\u202C <gro.elpmaxe@nna\u2069>"),
                                      QStringLiteral("\u2067Invoice\u2069\u2069 \u202Dgnp.exe \u2068x")}}
            << isolatedField(u"[RLO]Demo") + QStringLiteral(": 1 new message")
            << isolatedAddress(u"[RLE]Ann[PDF] <gro.elpmaxe@nna[PDI]>") + QStringLiteral(" — ")
                   + isolatedField(u"\u2067Invoice\u2069 [LRO]gnp.exe \u2068x\u2069");
        // A sender made only of a control character counts as empty; an empty subject shows "(no
        // subject)".
        QTest::newRow("empty fields named")
            << QStringLiteral("Demo") << 1 << QList<ArrivedMessage>{{QStringLiteral("\x01"), QString()}}
            << isolatedField(u"Demo") + QStringLiteral(": 1 new message") << QStringLiteral("(unknown sender) — (no subject)");
        // The account name and sender are cut to 58 characters and the subject to 98, each
        // followed by an ellipsis inside the isolates.
        QTest::newRow("long fields cut with a mark inside the field")
            << QString(200, u'a') << 1 << QList<ArrivedMessage>{{QString(200, u's'), QString(500, u'x')}}
            << isolatedField(QString(58, u'a') + QStringLiteral("…")) + QStringLiteral(": 1 new message")
            << isolatedAddress(QString(58, u's') + QStringLiteral("…")) + QStringLiteral(" — ")
                   + isolatedField(QString(98, u'x') + QStringLiteral("…"));
    }

    void notice()
    {
        QFETCH(QString, account);
        QFETCH(qint32, arrivedCount);
        QFETCH(QList<ArrivedMessage>, arrived);
        QFETCH(QString, summary);
        QFETCH(QString, body);

        AccountCheckReport report;
        report.account = account;
        report.ok = true;
        // newCount exceeds arrivedCount, yet the expected text counts only arrivedCount, so
        // messages waiting from before are not announced again.
        report.newCount = arrivedCount + 4;
        report.arrivedCount = arrivedCount;
        report.arrived = arrived;
        const std::optional<NewMailNotice> notice = NewMailNoticeFor(report);
        QVERIFY(notice);
        QCOMPARE(notice->summary, summary);
        QCOMPARE(notice->body, body);
    }

    // Junk is left out of what arrived and counted apart; deletions by the rules are told.
    void junkAndDeletions_data()
    {
        // Junk and rule deletions are tallied on their own line after the listed messages.
        QTest::addColumn<qint32>("arrivedCount");
        QTest::addColumn<qint32>("arrivedJunkCount");
        QTest::addColumn<qint32>("deletedCount");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QString>("body");
        const QString line = isolatedAddress(u"Ann") + QStringLiteral(" — ") + isolatedField(u"Lunch");
        QTest::newRow("junk counted apart") << 1 << 12 << 0 << QStringLiteral(": 1 new message") << line + QStringLiteral("\n12 junk");
        QTest::newRow("junk and deletions")
            << 1 << 3 << 2 << QStringLiteral(": 1 new message") << line + QStringLiteral("\n3 junk, 2 deleted by rules");
        // With no arrivals but deletions, the summary reports the deletions and the body is empty.
        QTest::newRow("only deletions") << 0 << 0 << 2 << QStringLiteral(": 2 deleted by rules") << QString();
        // Junk alone gives no notice, but alongside a deletion it is tallied in the body.
        QTest::newRow("deletions and junk only") << 0 << 1 << 1 << QStringLiteral(": 1 deleted by rules") << QStringLiteral("1 junk");
    }

    void junkAndDeletions()
    {
        QFETCH(qint32, arrivedCount);
        QFETCH(qint32, arrivedJunkCount);
        QFETCH(qint32, deletedCount);
        QFETCH(QString, summary);
        QFETCH(QString, body);
        AccountCheckReport report;
        report.account = QStringLiteral("Demo");
        report.ok = true;
        report.arrivedCount = arrivedCount;
        report.arrivedJunkCount = arrivedJunkCount;
        report.deletedCount = deletedCount;
        // One message is listed only when the count says one arrived.
        if (arrivedCount > 0)
            report.arrived = {{QStringLiteral("Ann"), QStringLiteral("Lunch")}};
        const std::optional<NewMailNotice> notice = NewMailNoticeFor(report);
        QVERIFY(notice);
        QCOMPARE(notice->summary, isolatedField(u"Demo") + summary);
        QCOMPARE(notice->body, body);
    }

    void nothingToTell()
    {
        AccountCheckReport quiet;
        quiet.account = QStringLiteral("Demo");
        quiet.ok = true;
        quiet.newCount = 3; // waiting since an earlier check: told then
        QVERIFY(!NewMailNoticeFor(quiet));
        quiet.arrivedJunkCount = 5; // junk alone interrupts nobody
        QVERIFY(!NewMailNoticeFor(quiet));

        // Even with an arrival, a failed check gives no notice.
        AccountCheckReport failed = quiet;
        failed.ok = false;
        failed.error = QStringLiteral("Connection refused");
        failed.arrivedCount = 1;
        QVERIFY(!NewMailNoticeFor(failed));
    }

    // ShownText(text, maxLength, newlines) drops controls and direction overrides, balances
    // isolates within each line, and cuts at maxLength with the ellipsis counted in the limit.
    void shownText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qsizetype>("maxLength");
        QTest::addColumn<bool>("newlines");
        QTest::addColumn<QString>("shown");

        // CRLF, CR and U+2028 LINE SEPARATOR each become one newline.
        QTest::newRow("line breaks kept as one newline each")
            << QStringLiteral("a\r\nb\rc\u2028d") << qsizetype(20) << true << QStringLiteral("a\nb\nc\nd");
        QTest::newRow("line breaks as blanks on one line")
            << QStringLiteral("a\r\nb\nc") << qsizetype(20) << false << QStringLiteral("a b c");
        // NUL, ESC, DEL, U+0085 and RLO are removed; the RLI left open is closed with a PDI at the
        // end.
        QTest::newRow("controls and direction overrides dropped, an open isolate closed")
            << QStringLiteral("a") + QChar(0) + QStringLiteral("b\x1b\x7f\u0085c\u202Ed\u2067e") << qsizetype(20) << true
            << QStringLiteral("abcd\u2067e\u2069");
        // A PDI with nothing open is dropped, pairs within a line are kept, and an isolate still
        // open at a line end is closed before the newline.
        QTest::newRow("isolates kept in pairs within a line, others closed or dropped")
            << QStringLiteral("\u2069a\u2068b\u2069\u2069c\u2067d\ne\u2066f") << qsizetype(40) << true
            << QStringLiteral("a\u2068b\u2069c\u2067d\u2069\ne\u2066f\u2069");
        // The limit counts the FSI, two letters and the ellipsis; the closing PDI is added after
        // the mark, beyond the limit.
        QTest::newRow("a cut isolate is closed after the mark")
            << QStringLiteral("\u2068abcdef\u2069") << qsizetype(4) << false << QStringLiteral("\u2068ab…\u2069");
        // Two letters, the emoji's first surrogate and the ellipsis would fill four, but the pair
        // is not split, so the emoji goes whole.
        QTest::newRow("cut keeps a surrogate pair whole")
            << QStringLiteral("ab\U0001F600cd") << qsizetype(4) << false << QStringLiteral("ab…");
        // Text of exactly maxLength gets no ellipsis.
        QTest::newRow("exactly the limit is not cut")
            << QStringLiteral("abcd") << qsizetype(4) << false << QStringLiteral("abcd");
    }

    void shownText()
    {
        QFETCH(QString, text);
        QFETCH(qsizetype, maxLength);
        QFETCH(bool, newlines);
        QFETCH(QString, shown);
        QCOMPARE(ShownText(text, maxLength, newlines), shown);
    }
};


QTEST_GUILESS_MAIN(TestNewMailNotice)
#include "tst_newmailnotice.moc"
