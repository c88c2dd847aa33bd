/*
 * Tests MessageHeader, built by parse from raw header bytes or by fromLines from reply lines, and
 * its accessors for From, Subject, Date, To, Cc, any named field, Content-Type and body lines.
 * Most slots are data-driven: a field is wrapped into a small header with a second field and the
 * closing blank line, parsed, and one accessor compared. Further slots check that malformed input
 * leaves readable fields intact, that made-up charset names in encoded words do not grow process
 * memory across messages, and that parsing on four threads at once gives the expected results.
 */
#include "pop3/messageheader.h"

#include <QDateTime>
#include <QTimeZone>
#include <QtTest>

#include <thread>

class TestMessageHeader : public QObject
{
    Q_OBJECT

private slots:
    // From rows: encoded words decoded, folding undone, a lone address unwrapped from its angle
    // brackets, quotes kept where a comma needs them, and unparsable text returned as it stands.
    void from_data()
    {
        QTest::addColumn<QByteArray>("field");
        QTest::addColumn<QString>("from");
        QTest::newRow("name and address") << QByteArray("From: Ann Example <ann@example.org>")
                                          << QStringLiteral("Ann Example <ann@example.org>");
        QTest::newRow("address only") << QByteArray("From: ann@example.org") << QStringLiteral("ann@example.org");
        // The angle brackets are dropped when no name precedes the address.
        QTest::newRow("address in angle brackets") << QByteArray("From: <ann@example.org>")
                                                   << QStringLiteral("ann@example.org");
        QTest::newRow("encoded name") << QByteArray("From: =?ISO-8859-1?Q?J=F6rg_M=FCller?= <jm@example.de>")
                                      << QStringLiteral("Jörg Müller <jm@example.de>");
        // The quotes stay because without them the comma would split the name into two addresses.
        QTest::newRow("name with comma stays quoted") << QByteArray("From: \"Doe, John\" <jd@example.org>")
                                                      << QStringLiteral("\"Doe, John\" <jd@example.org>");
        QTest::newRow("two senders") << QByteArray("From: a@example.org, B <b@example.org>")
                                     << QStringLiteral("a@example.org, B <b@example.org>");
        // A CRLF followed by a blank is folding; the unfolded value keeps one blank.
        QTest::newRow("folded") << QByteArray("From: Ann\r\n <ann@example.org>") << QStringLiteral("Ann <ann@example.org>");
        QTest::newRow("not an address: text kept") << QByteArray("From: <<<>>>,,@@") << QStringLiteral("<<<>>>,,@@");
        // A field whose name merely ends in From does not count; from() is then a null QString.
        QTest::newRow("missing") << QByteArray("X-From: a@example.org") << QString();
    }

    void from()
    {
        QFETCH(QByteArray, field);
        QFETCH(QString, from);
        // The row's field comes first and a Subject line follows, so the field under test is not
        // the last before the blank line.
        QCOMPARE(MessageHeader::parse(field + "\r\nSubject: s\r\n\r\n").from(), from);
    }

