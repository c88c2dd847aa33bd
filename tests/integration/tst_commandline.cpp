/*
 * Integration tests for the command line (--check, --list, --json), run against private Dovecot
 * servers both in-process and as the copied, built program. Each slot gets a fresh temporary
 * folder from init(), writes an account file (and sometimes a rules file) there, then calls run().
 * run() parses the arguments, runs runCommandLine with stdout and stderr captured into strings,
 * and the test compares the printed lines, JSON and exit status with what it expects. The
 * expectations use status 0 when something new was found, 1 when nothing was new, and 2 for any
 * error or usage fault. The shared fixture holds 30 messages; tests that deliver mail start a
 * fixture of their own so that count never moves.
 */
#include "accounts/accesstokens.h"
#include "accounts/accountfile.h"
#include "accounts/accountpasswords.h"
#include "base/runningcopy.h"
#include "cli/commandlinerun.h"
#include "pop3/socketlinechannel.h"
#include "rules/rulefile.h"
#include "watch/backgroundcheck.h"
#include "xmldoc/xmlstream.h"

#include "support/dovecotfixture.h"
#include "support/fakeoauth2provider.h"
#include "support/keyringsession.h"
#include "support/realparts.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTextStream>
#include <QtTest>

// The command line (--check, --list, --json) against a private Dovecot, through the layer and as the
// built program. Runs inside a private D-Bus session with a keyring of its own
// (run-in-keyring-session.sh); only the keyring's own case needs it.

namespace {
// The name most rows check. Rows name it in other cases too ("DOVECOT"), so lookups by name do not
// depend on case.
const QString CheckedAccountName = QStringLiteral("Dovecot");
// Written into the header of every account file that saveTestAccounts produces.
const QString TestApplicationName = QStringLiteral("Korvex POP3 Mail Checker");

// What one in-process run produced. status stays -1 until runCommandLine has returned.
struct CommandLineOutcome
{
    int status = -1;
    QString out;
    QString err;
    // Empty parts are dropped, so the trailing newline adds no line: "A: 0 new\nB: error\n" gives
    // two lines.
    QStringList lines() const { return out.split(u'\n', Qt::SkipEmptyParts); }
};

TPOP3HostInfo commandLineAccount(const QString &name, quint16 port, const QString &password)
{
    TPOP3HostInfo account;
    account.Name = name;
    account.HostName = QStringLiteral("127.0.0.1");
    account.HostPort = port;
    account.UserName = QStringLiteral("tester");
    account.Password = password;
    return account;
}

// Uses one fixed header for every file. Only the success flag is returned; the error text is
// dropped.
bool saveTestAccounts(const QList<TPOP3HostInfo> &accounts, const QString &fileName)
{
    TXMLFileDocProp file;
    QString error;
    const TAccountFileHeader header{QStringLiteral("Jane Doe"), QString(), TestApplicationName, QStringLiteral("R1")};
    return SaveAccounts(accounts, file, fileName, header, nullptr, &error);
}

// A port on 127.0.0.1 where nothing listens.
quint16 portWithoutServer()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    // The listener closes when server is destroyed on return, so connecting to this port
    // afterwards is refused, as the "unreachable server" row expects.
    return server.serverPort();
}
} // namespace

// Slots share m_dovecot, which starts once. Each slot gets a new m_folder, so account files, rules
// and caches never carry over from one slot to the next.
class TestCommandLine : public QObject
{
    Q_OBJECT

    DovecotFixture m_dovecot; // 30 messages, never changed
    // Replaced in init(). The old QTemporaryDir removes its folder when it is destroyed.
    std::unique_ptr<QTemporaryDir> m_folder;

    // The same file name that builtProgram writes beside the copied program.
    QString accountFile() const { return m_folder->filePath(QStringLiteral("pop3.pop3")); }

    // Settings for an in-process run. Cache and account file live in the slot's folder, so checks
    // in one slot see only that slot's earlier runs.
    CommandLineSettings settings() const
    {
        CommandLineSettings s;
        s.programName = QStringLiteral("pop3");
        s.programVersion = QStringLiteral("2.00");
        s.accountFileName = accountFile();
        s.cacheFolder = m_folder->filePath(QStringLiteral("cache"));
        // A keyring entry of its own: tests never reach the program's.
        s.keyringService = QStringLiteral("Korvex POP3 command line test");
        // The CA of the shared fixture. A test with its own TLS fixture must put that fixture's CA
        // here instead, as renewedSignInStored does.
        s.extraCaFile = m_dovecot.caFile();
        s.connectTimeoutMs = 5000;
        s.readTimeoutMs = 10000;
        // How long a run waits for the keyring, in milliseconds. keyringThatDoesNotAnswer lowers
        // it to 2000.
        s.keyringWaitMs = 10000;
        return s;
    }

