/*
 * Integration tests for background mail checks on POP3 accounts. They run single BackgroundCheck
 * runs and the BackgroundChecker that schedules them, against a real Dovecot server (skipped when
 * it is unavailable) or scripted fake servers. Within a test, every check shares one temporary
 * cache folder, so call order matters: the first check only learns what is on the server, later
 * checks report arrivals, and windowCheck reads the same cache and clears the new marks.
 * Assertions read the AccountCheckReport, the commands the server received, the messages it still
 * holds, and the HeaderCache reopened afterwards. Deletion tests combine RuleEngine rules with
 * automatic deletion and a deletion log file.
 */
#include "accounts/accountfile.h"
#include "rules/ruleengine.h"
#include "watch/backgroundcheck.h"
#include "watch/backgroundchecker.h"
#include "store/headercache.h"
#include "mailcheck/pop3messagelist.h"
#include "mailcheck/uniqueidcheck.h"
#include "pop3/messageheader.h"
#include "pop3/socketlinechannel.h"
#include "support/dovecotfixture.h"
#include "support/fakepop3server.h"
#include "support/faultmailbox.h"
#include "support/watchedaccount.h"
#include "support/realparts.h"
#include "xmldoc/xmlstream.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <numeric>

namespace {
// Copies host, port, user and password into an account record, with the password in both password
// fields. The name is fixed as "Dovecot", which matches the name backgroundCheck passes, so tests
// can compare it with report.account.
TPOP3HostInfo accountOf(const Pop3ConnectionSettings &settings)
{
    TPOP3HostInfo account;
    account.Name = QStringLiteral("Dovecot");
    account.HostName = settings.host;
    account.HostPort = settings.port;
    account.UserName = settings.user;
    account.Password = settings.password;
    account.SessionPassword = settings.password;
    return account;
}

// A check as the window makes one: the cache lists what it knows, the rest is fetched, the check
// is recorded as completed. The subjects the window shows as new, sorted.
QStringList windowCheck(const Pop3ConnectionSettings &settings, const QString &cacheFolder)
{
    // Uses the real socket channel. A failed login returns a one-entry marker list, so a
    // comparison with the expected subjects fails and shows why.
    Pop3Client client(socketChannelFactory());
    client.setSettings(settings);
    if (!client.connectAndLogin())
        return {QStringLiteral("(login failed)")};
    const Pop3Result<qint32> count = client.messageCount();
    // The unique-id listing covers all count messages; prepare matches it against the cache.
    const auto listing = UniqueIdCheck::readListing(client, *count);
    UniqueIdCheck check(cacheFolder);
    TPOP3MessageList list;
    // prepare fills the list with the messages the cache already knows; only the numbers it leaves
    // out are fetched below.
    check.prepare(list, accountOf(settings), *count, *listing);
    QSet<qint32> listed;
    {
        // The list is read under its own read lock, as the window does.
        ReadLocker lock(list.ListLock);
        // Get is indexed from 1 and the loop stops at the first index for which it returns null.
        for (int i = 1; const TPOP3Message *m = list.Get(i); ++i)
            listed.insert(m->Number);
    }
    // The numbers 1..count that prepare did not list. For example, with count 5 and 1, 2 and 3
    // cached, missing is {4, 5}.
    QList<qint32> missing;
    for (qint32 n = 1; n <= *count; ++n) {
        if (!listed.contains(n))
            missing << n;
    }
    (void)client.retrieveHeaders(missing, [&](Pop3HeaderAndSize &&result) {
        auto message = std::make_unique<TPOP3Message>();
        message->Number = result.number;
        message->UniqueId = list.MainUniqueIdOf(result.number);
        message->Subject = MessageHeader::parse(result.header).subject();
        message->Size = result.size;
        list.Add(std::move(message));
    });
    // Recording the check as completed is what makes a second windowCheck on the same cache show
    // nothing new (see the two calls near the end of the first test).
    check.finishRetrieval(list);
    (void)client.disconnect();
    QStringList subjects;
    // This lock is held until the function returns, which covers the whole read of IsNew.
    ReadLocker lock(list.ListLock);
    for (int i = 1; const TPOP3Message *m = list.Get(i); ++i) {
        if (m->IsNew)
            subjects << m->Subject;
    }
    // Sorted, so comparisons do not depend on the server's message order.
    subjects.sort();
    return subjects;
}

// One BackgroundCheck run under the account name "Dovecot". By default it has no rules and no
// automatic deletion, and the deletion log path is empty.
AccountCheckReport backgroundCheck(const Pop3ConnectionSettings &settings, const QString &cacheFolder,
                                   const std::shared_ptr<const RuleEngine> &rules = {}, bool autoDelete = false,
                                   const QString &deletionLog = {})
{
    BackgroundCheck check(socketChannelFactory(), cacheFolder);
    check.setRules(rules, autoDelete, deletionLog);
    return check.run(QStringLiteral("Dovecot"), settings);
}

// Rules that mark every message for deletion.
std::shared_ptr<const RuleEngine> deleteEverything()
{
    // The single filter matches any message larger than 0 bytes. With automatic deletion on, every
    // arrival is therefore named for deletion.
    RuleSet rules;
    rules.filters = {{QStringLiteral("All"), true, true, {{RuleField::Size, RuleOperator::GreaterThan, QStringLiteral("0")}},
                      RuleAction::Delete}};
    return std::make_shared<const RuleEngine>(rules);
}

// Returns an empty list when the file cannot be opened, for example when no deletion was ever
// logged. Empty lines are dropped, so a trailing newline adds no line.
QStringList readLines(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

// Keeps the order of report.arrived; the tests compare ordered lists, in which the newest arrival
// comes first.
QStringList subjectsOf(const QList<ArrivedMessage> &arrived)
{
    QStringList subjects;
    for (const ArrivedMessage &message : arrived)
        subjects << message.subject;
    return subjects;
}

// A socket channel that notes the threads its connections are opened on.
class ThreadNotingChannel : public Pop3LineChannel
{
public:
    // Forwards every call to a real socket channel; only open adds something, storing the current
    // thread in the shared atomic. The referenced atomic must outlive every channel the factory
    // makes.
    explicit ThreadNotingChannel(std::atomic<QThread *> &openedOn) : m_openedOn(openedOn) {}
    Pop3Result<void> open(const Pop3Endpoint &endpoint, int connectTimeoutMs, int tlsTimeoutMs) override
    {
        // An atomic store, because the checker opens channels on its own threads while the test
        // thread reads the value.
        m_openedOn = QThread::currentThread();
        return m_channel->open(endpoint, connectTimeoutMs, tlsTimeoutMs);
    }
    Pop3Result<void> startTls(int timeoutMs) override { return m_channel->startTls(timeoutMs); }
    void close() override { m_channel->close(); }
    bool isOpen() const override { return m_channel->isOpen(); }
    Pop3Result<void> write(QByteArrayView bytes, int timeoutMs) override { return m_channel->write(bytes, timeoutMs); }
    bool hasUnreadBytes() override { return m_channel->hasUnreadBytes(); }
    Pop3Result<QByteArray> readLine(int timeoutMs, qsizetype maxLength, bool *cut) override
    {
        return m_channel->readLine(timeoutMs, maxLength, cut);
    }
    void interrupt() override { m_channel->interrupt(); }

private:
    // Each wrapper owns one real channel, created when the wrapper is constructed.
    std::unique_ptr<Pop3LineChannel> m_channel = socketChannelFactory()();
    std::atomic<QThread *> &m_openedOn;
};

// Listens on a free localhost port and returns its number. Because the server is destroyed on
// return, connecting to that port finds nothing listening.
quint16 closedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    return server.serverPort(); // closed when server goes
}
} // namespace