    // Subject rows cover encoded words in several charsets and both encodings, raw 8-bit bytes,
    // charset aliases and language suffixes, and broken or control-laden input.
    void subject_data()
    {
        QTest::addColumn<QByteArray>("field");
        QTest::addColumn<QString>("subject");
        QTest::newRow("plain") << QByteArray("Subject: Hello") << QStringLiteral("Hello");
        QTest::newRow("UTF-8 base64") << QByteArray("Subject: =?UTF-8?B?R3LDvMOfZQ==?=") << QStringLiteral("Grüße");
        QTest::newRow("ISO-8859-1 quoted-printable") << QByteArray("Subject: =?iso-8859-1?q?caf=E9_cr=E8me?=")
                                                     << QStringLiteral("café crème");
        QTest::newRow("windows-1252 euro sign") << QByteArray("Subject: =?windows-1252?Q?=80_5?=")
                                                << QStringLiteral("€ 5");
        QTest::newRow("KOI8-R") << QByteArray("Subject: =?KOI8-R?B?8NLJ18XU?=") << QStringLiteral("Привет");
        QTest::newRow("ISO-2022-JP") << QByteArray("Subject: =?ISO-2022-JP?B?GyRCJEskWyRzJDQbKEI=?=")
                                     << QStringLiteral("にほんご");
        QTest::newRow("GB2312") << QByteArray("Subject: =?gb2312?B?1tDOxA==?=") << QStringLiteral("中文");
        // The blank between adjacent encoded words is dropped, but the blank before plain text is
        // kept.
        QTest::newRow("adjacent encoded words joined") << QByteArray("Subject: =?UTF-8?Q?a?= =?UTF-8?Q?b?= c")
                                                       << QStringLiteral("ab c");
        QTest::newRow("encoded and plain mixed, folded")
            << QByteArray("Subject: Re: =?UTF-8?Q?Caf=C3=A9?=\r\n\tmeeting") << QStringLiteral("Re: Café meeting");
        // Bytes valid as UTF-8 decode as UTF-8; the next row's lone \xe9 is not valid UTF-8 and is
        // read as Latin-1.
        QTest::newRow("raw UTF-8") << QByteArray("Subject: Gr\xc3\xbc\xc3\x9f" "e") << QStringLiteral("Grüße");
        QTest::newRow("raw Latin-1") << QByteArray("Subject: caf\xe9") << QStringLiteral("café");
        // With an unknown charset the encoded text is kept rather than the whole encoded word.
        QTest::newRow("unknown charset keeps the text") << QByteArray("Subject: =?x-unknown?Q?abc?=")
                                                        << QStringLiteral("abc");
        QTest::newRow("charset name spelled otherwise") << QByteArray("Subject: =?Iso_8859-1?Q?caf=E9?=")
                                                        << QStringLiteral("café");
        QTest::newRow("charset with a language") << QByteArray("Subject: =?iso-8859-1*fr?Q?caf=E9?=")
                                                 << QStringLiteral("café");
        // Without the closing ?= the word is not decoded and appears unchanged.
        QTest::newRow("broken encoded word left as is") << QByteArray("Subject: =?utf-8?Q?broken")
                                                        << QStringLiteral("=?utf-8?Q?broken");
        // ESC and BEL from the decoded bytes each become a blank; the printable rest of the escape
        // sequence stays.
        QTest::newRow("control characters become blanks")
            << QByteArray("Subject: =?UTF-8?Q?a=1B[31mb=07c?=") << QStringLiteral("a [31mb c");
        QTest::newRow("missing") << QByteArray("X-Subject: x") << QString();
    }

    void subject()
    {
        QFETCH(QByteArray, field);
        QFETCH(QString, subject);
        QCOMPARE(MessageHeader::parse("From: a@b\r\n" + field + "\r\n\r\n").subject(), subject);
    }

    // Expected dates are given in UTC, so zoned times are shifted: 10:52:37 at +0200 is 08:52:37
    // UTC.
    void date_data()
    {
        QTest::addColumn<QByteArray>("field");
        QTest::addColumn<QDateTime>("date"); // invalid: TDateTime 0
        const QTimeZone utc = QTimeZone::utc();
        QTest::newRow("RFC 5322 with zone") << QByteArray("Date: Tue, 1 Jul 2003 10:52:37 +0200")
                                            << QDateTime(QDate(2003, 7, 1), QTime(8, 52, 37), utc);
        // 15:04:05 at -0700 is 22:04:05 UTC on the same day.
        QTest::newRow("without weekday") << QByteArray("Date: 2 Jan 2006 15:04:05 -0700")
                                         << QDateTime(QDate(2006, 1, 2), QTime(22, 4, 5), utc);
        QTest::newRow("zone name") << QByteArray("Date: Mon, 2 Jan 2006 15:04:05 GMT")
                                   << QDateTime(QDate(2006, 1, 2), QTime(15, 4, 5), utc);
        // The two-digit year 03 is read as 2003.
        QTest::newRow("two-digit year") << QByteArray("Date: 1 Jan 03 10:00:00 +0000")
                                        << QDateTime(QDate(2003, 1, 1), QTime(10, 0), utc);
        QTest::newRow("missing") << QByteArray("X-Date: Tue, 1 Jul 2003 10:52:37 +0200") << QDateTime();
        QTest::newRow("words") << QByteArray("Date: yesterday") << QDateTime();
        // Day 32, an unknown month, hour 25, minute 61 and zone +9999 make the whole date
        // unreadable.
        QTest::newRow("impossible fields") << QByteArray("Date: Mon, 32 Foo 2006 25:61:00 +9999") << QDateTime();
        QTest::newRow("empty") << QByteArray("Date:") << QDateTime();
    }

    void date()
    {
        QFETCH(QByteArray, field);
        QFETCH(QDateTime, date);
        // date() returns a TDateTime; a missing or unreadable date gives TDateTime(0).
        const TDateTime parsed = MessageHeader::parse("Subject: s\r\n" + field + "\r\n\r\n").date();
        if (!date.isValid())
            QCOMPARE(parsed, TDateTime(0));
        else
            QCOMPARE(fromTDateTime(parsed), date.toLocalTime());
    }