    // Captures both streams into the outcome's strings.
    CommandLineOutcome run(const QStringList &arguments, const CommandLineSettings &s) const
    {
        CommandLineOutcome outcome;
        QTextStream out(&outcome.out);
        QTextStream err(&outcome.err);
        outcome.status = runCommandLine(parseCommandLine(arguments), s, out, err);
        // QTextStream buffers its writes. Without these flushes, text could still sit in the
        // streams when outcome is returned, and the strings would be cut short.
        out.flush();
        err.flush();
        return outcome;
    }
    // The usual case: a run with the default settings.
    CommandLineOutcome run(const QStringList &arguments) const { return run(arguments, settings()); }

private slots:
    // Skips the whole class when Dovecot cannot be run here. Otherwise it starts the shared
    // fixture with the 30 messages behind every "30 total" pattern.
    void initTestCase()
    {
        if (const QString reason = DovecotFixture::unavailableReason(); !reason.isEmpty())
            POP3_SKIP_WITHOUT_REAL_PART(qPrintable(reason));
        QString error;
        QVERIFY2(m_dovecot.start({.messageCount = 30}, &error), qPrintable(error));
    }

    void init()
    {
        // A new folder per slot, so each test starts with no account file, no rules and an empty
        // cache.
        m_folder = std::make_unique<QTemporaryDir>();
        QVERIFY(m_folder->isValid());
    }

    // Each row gives the accounts to save, the arguments, the expected status, one regular
    // expression per stdout line, and one for all of stderr.
    void checkOutcome_data()
    {
        QTest::addColumn<QList<TPOP3HostInfo>>("accounts");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("lines"); // patterns, one per line printed
        QTest::addColumn<QString>("errorOutput"); // pattern of what goes to stderr

        // A marker that checkOutcome replaces with the fixture's port. The unreachable account
        // keeps a real, unused port instead.
        const quint16 port = 0; // replaced by the server's port
        const TPOP3HostInfo good = commandLineAccount(CheckedAccountName, port, QStringLiteral("secret"));
        const TPOP3HostInfo wrongPassword = commandLineAccount(QStringLiteral("Wrong"), port, QStringLiteral("not the one"));
        const TPOP3HostInfo unreachable = commandLineAccount(QStringLiteral("Gone"), portWithoutServer(), QStringLiteral("secret"));
        const TPOP3HostInfo noPassword = commandLineAccount(QStringLiteral("Unstored"), port, QString());
        // A browser sign-in account with no stored token. It must be reported as needing a
        // sign-in, not as missing a password.
        TPOP3HostInfo neverSignedIn = commandLineAccount(QStringLiteral("Cloud"), port, QString());
        neverSignedIn.Security = Pop3Security::ImplicitTls;
        neverSignedIn.LoginMethod = Pop3LoginMethod::OAuth2Browser;
        // Dots and the quote marks are escaped because the whole message is matched as a regular
        // expression, anchored at both ends.
        const QString signInNeeded = QStringLiteral("^Cloud: error: Sign-in needed: the account has never signed in; "
                                                    "sign in with \"Sign in\.\.\.\" in the account dialog\.$");
        // Used as the errorOutput of most rows: stderr must stay empty.
        const QString none = QStringLiteral("^$");

        // A successful check that found nothing new ends with status 1, not 0.
        QTest::newRow("no new mail") << QList{good} << QStringList{QStringLiteral("--check")} << 1
                                     << QStringList{QStringLiteral("^Dovecot: 0 new, 30 total$")} << none;
        QTest::newRow("wrong password") << QList{wrongPassword} << QStringList{QStringLiteral("--check"), QStringLiteral("Wrong")}
                                        << 2 << QStringList{QStringLiteral("^Wrong: error: Connection to '127.0.0.1' failed: .*[Aa]uthentication failed")}
                                        << none;
        QTest::newRow("unreachable server") << QList{unreachable} << QStringList{QStringLiteral("--check")} << 2
                                            << QStringList{QStringLiteral("^Gone: error: Connection to '127.0.0.1' failed: .*refused")}
                                            << none;
        // Named as "unstored" to show that the lookup by name ignores case.
        QTest::newRow("named account without stored password")
            << QList{noPassword} << QStringList{QStringLiteral("--check"), QStringLiteral("unstored")} << 2
            << QStringList{QStringLiteral("^Unstored: error: no stored password")} << none;
        // A browser sign-in that never happened is no missing password, and is reported either way.
        QTest::newRow("named account that never signed in")
            << QList{neverSignedIn} << QStringList{QStringLiteral("--check"), QStringLiteral("Cloud")} << 2
            << QStringList{signInNeeded} << none;
        // The account with no password is skipped silently, the never-signed-in one is reported,
        // and the good one is printed. The one error makes the status 2.
        QTest::newRow("every account, one never signed in")
            << QList{noPassword, neverSignedIn, good} << QStringList{QStringLiteral("--check")} << 2
            << QStringList{signInNeeded, QStringLiteral("^Dovecot: 0 new, 30 total$")} << none;
        // An unknown name is reported on stdout as a per-account error line, not as a usage error.
        QTest::newRow("unknown account") << QList{good} << QStringList{QStringLiteral("--check"), QStringLiteral("Nobody")} << 2
                                         << QStringList{QStringLiteral("^Nobody: error: no such account$")} << none;
        // Checking every account leaves out those without password; the others are printed in file order.
        QTest::newRow("every account with a stored password")
            << QList{noPassword, good, unreachable} << QStringList{QStringLiteral("--check")} << 2
            << QStringList{QStringLiteral("^Dovecot: 0 new, 30 total$"), QStringLiteral("^Gone: error: ")} << none;
        // "Wrong" and "wrong" name one account, so it is printed once, in the position of its
        // first mention.
        QTest::newRow("named accounts in the order named, each once")
            << QList{good, wrongPassword}
            << QStringList{QStringLiteral("--check"), QStringLiteral("Wrong"), QStringLiteral("DOVECOT"), QStringLiteral("wrong")} << 2
            << QStringList{QStringLiteral("^Wrong: error: "), QStringLiteral("^Dovecot: 0 new, 30 total$")} << none;
        // With nothing to check, stdout stays empty and the reason goes to stderr.
        QTest::newRow("no account with a stored password")
            << QList{noPassword} << QStringList{QStringLiteral("--check")} << 2 << QStringList()
            << QStringLiteral("^pop3: no account has a stored password");
        // Arguments the parser rejects print a hint to try --help on stderr, with status 2.
        QTest::newRow("usage error") << QList{good} << QStringList{QStringLiteral("--check"), QStringLiteral("--all")} << 2
                                     << QStringList() << QStringLiteral("^pop3: unknown option '--all'\nTry 'pop3 --help'");
        QTest::newRow("list takes one account") << QList{good} << QStringList{QStringLiteral("--list")} << 2
                                                << QStringList() << QStringLiteral("^pop3: --list takes exactly one account");
    }

