/*
 * Tests parseCommandLine, which turns arguments into a CommandLineRequest holding a command,
 * account names, a JSON flag and an error. Arguments without one of its options leave the command
 * at Window for the window to handle, and any error turns the command into Help. It also tests
 * checkLine and listLine, which print check reports and listed messages. Text from servers and
 * headers must come out replaced or flattened so that it stays on one line and in its own column.
 */
#include "cli/checkoutput.h"
#include "cli/commandline.h"

#include <QtTest>

// What the command line understands, and what it prints of untrusted text.
class TestCommandLineParts : public QObject
{
    Q_OBJECT

private slots:
    // Each row gives the arguments and the expected command, accounts, JSON flag and error; an
    // empty error means none.
    void parse_data()
    {
        using Command = CommandLineRequest::Command;
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<Command>("command");
        QTest::addColumn<QStringList>("accounts");
        QTest::addColumn<bool>("json");
        QTest::addColumn<QString>("error");

        // The window's switches and Qt's options stay the window's.
        QTest::newRow("no arguments") << QStringList() << Command::Window << QStringList() << false << QString();
        // Without any of the command-line options, window switches and Qt's options are not looked
        // at, and the request stays Window with no error.
        QTest::newRow("setup switch") << QStringList{QStringLiteral("-setup")} << Command::Window << QStringList() << false << QString();
        QTest::newRow("uninstall switch, Windows style")
            << QStringList{QStringLiteral("/UI"), QStringLiteral("-q")} << Command::Window << QStringList() << false << QString();
        QTest::newRow("Qt's platform option")
            << QStringList{QStringLiteral("--platform"), QStringLiteral("offscreen")} << Command::Window << QStringList() << false
            << QString();

        QTest::newRow("check every account") << QStringList{QStringLiteral("--check")} << Command::Check << QStringList() << false
                                             << QString();
        // Option order doesn't matter, and the plain arguments after --check are account names.
        QTest::newRow("check named accounts, json before")
            << QStringList{QStringLiteral("--json"), QStringLiteral("--check"), QStringLiteral("Home"), QStringLiteral("Work")}
            << Command::Check << QStringList{QStringLiteral("Home"), QStringLiteral("Work")} << true << QString();
        // After "--", an argument counts as an account name even when it starts with a dash.
        QTest::newRow("a name after -- may begin with a dash")
            << QStringList{QStringLiteral("--check"), QStringLiteral("--"), QStringLiteral("-setup")} << Command::Check
            << QStringList{QStringLiteral("-setup")} << false << QString();
        QTest::newRow("list one account") << QStringList{QStringLiteral("--list"), QStringLiteral("Home"), QStringLiteral("--json")}
                                          << Command::List << QStringList{QStringLiteral("Home")} << true << QString();
        // -h beats any other command and gives Help without an error.
        QTest::newRow("help wins") << QStringList{QStringLiteral("--check"), QStringLiteral("-h")} << Command::Help << QStringList()
                                   << false << QString();
        QTest::newRow("version") << QStringList{QStringLiteral("--version")} << Command::Version << QStringList() << false
                                 << QString();

        // Once a command-line option is given, a window switch becomes an unknown option, and the
        // error makes the command Help.
        QTest::newRow("window switch among options") << QStringList{QStringLiteral("--check"), QStringLiteral("-setup")}
                                                     << Command::Help << QStringList() << false
                                                     << QStringLiteral("unknown option '-setup'");
        // The error names both commands in the order they were given.
        QTest::newRow("two commands") << QStringList{QStringLiteral("--check"), QStringLiteral("--list"), QStringLiteral("Home")}
                                      << Command::Help << QStringList() << false
                                      << QStringLiteral("'--check' and '--list' can't be given together");
        // --list needs exactly one account: none and two give the same error.
        QTest::newRow("list without account") << QStringList{QStringLiteral("--list")} << Command::Help << QStringList() << false
                                              << QStringLiteral("--list takes exactly one account");
        QTest::newRow("list of two accounts")
            << QStringList{QStringLiteral("--list"), QStringLiteral("Home"), QStringLiteral("Work")} << Command::Help << QStringList()
            << false << QStringLiteral("--list takes exactly one account");
        // --json without --check or --list is an error; it does not fall back to the window.
        QTest::newRow("json alone") << QStringList{QStringLiteral("--json")} << Command::Help << QStringList() << false
                                    << QStringLiteral("--json goes with --check or --list");
    }