class TestBackgroundCheck : public QObject
{
    Q_OBJECT

private slots:
    // First look, arrivals, repeated checks and the window, all on one cache and one server.
    void reportsEachArrivalOnceAndLeavesItNewForTheWindow()
    {
        if (const QString why = DovecotFixture::unavailableReason(); !why.isEmpty())
            POP3_SKIP_WITHOUT_REAL_PART(qPrintable(why));
        DovecotFixture dovecot;
        QString error;
        // Three messages are on the server before any check.
        QVERIFY2(dovecot.start({.messageCount = 3}, &error), qPrintable(error));
        QTemporaryDir cache;
        const Pop3ConnectionSettings settings = dovecot.settings();

        // The first look at an account nobody checked before only learns what is there.
        AccountCheckReport report = backgroundCheck(settings, cache.path());
        // The first look succeeds but reports no arrival and nothing new.
        QVERIFY2(report.ok, qPrintable(report.error));
        QCOMPARE(report.account, QStringLiteral("Dovecot"));
        QCOMPARE(report.arrivedCount, 0);
        QCOMPARE(report.newCount, 0);
        QVERIFY(report.checkedAt.isValid());
        QCOMPARE(windowCheck(settings, cache.path()), QStringList()); // the window's first check
        QTRY_COMPARE(dovecot.headersSent(), 3); // it found every header in the cache

        // Two messages are delivered after the first look.
        for (int i = 1; i <= 2; ++i) {
            QVERIFY2(dovecot.deliver(simpleMessage("news@example.org", "Delivered " + QByteArray::number(i), 3), &error),
                     qPrintable(error));
        }
        report = backgroundCheck(settings, cache.path());
        QVERIFY2(report.ok, qPrintable(report.error));
        QCOMPARE(report.arrivedCount, 2);
        // Newest first: Delivered 2 comes before Delivered 1.
        QCOMPARE(subjectsOf(report.arrived), (QStringList{QStringLiteral("Delivered 2"), QStringLiteral("Delivered 1")}));
        QCOMPARE(report.arrived.value(0).from, QStringLiteral("news@example.org"));
        // newCount counts what the window would still show as new: the two arrivals.
        QCOMPARE(report.newCount, 2);

        // Nothing new is delivered: arrivals already reported are not reported again, but they
        // stay new for the window, so newCount is still 2.
        report = backgroundCheck(settings, cache.path());
        QCOMPARE(report.arrivedCount, 0);
        QVERIFY(report.arrived.isEmpty());
        QCOMPARE(report.newCount, 2);

        // Four more messages (3 to 6) are delivered.
        for (int i = 3; i <= 6; ++i) {
            QVERIFY2(dovecot.deliver(simpleMessage("news@example.org", "Delivered " + QByteArray::number(i), 3), &error),
                     qPrintable(error));
        }
        report = backgroundCheck(settings, cache.path());
        QCOMPARE(report.arrivedCount, 4);
        // The arrived list holds three of the four, newest first, while arrivedCount counts all
        // four.
        QCOMPARE(subjectsOf(report.arrived), (QStringList{QStringLiteral("Delivered 6"), QStringLiteral("Delivered 5"),
                                                          QStringLiteral("Delivered 4")}));
        // 2 earlier arrivals still new + 4 now = 6.
        QCOMPARE(report.newCount, 6);
        // 3 headers at the first look + 2 + 4 = 9; no header is fetched twice.
        QTRY_COMPARE(dovecot.headersSent(), 9);

        // The window lists them from the cache, as new, once.
        QCOMPARE(windowCheck(settings, cache.path()).size(), 6);
        // The first window check recorded its completion, so a second one shows nothing new.
        QCOMPARE(windowCheck(settings, cache.path()), QStringList());
        report = backgroundCheck(settings, cache.path());
        // Once the window has shown them, the background check counts nothing new.
        QCOMPARE(report.newCount, 0);
        QCOMPARE(report.arrivedCount, 0);
        // Still 9: both window checks took every header from the cache.
        QTRY_COMPARE(dovecot.headersSent(), 9);
        // No check in this test deleted anything on the server.
        QVERIFY(!dovecot.anySessionDeleted());
    }