    // Runs one row: it saves the accounts, runs the arguments, matches the output line by line,
    // then checks stderr and status.
    void checkOutcome()
    {
        QFETCH(QList<TPOP3HostInfo>, accounts);
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        QFETCH(QStringList, lines);
        QFETCH(QString, errorOutput);
        // Goes by reference over the fetched copy, so only the accounts marked with port 0 get the
        // live port.
        for (TPOP3HostInfo &account : accounts) {
            if (account.HostPort == 0)
                account.HostPort = m_dovecot.plainPort();
        }
        QVERIFY(saveTestAccounts(accounts, accountFile()));

        const CommandLineOutcome outcome = run(arguments);
        // Comparing the counts first keeps outcome.lines().at(i) in range in the loop below.
        QCOMPARE(outcome.lines().size(), lines.size());
        for (qsizetype i = 0; i < lines.size(); ++i)
            QVERIFY2(QRegularExpression(lines.at(i)).match(outcome.lines().at(i)).hasMatch(), qPrintable(outcome.out));
        QVERIFY2(QRegularExpression(errorOutput).match(outcome.err).hasMatch(), qPrintable(outcome.err));
        QCOMPARE(outcome.status, status);
        // No run, successful or not, may delete anything on the server.
        QVERIFY(!m_dovecot.anySessionDeleted());
    }