    // One header exercising list fields: to() splits at commas outside quotes, decodes encoded
    // names and undoes folding.
    void recipientsAndFields()
    {
        const MessageHeader header = MessageHeader::parse(
            "From: a@example.org\r\n"
            "To: \"Ann, B\" <ann@example.org>,\r\n bob@example.org, =?UTF-8?B?w5xsaQ==?= <uli@example.org>\r\n"
            "CC: undisclosed-recipients:;\r\n"
            "Envelope-To: ann@example.org\r\n"
            "Content-Type: multipart/mixed;\r\n\tboundary=\"x\"\r\n"
            "\r\n");
        QCOMPARE(header.to(), (QStringList{QStringLiteral("\"Ann, B\" <ann@example.org>"),
                                           QStringLiteral("bob@example.org"), QStringLiteral("Üli <uli@example.org>")}));
        // A group with no members comes back as one entry, with a blank inserted after the colon.
        QCOMPARE(header.cc(), QStringList{QStringLiteral("undisclosed-recipients: ;")});
        QCOMPARE(header.headerValue("To"),
                 QStringLiteral("\"Ann, B\" <ann@example.org>, bob@example.org, Üli <uli@example.org>"));
        // Field lookup ignores case: Envelope-To is found as envelope-to.
        QCOMPARE(header.headerValue("envelope-to"), QStringLiteral("ann@example.org"));
        QCOMPARE(header.headerValue("X-Missing"), QString());
        // The folded Content-Type is unfolded, the CRLF and tab becoming one blank.
        QCOMPARE(header.contentType(), QStringLiteral("multipart/mixed; boundary=\"x\""));
        // A header parsed on its own has no body lines.
        QVERIFY(header.bodyLines().isEmpty());
    }

    // fromLines takes lines without line ends; the lines after the first empty one are body lines.
    void bodyLinesStayUndecoded()
    {
        const QList<QByteArray> lines{"Subject: s", "Content-Transfer-Encoding: quoted-printable", "",
                                      "caf=C3=A9", "", "Gr\xc3\xbc\xc3\x9f" "e", "caf\xe9", "From: not a field"};
        const MessageHeader header = MessageHeader::fromLines(lines);
        QCOMPARE(header.subject(), QStringLiteral("s"));
        // Body lines are returned without transfer decoding: the quoted-printable line stays
        // encoded, the empty line stays an empty string, UTF-8 and Latin-1 lines become text, and
        // a line that looks like a field is not taken as one.
        QCOMPARE(header.bodyLines(), (QStringList{QStringLiteral("caf=C3=A9"), QString(), QStringLiteral("Grüße"),
                                                  QStringLiteral("café"), QStringLiteral("From: not a field")}));
        QCOMPARE(header.from(), QString());
    }

    // Garbage never stops the fields that can be read.
    void malformed_data()
    {
        // Each row gives the subject and sender expected despite the garbage; the date is always
        // expected as TDateTime(0).
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("from");
        QTest::newRow("line without colon first") << QByteArray("no colon here\r\nSubject: kept\r\n\r\n")
                                                  << QStringLiteral("kept") << QString();
        // A line beginning with From and a blank is not taken as the From field, so from() stays
        // empty.
        QTest::newRow("mbox separator line") << QByteArray("From foo@bar Mon Jan  2 15:04:05 2006\nSubject: kept\n\n")
                                             << QStringLiteral("kept") << QString();
        QTest::newRow("continuation before any field") << QByteArray(" stray\r\nSubject: kept\r\n\r\n")
                                                       << QStringLiteral("kept") << QString();
        // The continuation belongs to the dropped bad line and goes with it instead of attaching
        // to anything else.
        QTest::newRow("continuation of a bad line dropped")
            << QByteArray("bad line\r\n more\r\nSubject: kept\r\n") << QStringLiteral("kept") << QString();
        QTest::newRow("empty field name") << QByteArray(": empty\r\nSubject: kept\r\n\r\n") << QStringLiteral("kept")
                                          << QString();
        QTest::newRow("control characters in a name")
            << QByteArray("\x01\x02: ctl\r\nSubject: kept\r\n\r\n") << QStringLiteral("kept") << QString();
        // The explicit length keeps the embedded NULs; each NUL in a value comes out as a blank.
        QTest::newRow("NUL inside values") << QByteArray("Subject: a\0b\r\nFrom: x\0y@z\r\n\r\n", 27)
                                           << QStringLiteral("a b") << QStringLiteral("x y@z");
        // A blank between name and colon is accepted and the field read as Subject.
        QTest::newRow("blank before colon") << QByteArray("Subject : obsolete\r\n\r\n") << QStringLiteral("obsolete")
                                            << QString();
        // The unterminated quote runs only to the line end: Subject is still read, and From keeps
        // the raw text.
        QTest::newRow("unterminated quote") << QByteArray("From: \"unterminated\r\nSubject: kept\r\n")
                                            << QStringLiteral("kept") << QStringLiteral("\"unterminated");
        QTest::newRow("empty input") << QByteArray() << QString() << QString();
        QTest::newRow("only line ends") << QByteArray("\r\n\r\n\n") << QString() << QString();
        // 200000 nested group openings in From; parsing must finish, keep Subject and return the
        // From text unchanged.
        QTest::newRow("groups nested two hundred thousand deep")
            << ("From: " + QByteArray("g:").repeated(200000) + "\r\nSubject: kept\r\n") << QStringLiteral("kept")
            << QString::fromLatin1(QByteArray("g:").repeated(200000));
        // The explicit length keeps the NUL; no line here yields a subject or a sender.
        QTest::newRow("binary junk") << QByteArray("\xff\xfe\x00\x80:\x01\r\n\x1b:\x7f\r\n", 12) << QString()
                                     << QString();
    }