    // The window's first check on a cache filled by a background first look.
    void windowsFirstCheckShowsWhatCameSinceTheFirstLook()
    {
        if (const QString why = DovecotFixture::unavailableReason(); !why.isEmpty())
            POP3_SKIP_WITHOUT_REAL_PART(qPrintable(why));
        DovecotFixture dovecot;
        QString error;
        QVERIFY2(dovecot.start({.messageCount = 2}, &error), qPrintable(error));
        QTemporaryDir cache;
        const Pop3ConnectionSettings settings = dovecot.settings();
        // Two messages at the first look, none reported new.
        QCOMPARE(backgroundCheck(settings, cache.path()).newCount, 0);
        QVERIFY2(dovecot.deliver(simpleMessage("news@example.org", "Came later", 3), &error), qPrintable(error));
        const AccountCheckReport report = backgroundCheck(settings, cache.path());
        QCOMPARE(report.arrivedCount, 1);
        QCOMPARE(report.newCount, 1); // the tray tells what the notification told
        // The window shows only the message that came after the background first look, not the two
        // that were there at it.
        QCOMPARE(windowCheck(settings, cache.path()), QStringList{QStringLiteral("Came later")});
    }

    void failuresAreReportedNotNotified_data()
    {
        // Each row names a failure mode and a piece of text the report's error must contain.
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("error");
        QTest::newRow("refused login") << "wrong password" << "Login failed";
        QTest::newRow("nothing listening") << "closed port" << "Connection to '127.0.0.1' failed";
        QTest::newRow("no UIDL") << "no unique ids" << "gives no unique ids";
    }

    void failuresAreReportedNotNotified()
    {
        QFETCH(QString, server);
        QFETCH(QString, error);
        // A fake server with three sample messages and no faults. The other rows change only the
        // password or the port, so the "no UIDL" row is served by this default fake.
        FakePop3Server fake(FakePop3Server::sampleMessages(3));
        QVERIFY(fake.start());
        Pop3ConnectionSettings settings;
        settings.host = QStringLiteral("127.0.0.1");
        settings.port = fake.port();
        settings.user = QStringLiteral("user");
        // Only the "wrong password" row sends something other than "secret".
        settings.password = server == QLatin1String("wrong password") ? QStringLiteral("wrong") : QStringLiteral("secret");
        // The fake stays running, but the check is pointed at a port with nothing listening.
        if (server == QLatin1String("closed port"))
            settings.port = closedPort();
        QTemporaryDir cache;
        // Automatic deletion on, and rules that name every message: still nothing is deleted.
        const AccountCheckReport report = backgroundCheck(settings, cache.path(), deleteEverything(), true,
                                                          cache.filePath(QStringLiteral("deletions.log")));
        QVERIFY(!report.ok);
        QVERIFY2(report.error.contains(error), qPrintable(report.error));
        QCOMPARE(report.arrivedCount, 0);
        QCOMPARE(report.deletedCount, 0);
        // The fake received no DELE command at all.
        QVERIFY(fake.commandsStartingWith("DELE").isEmpty());
    }

    // What the rules name for deletion among the messages a check fetched goes, by its id, and is
    // logged; friends, junk and what was there at the first look stay. Off, the same messages only
    // count as junk.
    void deletesWhatTheRulesNameAmongArrivals_data()
    {
        // The same deliveries and rules, run with automatic deletion on and off.
        QTest::addColumn<bool>("autoDelete");
        QTest::newRow("automatic deletion on") << true;
        QTest::newRow("automatic deletion off") << false;
    }