    // The first check learns the mailbox; what comes later is new, and stays new (the window has not
    // listed it) until the window lists it. Rules count marked messages as junk, never delete them,
    // also with the account's automatic deletion on.
    void newMailWithRules()
    {
        // Its own fixture with 3 messages, so mail can be delivered without touching the shared
        // 30.
        DovecotFixture dovecot;
        QString error;
        QVERIFY2(dovecot.start({.messageCount = 3}, &error), qPrintable(error));
        TPOP3HostInfo account = commandLineAccount(CheckedAccountName, dovecot.plainPort(), QStringLiteral("secret"));
        // Automatic deletion is on, so the test shows that a rule with the Delete action still
        // only marks and counts.
        account.AutoDelete = true;
        QVERIFY(saveTestAccounts({account}, accountFile()));
        RuleSet rules;
        // One rule: a subject containing "sale" gets the Delete action.
        rules.filters = {{QStringLiteral("Shop news"), true, true,
                          {{RuleField::Subject, RuleOperator::Contains, QStringLiteral("sale")}}, RuleAction::Delete}};
        QVERIFY(saveRulesFile(rules, rulesFileNameFor(accountFile())));

        // The first check only learns the three messages: 0 new, status 1.
        CommandLineOutcome first = run({QStringLiteral("--check")});
        QCOMPARE(first.out, QStringLiteral("Dovecot: 0 new, 3 total\n"));
        QCOMPARE(first.status, 1);

        QVERIFY2(dovecot.deliver(simpleMessage("ann@example.org", "Lunch on Friday?", 3), &error), qPrintable(error));
        QVERIFY2(dovecot.deliver(simpleMessage("shop@example.com", "Big sale today", 3), &error), qPrintable(error));
        // The result is the same twice: 3 + 2 = 5 total, and the sale message counts as junk, not
        // new. Both stay new because no window has listed them.
        for (int repeat = 0; repeat < 2; ++repeat) {
            const CommandLineOutcome again = run({QStringLiteral("--check")});
            QCOMPARE(again.out, QStringLiteral("Dovecot: 1 new, 5 total, 1 junk\n"));
            QCOMPARE(again.status, 0);
        }

        // The same check as JSON: an array with one object per checked account.
        const CommandLineOutcome json = run({QStringLiteral("--json"), QStringLiteral("--check"), CheckedAccountName});
        QCOMPARE(json.status, 0);
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(json.out.toUtf8(), &parseError);
        QVERIFY2(document.isArray(), qPrintable(parseError.errorString()));
        QCOMPARE(document.array().size(), 1);
        const QJsonObject object = document.array().first().toObject();
        QCOMPARE(object.value(QStringLiteral("account")).toString(), CheckedAccountName);
        QCOMPARE(object.value(QStringLiteral("ok")).toBool(), true);
        QCOMPARE(object.value(QStringLiteral("new")).toInt(), 1);
        QCOMPARE(object.value(QStringLiteral("junk")).toInt(), 1);
        QCOMPARE(object.value(QStringLiteral("total")).toInt(), 5);
        const QJsonArray messages = object.value(QStringLiteral("messages")).toArray();
        // Only the two unseen messages are listed, in mailbox order: number 4 (new) and number 5
        // (marked).
        QCOMPARE(messages.size(), 2); // the unseen ones: new and junk
        const QJsonObject lunch = messages.at(0).toObject();
        const GeneratedMessage delivered = simpleMessage("ann@example.org", "Lunch on Friday?", 3);
        // Numbered 4 because the three earlier messages hold numbers 1 to 3.
        QCOMPARE(lunch.value(QStringLiteral("number")).toInt(), 4);
        QCOMPARE(lunch.value(QStringLiteral("from")).toString(), delivered.from);
        QCOMPARE(lunch.value(QStringLiteral("subject")).toString(), delivered.subject);
        // The date survives an ISO round trip equal to the date the generator put in the message.
        QCOMPARE(QDateTime::fromString(lunch.value(QStringLiteral("date")).toString(), Qt::ISODate), delivered.date);
        QCOMPARE(lunch.value(QStringLiteral("size")).toInt(), delivered.size());
        QCOMPARE(lunch.value(QStringLiteral("new")).toBool(), true);
        // A message no rule matched has a null mark.
        QVERIFY(lunch.value(QStringLiteral("mark")).isNull());
        const QJsonObject sale = messages.at(1).toObject();
        QCOMPARE(sale.value(QStringLiteral("subject")).toString(), QStringLiteral("Big sale today"));
        // A message a rule marked is not counted as new. Its mark and rule name are given instead.
        QCOMPARE(sale.value(QStringLiteral("new")).toBool(), false);
        QCOMPARE(sale.value(QStringLiteral("mark")).toString(), QStringLiteral("delete"));
        QCOMPARE(sale.value(QStringLiteral("rule")).toString(), QStringLiteral("Shop news"));

        // --list prints one tab-separated line per message in the mailbox, all five of them.
        const CommandLineOutcome list = run({QStringLiteral("--list"), CheckedAccountName});
        QCOMPARE(list.status, 0);
        QCOMPARE(list.lines().size(), 5);
        // The listing shows the date in local time at minute precision, so the expected text is
        // built the same way.
        const QDateTime localDate = delivered.date.toLocalTime();
        // Fields: number, "new" or "-", date, size, sender, subject, and "-" when no rule marked
        // the message.
        QCOMPARE(list.lines().at(3), QStringLiteral("4\tnew\t%1\t%2\t%3\t%4\t-")
                                         .arg(localDate.toString(QStringLiteral("yyyy-MM-dd HH:mm")))
                                         .arg(delivered.size())
                                         .arg(delivered.from, delivered.subject));
        // The marked message shows "-" where a new one shows "new", and ends with the action and
        // the rule name.
        QVERIFY2(list.lines().at(4).startsWith(QStringLiteral("5\t-\t")), qPrintable(list.lines().at(4)));
        QVERIFY2(list.lines().at(4).endsWith(QStringLiteral("\tBig sale today\tdelete: Shop news")), qPrintable(list.lines().at(4)));
        // The three messages from before the first check print "-" in the new column.
        for (qsizetype i = 0; i < 3; ++i)
            QVERIFY2(list.lines().at(i).startsWith(QString::number(i + 1) + QStringLiteral("\t-\t")), qPrintable(list.lines().at(i)));

        // --json may follow the account name; the option's place does not matter.
        const CommandLineOutcome listJson = run({QStringLiteral("--list"), CheckedAccountName, QStringLiteral("--json")});
        const QJsonArray listed = QJsonDocument::fromJson(listJson.out.toUtf8()).array().first().toObject()
                                      .value(QStringLiteral("messages")).toArray();
        QCOMPARE(listed.size(), 5);
        // The first three entries keep the fixture's own order of messages.
        for (qsizetype i = 0; i < 3; ++i)
            QCOMPARE(listed.at(i).toObject().value(QStringLiteral("subject")).toString(), dovecot.messages().at(i).subject);

        // All five messages are still there: rules and AutoDelete removed nothing.
        QCOMPARE(dovecot.mailboxCount(), 5);
        QVERIFY(!dovecot.anySessionDeleted());
    }

