/*
 * Tests ShownRows, which keeps the indexes of the rows of a TPOP3MessageList whose From, Subject
 * or To holds a filter text. Each test fills a list with four messages. It holds the list's
 * ListLock for reading around setText and update, and reads the result through indexes, rowOf,
 * isActive and listedCount. ShownRows indexes are zero-based while TPOP3MessageList::Get takes
 * one-based positions, so the helpers add one. The last test mixes typing, appends, sorts,
 * removals and a clear, and after each step compares the rows with expectedNumbers, which scans
 * every row with no state kept.
 */
#include "mailcheck/pop3messagelist.h"
#include "mailcheck/shownrows.h"

#include <QtTest>

#include <vector>

namespace {
// Sets only the columns the filter could read. ContentType is "text/plain" on every message so one
// row can show that it is never searched.
std::unique_ptr<TPOP3Message> listed(qint32 number, const QString &from, const QString &subject, const QString &to)
{
    auto m = std::make_unique<TPOP3Message>();
    m->Number = number;
    m->From = from;
    m->Subject = subject;
    m->To = to;
    m->ContentType = QStringLiteral("text/plain");
    return m;
}

// The numbers of the rows shown, in row order.
QList<qint32> shownNumbers(const ShownRows &rows, TPOP3MessageList &list)
{
    ReadLocker lock(list.ListLock);
    QList<qint32> numbers;
    for (int index : rows.indexes())
        numbers << list.Get(index + 1)->Number;
    return numbers;
}

// What a filter shows, written out on its own: every row whose From, Subject or To contains the text.
QList<qint32> expectedNumbers(TPOP3MessageList &list, const QString &text)
{
    ReadLocker lock(list.ListLock);
    QList<qint32> numbers;
    // Stops when Get returns null, one past the last position.
    for (int position = 1; const TPOP3Message *m = list.Get(position); ++position) {
        // Case-insensitive, so "ann" hits "Ann Smith", "ANNUAL" and "joanne".
        if (m->From.contains(text, Qt::CaseInsensitive) || m->Subject.contains(text, Qt::CaseInsensitive)
            || m->To.contains(text, Qt::CaseInsensitive))
            numbers << m->Number;
    }
    return numbers;
}

void fill(TPOP3MessageList &list)
{
    list.Add(listed(1, QStringLiteral("Ann Smith <ann@example.org>"), QStringLiteral("Invoice 7"),
                    QStringLiteral("me@example.org")));
    list.Add(listed(2, QStringLiteral("bob@example.net"), QStringLiteral("Re: ANNUAL report"),
                    QStringLiteral("team@example.org")));
    list.Add(listed(3, QStringLiteral("Carol <carol@example.com>"), QStringLiteral("Lunch"),
                    QStringLiteral("joanne@example.org")));
    // Message 4's subject holds non-ASCII letters and a character beyond 16 bits, which is a
    // surrogate pair in a QString.
    list.Add(listed(4, QStringLiteral("Dan <dan@example.com>"), QStringLiteral("Größe und Maß \U00010428"),
                    QStringLiteral("me@example.org")));
}
} // namespace