    void deletesWhatTheRulesNameAmongArrivals()
    {
        QFETCH(bool, autoDelete);
        if (const QString why = DovecotFixture::unavailableReason(); !why.isEmpty())
            POP3_SKIP_WITHOUT_REAL_PART(qPrintable(why));
        DovecotFixture dovecot;
        QString error;
        // Two messages before the first look, one of them from the blocked domain. Known from the
        // first look, it is never deleted.
        QVERIFY2(dovecot.start({.messages = {simpleMessage("spam@bad.example", "Was there before", 3),
                                             simpleMessage("ann@example.org", "Hello", 3)}},
                               &error),
                 qPrintable(error));
        QTemporaryDir folder;
        const QString log = folder.filePath(QStringLiteral("data/deletions.log"));
        const Pop3ConnectionSettings settings = dovecot.settings();
        RuleSet ruleSet;
        ruleSet.friends = {QStringLiteral("friend@example.org")};
        ruleSet.blocked = {QStringLiteral("@bad.example"), QStringLiteral("friend@example.org")};
        // The Prize filter (Delete) matches subjects containing "prize"; the News filter (Junk)
        // matches subjects containing "newsletter".
        ruleSet.filters = {
            {QStringLiteral("Prize"), true, true, {{RuleField::Subject, RuleOperator::Contains, QStringLiteral("prize")}},
             RuleAction::Delete},
            {QStringLiteral("News"), true, true, {{RuleField::Subject, RuleOperator::Contains, QStringLiteral("newsletter")}},
             RuleAction::Junk}};
        const auto rules = std::make_shared<const RuleEngine>(ruleSet);

        // The first look only learns, also what the rules would delete.
        AccountCheckReport report = backgroundCheck(settings, folder.path(), rules, autoDelete, log);
        // The first look deletes nothing, even with rules that would.
        QVERIFY2(report.ok, qPrintable(report.error));
        QCOMPARE(report.deletedCount, 0);

        // Expected outcomes: "Buy now" is blocked, "You won a prize" matches Prize, the friend's
        // message is kept, "Weekly newsletter" is junk, and "Minutes" is a plain arrival.
        for (const GeneratedMessage &message :
             {simpleMessage("spam@bad.example", "Buy now", 3), simpleMessage("lucky@example.net", "You won a prize", 3),
              simpleMessage("friend@example.org", "Your prize photos", 3),
              simpleMessage("shop@example.com", "Weekly newsletter", 3), simpleMessage("bob@example.org", "Minutes", 3)})
            QVERIFY2(dovecot.deliver(message, &error), qPrintable(error));
        report = backgroundCheck(settings, folder.path(), rules, autoDelete, log);
        QVERIFY2(report.ok, qPrintable(report.error));
        // Only the two messages that are neither junk nor named for deletion count as arrivals.
        QCOMPARE(report.arrivedCount, 2);
        QCOMPARE(subjectsOf(report.arrived), (QStringList{QStringLiteral("Minutes"), QStringLiteral("Your prize photos")}));
        QCOMPARE(report.newCount, 2);
        // The messages expected on the server, in server order, when deletion is on.
        QStringList kept{QStringLiteral("Was there before"), QStringLiteral("Hello"), QStringLiteral("Your prize photos"),
                         QStringLiteral("Weekly newsletter"), QStringLiteral("Minutes")};
        if (autoDelete) {
            // With deletion on, "Buy now" and "You won a prize" go and the newsletter is the one
            // junk message.
            QCOMPARE(report.deletedCount, 2);
            QCOMPARE(report.arrivedJunkCount, 1);
            QCOMPARE(report.junkCount, 1);
            // One line per deletion, tab-separated; section(u'\t', 1) leaves the first field out
            // of the comparison. The rest is account, sender, subject, size and the reason:
            // "Blocked" for the blocked list, or the filter's name.
            const QStringList lines = readLines(log);
            QCOMPARE(lines.size(), 2);
            QCOMPARE(lines.at(0).section(u'\t', 1), QStringLiteral("Dovecot\tspam@bad.example\tBuy now\t%1\tBlocked")
                                                         .arg(simpleMessage("spam@bad.example", "Buy now", 3).size()));
            QVERIFY2(lines.at(1).endsWith(QStringLiteral("\tlucky@example.net\tYou won a prize\t%1\tPrize")
                                              .arg(simpleMessage("lucky@example.net", "You won a prize", 3).size())),
                     qPrintable(lines.at(1)));
        } else {
            QCOMPARE(report.deletedCount, 0);
            // With deletion off, the two messages named for deletion count as junk along with the
            // newsletter: 3. No log file is written.
            QCOMPARE(report.arrivedJunkCount, 3);
            QCOMPARE(report.junkCount, 3);
            QVERIFY(!QFile::exists(log));
            // Inserted at positions 2 and 3 to keep server order, giving seven messages.
            kept.insert(2, QStringLiteral("Buy now"));
            kept.insert(3, QStringLiteral("You won a prize"));
        }
        QCOMPARE(dovecot.serverSubjects(), kept);
        // The cache keeps no entry of a deleted message.
        HeaderCache cache(folder.path());
        QVERIFY(cache.open(settings.host, settings.port, settings.user, &error));
        // The cache holds exactly the messages left on the server: 5 with deletion on, 7 with it
        // off.
        QCOMPARE(cache.count(), qint64(kept.size()));
        cache.close();

        // Known now, nothing more goes, whatever the rules say.
        report = backgroundCheck(settings, folder.path(), deleteEverything(), autoDelete, log);
        // Rules that delete everything remove nothing already known to the cache.
        QVERIFY2(report.ok, qPrintable(report.error));
        QCOMPARE(report.deletedCount, 0);
        QCOMPARE(report.arrivedCount, 0);
        QCOMPARE(dovecot.serverSubjects(), kept);
    }

    // Deletions take effect with QUIT: without it the report says nothing was deleted, nothing is
    // logged, and the next check finds the message again.
    void failedQuitDeletesNothing()
    {
        // The fake drops the connection on QUIT, so every check after the first look fails before
        // its deletions can take effect.
        FakePop3Faults faults;
        faults.uidl = true;
        faults.hiddenFromFirstSession = 3;
        faults.dropOn = "QUIT";
        FakePop3Server fake(FakePop3Server::sampleMessages(3), faults);
        QVERIFY(fake.start());
        Pop3ConnectionSettings settings;
        settings.host = QStringLiteral("127.0.0.1");
        settings.port = fake.port();
        settings.user = QStringLiteral("user");
        settings.password = QStringLiteral("secret");
        QTemporaryDir folder;
        const QString log = folder.filePath(QStringLiteral("deletions.log"));
        (void)backgroundCheck(settings, folder.path(), deleteEverything(), true, log); // the first look
        // Two checks in a row, each failing the same way.
        for (int check = 0; check < 2; ++check) {
            const AccountCheckReport report = backgroundCheck(settings, folder.path(), deleteEverything(), true, log);
            QVERIFY(!report.ok);
            QVERIFY2(report.error.contains(QStringLiteral("no message was deleted")), qPrintable(report.error));
            QCOMPARE(report.deletedCount, 0);
        }
        QCOMPARE(fake.commandsStartingWith("DELE").size(), 2); // asked again at the next check
        // The server removed nothing.
        QVERIFY(fake.deletedUniqueIds().isEmpty());
        // Nothing was deleted, so no log file was ever created.
        QVERIFY(!QFile::exists(log));
    }