    // A status bar's check tells nobody of what it fetched: the window copy's next background check
    // still announces it (not the junk), once, though the header came from the cache.
    void checkLeavesTheAnnouncementToTheBackgroundCheck()
    {
        DovecotFixture dovecot;
        QString error;
        QVERIFY2(dovecot.start({.messageCount = 2}, &error), qPrintable(error));
        QVERIFY(saveTestAccounts({commandLineAccount(CheckedAccountName, dovecot.plainPort(), QStringLiteral("secret"))},
                                 accountFile()));
        RuleSet rules;
        // Here the rule's action is Junk, so the sale message goes to the junk count.
        rules.filters = {{QStringLiteral("Shop news"), true, true,
                          {{RuleField::Subject, RuleOperator::Contains, QStringLiteral("sale")}}, RuleAction::Junk}};
        QVERIFY(saveRulesFile(rules, rulesFileNameFor(accountFile())));
        // Every call makes a new BackgroundCheck on the same cache folder as the command line, so
        // the only thing shared between runs is the cache on disk.
        const auto backgroundCheck = [&] {
            BackgroundCheck check(socketChannelFactory(), settings().cacheFolder);
            check.setRules(std::make_shared<const RuleEngine>(rules), false);
            return check.run(CheckedAccountName, dovecot.settings());
        };
        // With an empty cache, the first look only records what is there and announces nothing.
        QCOMPARE(backgroundCheck().arrivedCount, 0); // the first look only learns

        QVERIFY2(dovecot.deliver(simpleMessage("ann@example.org", "Lunch on Friday?", 3), &error), qPrintable(error));
        QVERIFY2(dovecot.deliver(simpleMessage("shop@example.com", "Big sale today", 3), &error), qPrintable(error));
        // The command line sees the two new messages first, and stores their headers in the shared
        // cache.
        const CommandLineOutcome checked = run({QStringLiteral("--check")});
        QCOMPARE(checked.out, QStringLiteral("Dovecot: 1 new, 4 total, 1 junk\n"));
        QCOMPARE(checked.status, 0);
        // Four header fetches: two at the first look, and two for the messages that arrived. QTRY
        // allows for the server's counter lagging behind the client.
        QTRY_COMPARE(dovecot.headersSent(), 4);

        // The background check still announces the lunch message, which the command line saw
        // first, and counts the sale message only as junk.
        AccountCheckReport report = backgroundCheck();
        QVERIFY2(report.ok, qPrintable(report.error));
        QCOMPARE(report.arrivedCount, 1);
        QCOMPARE(report.arrivedIds.size(), 1);
        QCOMPARE(report.arrived.size(), 1);
        QCOMPARE(report.arrived.first().subject, QStringLiteral("Lunch on Friday?"));
        QCOMPARE(report.arrivedJunkCount, 1);
        QCOMPARE(report.newCount, 1);
        QCOMPARE(report.junkCount, 1);
        // Still four: the announced header came from the cache, not from the server.
        QTRY_COMPARE(dovecot.headersSent(), 4); // from the cache, not fetched again

        // Twice more, each time after a command line check: the message stays new (newCount 1) but
        // is never announced again (arrivedCount 0).
        for (int repeat = 0; repeat < 2; ++repeat) {
            QCOMPARE(run({QStringLiteral("--check")}).status, 0); // still new until the window lists it
            report = backgroundCheck();
            QVERIFY2(report.ok, qPrintable(report.error));
            QCOMPARE(report.arrivedCount, 0);
            QVERIFY(report.arrivedIds.isEmpty());
            QVERIFY(report.arrived.isEmpty());
            QCOMPARE(report.arrivedJunkCount, 0);
            QCOMPARE(report.newCount, 1);
        }
        QVERIFY(!dovecot.anySessionDeleted());
    }

