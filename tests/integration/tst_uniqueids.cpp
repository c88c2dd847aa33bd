/*
 * Exercises how the main window uses POP3 unique ids and the header cache across repeated checks,
 * against a real server fixture and against FakePop3Server with fault options. The
 * anonymous-namespace helpers read the listed rows back by unique id, what the view draws bold,
 * and the text of the program's message boxes. Each test can therefore compare whole listings
 * between checks. Tests cover rechecks fetching only new headers, sessions that number messages
 * differently, deletion without ids, unusable ids, a reused id with a stale cache entry, a cache
 * locked by another copy and a broken cache file. Each test starts with the header cache folder
 * removed.
 */
#include "desktop/lvsort.h"
#include "store/headercache.h"
#include "windows/main.h"
#include "mailcheck/uniqueidcheck.h"
#include "mailcheck/pop3messagelist.h"
#include "pop3/messageheader.h"
#include "pop3/pop3client.h"
#include "pop3/socketlinechannel.h"
#include "support/cachelockholder.h"
#include "support/dovecotfixture.h"
#include "support/fakepop3server.h"
#include "support/mainformdriver.h"
#include "support/modaldialogs.h"
#include "support/realparts.h"

#include <QAction>
#include <QDir>
#include <QElapsedTimer>
#include <QFont>
#include <QLabel>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <atomic>

#include <memory>

namespace {
// One listed message as rowsById reads it; the defaulted == lets QCOMPARE compare whole maps of
// rows between checks.
struct Row
{
    qint32 number;
    qint32 size;
    QString from, to, subject, contentType;
    TDateTime date;
    bool isNew;
    // Whether the view draws column 3 of the row in a bold font, which the tests check against the
    // new messages.
    bool bold;
    friend bool operator==(const Row &, const Row &) = default;
};

// The listed rows by unique id, with what the view draws bold.
QMap<QString, Row> rowsById(TMainFormPop3 &form)
{
    QMap<QString, Row> rows;
    // Pairs view row r with message r + 1 of Messages, so it expects the view in the list's own
    // order.
    for (int row = 0; row < form.ListView->ItemCount(); ++row) {
        // An invalid FontRole value counts as not bold.
        const QVariant font = form.ListView->Items()->data(form.ListView->Items()->index(row, 3), Qt::FontRole);
        ReadLocker lock(form.Messages->ListLock);
        const TPOP3Message *m = form.Messages->Get(row + 1);
        // Keyed by unique id, so comparisons do not depend on row order; rows sharing an id would
        // keep only the last one.
        rows.insert(m->UniqueId, {m->Number, m->Size, m->From, m->To, m->Subject, m->ContentType, m->Date, m->IsNew,
                                  font.isValid() && font.value<QFont>().bold()});
    }
    return rows;
}

QStringList boldSubjects(TMainFormPop3 &form)
{
    QStringList subjects;
    for (const Row &row : rowsById(form)) {
        if (row.bold)
            subjects << row.subject;
    }
    // Sorted so tests can compare against a fixed list.
    subjects.sort();
    return subjects;
}

int sessionsEnded(const DovecotFixture &dovecot)
{
    // Counts "top=" in the server's log; the tests wait for this count to rise before reading what
    // the ended session fetched.
    return int(dovecot.log().count(QStringLiteral("top=")));
}

int rowOfSubject(TMainFormPop3 &form, const QString &subject)
{
    ReadLocker lock(form.Messages->ListLock);
    // Walks the 1-based list until Get returns null and answers the 0-based row; -1 when no
    // message has the subject, and the first match wins on duplicates.
    for (int i = 1; const TPOP3Message *m = form.Messages->Get(i); ++i) {
        if (m->Subject == subject)
            return i - 1;
    }
    return -1;
}

// Answers the next message box of the program with this button and keeps its text.
void answerBox(std::shared_ptr<QString> text, const QString &button, std::function<void()> then = {})
{
    // The handler runs later, when the box appears, so results go through the shared string the
    // caller keeps. `then` runs before the click, so a handler for the next box is registered
    // before that box opens.
    whenModalShown(
        [text, button, then](QDialog *dialog) {
            *text = messageText(dialog);
            if (then)
                then();
            clickButton(dialog, button);
        },
        QStringLiteral("MessageDialog"));
}
} // namespace