    // A check that stored an arrival but could not end its session told nobody of it: the entry
    // stays not announced, for the next check to tell of.
    void failedQuitLeavesTheArrivalNotAnnounced()
    {
        // The same faults as the previous test, without rules.
        FakePop3Faults faults;
        faults.uidl = true;
        faults.hiddenFromFirstSession = 3;
        faults.dropOn = "QUIT";
        FakePop3Server fake(FakePop3Server::sampleMessages(3), faults);
        QVERIFY(fake.start());
        Pop3ConnectionSettings settings;
        settings.host = QStringLiteral("127.0.0.1");
        settings.port = fake.port();
        settings.user = QStringLiteral("user");
        settings.password = QStringLiteral("secret");
        QTemporaryDir folder;
        (void)backgroundCheck(settings, folder.path()); // the first look
        // This check stores what it found but loses its session at QUIT.
        const AccountCheckReport report = backgroundCheck(settings, folder.path());
        QVERIFY(!report.ok);
        HeaderCache cache(folder.path());
        QVERIFY(cache.open(settings.host, settings.port, settings.user));
        const QHash<QString, HeaderCacheEntry> unseen = cache.unseenEntries();
        // Exactly one stored entry is unseen, and it is marked as not announced.
        QCOMPARE(unseen.size(), 1);
        QVERIFY(!unseen.cbegin()->Announced);
    }