    // A password the keyring holds serves the check as the window's would.
    void passwordFromTheKeyring()
    {
        // Skipped unless the wrapper has started a private keyring session. A keyring that reports
        // itself unavailable skips with its own reason.
        if (!qEnvironmentVariableIsEmpty("KEYRING_SESSION_UNAVAILABLE"))
            POP3_SKIP_WITHOUT_REAL_PART(qPrintable(qEnvironmentVariable("KEYRING_SESSION_UNAVAILABLE")));
        if (qEnvironmentVariableIsEmpty("KEYRING_SESSION"))
            POP3_SKIP_WITHOUT_REAL_PART("not started inside a private keyring session");
        const TPOP3HostInfo account = commandLineAccount(CheckedAccountName, m_dovecot.plainPort(), QStringLiteral("secret"));
        KeyringPasswords keyring(PasswordStore(settings().keyringService));
        bool written = false;
        QObject context;
        // The write is asynchronous. The callback sets written only when at least one key was
        // stored.
        keyring.write({{AccountPasswordKey(account), QStringLiteral("secret")}}, &context,
                      [&written](const QSet<QString> &keys) { written = !keys.isEmpty(); });
        QTRY_VERIFY_WITH_TIMEOUT(written, 20000);
        // The file holds no password, so the keyring is the only place the check can get one from.
        QVERIFY(saveTestAccounts({commandLineAccount(CheckedAccountName, m_dovecot.plainPort(), QString())}, accountFile()));

        const CommandLineOutcome outcome = run({QStringLiteral("--check")});
        QCOMPARE(outcome.out, QStringLiteral("Dovecot: 0 new, 30 total\n"));
        QCOMPARE(outcome.status, 1);
        // Removes the entry and waits until the keyring is idle, so no stored secret outlives the
        // test.
        keyring.remove({AccountPasswordKey(account)});
        QTRY_VERIFY_WITH_TIMEOUT(!keyring.isBusy(), 20000);
    }

