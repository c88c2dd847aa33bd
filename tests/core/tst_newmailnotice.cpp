#include "watch/desktopnotifier.h"
#include "watch/newmailnotice.h"

#include <QtTest>

class TestNewMailNotice : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    void notice_data()
    {
        QTest::addColumn<QString>("account");
        QTest::addColumn<qint32>("arrivedCount");
        QTest::addColumn<QList<ArrivedMessage>>("arrived");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QString>("body");

        QTest::newRow("one message")
            << QStringLiteral("Demo") << 1 << QList<ArrivedMessage>{{QStringLiteral("Ann <ann@example.org>"), QStringLiteral("Lunch")}}
            << QStringLiteral("Demo: 1 new message") << QStringLiteral("Ann <ann@example.org> — Lunch");
        QTest::newRow("two messages, both listed")
            << QStringLiteral("Demo") << 2
            << QList<ArrivedMessage>{{QStringLiteral("Ann"), QStringLiteral("Lunch")}, {QStringLiteral("Bob"), QStringLiteral("Re: Lunch")}}
            << QStringLiteral("Demo: 2 new messages") << QStringLiteral("Ann — Lunch\nBob — Re: Lunch");
        QTest::newRow("many messages, three listed and the rest counted")
            << QStringLiteral("Work") << 1250
            << QList<ArrivedMessage>{{QStringLiteral("A"), QStringLiteral("1")}, {QStringLiteral("B"), QStringLiteral("2")},
                                     {QStringLiteral("C"), QStringLiteral("3")}, {QStringLiteral("D"), QStringLiteral("4")}}
            << QStringLiteral("Work: 1,250 new messages") << QStringLiteral("A — 1\nB — 2\nC — 3\nand 1,247 more");
        QTest::newRow("markup stays literal text")
            << QStringLiteral("<b>Demo</b>") << 1
            << QList<ArrivedMessage>{{QStringLiteral("<i>Eve</i> &amp;"), QStringLiteral("<a href=\"x\">win</a> & <img src=y>")}}
            << QStringLiteral("<b>Demo</b>: 1 new message") << QStringLiteral("<i>Eve</i> &amp; — <a href=\"x\">win</a> & <img src=y>");
        QTest::newRow("line breaks and control characters cannot forge lines")
            << QStringLiteral("De\nmo\x07") << 2
            << QList<ArrivedMessage>{{QStringLiteral("Ann\r\nand 5 more"), QStringLiteral("Hi\x1b[31m\tthere\x7f")},
                                     {QString(), QStringLiteral(" \u202Egnp.exe")}}
            << QStringLiteral("De mo: 2 new messages") << QStringLiteral("Ann and 5 more — Hi[31m there\n(unknown sender) — gnp.exe");
        QTest::newRow("empty fields named")
            << QStringLiteral("Demo") << 1 << QList<ArrivedMessage>{{QStringLiteral("\x01"), QString()}}
            << QStringLiteral("Demo: 1 new message") << QStringLiteral("(unknown sender) — (no subject)");
        QTest::newRow("long fields cut with a mark")
            << QString(200, u'a') << 1 << QList<ArrivedMessage>{{QString(200, u's'), QString(500, u'x')}}
            << QString(59, u'a') + QStringLiteral("…: 1 new message")
            << QString(59, u's') + QStringLiteral("… — ") + QString(99, u'x') + QStringLiteral("…");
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
        report.newCount = arrivedCount + 4;
        report.arrivedCount = arrivedCount;
        report.arrived = arrived;
        const std::optional<NewMailNotice> notice = NewMailNoticeFor(report);
        QVERIFY(notice);
        QCOMPARE(notice->summary, summary);
        QCOMPARE(notice->body, body);
    }

    void nothingToTell()
    {
        AccountCheckReport quiet;
        quiet.account = QStringLiteral("Demo");
        quiet.ok = true;
        quiet.newCount = 3; // waiting since an earlier check: told then
        QVERIFY(!NewMailNoticeFor(quiet));

        AccountCheckReport failed = quiet;
        failed.ok = false;
        failed.error = QStringLiteral("Connection refused");
        failed.arrivedCount = 1;
        QVERIFY(!NewMailNoticeFor(failed));
    }

    void shownText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qsizetype>("maxLength");
        QTest::addColumn<bool>("newlines");
        QTest::addColumn<QString>("shown");

        QTest::newRow("line breaks kept as one newline each")
            << QStringLiteral("a\r\nb\rc\u2028d") << qsizetype(20) << true << QStringLiteral("a\nb\nc\nd");
        QTest::newRow("line breaks as blanks on one line")
            << QStringLiteral("a\r\nb\nc") << qsizetype(20) << false << QStringLiteral("a b c");
        QTest::newRow("controls and direction overrides dropped")
            << QStringLiteral("a") + QChar(0) + QStringLiteral("b\x1b\x7f\u0085c\u202Ed\u2067e") << qsizetype(20) << true
            << QStringLiteral("abcde");
        QTest::newRow("cut keeps a surrogate pair whole")
            << QStringLiteral("ab\U0001F600cd") << qsizetype(4) << false << QStringLiteral("ab…");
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
