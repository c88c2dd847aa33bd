/*
 * Tests DeletionLog, which appends one tab-separated line per deleted message to a file: a time
 * with its offset, then five more fields. sanitizedField turns each text field into one bounded
 * line of visible characters. Each append takes a "now" and drops lines older than thirty days
 * along with lines it can't read as log lines. It keeps the file under MaxBytes with the newest
 * line last, and the file mode at 0600.
 */
#include "watch/deletionlog.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

namespace {
// A fixed instant at a +01:00 offset, so written times end in "+01:00".
const QDateTime logNow(QDate(2026, 3, 4), QTime(9, 41), QTimeZone(3600));

DeletionLogEntry entryAt(const QDateTime &time, const QString &subject)
{
    return {time, QStringLiteral("Demo"), QStringLiteral("spam@example.org"), subject, 1234, QStringLiteral("Blocked")};
}

// Returns only the permission bits (mask 07777), or -1 when stat fails.
int logFileMode(const QString &fileName)
{
    struct stat info;
    return ::stat(QFile::encodeName(fileName).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

// An unreadable file yields a marker line, so comparisons fail visibly instead of seeing an empty
// log; blank lines are skipped.
QStringList linesOf(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return {QStringLiteral("(not readable)")};
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}
} // namespace

class TestDeletionLog : public QObject
{
    Q_OBJECT

private slots:
    void fieldIsOneBoundedLine_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("written");
        QTest::newRow("plain text stays") << QStringLiteral("Lunch on Friday") << QStringLiteral("Lunch on Friday");
        // CR, LF, U+2028 and U+0085 each become a space, so a field can't start a line that looks
        // like a log entry.
        QTest::newRow("line breaks cannot forge a line")
            << QStringLiteral("Hi\r\n2026-03-04T09:41:00Z\tDemo\u2028x\u0085y") << QStringLiteral("Hi 2026-03-04T09:41:00Z Demo x y");
        // Tabs become spaces, and the two tabs in a row shrink to a single space.
        QTest::newRow("tabs cannot forge a field") << QStringLiteral("a\tb\t\tc") << QStringLiteral("a b c");
        // ESC, BEL, DEL and other control characters are dropped, not replaced, and the rest of
        // the escape sequence stays as plain text.
        QTest::newRow("control characters go")
            << QStringLiteral("a\x1b[31mred\x07\x7f\x01") << QStringLiteral("a [31mred");
        // Invisible direction controls are written as bracketed marks.
        QTest::newRow("direction controls show as marks")
            << QStringLiteral("Invoice \u202Egnp.exe\u2066x\u200F") << QStringLiteral("Invoice [RLO]gnp.exe[LRI]x[RLM]");
        QTest::newRow("a lone surrogate is replaced") << QString(QChar(0xD800)) + QStringLiteral("a")
                                                      << QString(QChar::ReplacementCharacter) + QStringLiteral("a");
        // Long text is cut to 199 characters plus an ellipsis, 200 in all.
        QTest::newRow("long text cut with a mark") << QString(5000, u'x') << QString(199, u'x') + QStringLiteral("…");
        // 198 letters and two pairs make 202 UTF-16 units; keeping 199 would split the first pair,
        // so the cut falls back to 198 before the ellipsis.
        QTest::newRow("a cut never splits a pair")
            << QString(198, u'x') + QStringLiteral("\U0001F600\U0001F600") << QString(198, u'x') + QStringLiteral("…");
    }

    void fieldIsOneBoundedLine()
    {
        QFETCH(QString, field);
        QFETCH(QString, written);
        QCOMPARE(DeletionLog::sanitizedField(field), written);

        // As a whole line too: six fields, one line.
        QTemporaryDir folder;
        const DeletionLog log(folder.filePath(QStringLiteral("deletions.log")));
        // The number field is written as plain decimal, and the time is written in ISO form with
        // its offset.
        QVERIFY(log.append({{logNow, field, field, field, 42, field}}, logNow));
        const QStringList lines = linesOf(log.fileName());
        QCOMPARE(lines.size(), 1);
        QCOMPARE(lines.first().split(u'\t'),
                 (QStringList{QStringLiteral("2026-03-04T09:41:00+01:00"), written, written, written, QStringLiteral("42"), written}));
    }

    void keepsThirtyDaysPrivately()
    {
        QTemporaryDir folder;
        const QString fileName = folder.filePath(QStringLiteral("data/deletions.log"));
        const DeletionLog log(fileName);
        // Measured from a now 30 days back, these entries are only 10 and 1 days old, so this
        // append keeps them.
        QVERIFY(log.append({entryAt(logNow.addDays(-40), QStringLiteral("old")), entryAt(logNow.addDays(-31), QStringLiteral("month old"))},
                           logNow.addDays(-30)));
        QVERIFY(log.append({entryAt(logNow.addDays(-29), QStringLiteral("recent"))}, logNow.addDays(-29)));
        // A line that is no log line goes too.
        {
            QFile file(fileName);
            QVERIFY(file.open(QIODevice::Append));
            file.write("not a log line\n");
        }
        // With now at logNow, the entries from 40 and 31 days back are past thirty days and go,
        // the one from 29 days back stays, and the foreign line goes too.
        QVERIFY(log.append({entryAt(logNow, QStringLiteral("today"))}, logNow));
        QStringList subjects;
        for (const QString &line : linesOf(fileName))
            subjects << line.section(u'\t', 3, 3);
        QCOMPARE(subjects, (QStringList{QStringLiteral("recent"), QStringLiteral("today")}));
        // Local time too is written with its offset.
        QVERIFY(log.append({entryAt(QDateTime::currentDateTime(), QStringLiteral("local"))}, logNow));
        const QString local = linesOf(fileName).last().section(u'\t', 0, 0);
        // Accepts "Z", a "+" offset, or a negative offset, which adds a third "-" to the two in
        // the date.
        QVERIFY2(local.endsWith(u'Z') || local.contains(u'+') || local.count(u'-') == 3, qPrintable(local));
        // Only the owner may read and write the log.
        QCOMPARE(logFileMode(fileName), 0600);
    }

    void sizeIsBounded()
    {
        QTemporaryDir folder;
        const DeletionLog log(folder.filePath(QStringLiteral("deletions.log")));
        QList<DeletionLogEntry> many;
        // 2000 entries, each over 300 characters.
        for (int i = 0; i < 2000; ++i)
            many << entryAt(logNow, QStringLiteral("Message %1 ").arg(i) + QString(300, u'x'));
        QVERIFY(log.append(many, logNow));
        QVERIFY(log.append({entryAt(logNow, QStringLiteral("newest"))}, logNow));
        // After trimming, the file fits in MaxBytes, still holds more than 100 lines and ends with
        // the newest entry.
        QVERIFY(QFile(log.fileName()).size() <= DeletionLog::MaxBytes);
        const QStringList lines = linesOf(log.fileName());
        QVERIFY(lines.size() > 100);
        QCOMPARE(lines.last().section(u'\t', 3, 3), QStringLiteral("newest"));
    }
};

QTEST_GUILESS_MAIN(TestDeletionLog)
#include "tst_deletionlog.moc"