    // A token service that hands out a new refresh token with each refresh, and refuses the one it
    // replaced: the run stores the new one in the keyring before it ends, so the next run (a new
    // process, with no access token in memory) still gets in without a sign-in.
    void renewedSignInStored()
    {
        if (!qEnvironmentVariableIsEmpty("KEYRING_SESSION_UNAVAILABLE"))
            POP3_SKIP_WITHOUT_REAL_PART(qPrintable(qEnvironmentVariable("KEYRING_SESSION_UNAVAILABLE")));
        if (qEnvironmentVariableIsEmpty("KEYRING_SESSION"))
            POP3_SKIP_WITHOUT_REAL_PART("not started inside a private keyring session");
        const QString clientId = QStringLiteral("korvex-test-client");
        FakeOAuth2Provider provider(clientId, QStringLiteral("tester"));
        QVERIFY(provider.start());
        // Each refresh hands out a new refresh token and refuses the one it replaced.
        provider.setRotateRefreshTokens(true);
        DovecotFixture dovecot;
        DovecotFixture::Options options;
        options.messageCount = 3;
        // The fixture accepts only OAUTHBEARER and asks the provider whether a token is valid, so
        // a successful login proves a valid access token was sent.
        options.authMechanisms = QStringLiteral("oauthbearer");
        options.oauth2IntrospectionUrl = provider.url(QStringLiteral("/introspect"));
        QString error;
        QVERIFY2(dovecot.start(options, &error), qPrintable(error));

        TPOP3HostInfo account = commandLineAccount(QStringLiteral("Cloud"), dovecot.tlsPort(), QString());
        account.Security = Pop3Security::ImplicitTls;
        account.LoginMethod = Pop3LoginMethod::OAuth2Browser;
        account.OAuth2AuthorizationUrl = provider.url(QStringLiteral("/authorize")).toString();
        account.OAuth2TokenUrl = provider.url(QStringLiteral("/token")).toString();
        account.OAuth2Scope = QStringLiteral("mail");
        account.OAuth2ClientId = clientId;
        QVERIFY(saveTestAccounts({account}, accountFile()));
        const QString key = AccountPasswordKey(account);
        // A refresh token issued directly, stored as the account's keyring secret in place of a
        // browser sign-in.
        const QString firstRefreshToken = provider.issueTokens().refreshToken;
        KeyringPasswords keyring(PasswordStore(settings().keyringService));
        bool written = false;
        QObject context;
        keyring.write({{key, firstRefreshToken}}, &context,
                      [&written](const QSet<QString> &keys) { written = !keys.isEmpty(); });
        QTRY_VERIFY_WITH_TIMEOUT(written, 20000);

        CommandLineSettings s = settings();
        s.extraCaFile = dovecot.caFile();
        // Each pass forgets the in-memory access token, as a new process would, so every run must
        // refresh. The second pass works only if the first one stored the rotated token, since the
        // first one is refused by then.
        for (int refreshes = 1; refreshes <= 2; ++refreshes) {
            AccessTokens::program().forget(key);
            const CommandLineOutcome outcome = run({QStringLiteral("--check")}, s);
            QVERIFY2(outcome.out == QStringLiteral("Cloud: 0 new, 3 total\n"),
                     qPrintable(outcome.out + outcome.err + provider.errors().join(u'\n')));
            QCOMPARE(outcome.err, QString());
            QCOMPARE(outcome.status, 1);
            QCOMPARE(provider.refreshes(), refreshes);
        }
        // A separate reader, so the value comes from the keyring itself and not from a cache in
        // keyring.
        KeyringPasswords reader(PasswordStore(settings().keyringService));
        reader.read({key});
        QTRY_VERIFY_WITH_TIMEOUT(reader.entry(key).state == KeyringPasswords::State::Found, 20000);
        QVERIFY(reader.entry(key).password.startsWith(QStringLiteral("rt-")));
        // The stored token differs from the first, so the run replaced it before it ended.
        QVERIFY(reader.entry(key).password != firstRefreshToken);
        keyring.remove({key});
        QTRY_VERIFY_WITH_TIMEOUT(!keyring.isBusy(), 20000);
    }

    // A keyring that does not answer (stopped) ends the wait: a status bar never hangs on it.
    void keyringThatDoesNotAnswer()
    {
        if (!qEnvironmentVariableIsEmpty("KEYRING_SESSION_UNAVAILABLE"))
            POP3_SKIP_WITHOUT_REAL_PART(qPrintable(qEnvironmentVariable("KEYRING_SESSION_UNAVAILABLE")));
        if (qEnvironmentVariableIsEmpty("KEYRING_SESSION"))
            POP3_SKIP_WITHOUT_REAL_PART("not started inside a private keyring session");
        QVERIFY(saveTestAccounts({commandLineAccount(CheckedAccountName, m_dovecot.plainPort(), QString())}, accountFile()));
        CommandLineSettings s = settings();
        // 2000 ms, which is why the expected message says "2 seconds".
        s.keyringWaitMs = 2000;
        QVERIFY(stopKeyringDaemon());
        QElapsedTimer clock;
        clock.start();
        const CommandLineOutcome outcome = run({QStringLiteral("--check")}, s);
        const qint64 elapsedMs = clock.elapsed();
        // Continued before any comparison, so a failed check cannot leave the daemon stopped for
        // later tests.
        QVERIFY(continueKeyringDaemon());
        QCOMPARE(outcome.out, QStringLiteral("Dovecot: error: the keyring did not answer within 2 seconds\n"));
        QCOMPARE(outcome.status, 2);
        // Well under ten seconds, so the run gave up on the keyring after its short wait and did
        // not hang.
        QVERIFY2(elapsedMs < 10000, qPrintable(QString::number(elapsedMs)));
    }