    void malformed()
    {
        QFETCH(QByteArray, message);
        QFETCH(QString, subject);
        QFETCH(QString, from);
        const MessageHeader header = MessageHeader::parse(message);
        QCOMPARE(header.subject(), subject);
        QCOMPARE(header.from(), from);
        // None of these rows has a Date field.
        QCOMPARE(header.date(), TDateTime(0));
    }

    // The MIME library keeps each character set name it meets for the life of the process; names
    // that headers make up must not add up across messages.
    void madeUpCharsetNamesLeaveNoTrace()
    {
        // Builds one Subject of 30000 encoded words, each with a different charset name numbered
        // from first, each decoding to "a".
        const auto headerWithNames = [](int first) {
            QByteArray field = "Subject:";
            for (int i = first; i < first + 30000; ++i)
                field += " =?x-name-" + QByteArray::number(i) + "?Q?a?=";
            return "From: a@b\r\n" + field + "\r\n\r\n";
        };
        const auto residentKiB = [] {
            QFile statm(QStringLiteral("/proc/self/statm"));
            if (!statm.open(QIODevice::ReadOnly))
                return qint64(-1);
            // The second field of statm is the resident size in pages, counted here as 4 KiB each.
            return statm.readAll().split(' ').value(1).toLongLong() * 4;
        };
        // The first round runs before measuring, so one-time setup is not counted, and checks that
        // every unknown charset still yields its text.
        QCOMPARE(MessageHeader::parse(headerWithNames(0)).subject(), QString(30000, QLatin1Char('a')));
        const qint64 before = residentKiB();
        if (before < 0)
            QSKIP("No /proc/self/statm here");
        // Three more rounds bring 90000 fresh names; each subject must still be 30000 characters.
        for (int round = 1; round <= 3; ++round)
            QCOMPARE(MessageHeader::parse(headerWithNames(round * 30000)).subject().size(), 30000);
        // 90,000 names kept would take about 9 MB.
        QVERIFY2(residentKiB() - before < 3000, qPrintable(QString::number(residentKiB() - before)));
    }

    void parsesOnSeveralThreads()
    {
        // Four threads parse the same header 200 times each; good counts the parses whose subject,
        // sender and date all match.
        std::vector<std::thread> threads;
        std::atomic<int> good{0};
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&good] {
                for (int i = 0; i < 200; ++i) {
                    const MessageHeader header = MessageHeader::parse(
                        "From: =?KOI8-R?B?8NLJ18XU?= <p@example.ru>\r\nSubject: =?gb2312?B?1tDOxA==?=\r\n"
                        "Date: Tue, 1 Jul 2003 10:52:37 +0200\r\n\r\n");
                    // The From name uses the same encoded word as the KOI8-R subject row, so
                    // from() starts with its decoded text.
                    if (header.subject() == QStringLiteral("中文") && header.from().startsWith(QStringLiteral("Привет"))
                        && header.date() != 0)
                        ++good;
                }
            });
        }
        for (std::thread &t : threads)
            t.join();
        // 4 threads × 200 parses: all 800 must match.
        QCOMPARE(good.load(), 800);
    }
};

QTEST_GUILESS_MAIN(TestMessageHeader)
#include "tst_messageheader.moc"