class TestUniqueIds : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        startAsFreshProgram();
        // Removing the folder keeps entries stored by an earlier test out of this one.
        QVERIFY(RemoveHeaderCacheFolder());
    }

    void recheckFetchesOnlyNewMessages_data()
    {
        QTest::addColumn<bool>("oneSession");
        QTest::newRow("single session") << true;
        QTest::newRow("multi session") << false;
    }

    void recheckFetchesOnlyNewMessages()
    {
        QFETCH(bool, oneSession);
        if (const QString why = DovecotFixture::unavailableReason(); !why.isEmpty())
            POP3_SKIP_WITHOUT_REAL_PART(qPrintable(why));
        DovecotFixture dovecot;
        QString error;
        QVERIFY2(dovecot.start({.messageCount = 30}, &error), qPrintable(error));
        const TPOP3HostInfo account = testAccount(dovecot.host(), dovecot.plainPort(), dovecot.user(),
                                                  dovecot.password(), oneSession);
        TMainFormPop3 form;

        // First check: every header is fetched, nothing counts as new.
        QVERIFY(listMailbox(form, account));
        const QMap<QString, Row> first = rowsById(form);
        QCOMPARE(first.size(), 30);
        QVERIFY(boldSubjects(form).isEmpty());
        QCOMPARE(form.StatusPanelNew->text(), QStringLiteral("New: 0"));
        form.ActDisconnect->trigger();
        QTRY_COMPARE(dovecot.headersSent(), 30);

        // Unchanged mailbox: no header is fetched, and the rows are the same.
        int ended = sessionsEnded(dovecot);
        QVERIFY(listMailbox(form, account));
        QCOMPARE(rowsById(form), first);
        // "Completed, 30 messages, " is 24 characters; the rest of the panel text is not checked.
        QCOMPARE(form.StatusPanel1->text().left(24), QStringLiteral("Completed, 30 messages, "));
        form.ActDisconnect->trigger();
        QTRY_VERIFY(sessionsEnded(dovecot) > ended);
        // Still 30: the second check fetched no header.
        QCOMPARE(dovecot.headersSent(), 30);

        // Two messages delivered, one expunged by another client.
        for (int i = 1; i <= 2; ++i) {
            const GeneratedMessage delivered = simpleMessage("news@example.org", "Delivered " + QByteArray::number(i), 3);
            QVERIFY2(dovecot.deliver(delivered, &error), qPrintable(error));
        }
        {
            // A separate client deletes message 5 and quits, so the deletion is in effect before
            // the window checks again.
            Pop3Client other(socketChannelFactory());
            other.setSettings(dovecot.settings());
            QVERIFY(other.connectAndLogin().ok());
            QVERIFY(other.deleteMessages({5}, [](qint32) {}).ok());
            QVERIFY(other.disconnect().ok());
        }
        ended = sessionsEnded(dovecot);
        QVERIFY(listMailbox(form, account));
        // 30 + 2 delivered - 1 deleted = 31.
        QCOMPARE(form.ListView->ItemCount(), 31);
        QCOMPARE(boldSubjects(form), (QStringList{QStringLiteral("Delivered 1"), QStringLiteral("Delivered 2")}));
        QCOMPARE(form.Messages->NewCount(), 2);
        QCOMPARE(form.StatusPanelNew->text(), QStringLiteral("New: 2"));
        // messages()[4] is message 5, the one the other client deleted.
        QVERIFY(rowOfSubject(form, dovecot.messages()[4].subject) < 0);
        form.ActDisconnect->trigger();
        QTRY_VERIFY(sessionsEnded(dovecot) > ended);
        // Only the two delivered headers were fetched: 30 + 2 = 32.
        QTRY_COMPARE(dovecot.headersSent(), 32);
    }

    // The first session sees the mailbox without message 3; the workers' sessions see it, so their
    // numbers from 3 on are one higher than the main session's. Each of the main session's
    // messages is listed under its number there; message 3, which it does not hold, is not.
    void deletesTheChosenMessagesWhenSessionsNumberDifferently()
    {
        const QList<QByteArray> mailbox = FakePop3Server::sampleMessages(8);
        FakePop3Faults faults;
        faults.uidl = true;
        faults.hiddenFromFirstSession = 3;
        FakePop3Server server(mailbox, faults);
        QVERIFY(server.start());
        TMainFormPop3 form;
        QVERIFY(listMailbox(form, fakeAccount(server, false), 3, true)); // by subject
        const auto subject = [](int n) { return QStringLiteral("Message %1").arg(n); };
        QCOMPARE(form.Messages->Count(), 7);
        QCOMPARE(form.StatusPanel1->text().left(22), QStringLiteral("Completed, 7 messages,"));
        for (int n : {1, 2, 4, 5, 6, 7, 8}) {
            ReadLocker lock(form.Messages->ListLock);
            const TPOP3Message *row = form.Messages->Get(rowOfSubject(form, subject(n)) + 1);
            QVERIFY2(row, qPrintable(subject(n)));
            // Message 2 keeps number 2, message 4 is number 3 and message 8 is number 7 in the
            // main session.
            QCOMPARE(row->Number, n < 3 ? n : n - 1);
            QCOMPARE(row->UniqueId, QString::fromLatin1(FakePop3Server::uniqueIdOf(mailbox[n - 1])));
        }
        QCOMPARE(rowOfSubject(form, subject(3)), -1);
        // A row whose message the main session does not hold, as a lost session leaves one.
        {
            // Number 3 in the main session belongs to message 4, so only the unique id of
            // mailbox[2] tells this row apart.
            auto kept = std::make_unique<TPOP3Message>();
            kept->Number = 3;
            kept->Subject = subject(3);
            kept->From = QStringLiteral("Sender 3 <sender3@example.org>");
            kept->UniqueId = QString::fromLatin1(FakePop3Server::uniqueIdOf(mailbox[2]));
            form.Messages->Add(std::move(kept));
            // Makes the view show the added row.
            form.RefreshListView();
        }

        // Preview asks the main session for its own number of the row's message.
        MessageHeader header;
        qint32 size = 0;
        QString error;
        QVERIFY(form.FetchPreview(rowOfSubject(form, subject(4)) + 1, header, size, &error));
        QCOMPARE(header.subject(), subject(4));
        // Message 4's own number in the main session is 3; 100 is the count of body lines TOP asks
        // for.
        QCOMPARE(server.commandsStartingWith("TOP 3 100"), QList<QByteArray>{"TOP 3 100"});
        // The kept row's id is not in the main session, so preview gives this error instead of
        // fetching message 4 under number 3.
        QVERIFY(!form.FetchPreview(rowOfSubject(form, subject(3)) + 1, header, size, &error));
        QCOMPARE(error, QStringLiteral("The server no longer holds this message in this session; another mail "
                                         "client may have deleted it."));

        selectRows(form, {rowOfSubject(form, subject(3)), rowOfSubject(form, subject(5)), rowOfSubject(form, subject(7))});
        auto confirmation = std::make_shared<QString>();
        // Registered before triggering Delete, as the confirmation box is modal.
        answerBox(confirmation, QStringLiteral("&OK"));
        form.ActDelete->trigger();
        QCOMPARE(*confirmation, fullDeleteQuestion);
        // The report box comes after the deletion run, so its answer is registered once the
        // confirmation is done.
        auto report = std::make_shared<QString>();
        answerBox(report, QStringLiteral("&OK"));
        QVERIFY(waitForRunEnd(form));
        QTRY_VERIFY(!report->isEmpty());
        QCOMPARE(*report, QStringLiteral("1 message(s) were not deleted because the server no longer holds them in this "
                                         "session (another mail client may have deleted them). They stay listed:\n"
                                         "Message 3 (Sender 3 <sender3@example.org>)"));
        // Messages 5 and 7 are numbers 4 and 6 in the main session; nothing is sent for the kept
        // row.
        QCOMPARE(server.commandsStartingWith("DELE"), (QList<QByteArray>{"DELE 4", "DELE 6"}));
        QVERIFY(rowOfSubject(form, subject(3)) >= 0);
        QVERIFY(rowOfSubject(form, subject(5)) < 0);
        QVERIFY(rowOfSubject(form, subject(7)) < 0);

        form.ActDisconnect->trigger();
        // Deletions take effect when the session ends, so the deleted ids, those of messages 5 and
        // 7, are checked after disconnecting.
        QTRY_COMPARE(server.deletedUniqueIds(),
                     (QList<QByteArray>{FakePop3Server::uniqueIdOf(mailbox[4]), FakePop3Server::uniqueIdOf(mailbox[6])}));
    }

    void multiSessionDeletionWithoutIdsAsksOnce()
    {
        // Without the uidl fault the server gives the messages no unique ids.
        FakePop3Server server(FakePop3Server::sampleMessages(6));
        QVERIFY(server.start());
        TMainFormPop3 form;
        // false selects several sessions, the case the question is about.
        QVERIFY(listMailbox(form, fakeAccount(server, false)));
        const QString question = QStringLiteral(
            "This server gives messages no unique ids, and the list was read over several sessions. If another mail "
            "client removed messages meanwhile, a row's number may now name another message, and that message would "
            "be deleted instead.\n\nDelete the selected messages anyway?");

        selectRows(form, {0});
        auto asked = std::make_shared<QString>();
        answerBox(asked, QStringLiteral("No"));
        form.ActDelete->trigger();
        QCOMPARE(*asked, question);
        // Answering No drops the whole deletion; the window is not left busy.
        QVERIFY(!form.Busy);

        selectRows(form, {0});
        auto confirmation = std::make_shared<QString>();
        // The nested answerBox registers the confirmation handler while the question box is still
        // open, so the box that follows is answered too.
        answerBox(asked, QStringLiteral("Yes"), [confirmation] { answerBox(confirmation, QStringLiteral("&OK")); });
        // Cleared so the comparison shows the question was asked again and did not keep the first
        // round's text.
        asked->clear();
        form.ActDelete->trigger();
        QCOMPARE(*asked, question);
        QCOMPARE(*confirmation, fullDeleteQuestion);
        QVERIFY(waitForRunEnd(form));
        // Only message 1 was deleted.
        QCOMPARE(server.commandsStartingWith("DELE"), QList<QByteArray>{"DELE 1"});

        // Asked once per session: the next deletion only asks for confirmation.
        selectRows(form, {0});
        // If the question came again, this handler would take it and the comparison with
        // fullDeleteQuestion would fail.
        answerBox(confirmation, QStringLiteral("&Cancel"));
        confirmation->clear();
        form.ActDelete->trigger();
        QCOMPARE(*confirmation, fullDeleteQuestion);
    }

    // Ids the program will not use make the check go on without them, whatever their length.
    void checkGoesOnWithoutUnusableIds_data()
    {
        QTest::addColumn<int>("idLength");
        QTest::addColumn<bool>("oneSession");
        // RFC 1939 bounds a unique id to 70 characters, so both lengths are too long.
        QTest::newRow("75 characters, single session") << 75 << true;
        QTest::newRow("90 characters, past the line bound, single session") << 90 << true;
        QTest::newRow("90 characters, past the line bound, multi session") << 90 << false;
    }

    void checkGoesOnWithoutUnusableIds()
    {
        QFETCH(int, idLength);
        QFETCH(bool, oneSession);
        FakePop3Faults faults;
        faults.uidl = true;
        faults.uniqueIdLength = idLength;
        FakePop3Server server(FakePop3Server::sampleMessages(5), faults);
        QVERIFY(server.start());
        TMainFormPop3 form;
        QVERIFY(listMailbox(form, fakeAccount(server, oneSession)));
        QCOMPARE(form.ListView->ItemCount(), 5);
        // The session stays open after the ids are dropped.
        QVERIFY(form.IdPOP3->isConnected());
        QCOMPARE(form.StatusPanelNew->text(),
                 QStringLiteral("Unique ids not used: the UIDL listing holds an id longer than 70 characters."));
    }

    // A server may give a unique id that a removed message had to a new one. The cache's entry for
    // the id then describes another message than the one Delete and Preview reach by it: a size
    // that differs from the main session's LIST makes the row show the server's message, and its
    // fresh header replaces the entry. A server whose LIST lists no sizes leaves no entry to trust.
    void reusedIdShowsTheServersMessage_data()
    {
        QTest::addColumn<bool>("oneSession");
        QTest::addColumn<bool>("refuseListAll");
        QTest::newRow("single session") << true << false;
        QTest::newRow("multi session") << false << false;
        QTest::newRow("LIST without a number refused") << true << true;
    }

    void reusedIdShowsTheServersMessage()
    {
        QFETCH(bool, oneSession);
        QFETCH(bool, refuseListAll);
        const QList<QByteArray> mailbox = FakePop3Server::sampleMessages(4);
        FakePop3Faults faults;
        faults.uidl = true;
        // The server refuses LIST without a message number, so no sizes are known to check cache
        // entries against.
        faults.refuseListAll = refuseListAll;
        FakePop3Server server(mailbox, faults);
        QVERIFY(server.start());
        const TPOP3HostInfo account = fakeAccount(server, oneSession);
        TMainFormPop3 form;
        QVERIFY(listMailbox(form, account));
        const QMap<QString, Row> first = rowsById(form);
        QCOMPARE(first.size(), 4);
        form.ActDisconnect->trigger();
        QTRY_VERIFY(server.activeSessions() == 0);
        // Waits until the first check's cache write is done before the test opens the cache
        // itself.
        form.UniqueIds->waitForCache();

        // The entry of message 2's id describes the message that had the id before.
        const QString reused = QString::fromLatin1(FakePop3Server::uniqueIdOf(mailbox[1]));
        HeaderCacheEntry old;
        old.From = QStringLiteral("Old Sender <old@example.org>");
        old.Subject = QStringLiteral("The message that had the id before");
        // 1000 bytes more than the message now under the id, so the size check finds the entry
        // stale.
        old.Size = first[reused].size + 1000;
        {
            HeaderCache cache;
            QString error;
            QVERIFY2(cache.open(account.HostName, account.HostPort, account.UserName, &error), qPrintable(error));
            QVERIFY2(cache.store({{reused, old}}, &error), qPrintable(error));
        }

        // TOP commands so far, so that only those of the next check are counted.
        const int topsBefore = int(server.commandsStartingWith("TOP").size());
        QVERIFY(listMailbox(form, account));
        QMap<QString, Row> second = rowsById(form);
        QCOMPARE(second.size(), 4);
        QCOMPARE(second[reused].subject, QStringLiteral("Message 2"));
        QCOMPARE(second[reused].size, first[reused].size);
        // The replaced message counts as new, so isNew and bold are cleared before the rest is
        // compared with the first listing.
        for (Row &row : second)
            row.isNew = row.bold = false;
        QCOMPARE(second, first);
        // Only that header is fetched again, unless no size could be checked.
        QCOMPARE(int(server.commandsStartingWith("TOP").size()) - topsBefore, refuseListAll ? 4 : 1);
        if (refuseListAll) {
            QVERIFY2(form.StatusPanelNew->text().startsWith(QStringLiteral("Header cache not used: ")),
                     qPrintable(form.StatusPanelNew->text()));
            return;
        }
        // A message that replaced another under its id is new.
        QCOMPARE(boldSubjects(form), QStringList{QStringLiteral("Message 2")});
        form.ActDisconnect->trigger();
        // Waits for the cache write so the stored entry can be read back.
        form.UniqueIds->waitForCache();
        HeaderCache cache;
        QVERIFY(cache.open(account.HostName, account.HostPort, account.UserName));
        const QHash<QString, HeaderCacheEntry> stored = cache.lookup({reused});
        QCOMPARE(stored.value(reused).Subject, QStringLiteral("Message 2"));
        QCOMPARE(stored.value(reused).Size, first[reused].size);
    }

    // Another copy of the program (a background check, a second window) holds the cache's write
    // lock for 3 s while the window connects: the window goes on handling its events, and the check
    // completes from the cache once the lock is free.
    void windowGoesOnWhileAnotherCopyHoldsTheCache()
    {
        FakePop3Faults faults;
        faults.uidl = true;
        FakePop3Server server(FakePop3Server::sampleMessages(20), faults);
        QVERIFY(server.start());
        const TPOP3HostInfo account = fakeAccount(server, true);
        TMainFormPop3 form;
        QVERIFY(listMailbox(form, account));
        form.ActDisconnect->trigger();
        QTRY_VERIFY(server.activeSessions() == 0);
        const int topsBefore = int(server.commandsStartingWith("TOP").size());

        // Atomics, because the holder thread writes them while the test thread polls them.
        std::atomic<bool> held{false};
        std::atomic<bool> released{false};
        std::atomic<bool> heldAndCommitted{false};
        // Holds the cache's write lock for 3000 ms; held is set once the lock is taken, and
        // heldAndCommitted keeps what holdCacheWriteLock returned.
        std::unique_ptr<QThread> holder(QThread::create([&] {
            heldAndCommitted = holdCacheWriteLock(HeaderCacheFolder() + QStringLiteral("/headers.sqlite"), 3000,
                                                  [&] { held = true; });
            released = true;
        }));
        holder->start();
        // The listing starts only once the lock is really held.
        QTRY_VERIFY(held);

        QElapsedTimer clock;
        clock.start();
        qint64 last = 0;
        qint64 worst = 0;
        QTimer probe;
        probe.setTimerType(Qt::PreciseTimer);
        // Every 10 ms the probe records the longest gap between its timeouts, which is how long
        // the event loop was kept from running.
        QObject::connect(&probe, &QTimer::timeout, [&] {
            worst = std::max(worst, clock.elapsed() - last);
            last = clock.elapsed();
        });
        probe.start(10);
        QVERIFY(listMailbox(form, account));
        probe.stop();
        QTRY_VERIFY(released);
        // Joined before the locals its lambda captures by reference go out of scope.
        holder->wait();
        QVERIFY(heldAndCommitted);
        // A gap under 1500 ms, half the 3000 ms hold, shows the window did not block its event
        // loop waiting for the lock.
        QVERIFY2(worst < 1500, qPrintable(QStringLiteral("the event loop waited %1 ms").arg(worst)));
        QCOMPARE(form.ListView->ItemCount(), 20);
        QCOMPARE(int(server.commandsStartingWith("TOP").size()), topsBefore); // all from the cache
        QCOMPARE(form.StatusPanelNew->text(), QStringLiteral("New: 0"));
    }

    void checkCompletesWithABrokenCache_data()
    {
        QTest::addColumn<bool>("immutableFolder");
        QTest::addColumn<QString>("panel");
        QTest::newRow("random bytes in the file: set aside and made anew") << false << QStringLiteral("New: 0");
        QTest::newRow("folder that takes no file: no cache") << true << QStringLiteral("Header cache not used: ");
    }

    void checkCompletesWithABrokenCache()
    {
        QFETCH(bool, immutableFolder);
        QFETCH(QString, panel);
        // The file is written at the path the cache uses, before any check runs.
        const QString folder = HeaderCacheFolder();
        QVERIFY(QDir().mkpath(folder));
        QFile file(folder + QStringLiteral("/headers.sqlite"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // 4096 random bytes, so the file is not a readable database.
        for (int i = 0; i < 4096; ++i)
            file.putChar(char(QRandomGenerator::global()->bounded(256)));
        file.close();
        // chattr +i makes the folder immutable, so nothing can be created or renamed in it; it
        // needs rights and a file system that allow it, hence the skip.
        const auto chattr = [&](const char *flag) {
            return QProcess::execute(QStringLiteral("chattr"), {QLatin1String(flag), folder}) == 0;
        };
        // Removes the flag on every way out, also after a failed check, so the temporary folder
        // can be deleted later.
        const auto undo = qScopeGuard([&] {
            if (immutableFolder)
                chattr("-i");
        });
        if (immutableFolder && !chattr("+i"))
            QSKIP("chattr +i does not work here");

        FakePop3Faults faults;
        faults.uidl = true;
        FakePop3Server server(FakePop3Server::sampleMessages(5), faults);
        QVERIFY(server.start());
        TMainFormPop3 form;
        // Two checks in a row, each ending with a disconnect, so the second shows whether the
        // first left a usable cache.
        for (int check = 1; check <= 2; ++check) {
            QVERIFY(listMailbox(form, fakeAccount(server, false)));
            QCOMPARE(form.ListView->ItemCount(), 5);
            QVERIFY2(form.StatusPanelNew->text().startsWith(panel), qPrintable(form.StatusPanelNew->text()));
            form.ActDisconnect->trigger();
        }
        // Without a cache the second check fetched everything again; with the new one, nothing.
        QCOMPARE(server.commandsStartingWith("TOP").size(), immutableFolder ? 10 : 5);
    }
};

// QTEST_MAIN gives the test process an application that can show the window.
QTEST_MAIN(TestUniqueIds)
#include "tst_uniqueids.moc"