    // The built program, copied with an account file beside it, started without any display beside
    // a running copy of its own (a guard this test holds): it answers on its own and hands nothing
    // over.
    void builtProgram_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("output"); // pattern
        QTest::addColumn<bool>("handsOver");

        // Rows run the copied program in a process of its own. Output is one pattern matched
        // against all of stdout.
        QTest::newRow("check") << QStringList{QStringLiteral("--check"), CheckedAccountName} << 1 << QStringLiteral("^Dovecot: 0 new, 30 total\n$")
                               << false;
        QTest::newRow("wrong password") << QStringList{QStringLiteral("--check"), QStringLiteral("Wrong")} << 2
                                        << QStringLiteral("^Wrong: error: ") << false;
        QTest::newRow("json") << QStringList{QStringLiteral("--check"), QStringLiteral("--json"), CheckedAccountName} << 1
                              << QStringLiteral("^\\[\n    \\{\n.*\"total\": 30") << false;
        // --version and --help end with status 0.
        QTest::newRow("version") << QStringList{QStringLiteral("--version")} << 0 << QStringLiteral("^pop3 2\\.00\n$") << false;
        QTest::newRow("help") << QStringList{QStringLiteral("--help")} << 0
                              << QStringLiteral("^Usage: pop3 --check \\[ACCOUNT...\\] \\[--json\\]\n.*\nExit status:\n")
                              << false;
        // A usage error writes nothing to stdout; its message goes to stderr.
        QTest::newRow("usage error") << QStringList{QStringLiteral("--check"), QStringLiteral("-x")} << 2 << QStringLiteral("^$")
                                     << false;
        // The guard is the one a window's start finds (on a display of its own), so the rows above
        // would have shown a hand-over.
        QTest::newRow("the window's start hands over") << QStringList() << 0 << QStringLiteral("^$") << true;
    }

    void builtProgram()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        QFETCH(QString, output);
        QFETCH(bool, handsOver);

        const QString program = m_folder->filePath(QStringLiteral("pop3"));
        // POP3_PROGRAM is the path of the built program. The copy runs from the slot's folder,
        // beside the account file written next.
        QVERIFY(QFile::copy(QStringLiteral(POP3_PROGRAM), program));
        QVERIFY(saveTestAccounts({commandLineAccount(CheckedAccountName, m_dovecot.plainPort(), QStringLiteral("secret")),
                              commandLineAccount(QStringLiteral("Wrong"), m_dovecot.plainPort(), QStringLiteral("wrong"))},
                             m_folder->filePath(QStringLiteral("pop3.pop3"))));
        const QString runtime = m_folder->filePath(QStringLiteral("run"));
        QVERIFY(QDir().mkpath(runtime));
        // Owner-only access, as the XDG base directory rules require for XDG_RUNTIME_DIR.
        QVERIFY(QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        RunningCopyGuard runningCopy(runtime);
        // The test takes the guard first, so the started program finds a copy already running in
        // the same runtime folder.
        QCOMPARE(runningCopy.claim({}), RunningCopyGuard::Start::First);
        QSignalSpy handedOver(&runningCopy, &RunningCopyGuard::startedAgain);

        QProcess pop3;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Without these variables the program has no display. Only the hand-over row gets the
        // offscreen platform back.
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            environment.remove(QString::fromLatin1(name));
        if (handsOver)
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        // Keeps the program's cache inside the temporary folder.
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), m_folder->filePath(QStringLiteral("cache")));
        pop3.setProcessEnvironment(environment);
        pop3.start(program, arguments);
        // The guard answers a start that tries to hand over only while this event loop runs.
        QTRY_COMPARE_WITH_TIMEOUT(pop3.state(), QProcess::NotRunning, 30000);
        const QString out = QString::fromUtf8(pop3.readAllStandardOutput());
        // DotMatchesEverything lets .* in the JSON and help patterns cross lines. stderr is added
        // to the message only to explain a failure.
        QVERIFY2(QRegularExpression(output, QRegularExpression::DotMatchesEverythingOption).match(out).hasMatch(),
                 qPrintable(out + QString::fromUtf8(pop3.readAllStandardError())));
        QCOMPARE(pop3.exitStatus(), QProcess::NormalExit);
        QCOMPARE(pop3.exitCode(), status);
        // Only the window start may reach the guard. The command line rows must answer on their
        // own.
        QCOMPARE(handedOver.size(), handsOver ? 1 : 0);
    }

    // Stops the fixture that initTestCase started.
    void cleanupTestCase() { m_dovecot.stop(); }
};

// No GUI application object is created, so the tests need no display.
QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
