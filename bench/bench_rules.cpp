// bench_rules: how long the rule engine takes to mark a large mailbox: 100,000 generated messages
// against 50 filters (contains, starts, ends, is, size and pattern conditions, some "any", some
// "all") and friends and blocked lists of 1,000 entries each (addresses and @domains). Prints the
// median of several runs beside the goal of 0.5 s, and the time of one message whose header text
// meets runaway patterns (stopped by the match limit).

#include "medianof.h"
#include "mailcheck/pop3messagelist.h"
#include "rules/ruleengine.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {
// The names include non-ASCII letters, so they are read with fromUtf8; the domains are ASCII and
// use fromLatin1.
const char *const Names[] = {"Anna", "Bert", "Carla", "Dieter", "Elif", "Frank", "Greta", "Hakan", "Ölçek", "Zoë"};
const char *const Domains[] = {"example.org", "mail.example.com", "shop.example", "news.example.net",
                               "bank.example", "lists.example.org", "example.de", "post.example"};
const char *const Words[] = {"quarterly", "report", "meeting", "invoice", "update", "holiday", "project",
                             "review", "schedule", "question", "about", "the", "offer", "winner", "urgent"};

QString word(int n)
{
    // Wraps modulo the 15 words: word(17) is index 2, "meeting".
    return QString::fromUtf8(Words[n % std::size(Words)]);
}

// Deterministic in n: the same n and now always give the same message. The moduli set the mix: a
// Cc on every 4th, Reply-To on every 9th, "Re:" on every 3rd, List-Id on every 5th, spam on every
// 11th, an attachment on every 6th.
RuleMessage messageOf(int n, const QDateTime &now)
{
    RuleMessage message;
    const QString name = QString::fromUtf8(Names[n % std::size(Names)]);
    const QString domain = QString::fromLatin1(Domains[(n / 7) % std::size(Domains)]);
    message.fromAddress = QStringLiteral("%1.%2@%3").arg(name.toLower()).arg(n % 3000).arg(domain);
    message.fromName = QStringLiteral("%1 %2").arg(name, word(n / 3));
    message.to = QStringLiteral("team-%1@lists.example.org").arg(n % 1000);
    if (n % 4 == 0)
        message.cc = QStringLiteral("boss@example.org, %1@example.de").arg(word(n));
    message.replyTo = n % 9 == 0 ? QStringLiteral("noreply@%1").arg(domain) : QString();
    QString subject = n % 3 == 0 ? QStringLiteral("Re:") : QString();
    // Words are appended until the subject has at least 50 characters; each step moves 7 words on
    // from n.
    for (int i = 0; subject.size() < 50; ++i)
        subject += QLatin1Char(' ') + word(n + i * 7);
    message.subject = subject;
    if (n % 5 == 0)
        message.listId = QStringLiteral("<%1.%2>").arg(word(n), domain);
    message.returnPath = QStringLiteral("<bounce-%1@%2>").arg(n).arg(domain);
    message.spamStatus = n % 11 == 0 ? QStringLiteral("Yes, score=7.1") : QStringLiteral("No, score=0.3");
    // Sizes run from 2000 to 201999 bytes; n = 1 gives 2000 + 7919 = 9919.
    message.size = 2000 + (n * 7919) % 200000;
    message.hasAttachment = n % 6 == 0;
    // Dates fall on the last 60 days, counted back from now.
    message.date = now.addDays(-(n % 60));
    return message;
}