    // All four fields are compared, so an error also leaves the accounts empty and the JSON flag
    // off.
    void parse()
    {
        QFETCH(QStringList, arguments);
        QFETCH(CommandLineRequest::Command, command);
        QFETCH(QStringList, accounts);
        QFETCH(bool, json);
        QFETCH(QString, error);
        const CommandLineRequest request = parseCommandLine(arguments);
        QCOMPARE(request.error, error);
        QCOMPARE(request.command, command);
        QCOMPARE(request.accounts, accounts);
        QCOMPARE(request.json, json);
    }

    // A server's error text or a header field can't drive the terminal, nor take another line or column.
    void untrustedTextStaysInItsField_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        // ESC and BEL become U+FFFD, so the sequence can't reach the terminal, while the printable
        // text around them stays.
        QTest::newRow("terminal title escape") << QStringLiteral("Hi\x1B]0;owned\x07!") << QStringLiteral("Hi\uFFFD]0;owned\uFFFD!");
        // The one-character C1 introducer is replaced the same way.
        QTest::newRow("C1 control sequence introducer") << QStringLiteral("a\u009B31mb") << QStringLiteral("a\uFFFD31mb");
        // CR, LF, U+2028 and tabs each become a space, so CRLF gives two spaces and the
        // tab-separated columns of listLine stay intact.
        QTest::newRow("line breaks and tabs") << QStringLiteral("one\r\ntwo\tthree\u2028four")
                                              << QStringLiteral("one  two three four");
        // The direction override is replaced, so the text after it is not shown reversed.
        QTest::newRow("direction override") << QStringLiteral("Invoice \u202Egnp.exe") << QStringLiteral("Invoice \uFFFDgnp.exe");
        // A character outside the basic plane is kept whole, not taken for two bad halves.
        QTest::newRow("text beyond the basic plane") << QStringLiteral("Mail \U0001F4E7 ok") << QStringLiteral("Mail \U0001F4E7 ok");
    }

    // The same text goes through an error line and through every text field of a listed message.
    void untrustedTextStaysInItsField()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);

        AccountCheckReport failed;
        failed.account = QStringLiteral("Home");
        failed.error = text;
        // Error lines read "account: error: " followed by the cleaned text.
        QCOMPARE(checkLine(failed), QStringLiteral("Home: error: ") + shown);

        ListedMessage message;
        message.number = 7;
        message.from = text;
        message.subject = text;
        message.size = 1200;
        message.verdict = {RuleVerdict::Kind::Junk, text, 0};
        // Columns are tab-separated, and the sender, subject and verdict reason all show the
        // cleaned text, the reason after "junk: ".
        QCOMPARE(listLine(message), QStringLiteral("7\t-\t-\t1200\t%1\t%1\tjunk: %1").arg(shown));
    }

    // Junk and unreadable counts are appended only when they are not zero; the new and total
    // counts always appear.
    void checkLines_data()
    {
        QTest::addColumn<int>("newCount");
        QTest::addColumn<int>("junkCount");
        QTest::addColumn<int>("setAside");
        QTest::addColumn<QString>("line");
        QTest::newRow("nothing new") << 0 << 0 << 0 << QStringLiteral("Home: 0 new, 12 total");
        QTest::newRow("new and junk") << 2 << 3 << 0 << QStringLiteral("Home: 2 new, 12 total, 3 junk");
        QTest::newRow("unreadable messages") << 1 << 0 << 4 << QStringLiteral("Home: 1 new, 12 total, 4 unreadable");
    }

    void checkLines()
    {
        QFETCH(int, newCount);
        QFETCH(int, junkCount);
        QFETCH(int, setAside);
        QFETCH(QString, line);
        AccountCheckReport report;
        report.account = QStringLiteral("Home");
        report.ok = true;
        report.newCount = newCount;
        report.junkCount = junkCount;
        report.setAsideCount = setAside;
        report.totalCount = 12;
        QCOMPARE(checkLine(report), line);
    }
};

QTEST_GUILESS_MAIN(TestCommandLineParts)
#include "tst_commandlineparts.moc"
