// pop3-mailbox-demo: starts a private Dovecot with a generated mailbox, prints how to reach it
// ("key: value" lines, ending with "ready") and serves until it gets SIGINT or SIGTERM.
// Needs root and Dovecot, like the integration tests. With --account-file it also puts an account
// "Demo" for this server into that account file (replacing one of the same name), so the program
// can connect to it at once, and, when the account file has no rules file yet, sample rules that
// mark some of the generated messages.

#include "accounts/accountfile.h"
#include "rules/rulefile.h"
#include "support/dovecotfixture.h"
#include "xmldoc/xmlstream.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>

#include <csignal>
#include <cstdio>

namespace {
// Rules that mark a few of the generated messages in each way: a friend, blocked senders, a junk
// and a delete filter.
RuleSet sampleRules()
{
    RuleSet rules;
    rules.friends = {QStringLiteral("sender2@example.org")};
    rules.blocked = {QStringLiteral("sender13@example.org"), QStringLiteral("sender27@example.org")};
    rules.filters = {
        {QStringLiteral("Offers"), true, true, {{RuleField::Subject, RuleOperator::Contains, QStringLiteral("offer")}},
         RuleAction::Delete},
        {QStringLiteral("Large"), true, true, {{RuleField::Size, RuleOperator::GreaterThan, QStringLiteral("100000")}},
         RuleAction::Junk},
    };
    return rules;
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Serves a generated POP3 mailbox from a private Dovecot until killed."));
    parser.addHelpOption();
    const QCommandLineOption messages(QStringLiteral("messages"), QStringLiteral("Number of messages (default 200)."),
                                      QStringLiteral("count"), QStringLiteral("200"));
    const QCommandLineOption connections(QStringLiteral("max-connections"),
                                         QStringLiteral("Sessions allowed per user and address (default 40)."),
                                         QStringLiteral("count"), QStringLiteral("40"));
    const QCommandLineOption variant(QStringLiteral("variant"), QStringLiteral("Mailbox variant: another number gives other messages (default 1)."),
                                  QStringLiteral("number"), QStringLiteral("1"));
    const QCommandLineOption accountFile(QStringLiteral("account-file"),
                                         QStringLiteral("Account file that gets the account \"Demo\"."),
                                         QStringLiteral("path"));
    const QCommandLineOption lockSession(QStringLiteral("lock-session"),
                                         QStringLiteral("Lock the mailbox while a session is logged in: a second "
                                                        "session is refused with [IN-USE]."));
    parser.addOptions({messages, connections, variant, accountFile, lockSession});
    parser.process(app);

    const QString reason = DovecotFixture::unavailableReason();
    if (!reason.isEmpty()) {
        std::fprintf(stderr, "pop3-mailbox-demo: %s\n", qPrintable(reason));
        return 2;
    }
    DovecotFixture::Options options;
    bool ok = false;
    options.messageCount = parser.value(messages).toInt(&ok);
    if (!ok || options.messageCount < 0) {
        std::fprintf(stderr, "pop3-mailbox-demo: --messages needs a number of 0 or more\n");
        return 2;
    }
    options.maxUserIpConnections = std::max(1, parser.value(connections).toInt());
    options.variant = parser.value(variant).toUInt();
    options.lockSession = parser.isSet(lockSession);

    DovecotFixture dovecot;
    QString error;
    if (!dovecot.start(options, &error)) {
        std::fprintf(stderr, "pop3-mailbox-demo: %s\n", qPrintable(error));
        return 1;
    }

    if (parser.isSet(accountFile)) {
        const QString path = parser.value(accountFile);
        QList<TPOP3HostInfo> accounts;
        TXMLFileDocProp document;
        LoadAccounts(accounts, document, path);
        accounts.removeIf([](const TPOP3HostInfo &a) { return SameAccountName(a.Name, QStringLiteral("Demo")); });
        TPOP3HostInfo demo;
        demo.Name = QStringLiteral("Demo");
        demo.HostName = dovecot.host();
        demo.HostPort = dovecot.plainPort();
        demo.UserName = dovecot.user();
        demo.Password = dovecot.password();
        demo.OneSession = false;
        demo.Security = Pop3Security::None; // the demo's certificate authority is not trusted by the system
        accounts.prepend(demo);
        QString kept;
        if (!SaveAccounts(accounts, document, path, CurrentAccountFileHeader(), &kept, &error)) {
            std::fprintf(stderr, "pop3-mailbox-demo: %s\n", qPrintable(error));
            return 1;
        }
        if (!kept.isEmpty())
            std::fprintf(stderr, "pop3-mailbox-demo: %s\n", qPrintable(AccountFileKeptText(path, kept)));
        const QString rulesFile = rulesFileNameFor(path);
        if (!QFileInfo::exists(rulesFile) && !saveRulesFile(sampleRules(), rulesFile, &error))
            std::fprintf(stderr, "pop3-mailbox-demo: %s\n", qPrintable(error));
    }

    // Wait for the signal synchronously, so the fixture is stopped and its folder removed.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    std::printf("host: %s\nport: %u\ntls-port: %u\nuser: %s\npassword: %s\nca-file: %s\nmessages: %d\nready\n",
                qPrintable(dovecot.host()), dovecot.plainPort(), dovecot.tlsPort(), qPrintable(dovecot.user()),
                qPrintable(dovecot.password()), qPrintable(dovecot.caFile()), options.messageCount);
    std::fflush(stdout);

    int received = 0;
    sigwait(&stopSignals, &received);
    dovecot.stop();
    return 0;
}