    // A server that stalls on TOP, far inside the two-minute read time-out.
    void interruptEndsACheckAtOnceAndStoresNothing()
    {
        // With the uidl fault on, the server stalls on its first TOP command.
        FakePop3Faults faults;
        faults.uidl = true;
        faults.stallOn = "TOP";
        FakePop3Server fake(FakePop3Server::sampleMessages(3), faults);
        QVERIFY(fake.start());
        QTemporaryDir folder;
        Pop3ConnectionSettings settings;
        settings.host = QStringLiteral("127.0.0.1");
        settings.port = fake.port();
        settings.user = QStringLiteral("user");
        settings.password = QStringLiteral("secret");
        // Counts the TOP commands the fake has received so far, across all sessions.
        const auto tops = [&] {
            const QList<QByteArray> commands = fake.commands();
            return std::count_if(commands.cbegin(), commands.cend(),
                                 [](const QByteArray &command) { return command.startsWith("TOP"); });
        };

        BackgroundCheck check(socketChannelFactory(), folder.path());
        AccountCheckReport report;
        // The run happens on its own thread; report is written there and read only after wait()
        // returns.
        std::unique_ptr<QThread> thread(QThread::create([&] { report = check.run(QStringLiteral("stalled"), settings); }));
        thread->start();
        // Waits until the check is stuck in its first TOP.
        QTRY_VERIFY(tops() == 1);
        check.interrupt();
        // The 10-second bound is far below the read time-out, so a pass shows that interrupt ended
        // the blocked read.
        QVERIFY(thread->wait(10'000));
        QVERIFY(!report.ok);
        QCOMPARE(report.error, QStringLiteral("The check was interrupted."));
        HeaderCache cache(folder.path());
        QVERIFY(cache.open(settings.host, settings.port, settings.user));
        // The cache opens, but the check was neither recorded nor stored any entry.
        QVERIFY(!cache.wasWatched());
        QCOMPARE(cache.count(), 0);

        // The checker's stop() interrupts its running checks and waits for them; they report nothing.
        TPOP3HostInfo account = accountOf(settings);
        account.Name = QStringLiteral("stalled");
        const QString accountFile = folder.filePath(QStringLiteral("accounts.pop3"));
        TXMLFileDocProp file;
        // The only account has no CheckMinutes set, and the checker does not report that it is
        // watching; the check is started by hand.
        QVERIFY(SaveAccounts({account}, file, accountFile, CurrentAccountFileHeader()));
        BackgroundCheckerSettings checkerSettings;
        checkerSettings.channelFactory = socketChannelFactory();
        checkerSettings.accountFileName = accountFile;
        checkerSettings.cacheFolder = folder.path();
        BackgroundChecker checker(checkerSettings);
        QSignalSpy finished(&checker, &BackgroundChecker::checkFinished);
        checker.start();
        QVERIFY(!checker.isWatching());
        QVERIFY(checker.checkAccountNow(QStringLiteral("stalled")));
        // The second TOP overall means the checker's own check is now stalled.
        QTRY_VERIFY(tops() == 2);
        QVERIFY(checker.states().value(0).running);
        checker.stop();
        // Once stop() returns, the account is no longer running.
        QVERIFY(!checker.states().value(0).running);
        // Delivers any queued signal, so the spy would see a late checkFinished; there is none.
        QCoreApplication::processEvents();
        QCOMPARE(finished.size(), 0);
    }

    // One message the server will not give does not fail the check: the rest is kept and told of, the
    // account stays on its interval, and the next check asks for that message again.
    void refusedMessageIsSetAsideAndAskedForAgain_data()
    {
        // The command the server refuses for message 2 in the second session.
        QTest::addColumn<QByteArray>("refused");
        QTest::newRow("TOP refused") << QByteArray("TOP");
    }

    void refusedMessageIsSetAsideAndAskedForAgain()
    {
        QFETCH(QByteArray, refused);
        // The second session refuses the message of id 2 (number 2).
        FaultMailbox mailbox;
        // Session 0 (the first look) lists only id 1; later sessions list ids 1 to 3, so the
        // second check has two arrivals.
        mailbox.idsOf = [](int session) { return session == 0 ? QList<int>{1} : QList<int>{1, 2, 3}; };
        // Only in session 1, and only for message 2, is the command answered with -ERR. Everything
        // else falls through to the mailbox's normal handling.
        mailbox.rule = [refused](FaultSession &s, const QByteArray &command, int session) {
            if (session != 1 || !command.startsWith(refused + " 2"))
                return FaultMailbox::Handled::No;
            s.send("-ERR message is unavailable\r\n");
            return FaultMailbox::Handled::Yes;
        };
        FaultPop3Server server(serveMailbox(mailbox));
        QVERIFY(server.start());
        QTemporaryDir folder;
        const TPOP3HostInfo account = watchedAccount(QStringLiteral("Refusing"), server.port());
        const QString accountFile = folder.filePath(QStringLiteral("accounts.pop3"));
        TXMLFileDocProp file;
        QVERIFY(SaveAccounts({account}, file, accountFile, CurrentAccountFileHeader()));
        BackgroundCheckerSettings settings;
        settings.channelFactory = socketChannelFactory();
        settings.accountFileName = accountFile;
        settings.cacheFolder = folder.filePath(QStringLiteral("cache"));
        BackgroundChecker checker(settings);
        QSignalSpy finished(&checker, &BackgroundChecker::checkFinished);
        checker.start();
        // Starts a check of "Refusing" and returns the report from its checkFinished signal. If
        // the check does not start or no signal comes within 20 seconds, it returns a
        // default-constructed report.
        const auto check = [&]() -> AccountCheckReport {
            if (!checker.checkAccountNow(QStringLiteral("Refusing")) || !finished.wait(20'000))
                return {};
            return finished.last().at(0).value<AccountCheckReport>();
        };
        // The commands received from index from onward that start with prefix.
        const auto commandsSince = [&](qsizetype from, const QByteArray &prefix) {
            QList<QByteArray> commands = server.received().mid(from);
            commands.removeIf([&](const QByteArray &c) { return !c.startsWith(prefix); });
            return commands;
        };

        QVERIFY(check().ok); // the first look: message 1 is known from then on

        // Remembers how many commands came before, so later filters see only this check's
        // commands.
        qsizetype from = server.received().size();
        AccountCheckReport report = check();
        QVERIFY2(report.ok, qPrintable(report.error));
        // Message 2 is set aside; message 3 is the only arrival and the only new message.
        QCOMPARE(report.setAsideCount, 1);
        QCOMPARE(report.arrivedCount, 1);
        QCOMPARE(subjectsOf(report.arrived), QStringList{QStringLiteral("Message 3")});
        QCOMPARE(report.newCount, 1);
        // Refused twice, as the window's list sets a message aside, and the session ended with QUIT.
        QCOMPARE(commandsSince(from, refused + " 2").size(), 2);
        QCOMPARE(commandsSince(from, "QUIT").size(), 1);
        AccountWatchState state = checker.states().value(0);
        // Setting a message aside leaves no error on the account.
        QVERIFY(state.lastError.isEmpty());
        QCOMPARE(state.setAsideCount, 1);
        // No back-off: the next check comes one interval later.
        const qint64 wait = QDateTime::currentDateTime().msecsTo(state.nextCheck);
        // Between 4 and 5 minutes from now, that is one interval and not a doubled one as after a
        // failure.
        QVERIFY2(wait > 4 * 60'000 && wait <= 5 * 60'000, qPrintable(QString::number(wait)));

        // Session 2 refuses nothing.
        from = server.received().size();
        report = check();
        QVERIFY2(report.ok, qPrintable(report.error));
        QCOMPARE(report.setAsideCount, 0);
        QCOMPARE(subjectsOf(report.arrived), QStringList{QStringLiteral("Message 2")});
        // Messages 2 and 3 are both still new for the window.
        QCOMPARE(report.newCount, 2);
        // Only message 2 is fetched; message 3 is already in the cache.
        QCOMPARE(commandsSince(from, "TOP"), QList<QByteArray>{"TOP 2 0"});
        QCOMPARE(checker.states().value(0).setAsideCount, 0);
        checker.stop();
    }

    // The server gave the id of a removed message to another one: the cached entry of another size
    // is not taken for it. The message is fetched, reported as arrived and replaces the entry. A
    // server without a usable size listing can't be checked.
    void reusedIdIsFetchedAgain_data()
    {
        // An empty row leaves LIST to the mailbox; the others replace its answer with a refusal,
        // or with a listing that names message 1 twice.
        QTest::addColumn<QByteArray>("sizeListing");
        QTest::newRow("LIST") << QByteArray();
        QTest::newRow("LIST refused") << QByteArray("-ERR LIST needs a message number\r\n");
        QTest::newRow("LIST against the rules") << QByteArray("+OK\r\n1 100\r\n1 100\r\n.\r\n");
    }

    void reusedIdIsFetchedAgain()
    {
        QFETCH(QByteArray, sizeListing);
        FaultMailbox mailbox;
        // Only the bare LIST command is rewritten, and only for non-empty rows.
        mailbox.rule = [sizeListing](FaultSession &s, const QByteArray &command, int) {
            if (command != "LIST" || sizeListing.isEmpty())
                return FaultMailbox::Handled::No;
            s.send(sizeListing);
            return FaultMailbox::Handled::Yes;
        };
        FaultPop3Server server(serveMailbox(mailbox));
        QVERIFY(server.start());
        QTemporaryDir folder;
        const QString cacheFolder = folder.filePath(QStringLiteral("cache"));
        Pop3ConnectionSettings settings;
        settings.host = QStringLiteral("127.0.0.1");
        settings.port = server.port();
        settings.user = QStringLiteral("user");
        settings.password = QStringLiteral("secret");
        {
            // What the cache knows from before: the first look at the account, with id-2 on another
            // message then.
            HeaderCache cache(cacheFolder);
            QVERIFY(cache.open(settings.host, settings.port, settings.user));
            std::vector<std::pair<QString, HeaderCacheEntry>> entries;
            for (int id = 1; id <= 3; ++id) {
                HeaderCacheEntry entry;
                entry.Subject = QStringLiteral("Message %1").arg(id);
                entry.Size = 100;
                entries.emplace_back(QStringLiteral("id-%1").arg(id), entry);
            }
            // entries[1] is id-2.
            entries[1].second.Subject = QStringLiteral("The message that had the id before");
            entries[1].second.Size = 2500;
            QVERIFY(cache.store(entries));
            QVERIFY(cache.recordWatchedCheck());
        }

        const AccountCheckReport report = backgroundCheck(settings, cacheFolder);
        // Without a usable size listing, the check fails before fetching anything.
        if (!sizeListing.isEmpty()) {
            QVERIFY(!report.ok);
            QVERIFY2(report.error.startsWith(QStringLiteral("The server gives no usable list of message sizes (LIST)")),
                     qPrintable(report.error));
            return;
        }
        QVERIFY2(report.ok, qPrintable(report.error));
        // id-2's server size (100) differs from its cached 2500, so it is fetched and reported.
        // id-1 and id-3 match and are not fetched.
        QCOMPARE(report.arrivedCount, 1);
        QCOMPARE(subjectsOf(report.arrived), QStringList{QStringLiteral("Message 2")});
        QList<QByteArray> tops = server.received();
        tops.removeIf([](const QByteArray &c) { return !c.startsWith("TOP"); });
        QCOMPARE(tops, QList<QByteArray>{"TOP 2 0"});
        HeaderCache cache(cacheFolder);
        QVERIFY(cache.open(settings.host, settings.port, settings.user));
        // The stale entry is replaced by the fetched one, marked unseen.
        const HeaderCacheEntry stored = cache.lookup({QStringLiteral("id-2")}).value(QStringLiteral("id-2"));
        QCOMPARE(stored.Subject, QStringLiteral("Message 2"));
        QCOMPARE(stored.Size, 100);
        QVERIFY(stored.Unseen);
    }

    // A mailbox of messages whose every field is thousands of characters long: what a check holds
    // until it stores it is bounded as the window's list is, so its later messages keep short fields.
    void textHeldByACheckIsBoundedAsTheListIs()
    {
        const QByteArray longText(5000, 'x');
        // Each message has four long fields, each capped at MaxFieldLength characters.
        const qsizetype perMessage = 4 * TPOP3Message::MaxFieldLength;
        // The number of messages whose full fields fit in TextBudget; 100 more ensure that the
        // later messages fall outside it.
        const int withinBudget = int(TPOP3MessageList::TextBudget / perMessage);
        const int count = withinBudget + 100;
        FaultMailbox mailbox;
        // Every session lists ids 1 to count.
        mailbox.idsOf = [count](int) {
            QList<int> ids(count);
            std::iota(ids.begin(), ids.end(), 1);
            return ids;
        };
        // Every TOP is answered with From, To, Subject and Content-Type fields, each carrying 5000
        // characters.
        mailbox.rule = [longText](FaultSession &s, const QByteArray &command, int) {
            if (!command.startsWith("TOP "))
                return FaultMailbox::Handled::No;
            s.send("+OK\r\nFrom: \"" + longText + "\" <a@example.org>\r\nTo: " + longText + "\r\nSubject: "
                   + longText + "\r\nContent-Type: text/plain; x=" + longText + "\r\n\r\n.\r\n");
            return FaultMailbox::Handled::Yes;
        };
        FaultPop3Server server(serveMailbox(mailbox));
        QVERIFY(server.start());
        Pop3ConnectionSettings settings;
        settings.host = QStringLiteral("127.0.0.1");
        settings.port = server.port();
        settings.user = QStringLiteral("user");
        settings.password = QStringLiteral("secret");
        QTemporaryDir folder;
        // There is no cache before this check, yet every header is fetched and stored, as
        // cache.count shows.
        const AccountCheckReport report = backgroundCheck(settings, folder.path());
        QVERIFY2(report.ok, qPrintable(report.error));

        HeaderCache cache(folder.path());
        QVERIFY(cache.open(settings.host, settings.port, settings.user));
        QCOMPARE(cache.count(), count);
        const QString first = QStringLiteral("id-1");
        const QString last = QStringLiteral("id-%1").arg(count);
        const QHash<QString, HeaderCacheEntry> entries = cache.lookup({first, last});
        // The first message still fits the budget and keeps each field at the full cap.
        const HeaderCacheEntry kept = entries.value(first);
        for (const QString &field : {kept.From, kept.To, kept.Subject, kept.ContentType})
            QCOMPARE(field.size(), TPOP3Message::MaxFieldLength);
        // The last message's fields are cut to ShortFieldLength and end with an ellipsis (U+2026).
        const HeaderCacheEntry cut = entries.value(last);
        for (const QString &field : {cut.From, cut.To, cut.Subject, cut.ContentType}) {
            QCOMPARE(field.size(), TPOP3MessageList::ShortFieldLength);
            QVERIFY(field.endsWith(QChar(0x2026)));
        }
    }

    void checkerChecksOnThreadsOfItsOwnAndBacksOff()
    {
        if (const QString why = DovecotFixture::unavailableReason(); !why.isEmpty())
            POP3_SKIP_WITHOUT_REAL_PART(qPrintable(why));
        DovecotFixture dovecot;
        QString error;
        QVERIFY2(dovecot.start({.messageCount = 2}, &error), qPrintable(error));
        QTemporaryDir folder;
        // good has no CheckMinutes set. refused has a wrong password and a five-minute interval.
        // no password has an empty password and the same interval.
        TPOP3HostInfo good = accountOf(dovecot.settings());
        good.Name = QStringLiteral("good");
        TPOP3HostInfo refused = good;
        refused.Name = QStringLiteral("refused");
        refused.Password = QStringLiteral("wrong");
        refused.CheckMinutes = 5;
        TPOP3HostInfo noPassword = good;
        noPassword.Name = QStringLiteral("no password");
        noPassword.Password.clear();
        noPassword.CheckMinutes = 5;
        const QString accountFile = folder.filePath(QStringLiteral("accounts.pop3"));
        TXMLFileDocProp file;
        QVERIFY(SaveAccounts({good, refused, noPassword}, file, accountFile, CurrentAccountFileHeader()));

        // Set by ThreadNotingChannel to the thread the latest connection was opened on.
        std::atomic<QThread *> checkThread{nullptr};
        BackgroundCheckerSettings settings;
        // Every channel the checker makes records its thread in checkThread, which outlives the
        // checker.
        settings.channelFactory = [&checkThread]() -> std::unique_ptr<Pop3LineChannel> {
            return std::make_unique<ThreadNotingChannel>(checkThread);
        };
        settings.accountFileName = accountFile;
        settings.cacheFolder = folder.filePath(QStringLiteral("cache"));
        // Adds the fixture's CA file to the checker's settings.
        settings.extraCaFile = dovecot.caFile();
        BackgroundChecker checker(settings);
        QSignalSpy finished(&checker, &BackgroundChecker::checkFinished);
        QSignalSpy allFinished(&checker, &BackgroundChecker::allChecksFinished);
        checker.start();
        // At least one account has an interval, so the checker reports that it is watching.
        QVERIFY(checker.isWatching());
        // The keyring (none here) answers for the account without password in the background.
        QTRY_VERIFY(!checker.states().value(2).hasStoredPassword);
        const QList<AccountWatchState> before = checker.states();
        QCOMPARE(before.size(), 3);
        QVERIFY(!before[2].hasStoredPassword);
        // The account without a password gets no next check.
        QVERIFY(!before[2].nextCheck.isValid());
        // The refused account, with its interval, does get one.
        QVERIFY(before[1].nextCheck.isValid());

        checker.checkAllNow();
        QVERIFY(allFinished.wait(20'000));
        QCOMPARE(finished.size(), 2); // nothing for the account without password
        // The connections were opened on a thread other than the test's.
        QVERIFY(checkThread.load() != nullptr && checkThread.load() != QThread::currentThread());
        QMap<QString, AccountCheckReport> reports;
        // Collects the reports by account name, whatever order they arrived in.
        for (const QList<QVariant> &signal : std::as_const(finished)) {
            const auto report = signal.at(0).value<AccountCheckReport>();
            reports.insert(report.account, report);
        }
        QVERIFY2(reports[QStringLiteral("good")].ok, qPrintable(reports[QStringLiteral("good")].error));
        QVERIFY(!reports[QStringLiteral("refused")].ok);
        const QList<AccountWatchState> after = checker.states();
        // good succeeded and, without an interval, has no next check.
        QVERIFY(after[0].lastError.isEmpty() && after[0].lastCheck.isValid() && !after[0].nextCheck.isValid());
        QVERIFY(!after[1].lastError.isEmpty());
        // One failure doubles the five minutes.
        const qint64 wait = QDateTime::currentDateTime().msecsTo(after[1].nextCheck);
        // Ten minutes, checked as a range of 9 to 10 minutes from now.
        QVERIFY2(wait > 9 * 60'000 && wait <= 10 * 60'000, qPrintable(QString::number(wait)));

        // Nothing of the window's account starts; the others do.
        checker.setWindowAccount(QStringLiteral("GOOD"));
        QVERIFY(!checker.checkAccountNow(QStringLiteral("good")));
        checker.clearWindowAccount();
        // Once cleared, the account can be checked again; its finish is awaited before stop().
        QVERIFY(checker.checkAccountNow(QStringLiteral("good")));
        QVERIFY(finished.wait(20'000));
        checker.stop();
        QVERIFY(!dovecot.anySessionDeleted());
    }
};

// Runs the tests on a QCoreApplication, whose event loop serves the signal spies and the QTRY_
// macros.
QTEST_GUILESS_MAIN(TestBackgroundCheck)
#include "tst_backgroundcheck.moc"
