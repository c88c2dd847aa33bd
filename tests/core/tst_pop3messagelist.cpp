/*
 * Tests the POP3 message list in its three roles: as rows read by position, as a queue that worker
 * batches take from and give back to, and as the place where text bounds, text sharing, sorting
 * and rule marks are applied. Each slot builds its own list, mostly from rows made by the local
 * message helper, and checks one behaviour against literal expectations or against sortsBefore as
 * an oracle. Rows are read under ListLock, and sorts and applied sort snapshots run under its
 * write lock. The last tests cover header fields for rules, sender splitting and renumbering rows
 * after a new main session.
 */
#include "mailcheck/cachedmessage.h"
#include "mailcheck/pop3messagelist.h"
#include "pop3/pop3client.h"
#include "pop3/socketlinechannel.h"
#include "support/messagequeue.h"

#include <QtTest>

#include <atomic>
#include <chrono>
#include <numeric>
#include <thread>

using namespace std::chrono_literals;

namespace {
// Builds a row that sets only number, sender, size and date, leaving every other field at its
// default; the tests treat a date of 0 as no date.
std::unique_ptr<TPOP3Message> message(qint32 number, const QString &from = {}, qint32 size = 0,
                                      TDateTime date = 0)
{
    auto m = std::make_unique<TPOP3Message>();
    m->Number = number;
    m->From = from;
    m->Size = size;
    m->Date = date;
    return m;
}

// The list's sort order written out on its own, as the test's oracle: by the column's field, texts
// by code, dates by their fields to the millisecond, ties by number.
bool sortsBefore(const TPOP3Message &a, const TPOP3Message &b, int column)
{
    // Three-way result: negative, zero or positive. Zero falls through to the number tie-break
    // below.
    int result = 0;
    switch (column) {
    case 1: result = QString::compare(a.From, b.From, Qt::CaseSensitive); break;
    // Sizes are compared rather than subtracted, so no difference can overflow.
    case 2: result = a.Size < b.Size ? -1 : (a.Size > b.Size ? 1 : 0); break;
    case 3: result = QString::compare(a.Subject, b.Subject, Qt::CaseSensitive); break;
    case 4: {
        // Both dates are reduced to an integer key, so two dates less than a millisecond apart
        // compare equal and fall to the number, as dateSortsByFieldsToTheMillisecond expects.
        const qint64 x = tdateTimeFieldOrderKey(a.Date), y = tdateTimeFieldOrderKey(b.Date);
        result = x < y ? -1 : (x > y ? 1 : 0);
        break;
    }
    case 5: result = QString::compare(a.To, b.To, Qt::CaseSensitive); break;
    // Column 0 and unknown columns leave result at 0, so the order is by number alone.
    default: break;
    }
    // For example, column 1 with rows 1 and 3 both from "adam" gives result 0, and 1 sorts before
    // 3.
    return result != 0 ? result < 0 : a.Number < b.Number;
}

// Collects the numbers in list order, reading positions 1, 2, … until Get returns null past the
// last row.
QList<qint32> numbersInOrder(TPOP3MessageList &list)
{
    // The read lock is held for the whole walk, so the positions cannot shift between two Get
    // calls.
    ReadLocker lock(list.ListLock);
    QList<qint32> numbers;
    for (int i = 1; TPOP3Message *m = list.Get(i); ++i)
        numbers << m->Number;
    return numbers;
}
} // namespace

class TestPop3MessageList : public QObject
{
    Q_OBJECT

private slots:
    // Get is 1-based: position 0, a position past the last row and any position in an empty list
    // give null.
    void getChecksPositions()
    {
        TPOP3MessageList list;
        QVERIFY(!list.Get(1));
        list.Add(message(7));
        list.Add(message(8));
        QVERIFY(!list.Get(0));
        QVERIFY(!list.Get(3));
        QCOMPARE(list.Get(1)->Number, 7);
        QCOMPARE(list.Get(2)->Number, 8);
    }

    void queueHandsOutFromTheEnd()
    {
        TPOP3MessageList list;
        // Popping from an empty queue gives an empty list rather than failing.
        QVERIFY(list.PopPendingBatch(1).isEmpty());
        list.AddPendingBatch({1, 2, 3});
        list.AddPendingBatch({2}); // already queued: unchanged
        QCOMPARE(list.PendingCount(), 3);
        QCOMPARE(list.PopPendingBatch(1), QList<qint32>{1});
        list.AddPendingBatch({1}); // a failed number goes back and is taken next
        QCOMPARE(takeQueue(list), (QList<qint32>{1, 2, 3}));
    }