class TestShownRows : public QObject
{
    Q_OBJECT

private slots:
    void matchesFromSubjectOrToIgnoringCase_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<qint32>>("numbers");
        // Only "Ann Smith" has a blank after "Ann", so only message 1 matches.
        QTest::newRow("in a sender, another case") << QStringLiteral("ANN S") << QList<qint32>{1};
        // Message 1 by sender, 2 by subject ("ANNUAL"), 3 by recipient ("joanne").
        QTest::newRow("in sender, subject and recipient") << QStringLiteral("ann") << QList<qint32>{1, 2, 3};
        QTest::newRow("in recipients only") << QStringLiteral("team@") << QList<qint32>{2};
        QTest::newRow("non-ASCII letters") << QStringLiteral("GRÖßE") << QList<qint32>{4};
        // Case folding must handle surrogate pairs: this text differs from message 4's last
        // character only in case.
        QTest::newRow("letters beyond 16 bits in another case") << QStringLiteral("\U00010400") << QList<qint32>{4};
        QTest::newRow("content type is not looked at") << QStringLiteral("text/plain") << QList<qint32>{};
        QTest::newRow("nothing matches") << QStringLiteral("zebra") << QList<qint32>{};
    }

    void matchesFromSubjectOrToIgnoringCase()
    {
        QFETCH(QString, text);
        QFETCH(QList<qint32>, numbers);
        TPOP3MessageList list;
        fill(list);
        ShownRows rows;
        ReadLocker lock(list.ListLock);
        rows.setText(text, list);
        QVERIFY(rows.isActive());
        QCOMPARE(shownNumbers(rows, list), numbers);
        // listedCount counts every row of the list, shown or not: 4.
        QCOMPARE(rows.listedCount(), 4);
    }

    void emptyTextFiltersNothingAndKeepsNoRows()
    {
        TPOP3MessageList list;
        fill(list);
        ShownRows rows;
        {
            ReadLocker lock(list.ListLock);
            rows.setText(QStringLiteral("ann"), list);
            // An empty text switches the filter off and leaves no indexes, so callers must check
            // isActive rather than read indexes as the rows shown.
            rows.setText(QString(), list);
        }
        QVERIFY(!rows.isActive());
        QVERIFY(rows.indexes().empty());
        list.Add(listed(5, QStringLiteral("Ann"), {}, {}));
        ReadLocker lock(list.ListLock);
        rows.update(list);
        // An inactive filter adds nothing on update, even for a row that would match "ann".
        QVERIFY(rows.indexes().empty());
    }

    void rowOfGivesTheRowOfAShownMessageOnly()
    {
        TPOP3MessageList list;
        fill(list);
        ShownRows rows;
        ReadLocker lock(list.ListLock);
        rows.setText(QStringLiteral("example.com"), list); // messages 3 and 4: indexes 2 and 3
        // rowOf turns a list index into a row: index 2 is row 0, index 3 is row 1. Index 0 is not
        // shown and index 4 is past the end, so both give -1.
        QCOMPARE(rows.rowOf(2), 0);
        QCOMPARE(rows.rowOf(3), 1);
        QCOMPARE(rows.rowOf(0), -1);
        QCOMPARE(rows.rowOf(4), -1);
    }

    // Typing, deleting characters, rows appended, sorted and removed, in turns: after every step the
    // rows shown are those a fresh look at every row shows.
    void followsTypingAndTheListsChanges()
    {
        TPOP3MessageList list;
        fill(list);
        ShownRows rows;
        // Numbers go on from the four that fill added: Annie 5, Zed 6, Joanna 7, Anna 8, Dana 9.
        qint32 next = 5;
        const auto append = [&](const QString &from) {
            list.Add(listed(next, from, QStringLiteral("Subject %1").arg(next), QStringLiteral("x@example.org")));
            ++next;
        };
        const auto check = [&](const char *step) {
            ReadLocker lock(list.ListLock);
            const QList<qint32> expected = expectedNumbers(list, rows.text());
            // listedCount must follow list.Count after every step, not only the shown rows.
            if (shownNumbers(rows, list) != expected || rows.listedCount() != list.Count())
                QFAIL(qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(step), rows.text())));
        };
        const auto type = [&](const QString &text) {
            ReadLocker lock(list.ListLock);
            rows.setText(text, list);
        };
        const auto update = [&] {
            ReadLocker lock(list.ListLock);
            rows.update(list);
        };

        type(QStringLiteral("a"));
        check("first character");
        type(QStringLiteral("an"));
        check("narrowed");
        append(QStringLiteral("Annie"));
        append(QStringLiteral("Zed"));
        update();
        check("rows appended");
        append(QStringLiteral("Joanna"));
        type(QStringLiteral("ann")); // narrows while a row came meanwhile
        check("narrowed after an append");
        {
            WriteLocker lock(list.ListLock);
            // The write lock is needed because the sort reorders the list; indexes kept from
            // before then no longer name the same messages.
            list.SortByColumn(1, false);
        }
        type(QStringLiteral("anni")); // a narrower text after a sort looks at every row again
        check("narrowed after a sort");
        type(QStringLiteral("an"));
        // Widening must bring back rows that the narrower text hid.
        check("widened");
        {
            WriteLocker lock(list.ListLock);
            list.SortByColumn(3, true);
        }
        append(QStringLiteral("Anna"));
        update();
        check("sorted and appended");
        const int before = list.Count();
        // Removes message 1 and "Zed" (6); the count check proves both were present.
        list.RemoveByNumbers({1, 6});
        QCOMPARE(list.Count(), before - 2);
        update();
        check("rows removed");
        // After Clear the list holds only "Dana", and update must drop every index kept from
        // before; "an" still matches "Dana".
        list.Clear();
        append(QStringLiteral("Dana"));
        update();
        check("cleared and listed again");
    }
};

QTEST_GUILESS_MAIN(TestShownRows)
#include "tst_shownrows.moc"