RuleSet ruleSet()
{
    RuleSet rules;
    // Every fourth entry is a @domain and the rest are full addresses, so each list holds 250
    // domains and 750 addresses.
    for (int i = 0; i < 1000; ++i) {
        // No generated sender is on either list, so every message goes through all filters.
        if (i % 4 == 0) {
            rules.friends << QStringLiteral("@friends-%1.example").arg(i);
            rules.blocked << QStringLiteral("@spam-%1.example").arg(i);
        } else {
            rules.friends << QStringLiteral("friend%1@home.example").arg(i);
            rules.blocked << QStringLiteral("sender%1@junk.example").arg(i);
        }
    }
    const RuleField textFields[] = {RuleField::From,    RuleField::To,         RuleField::Cc,
                                    RuleField::ReplyTo, RuleField::Subject,    RuleField::ListId,
                                    RuleField::ReturnPath, RuleField::SpamStatus};
    const RuleOperator textOps[] = {RuleOperator::Contains, RuleOperator::StartsWith, RuleOperator::EndsWith,
                                    RuleOperator::Is};
    const QString patterns[] = {QStringLiteral("^re:\\s+(offer|winner)\\b"), QStringLiteral("score=[5-9]\\.\\d"),
                                QStringLiteral("\\bpay(ment)?\\s+now\\b"), QStringLiteral("@(bank|paypal)\\.example$")};
    // f % 3 != 0 makes the filter need all its conditions; f % 7 == 0 makes it delete; it gets 1
    // to 3 conditions. With k = f * 3 + c, f = 1 yields "ReplyTo Is invoice-3" (k = 3) and "Size
    // GreaterThan 5M" (k = 4, 1 + 4 % 5).
    for (int f = 0; f < 50; ++f) {
        MessageFilter filter;
        filter.name = QStringLiteral("Filter %1").arg(f);
        filter.matchAll = f % 3 != 0;
        filter.action = f % 7 == 0 ? RuleAction::Delete : RuleAction::Junk;
        const int conditions = 1 + f % 3;
        for (int c = 0; c < conditions; ++c) {
            const int k = f * 3 + c;
            // The size and pattern branches come first, so k % 10 of 4 or 7 wins over the other
            // two cases.
            if (k % 10 == 4)
                filter.conditions.append({RuleField::Size, RuleOperator::GreaterThan, QStringLiteral("%1M").arg(1 + k % 5)});
            else if (k % 10 == 7)
                filter.conditions.append({textFields[k % 8], RuleOperator::Matches, patterns[k % 4]});
            else if (filter.matchAll && c > 0)
                // Holds for nearly every message; the filter's other condition decides.
                filter.conditions.append({textFields[k % 8], RuleOperator::DoesNotContain, word(k)});
            else
                // Values that rarely match, so that most messages meet every filter.
                filter.conditions.append({textFields[k % 8], textOps[k % 4],
                                          QStringLiteral("%1-%2").arg(word(k), QString::number(k))});
        }
        rules.filters << filter;
    }
    return rules;
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Times the rule engine marking a large mailbox."));
    parser.addHelpOption();
    const QCommandLineOption messagesOption(QStringLiteral("messages"), QStringLiteral("Messages (default 100000)."),
                                            QStringLiteral("count"), QStringLiteral("100000"));
    const QCommandLineOption runsOption(QStringLiteral("runs"), QStringLiteral("Runs (default 5)."),
                                        QStringLiteral("count"), QStringLiteral("5"));
    parser.addOptions({messagesOption, runsOption});
    parser.process(app);
    const int count = std::max(1, parser.value(messagesOption).toInt());
    const int runs = std::max(1, parser.value(runsOption).toInt());

    const QDateTime now = QDateTime::currentDateTimeUtc();
    std::vector<RuleMessage> messages;
    messages.reserve(count);
    for (int n = 0; n < count; ++n)
        messages.push_back(messageOf(n, now));

    QElapsedTimer timer;
    timer.start();
    // Only building the engine from the rule set is timed; this figure is printed as the compile
    // time.
    const RuleEngine engine(ruleSet());
    const double buildSeconds = timer.nsecsElapsed() / 1e9;

    std::vector<double> seconds;
    int marked = 0;
    for (int run = 0; run < runs; ++run) {
        marked = 0;
        timer.restart();
        for (const RuleMessage &message : messages)
            marked += engine.classify(message, now).kind != RuleVerdict::Kind::None;
        seconds.push_back(timer.nsecsElapsed() / 1e9);
    }
    const double markSeconds = medianOf(seconds);
    std::printf("rules: 50 filters, 1,000 friends, 1,000 blocked; compiled in %.1f ms\n", buildSeconds * 1e3);
    // runs is at least 1, so seconds is never empty when min_element and max_element are
    // dereferenced.
    std::printf("marking %d messages: median %.3f s of %d runs (min %.3f, max %.3f), %d marked; goal 0.5 s: %s\n",
                count, markSeconds, runs, *std::min_element(seconds.begin(), seconds.end()),
                *std::max_element(seconds.begin(), seconds.end()), marked, markSeconds <= 0.5 ? "met" : "missed");
    std::printf("per message: %.2f us\n", markSeconds / count * 1e6);

    // The same messages as listed rows, marked all at once as the window does when the rules change:
    // the sender split from the rendered From, the date converted, every row written under the lock.
    TPOP3MessageList list;
    // The rows repeat the generated messages: numbers from 1, From rendered as "name <address>",
    // the date converted to local time, the remaining header fields in a shared TPOP3RuleFields.
    for (int n = 0; n < count; ++n) {
        const RuleMessage &source = messages[size_t(n)];
        auto row = std::make_unique<TPOP3Message>();
        row->Number = n + 1;
        row->From = QStringLiteral("%1 <%2>").arg(source.fromName, source.fromAddress);
        row->To = source.to;
        row->Subject = source.subject;
        row->Size = qint32(source.size);
        row->Date = toTDateTime(source.date.toLocalTime());
        row->ContentType = source.hasAttachment ? QStringLiteral("multipart/mixed") : QStringLiteral("text/plain");
        row->RuleFields = std::make_shared<const TPOP3RuleFields>(
            TPOP3RuleFields{source.cc, source.replyTo, source.listId, source.returnPath, source.spamStatus});
        list.Add(std::move(row));
    }
    const auto sharedRules = std::make_shared<const RuleEngine>(ruleSet());
    std::vector<double> listSeconds;
    for (int run = 0; run < runs; ++run) {
        // Clearing the rules untimed before each run makes every timed SetRules start from the
        // same state.
        list.SetRules(nullptr);
        timer.restart();
        list.SetRules(sharedRules);
        listSeconds.push_back(timer.nsecsElapsed() / 1e9);
    }
    const double listMedian = medianOf(listSeconds);
    std::printf("marking %d listed rows again (TPOP3MessageList::SetRules): median %.3f s of %d runs (min %.3f, max "
                "%.3f); goal 0.5 s: %s\n",
                count, listMedian, runs, *std::min_element(listSeconds.begin(), listSeconds.end()),
                *std::max_element(listSeconds.begin(), listSeconds.end()), listMedian <= 0.5 ? "met" : "missed");

    // What the filter editor's count costs: one filter alone over every listed row (the window stops
    // counting after 150 ms and says how far it got).
    RuleSet oneFilter;
    // A single filter of one Subject-contains condition, built positionally in MessageFilter's
    // member order.
    oneFilter.filters = {{QStringLiteral("Offers"), true, true,
                          {{RuleField::Subject, RuleOperator::Contains, QStringLiteral("offer")}}, RuleAction::Junk}};
    const RuleEngine oneFilterEngine(oneFilter);
    const QDateTime listNow = wallClockNow();
    std::vector<double> countSeconds;
    qsizetype counted = 0;
    for (int run = 0; run < runs; ++run) {
        timer.restart();
        counted = 0;
        // The read lock is held over the whole pass, and each row is turned back into a
        // RuleMessage before it is classified.
        ReadLocker lock(list.ListLock);
        for (const auto &row : list.Rows())
            counted += oneFilterEngine.classify(TPOP3MessageList::RuleMessageOf(*row), listNow).kind != RuleVerdict::Kind::None;
        countSeconds.push_back(timer.nsecsElapsed() / 1e9);
    }
    // The count printed is from the last run.
    std::printf("counting one filter's matches over %d listed rows (the filter editor): median %.3f s, %lld match\n",
                count, medianOf(countSeconds), static_cast<long long>(counted));

    // Header text made to meet runaway patterns: every field at the bound.
    RuleSet hostileRules;
    // Three pattern conditions in one filter, each known to backtrack heavily on text that nearly
    // matches.
    hostileRules.filters << MessageFilter{QStringLiteral("Nested"), true, false,
                                          {{RuleField::Subject, RuleOperator::Matches, QStringLiteral("(a+)+$")},
                                           {RuleField::To, RuleOperator::Matches, QStringLiteral("^(\\w|\\w\\w)+$")},
                                           {RuleField::From, RuleOperator::Matches, QStringLiteral("(.*a){12}$")}},
                                          RuleAction::Delete};
    const RuleEngine hostileEngine(hostileRules);
    RuleMessage hostile = messageOf(1, now);
    // All a's but a final b, so "(a+)+$" cannot end on a's and tries many splits before failing.
    hostile.subject = QString(RuleEngine::MaxFieldLength - 1, u'a') + u'b';
    // The closing '!' is no word character, so "^(\w|\w\w)+$" fails only at the end.
    hostile.to = QString(RuleEngine::MaxFieldLength - 1, u'x') + u'!';
    hostile.fromName = QString(RuleEngine::MaxFieldLength, u'a');
    // Both the name and the address are filled, so the From pattern meets long text either way.
    hostile.fromAddress = QString(RuleEngine::MaxFieldLength - 1, u'a') + u'@';
    std::vector<double> hostileSeconds;
    // At least 5 runs, even when --runs asks for fewer.
    for (int run = 0; run < std::max(runs, 5); ++run) {
        timer.restart();
        hostileEngine.classify(hostile, now);
        hostileSeconds.push_back(timer.nsecsElapsed() / 1e9);
    }
    // Each condition is timed again alone in its own filter, so the cost of each pattern shows
    // apart.
    for (const RuleCondition &condition : hostileRules.filters.first().conditions) {
        RuleSet one;
        one.filters << MessageFilter{QStringLiteral("One"), true, true, {condition}, RuleAction::Delete};
        const RuleEngine oneEngine(one);
        std::vector<double> oneSeconds;
        for (int run = 0; run < std::max(runs, 5); ++run) {
            timer.restart();
            oneEngine.classify(hostile, now);
            oneSeconds.push_back(timer.nsecsElapsed() / 1e9);
        }
        std::printf("  %s on %s: median %.2f ms\n", qUtf8Printable(condition.value),
                    condition.field == RuleField::From ? "address and name" : "one field", medianOf(oneSeconds) * 1e3);
    }
    std::printf("hostile message (4 runaway pattern matches on 1 KiB fields): median %.2f ms per message; %lld "
                "report(s)\n",
                medianOf(hostileSeconds) * 1e3, static_cast<long long>(hostileEngine.limitReports().size()));
    return 0;
}