    void batchesTakeInQueueOrderAndGoBackInFront()
    {
        TPOP3MessageList list;
        list.QueueForRetrieval({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
        list.RunTotal = 10;
        // Numbers handed out that a worker has started or finished: the run total minus what is
        // still queued minus what sits in batches not yet started.
        const auto taken = [&] { return list.RunTotal - list.PendingCount() - list.takenNotStarted; };
        // After this pop, 6 are queued and 2, 3 and 4 are not started, so 10 - 6 - 3 = 1.
        QCOMPARE(list.PopPendingBatch(4), (QList<qint32>{1, 2, 3, 4}));
        QCOMPARE(taken(), 1); // the number being worked on
        // Now 3 are queued and 2, 3, 4, 6 and 7 are not started, so 10 - 3 - 5 = 2.
        QCOMPARE(list.PopPendingBatch(3), (QList<qint32>{5, 6, 7}));
        QCOMPARE(taken(), 2);
        // The first batch finishes 1 and 2 and fails on 3; the second is put back whole.
        list.NextOfBatch();
        list.NextOfBatch();
        // Each NextOfBatch moves one number from not started to started: 10 - 3 - 3 = 4.
        QCOMPARE(taken(), 4);
        list.EndBatch(1, {3, 4});
        // 3 and 4 go back to the queue (5 queued), and only 6 and 7 are still not started: 10 - 5
        // - 2 = 3.
        QCOMPARE(taken(), 3); // 1 and 2 done, 5 being worked on
        list.EndBatch(2, {5, 6, 7});
        QCOMPARE(taken(), 2);
        QCOMPARE(list.takenNotStarted, 0);
        list.AddPendingBatch({5}); // queued already: stays where it is
        // Each batch put back goes in front of what is queued, so the later one (5, 6, 7) is ahead
        // of 3, 4, with the untouched 8, 9 and 10 last.
        QCOMPARE(list.PopPendingBatch(100), (QList<qint32>{5, 6, 7, 3, 4, 8, 9, 10}));
        QCOMPARE(list.PopPendingBatch(1), QList<qint32>{});
    }

    // Positions are 1-based into the rows. The valid positions are taken in reverse of the order
    // they are given, and new numbers are taken ahead of those already queued.
    void queueByPositions_data()
    {
        QTest::addColumn<QList<qint32>>("alreadyQueued"); // in the order they are taken
        QTest::addColumn<QList<int>>("positions");
        QTest::addColumn<QList<qint32>>("taken"); // in the order the workers take them
        // Positions 1..4 hold the numbers 40, 10, 30, 20.
        QTest::newRow("last row first: the top row is taken first")
            << QList<qint32>{} << QList<int>{4, 3, 2, 1} << QList<qint32>{40, 10, 30, 20};
        // Only 3 and 1 are valid, giving 30 and 40; reversed, 40 is taken first.
        QTest::newRow("positions out of range are skipped")
            << QList<qint32>{} << QList<int>{5, 3, 0, -1, 1} << QList<qint32>{40, 30};
        // The first occurrences 3, 1, 2 give 30, 40, 10, which are taken as 10, 40, 30.
        QTest::newRow("a repeated position is queued once, where it came first")
            << QList<qint32>{} << QList<int>{3, 1, 3, 2, 1} << QList<qint32>{10, 40, 30};
        // 10 is already queued and is not added again; 40 and 20 are new and go ahead of 7 and 10.
        QTest::newRow("numbers already queued keep their place")
            << QList<qint32>{7, 10} << QList<int>{4, 2, 1} << QList<qint32>{40, 20, 7, 10};
        QTest::newRow("nothing to queue") << QList<qint32>{5} << QList<int>{} << QList<qint32>{5};
    }

    void queueByPositions()
    {
        QFETCH(QList<qint32>, alreadyQueued);
        QFETCH(QList<int>, positions);
        QFETCH(QList<qint32>, taken);
        TPOP3MessageList list;
        for (qint32 number : {40, 10, 30, 20})
            list.Add(message(number));
        list.QueueForRetrieval(std::vector<qint32>(alreadyQueued.begin(), alreadyQueued.end()));
        // For every row the test expects the collection QueueByPositions returns to be empty.
        QVERIFY(list.QueueByPositions(std::vector<int>(positions.begin(), positions.end())).empty());
        QCOMPARE(takeQueue(list), taken);
    }

    void totalSizeIsWideAndLeavesUnknownSizesOut()
    {
        TPOP3MessageList list;
        // A size of -1 counts as unknown and adds nothing, so the total is just 100.
        list.Add(message(1, {}, -1));
        list.Add(message(2, {}, 100));
        QCOMPARE(list.TotalSize(), 100);
        for (int n = 3; n < 6; ++n)
            list.Add(message(n, {}, 2'000'000'000));
        // Three sizes of 2,000,000,000 plus 100 exceed the 32-bit range, so the total has to be
        // summed in 64 bits.
        QCOMPARE(list.TotalSize(), 6'000'000'100LL);
    }

    // A message a batch failed on goes back in front once and is set aside at its second failure;
    // the others of the batch just go back. Continue puts what was set aside first in the queue.
    void failedMessagesAreSetAsideAndRequeued()
    {
        TPOP3MessageList list;
        list.QueueForRetrieval({1, 2, 3, 4, 5});
        const QString error = QStringLiteral("message 2: The server closed the connection.");
        for (int attempt = 1; attempt <= 2; ++attempt) {
            // First attempt: 1, 2, 3 are taken and 2 fails for the first time, so 2 and 3 go back
            // in front. Second attempt: 2, 3, 4 are taken and 2 fails again.
            QCOMPARE(list.PopPendingBatch(3), (QList<qint32>{attempt == 1 ? 1 : 2, attempt == 1 ? 2 : 3,
                                                             attempt == 1 ? 3 : 4}));
            if (attempt == 1)
                list.NextOfBatch(); // 1 done
            list.EndBatch(attempt == 1 ? 1 : 2, attempt == 1 ? QList<qint32>{2, 3} : QList<qint32>{2, 3, 4}, {2}, error);
        }
        // After its second failure 2 is set aside while 3 and 4 go back, which leaves 3, 4, 5
        // queued.
        QCOMPARE(list.FailedCount(), 1);
        QCOMPARE(list.LastError, error);
        QCOMPARE(list.takenNotStarted, 0);
        QCOMPARE(list.PopPendingBatch(1), QList<qint32>{3});
        // RequeueFailed puts the set-aside 2 ahead of the 4 and 5 still queued, and clears the
        // failure counts.
        list.RequeueFailed();
        QCOMPARE(list.FailedCount(), 0);
        QCOMPARE(list.PopPendingBatch(10), (QList<qint32>{2, 4, 5}));
        // The failures were forgotten: one more sends 2 back, not aside.
        list.EndBatch(0, {2}, {2});
        QCOMPARE(list.PendingCount(), 1);
        QCOMPARE(list.FailedCount(), 0);
        QCOMPARE(list.PopPendingBatch(1), QList<qint32>{2});
        list.EndBatch(0, {2}, {2});
        QCOMPARE(list.FailedCount(), 1);
        // Clear empties the set-aside numbers along with the rest.
        list.Clear();
        QCOMPARE(list.FailedCount(), 0);
    }

    // Several workers end their batches in any order; Continue resumes from the lowest number still
    // queued, whichever batch came back last.
    void continueResumesFromTheLowestNumber()
    {
        // Without reordering, the second worker's 4, 5, 6 would end up in front of 2, 3, as in
        // batchesTakeInQueueOrderAndGoBackInFront; after RequeueFailed the queue is expected to
        // run from 2 upward.
        TPOP3MessageList list;
        list.QueueForRetrieval({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
        QCOMPARE(list.PopPendingBatch(3), (QList<qint32>{1, 2, 3}));
        QCOMPARE(list.PopPendingBatch(3), (QList<qint32>{4, 5, 6}));
        list.NextOfBatch();          // 1 done, 2 started
        list.EndBatch(1, {2, 3});    // the first worker stops
        list.EndBatch(2, {4, 5, 6}); // the second stops last
        list.RequeueFailed();
        QCOMPARE(list.PopPendingBatch(100), (QList<qint32>{2, 3, 4, 5, 6, 7, 8, 9, 10}));
    }

    // The text the list holds stays bounded however many messages carry fields of thousands of
    // characters, while a large ordinary mailbox is listed as it is.
    void listTextStaysWithinItsBudget()
    {
        // Makes a row whose four text fields are each fieldLength copies of 'x', so one row holds
        // 4 × fieldLength characters.
        const auto messageWith = [](qint32 number, qsizetype fieldLength) {
            auto m = std::make_unique<TPOP3Message>();
            m->Number = number;
            m->ContentType = m->From = m->To = m->Subject = QString(fieldLength, QLatin1Char('x'));
            return m;
        };
        TPOP3MessageList ordinary;
        // 100,000 rows of 500 characters each stay within the budget, and every field is kept
        // whole.
        for (int n = 1; n <= 100000; ++n)
            ordinary.Add(messageWith(n, 125)); // 500 characters a message
        {
            ReadLocker lock(ordinary.ListLock);
            QCOMPARE(ordinary.Get(100000)->Subject.size(), 125);
        }

        TPOP3MessageList huge;
        const qsizetype field = TPOP3Message::MaxFieldLength;
        // The number of rows whose four full-length fields fit into TextBudget.
        const int withinBudget = int(TPOP3MessageList::TextBudget / (4 * field));
        for (int n = 1; n <= withinBudget + 1000; ++n)
            huge.Add(messageWith(n, field));
        std::vector<std::unique_ptr<TPOP3Message>> listed;
        listed.push_back(messageWith(0, field));
        // A row added through AddListed is bounded in the same way as rows added through Add.
        huge.AddListed(std::move(listed));
        {
            ReadLocker lock(huge.ListLock);
            // The last row within the budget keeps its fields at full length.
            QCOMPARE(huge.Get(withinBudget)->From.size(), field);
            // Every row past the budget, including the one from AddListed at withinBudget + 1001,
            // has its subject cut to ShortFieldLength with a trailing ellipsis.
            for (const int position : {withinBudget + 1, withinBudget + 1000, withinBudget + 1001}) {
                const QString &subject = huge.Get(position)->Subject;
                QCOMPARE(subject.size(), TPOP3MessageList::ShortFieldLength);
                QVERIFY(subject.endsWith(QChar(0x2026)));
            }
        }
        // Past the hard cap the fields are not kept at all, and the list counts such rows.
        TPOP3Message beyondCap = *messageWith(1, field);
        // At the hard cap, BoundText keeps no text and returns 0, and the message's fields are
        // emptied in place.
        QCOMPARE(TPOP3MessageList::BoundText(beyondCap, TPOP3MessageList::TextCap), qint64(0));
        QVERIFY(beyondCap.From.isEmpty() && beyondCap.Subject.isEmpty());
        // The huge list stayed below the hard cap, so none of its rows were counted as not kept.
        QCOMPARE(huge.TextNotKeptCount(), qint64(0));

        // Deleted rows give their text back: the text left is within the budget again.
        QList<qint32> numbers;
        for (int n = 1; n <= withinBudget; ++n)
            numbers << n;
        // Removing the first withinBudget full rows frees their share of the budget.
        huge.RemoveByNumbers(numbers);
        huge.Add(messageWith(-1, field));
        {
            ReadLocker lock(huge.ListLock);
            // The row added after the removal sits at the last position and keeps its To field
            // whole.
            QCOMPARE(huge.Get(huge.Count())->To.size(), field);
        }
    }

    // Rows with equal texts share one copy of them; every row keeps its text exactly, also a text that
    // differs from another only in code units that look alike or compare alike elsewhere.
    void repeatedTextsAreSharedAndKeptExactly_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("lookalike");
        // Each row pairs a text with one that differs from it in code units alone; the list must
        // never share one copy between the two.
        QTest::newRow("right-to-left override") << QStringLiteral("Invoice \u202Egnp.exe")
                                                << QStringLiteral("Invoice gnp.exe");
        QTest::newRow("Hebrew and Arabic") << QStringLiteral("\u05E9\u05DC\u05D5\u05DD \u0645\u0631\u062D\u0628\u0627 <a@example.org>")
                                           << QStringLiteral("\u05E9\u05DC\u05D5\u05DD \u0645\u0631\u062D\u0628\u0627 <A@example.org>");
        QTest::newRow("emoji of surrogate pairs and modifiers") << QStringLiteral("\U0001F389 Party \U0001F44D\U0001F3FD")
                                                                << QStringLiteral("\U0001F389 Party \U0001F44D\U0001F3FB");
        QTest::newRow("precomposed and decomposed accent") << QStringLiteral("Caf\u00E9") << QStringLiteral("Cafe\u0301");
        QTest::newRow("letter case only") << QStringLiteral("Stra\u00DFe") << QStringLiteral("STRA\u00DFE");
        // The explicit length 3 keeps the NUL inside the string instead of ending it there.
        QTest::newRow("embedded NUL") << QStringView(u"a\0b", 3).toString() << QStringView(u"a\0c", 3).toString();
        const QString emoji = QStringLiteral("\U0001F600");
        // Both texts are cut to the field bound; the second differs from the first only by a
        // leading "x".
        QTest::newRow("long field cut to its bound")
            << TPOP3Message::BoundedField(emoji.repeated(TPOP3Message::MaxFieldLength))
            << TPOP3Message::BoundedField(QStringLiteral("x") + emoji.repeated(TPOP3Message::MaxFieldLength));
    }

    void repeatedTextsAreSharedAndKeptExactly()
    {
        QFETCH(QString, text);
        QFETCH(QString, lookalike);
        TPOP3MessageList list;
        qint32 number = 0;
        // Every field gets a fresh copy of the text, so any buffer shared between rows or fields
        // comes from the list itself.
        const auto add = [&](const QString &fieldText) {
            auto m = message(++number);
            for (QString *field : {&m->From, &m->To, &m->Subject, &m->ContentType})
                *field = QString(fieldText.constData(), fieldText.size()); // a copy of its own, as parsed
            list.Add(std::move(m));
        };
        add(text);
        add(lookalike);
        // More other texts than the list remembers to share: it forgets the first two on the way.
        for (qsizetype i = 0; i <= TPOP3MessageList::SharedTextLimit; ++i)
            add(QStringLiteral("other %1").arg(i));
        // These three rows arrive after the forgetting, so sharing between them has to start again
        // from here.
        add(text);
        add(lookalike);
        add(text);

        ReadLocker lock(list.ListLock);
        const auto rows = list.Rows();
        const std::size_t count = rows.size();
        const auto fieldsOf = [](const TPOP3Message &m) { return QStringList{m.From, m.To, m.Subject, m.ContentType}; };
        // Positions 0, count - 3 and count - 1 hold text; positions 1 and count - 2 hold
        // lookalike, each exactly.
        for (const std::size_t position : {std::size_t(0), count - 3, count - 1})
            QCOMPARE(fieldsOf(*rows[position]), QStringList(4, text));
        for (const std::size_t position : {std::size_t(1), count - 2})
            QCOMPARE(fieldsOf(*rows[position]), QStringList(4, lookalike));
        const TPOP3Message &last = *rows.back();
        // The last row and the row at count - 3 carry the same text and point at one buffer.
        QCOMPARE(last.From.constData(), rows[count - 3]->From.constData());
        // Equal fields within one row also share a buffer.
        QCOMPARE(last.Subject.constData(), last.To.constData());
        // The lookalike row right before the last one is not given the buffer of text.
        QVERIFY(last.From.constData() != rows[count - 2]->From.constData());
    }

    // A mailbox beyond the list's bound: the newest messages are queued, the rest counted as not listed.
    void queueHoldsTheNewestBeyondTheListBound()
    {
        TPOP3MessageList list;
        // The client is never connected, so a worker stops at once.
        Pop3Client notConnected(socketChannelFactory());
        TPOP3HostInfo account;
        account.OneSession = true;
        const qint32 count = TPOP3MessageList::MaxRows + 5;
        // Starts a retrieval for MaxRows + 5 messages with OneSession set.
        QVERIFY(list.StartWorkers(TRunMode::rmRetrieve, count, &notConnected, account, true));
        list.StopAndWait(); // its worker ends at once: the main session is not open
        // Only MaxRows numbers are queued; the other 5 are counted as not listed.
        QCOMPARE(list.PendingCount(), TPOP3MessageList::MaxRows);
        QCOMPARE(list.NotListedCount(), qint64(5));
        const QList<qint32> all = list.PopPendingBatch(TPOP3MessageList::MaxRows);
        // The queue holds 6 up to count, the highest numbers; 1 to 5 are the ones left out.
        QCOMPARE(*std::min_element(all.begin(), all.end()), 6);
        QCOMPARE(*std::max_element(all.begin(), all.end()), count);
        list.Clear();
        // Clear also resets the not-listed count.
        QCOMPARE(list.NotListedCount(), qint64(0));
    }

    void removeByNumberRemovesFirstMatchOnly()
    {
        TPOP3MessageList list;
        list.Add(message(1));
        list.Add(message(2));
        // Removes row 1; removing 99 afterwards, which no row holds, changes nothing.
        list.RemoveByNumbers({1});
        list.RemoveByNumbers({99});
        QCOMPARE(numbersInOrder(list), QList<qint32>{2});

        for (const qint32 n : {3, 4, 5, 3, 6})
            list.Add(message(n));
        // The list is 2, 3, 4, 5, 3, 6. Each number removes its first matching row only, so the
        // later 3 stays and 99 is ignored.
        list.RemoveByNumbers({6, 3, 99, 4});
        QCOMPARE(numbersInOrder(list), (QList<qint32>{2, 5, 3}));
    }

    void clearKeepsModeAndCounters()
    {
        TPOP3MessageList list;
        list.LastMode = TRunMode::rmDelete;
        list.RunTotal = 5;
        list.Add(message(1));
        list.AddPendingBatch({4});
        // Clear empties rows and queue and resets RunTotal, but keeps LastMode.
        list.Clear();
        QCOMPARE(list.Count(), 0);
        QCOMPARE(list.PendingCount(), 0);
        QCOMPARE(list.RunTotal, 0);
        QCOMPARE(list.LastMode, TRunMode::rmDelete);
    }

    void sortOrdersWithTiesByNumber_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<bool>("ascending");
        QTest::addColumn<QList<qint32>>("expected");
        // Messages: 1 adam/300/day 3, 2 Zed/100/day 2, 3 adam/100/no date, 4 Zed/200/day 2 later.
        QTest::newRow("idx ascending") << 0 << true << QList<qint32>{1, 2, 3, 4};
        QTest::newRow("idx descending") << 0 << false << QList<qint32>{4, 3, 2, 1};
        QTest::newRow("from: upper case first, ties by number")
            << 1 << true << QList<qint32>{2, 4, 1, 3};
        QTest::newRow("from descending: ties in descending number order")
            << 1 << false << QList<qint32>{3, 1, 4, 2};
        QTest::newRow("size ascending, tie by number") << 2 << true << QList<qint32>{2, 3, 4, 1};
        QTest::newRow("size descending") << 2 << false << QList<qint32>{1, 4, 3, 2};
        QTest::newRow("date: undated first") << 4 << true << QList<qint32>{3, 2, 4, 1};
        QTest::newRow("date descending") << 4 << false << QList<qint32>{1, 4, 2, 3};
    }

    void sortOrdersWithTiesByNumber()
    {
        QFETCH(int, column);
        QFETCH(bool, ascending);
        QFETCH(QList<qint32>, expected);
        TPOP3MessageList list;
        // Rows are added out of number order (3, 4, 1, 2), so even column 0 needs a real sort.
        list.Add(message(3, QStringLiteral("adam"), 100, 0));
        list.Add(message(4, QStringLiteral("Zed"), 200, 2.75));
        list.Add(message(1, QStringLiteral("adam"), 300, 3.0));
        list.Add(message(2, QStringLiteral("Zed"), 100, 2.5));
        {
            WriteLocker lock(list.ListLock);
            list.SortByColumn(column, ascending);
        }
        QCOMPARE(numbersInOrder(list), expected);
        {
            WriteLocker lock(list.ListLock);
            // A sort from a different order and direction first, so the expected result cannot
            // simply be left over from the previous sort.
            list.SortByColumn(column == 0 ? 1 : 0, !ascending); // from another order
            list.SortByColumn(column, ascending);
        }
        QCOMPARE(numbersInOrder(list), expected);
    }

    // The periodic re-sort of a running retrieval: messages arrive at the end of a list sorted before.
    void sortByColumnMergesMessagesAddedSinceTheLastSort()
    {
        const QStringList texts = {QStringLiteral("b"), QStringLiteral("B"), QStringLiteral("ab"),
                                   QStringLiteral(""), QStringLiteral("a")};
        const auto varied = [&texts](qint32 n) {
            // Sender, subject and recipient cycle through texts that differ in case, in prefix and
            // in emptiness; sizes run from -1 to 3; every third row has no date and the others
            // spread over four days, so every column has ties.
            auto m = message(n, texts[n * 7 % texts.size()], n * 13 % 5 - 1, n % 3 ? 45000 + n % 4 : 0);
            m->Subject = texts[n % texts.size()];
            m->To = texts[n * 3 % texts.size()];
            return m;
        };
        for (int column = 0; column < 6; ++column) {
            for (bool ascending : {true, false}) {
                TPOP3MessageList merged;
                WriteLocker mergedLock(merged.ListLock);
                std::vector<TPOP3Message> sorted;
                for (qint32 n = 1; n <= 120; ++n) {
                    // Arrival order is not number order, as with several sessions.
                    const qint32 number = n * 37 % 127;
                    merged.Add(varied(number));
                    sorted.push_back(*varied(number));
                    // Sorting every 25 rows leaves a sorted run with new rows appended after it,
                    // which the next sort must merge in.
                    if (n % 25 == 0)
                        merged.SortByColumn(column, ascending);
                }
                merged.SortByColumn(column, ascending);
                std::sort(sorted.begin(), sorted.end(),
                          [column](const TPOP3Message &a, const TPOP3Message &b) { return sortsBefore(a, b, column); });
                // Descending is the exact reverse of ascending, so ties come in descending number
                // order too.
                if (!ascending)
                    std::reverse(sorted.begin(), sorted.end());
                QList<qint32> expected;
                for (const TPOP3Message &m : sorted)
                    expected << m.Number;
                QCOMPARE(numbersInOrder(merged), expected);
            }
        }
    }

    // The sort taken apart for a thread of its own: rows appended between the snapshot and its
    // application are sorted in; after a removal or another sort the snapshot is refused.
    void appliedSortSnapshotTakesInRowsAppendedSinceAndRefusesAStaleOne()
    {
        TPOP3MessageList list;
        // Senders b, d, a for numbers 1, 2, 3.
        for (const auto &[number, from] : {std::pair{1, "b"}, std::pair{2, "d"}, std::pair{3, "a"}})
            list.Add(message(number, QString::fromLatin1(from)));
        // Takes a snapshot for sorting by sender, ascending.
        TPOP3MessageList::TSortSnapshot snapshot = list.TakeSortSnapshot(1, true);
        list.Add(message(4, QStringLiteral("c")));
        list.Add(message(5, QStringLiteral("")));
        // The snapshot is sorted without the list's lock.
        TPOP3MessageList::SortSnapshot(snapshot);
        {
            WriteLocker lock(list.ListLock);
            // ApplySort succeeds and sorts in 4 ("c") and 5 (""), which were appended after the
            // snapshot was taken.
            QVERIFY(list.ApplySort(snapshot));
        }
        // "" < "a" < "b" < "c" < "d" gives 5, 3, 1, 4, 2.
        QCOMPARE(numbersInOrder(list), (QList<qint32>{5, 3, 1, 4, 2}));

        for (const auto change : {0, 1}) {
            // A fresh snapshot each round, made stale by a removal in round 0 and by a sort on
            // another column in round 1.
            TPOP3MessageList::TSortSnapshot stale = list.TakeSortSnapshot(1, false);
            WriteLocker lock(list.ListLock);
            if (change == 0)
                list.RemoveByNumbers({4});
            else
                list.SortByColumn(2, true);
            const QList<qint32> before = numbersInOrder(list);
            TPOP3MessageList::SortSnapshot(stale);
            // The stale snapshot is refused and leaves the rows as they were.
            QVERIFY(!list.ApplySort(stale));
            QCOMPARE(numbersInOrder(list), before);
        }
    }

    // Texts are told apart by their first four UTF-16 units before the whole texts are compared:
    // both must give the same order, a proper prefix and units above the surrogates included.
    void textOrderIsByUtf16UnitsWithAProperPrefixFirst()
    {
        // The texts include proper prefixes, a NUL after "abc", U+E000 just above the surrogates,
        // a surrogate pair and U+FFFF, so UTF-16 unit order differs from code point order for the
        // emoji.
        const QStringList texts = {QStringLiteral("abcd"), QStringLiteral("abcde"), QStringLiteral("abc"),
                                   QStringLiteral("abc\u0000"), QString(QChar(0xE000)),
                                   QString::fromUcs4(U"\U0001F600"), QStringLiteral("\uFFFFx"),
                                   QStringLiteral(""), QStringLiteral("abcdA"), QStringLiteral("abcc\uFFFF")};
        TPOP3MessageList list;
        for (qsizetype i = 0; i < texts.size(); ++i)
            list.Add(message(qint32(i + 1), texts[i]));
        {
            WriteLocker lock(list.ListLock);
            list.SortByColumn(1, true);
        }
        QStringList expected = texts;
        // QString::compare with Qt::CaseSensitive orders by UTF-16 code units, which makes it the
        // reference order here.
        std::sort(expected.begin(), expected.end(),
                  [](const QString &a, const QString &b) { return QString::compare(a, b, Qt::CaseSensitive) < 0; });
        QStringList sorted;
        ReadLocker lock(list.ListLock);
        for (int i = 1; TPOP3Message *m = list.Get(i); ++i)
            sorted << m->From;
        QCOMPARE(sorted, expected);
    }

    void textsSortByCodeWithPrefixFirstAndTiesByNumber()
    {
        TPOP3MessageList list;
        for (const auto &[number, from] : {std::pair{6, "same"}, std::pair{5, "same"}, std::pair{7, "sam"},
                                           std::pair{8, "Same"}})
            list.Add(message(number, QString::fromLatin1(from)));
        WriteLocker lock(list.ListLock);
        list.SortByColumn(1, true);
        // By code "Same" < "sam" < "same", and the two "same" rows tie, so 5 comes before 6.
        QCOMPARE(numbersInOrder(list), (QList<qint32>{8, 7, 5, 6}));
        list.SortByColumn(7, false); // no such column: the order stays
        QCOMPARE(numbersInOrder(list), (QList<qint32>{8, 7, 5, 6}));
    }

    void dateSortsByFieldsToTheMillisecond_data()
    {
        QTest::addColumn<double>("laterBy"); // milliseconds message 1 is dated after message 2
        QTest::addColumn<QList<qint32>>("expected");
        QTest::newRow("below a millisecond: equal fields, number decides") << 0.1 << QList<qint32>{1, 2};
        QTest::newRow("a millisecond later") << 1.0 << QList<qint32>{2, 1};
    }

    void dateSortsByFieldsToTheMillisecond()
    {
        QFETCH(double, laterBy);
        QFETCH(QList<qint32>, expected);
        TPOP3MessageList list;
        list.Add(message(2, {}, 0, 45000.5));
        // TDateTime counts days, so milliseconds are divided by 86,400,000 to add them.
        list.Add(message(1, {}, 0, 45000.5 + laterBy / 86400000.0));
        WriteLocker lock(list.ListLock);
        list.SortByColumn(4, true);
        QCOMPARE(numbersInOrder(list), expected);
    }

    void workerCountFollowsQueueLength_data()
    {
        // The table fixes the bands: below 10 gives 2, up to 99 gives 5, up to 499 gives 10, up to
        // 999 gives 15, and 1000 or more gives 25.
        QTest::addColumn<int>("total");
        QTest::addColumn<int>("workers");
        QTest::newRow("empty mailbox") << 0 << 2;
        QTest::newRow("9") << 9 << 2;
        QTest::newRow("10") << 10 << 5;
        QTest::newRow("99") << 99 << 5;
        QTest::newRow("100") << 100 << 10;
        QTest::newRow("499") << 499 << 10;
        QTest::newRow("500") << 500 << 15;
        QTest::newRow("999") << 999 << 15;
        QTest::newRow("1000") << 1000 << 25;
        QTest::newRow("huge") << 5000000 << 25;
    }

    void workerCountFollowsQueueLength()
    {
        QFETCH(int, total);
        QFETCH(int, workers);
        QCOMPARE(TPOP3MessageList::WorkerCount(total), workers);
    }

    void requestStopNeedsLiveWorkers()
    {
        TPOP3MessageList list;
        // With no worker running, the stop request is not kept.
        list.RequestStop();
        QVERIFY(!list.IsStopRequested());
        list.StopAndWait(); // returns at once
        QVERIFY(!list.IsStopRequested());
    }

    void stopAndWaitWaitsForWorkers()
    {
        TPOP3MessageList list;
        // Queues 1 to 100.
        std::vector<qint32> numbers(100);
        std::iota(numbers.begin(), numbers.end(), 1);
        list.QueueForRetrieval(numbers);
        std::atomic<int> finished{0};
        std::vector<std::thread> workers;
        for (int w = 0; w < 3; ++w) {
            {
                // Each worker is counted before its thread starts, so StopAndWait already sees all
                // three.
                WriteLocker lock(list.ListLock);
                ++list.ThreadCount;
            }
            workers.emplace_back([&] {
                // Each thread takes one number at a time and adds its row after 5 ms. It ends when
                // a stop is requested or the queue is empty, and then gives up its count under the
                // write lock.
                while (!list.IsStopRequested()) {
                    const QList<qint32> taken = list.PopPendingBatch(1);
                    if (taken.isEmpty())
                        break;
                    const qint32 n = taken.first();
                    std::this_thread::sleep_for(5ms);
                    list.Add(message(n));
                }
                ++finished;
                WriteLocker lock(list.ListLock);
                --list.ThreadCount;
            });
        }
        // 30 ms lets some rows be added, far fewer than the roughly 170 ms the three workers need
        // for all 100.
        std::this_thread::sleep_for(30ms);
        list.StopAndWait();
        // All three threads have finished their loop when StopAndWait returns.
        QCOMPARE(finished.load(), 3);
        // The stop flag is cleared again once the workers are gone.
        QVERIFY(!list.IsStopRequested());
        QCOMPARE(list.Count() + list.PendingCount(), 100); // nothing lost, nothing twice
        QVERIFY(list.PendingCount() > 0);
        // The threads have already left their loops; joining ends their std::thread objects.
        for (auto &t : workers)
            t.join();
    }

    void rowsAreMarkedAsAddedAndAgainWhenRulesChange()
    {
        TPOP3MessageList list;
        list.Add(message(1, QStringLiteral("Friend <pal@example.org>")));
        list.Add(message(2, QStringLiteral("\"Shop, Inc.\" <offers@shop.example>")));
        auto letter = message(3, QStringLiteral("news@lists.example.org"));
        // Only the List-Id of message 3's rule fields is set, and it contains "weekly".
        letter->RuleFields = std::make_shared<const TPOP3RuleFields>(
            TPOP3RuleFields{{}, {}, QStringLiteral("<weekly.lists.example.org>"), {}, {}});
        list.Add(std::move(letter));
        const auto marks = [&list] {
            ReadLocker lock(list.ListLock);
            QStringList seen;
            // Each row is shown as its mark as a number, a colon and the name of the rule that
            // marked it.
            for (int i = 1; const TPOP3Message *m = list.Get(i); ++i)
                seen << QString::number(int(m->Mark)) + QLatin1Char(':') + list.RuleNameOf(*m);
            return seen;
        };
        QCOMPARE(marks(), QStringList({QStringLiteral("0:"), QStringLiteral("0:"), QStringLiteral("0:")}));

        RuleSet rules;
        // The friend entry differs from the row's address only in letter case, and it still
        // matches.
        rules.friends << QStringLiteral("PAL@example.org");
        rules.blocked << QStringLiteral("@shop.example");
        rules.filters << MessageFilter{QStringLiteral("Newsletters"), true, true,
                                       {RuleCondition{RuleField::ListId, RuleOperator::Contains, QStringLiteral("weekly")}},
                                       RuleAction::Delete};
        // Setting rules marks the rows already listed.
        list.SetRules(std::make_shared<const RuleEngine>(rules));
        const QStringList expected = {QStringLiteral("1:Friends"), QStringLiteral("2:Blocked"),
                                      QStringLiteral("4:Newsletters")};
        QCOMPARE(marks(), expected);

        // A row added under rules is marked at once; this one matches the blocked domain.
        list.Add(message(4, QStringLiteral("Other <other@shop.example>")));
        QCOMPARE(marks(), expected + QStringList{QStringLiteral("2:Blocked")});

        // Clearing the rules resets every mark and rule name.
        list.SetRules(nullptr);
        QCOMPARE(marks(), QStringList(4, QStringLiteral("0:")));
    }

    // The fields only rules look at are read at retrieval, decoded and bounded, and go through the cache.
    void ruleFieldsAreReadBoundedAndCached()
    {
        Pop3HeaderAndSize retrieved;
        retrieved.number = 7;
        retrieved.size = 900;
        // The Cc is an encoded word and Reply-To appears twice, so only the first value is kept.
        retrieved.header = "From: a@example.org\r\nCc: =?UTF-8?Q?B=C3=BCro?= <office@example.org>\r\n"
                           "Reply-To: r@example.org\r\nList-Id: <weekly.example.org>\r\n"
                           "Return-Path: <bounce@example.org>\r\nX-Spam-Flag: YES\r\n"
                           "X-Spam-Status: Yes, score=9.0\r\nSubject: s\r\nX-Long: x\r\n"
                           "Reply-To: second@example.org\r\n";
        // An over-long field must not make the header unreadable for the fields that are kept.
        retrieved.header += "List-Unsubscribe: " + QByteArray(5000, 'u') + "\r\n";
        TPOP3Message message = messageOfHeader(retrieved);
        QVERIFY(message.RuleFields);
        QCOMPARE(message.RuleFields->Cc, QStringLiteral("Büro <office@example.org>"));
        QCOMPARE(message.RuleFields->ReplyTo, QStringLiteral("r@example.org"));
        QCOMPARE(message.RuleFields->ListId, QStringLiteral("<weekly.example.org>"));
        QCOMPARE(message.RuleFields->ReturnPath, QStringLiteral("<bounce@example.org>"));
        // X-Spam-Flag and X-Spam-Status are joined with a space.
        QCOMPARE(message.RuleFields->SpamStatus, QStringLiteral("YES Yes, score=9.0"));

        retrieved.header = "From: a@example.org\r\nList-Id: " + QByteArray(100'000, 'l') + "\r\n";
        message = messageOfHeader(retrieved);
        // A List-Id of 100,000 characters is cut to RuleEngine::MaxFieldLength, and its last
        // character is an ellipsis.
        QCOMPARE(message.RuleFields->ListId.size(), RuleEngine::MaxFieldLength);
        QCOMPARE(message.RuleFields->ListId.back(), QChar(0x2026));
        // The rule fields survive a round trip through a cache entry unchanged.
        const auto listed = messageOfCacheEntry(7, QStringLiteral("u"), cacheEntryOf(message));
        QCOMPARE(*listed->RuleFields, *message.RuleFields);

        retrieved.header = "From: a@example.org\r\nSubject: plain\r\n";
        QVERIFY2(!messageOfHeader(retrieved).RuleFields, "a message without such fields holds none");
    }

    // Age counts calendar days in local time, as the list shows dates.
    void ageRuleCountsLocalCalendarDays()
    {
        TPOP3MessageList list;
        const QDateTime now = QDateTime::currentDateTime();
        // Dated 3 and 2 days back from now in local time.
        list.Add(message(1, QStringLiteral("a@example.org"), 10, toTDateTime(now.addDays(-3))));
        list.Add(message(2, QStringLiteral("b@example.org"), 10, toTDateTime(now.addDays(-2))));
        list.Add(message(3, QStringLiteral("c@example.org"), 10, 0)); // no date: no age
        RuleSet rules;
        // The filter junks rows whose age in days is greater than 2.
        rules.filters << MessageFilter{QStringLiteral("Old"), true, true,
                                       {RuleCondition{RuleField::AgeDays, RuleOperator::GreaterThan, QStringLiteral("2")}},
                                       RuleAction::Junk};
        list.SetRules(std::make_shared<const RuleEngine>(rules));
        ReadLocker lock(list.ListLock);
        QCOMPARE(list.Get(1)->Mark, RuleVerdict::Kind::Junk);
        // Two days old is not greater than 2, so row 2 stays unmarked.
        QCOMPARE(list.Get(2)->Mark, RuleVerdict::Kind::None);
        QCOMPARE(list.Get(3)->Mark, RuleVerdict::Kind::None);
    }

    void ruleMessageSplitsTheSender_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("name");
        QTest::newRow("bare address") << "anna@example.org" << "anna@example.org" << "";
        QTest::newRow("name and address") << "Anna Berg <anna@example.org>" << "anna@example.org" << "Anna Berg";
        // The backslash escapes inside the quoted name are removed, and the comma inside the
        // quotes does not split the sender.
        QTest::newRow("quoted name with a comma and a quote")
            << "\"Berg, \\\"Anna\\\"\" <anna@example.org>" << "anna@example.org" << "Berg, \"Anna\"";
        // Of several senders only the first one is split.
        QTest::newRow("first of several") << "a@example.org, B <b@example.org>" << "a@example.org" << "";
        // An address inside the display name stays part of the name; the address is the one in
        // angle brackets.
        QTest::newRow("address in the name") << "support@bank.example <x@evil.example>"
                                             << "x@evil.example" << "support@bank.example";
        // Text without an address is taken whole as the address, with an empty name.
        QTest::newRow("unparsable") << "undisclosed" << "undisclosed" << "";
    }
    void ruleMessageSplitsTheSender()
    {
        QFETCH(QString, from);
        TPOP3Message m;
        m.From = from;
        const RuleMessage rule = TPOP3MessageList::RuleMessageOf(m);
        QFETCH(QString, address);
        QFETCH(QString, name);
        QCOMPARE(rule.fromAddress, address);
        QCOMPARE(rule.fromName, name);
    }

    void mainSessionNumberOfRows_data()
    {
        QTest::addColumn<qint32>("number");
        QTest::addColumn<QString>("uniqueId");
        QTest::addColumn<qint32>("mainNumber");
        // The main session holds "a" as 1 and "b" as 2.
        QTest::newRow("id the main session holds") << 7 << QStringLiteral("b") << 2;
        // An id that is not held gives 0.
        QTest::newRow("id the main session does not hold") << 7 << QStringLiteral("z") << 0;
        // A row without an id keeps its own number.
        QTest::newRow("no id: the row's own number") << 7 << QString() << 7;
    }

    void mainSessionNumberOfRows()
    {
        QFETCH(qint32, number);
        QFETCH(QString, uniqueId);
        QFETCH(qint32, mainNumber);
        TPOP3MessageList list;
        list.SetMainUniqueIds({{1, QStringLiteral("a")}, {2, QStringLiteral("b")}}, false, false);
        TPOP3Message row;
        row.Number = number;
        row.UniqueId = uniqueId;
        ReadLocker lock(list.ListLock);
        QCOMPARE(list.mainSessionNumber(row), mainNumber);
    }

    // A new main session after a lost one: rows follow their ids to the new numbers, the queue holds
    // what is not listed, and deletions of the lost session no longer count as done.
    void rematchFollowsIdsToTheNewSession()
    {
        TPOP3MessageList list;
        list.SetMainUniqueIds({{1, QStringLiteral("a")}, {2, QStringLiteral("b")}, {3, QStringLiteral("c")},
                               {4, QStringLiteral("d")}},
                              false, true);
        for (qint32 n : {1, 2, 3}) {
            auto m = message(n);
            // Each row takes the id the main session holds for its number: a, b and c.
            m->UniqueId = list.MainUniqueIdOf(n);
            list.Add(std::move(m));
        }
        // Row 2 ("b") is deleted.
        list.RemoveByNumbers({2}); // deleted in the lost session, which never sent QUIT
        // Number 4 ("d") waits in the queue.
        list.AddPendingBatch({4});

        // The new session: a new message first, "c" gone.
        list.RematchUniqueIds({{1, QStringLiteral("new")}, {2, QStringLiteral("a")}, {3, QStringLiteral("b")},
                               {4, QStringLiteral("d")}});
        // "a" follows its id to 2; "c" is gone from the new session and keeps 3 as its row number.
        QCOMPARE(numbersInOrder(list), (QList<qint32>{2, 3})); // "a" renumbered; "c" keeps its old number
        {
            ReadLocker lock(list.ListLock);
            // Position 2 is row "c", whose id the new session does not hold.
            QCOMPARE(list.mainSessionNumber(*list.Get(2)), 0); // "c"
        }
        // The deletion of "b" made in the lost session is no longer counted as done.
        QVERIFY(list.TakeRemovedUniqueIds().isEmpty());
        QCOMPARE(list.TakeCompleted().size(), size_t(3)); // not stored yet: still to be stored
        const QList<qint32> queue = takeQueue(list);
        // The queue holds every id the new session has that is not listed, in ascending number
        // order.
        QCOMPARE(queue, (QList<qint32>{1, 3, 4})); // ascending: "new", "b" again, "d"
        // Rematching switches the list to retrieve mode.
        QVERIFY(list.LastMode == TRunMode::rmRetrieve);
    }
};

// Builds main with a QCoreApplication, no GUI, and runs every private slot.
QTEST_GUILESS_MAIN(TestPop3MessageList)
#include "tst_pop3messagelist.moc"
