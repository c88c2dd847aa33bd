/*
 * Tests RuleEngine::classify with a table of rule sets and messages, each derived from one sample
 * message and judged at one fixed moment. Each verdict is rendered as text so that its kind and
 * the deciding rule name compare in a single column. The rows fix the order of decision: the
 * friends list wins, then the blocked list, then the first enabled filter that matches. Further
 * tests check that an invalid pattern is named by patternProblems. They also check that patterns
 * which backtrack without end are stopped, counted as no match and logged once in limitReports,
 * even when several threads classify through one engine.
 */
#include "rules/ruleengine.h"

#include <QtTest>

#include <atomic>
#include <thread>
#include <vector>

namespace {
// A fixed moment keeps AgeDays conditions reproducible; the sample message is dated three days
// before it.
const QDateTime ruleNow = QDateTime(QDate(2026, 12, 13), QTime(12, 0), Qt::UTC);

// The baseline every row copies and changes one field of.
RuleMessage ruleMessage()
{
    RuleMessage message;
    message.fromAddress = QStringLiteral("news@shop.example");
    message.fromName = QStringLiteral("Shop News");
    message.to = QStringLiteral("ann@home.example");
    message.subject = QStringLiteral("Weekly offers");
    message.listId = QStringLiteral("<offers.shop.example>");
    // 40 * 1024 = 40960 bytes, above the 10K threshold of the Big filter whether K means 1000 or
    // 1024.
    message.size = 40 * 1024;
    message.date = ruleNow.addDays(-3);
    return message;
}

// With matchAll true every condition must hold; with false, one is enough.
MessageFilter filterOf(const QString &name, RuleAction action, QList<RuleCondition> conditions, bool matchAll = true)
{
    MessageFilter filter;
    filter.name = name;
    filter.action = action;
    filter.conditions = std::move(conditions);
    filter.matchAll = matchAll;
    return filter;
}

// A None verdict carries no rule name; the other kinds append the deciding rule, such as "junk:
// Newsletters".
QString verdictText(const RuleVerdict &verdict)
{
    switch (verdict.kind) {
    case RuleVerdict::Kind::None: return QStringLiteral("none");
    case RuleVerdict::Kind::Friend: return QStringLiteral("friend: ") + verdict.rule;
    case RuleVerdict::Kind::Blocked: return QStringLiteral("blocked: ") + verdict.rule;
    case RuleVerdict::Kind::Junk: return QStringLiteral("junk: ") + verdict.rule;
    case RuleVerdict::Kind::Delete: return QStringLiteral("delete: ") + verdict.rule;
    }
    return {};
}
} // namespace

// Needed so that QTest::addColumn and QFETCH can carry these types.
Q_DECLARE_METATYPE(RuleSet)
Q_DECLARE_METATYPE(RuleMessage)

class TestRuleEngine : public QObject
{
    Q_OBJECT

private slots:
    void classify_data()
    {
        QTest::addColumn<RuleSet>("rules");
        QTest::addColumn<RuleMessage>("message");
        QTest::addColumn<QString>("verdict");

        const RuleMessage plain = ruleMessage();
        const MessageFilter newsletters = filterOf(QStringLiteral("Newsletters"), RuleAction::Junk,
                                                   {{RuleField::ListId, RuleOperator::Contains, QStringLiteral("SHOP")}});
        const MessageFilter big = filterOf(QStringLiteral("Big"), RuleAction::Delete,
                                           {{RuleField::Size, RuleOperator::GreaterThan, QStringLiteral("10K")}});

        // RuleSet is built positionally as friends, blocked, filters.
        QTest::newRow("no rules") << RuleSet{} << plain << QStringLiteral("none");
        // The address differs from the sender only in letter case and still matches, and the
        // verdict is Friend even though Big would delete.
        QTest::newRow("friend's address, any case, beats every filter")
            << RuleSet{{QStringLiteral("NEWS@Shop.Example")}, {}, {big}} << plain << QStringLiteral("friend: Friends");
        // "@example" covers the sender at shop.example, and friends are checked before the blocked
        // entry naming the exact sender.
        QTest::newRow("friend's domain covers its subdomains")
            << RuleSet{{QStringLiteral("@example")}, {QStringLiteral("news@shop.example")}, {}} << plain
            << QStringLiteral("friend: Friends");
        // "@op.example" must not match "shop.example": a domain entry matches only at a label
        // boundary.
        QTest::newRow("a domain is not a suffix of a word")
            << RuleSet{{}, {QStringLiteral("@op.example")}, {}} << plain << QStringLiteral("none");
        // Although the Newsletters filter would also match, blocked entries are checked before any
        // filter.
        QTest::newRow("blocked before filters") << RuleSet{{}, {QStringLiteral("@shop.example")}, {newsletters}} << plain
                                                << QStringLiteral("blocked: Blocked");
        // ListId contains "SHOP" matches the lowercase list id, so Newsletters matches; Big
        // matches too, but comes second.
        QTest::newRow("first matching filter decides")
            << RuleSet{{}, {}, {newsletters, big}} << plain << QStringLiteral("junk: Newsletters");
        MessageFilter off = newsletters;
        off.enabled = false;
        // With the first filter disabled, the next one, Big, decides.
        QTest::newRow("a filter switched off is passed over")
            << RuleSet{{}, {}, {off, big}} << plain << QStringLiteral("delete: Big");

        // The subject condition holds, since "weekly" matches "Weekly" without regard to case; the
        // To condition fails.
        const QList<RuleCondition> oneOfTwo{{RuleField::Subject, RuleOperator::StartsWith, QStringLiteral("weekly")},
                                            {RuleField::To, RuleOperator::Is, QStringLiteral("bob@home.example")}};
        QTest::newRow("all: one condition fails")
            << RuleSet{{}, {}, {filterOf(QStringLiteral("All"), RuleAction::Junk, oneOfTwo)}} << plain
            << QStringLiteral("none");
        QTest::newRow("any: one condition holds")
            << RuleSet{{}, {}, {filterOf(QStringLiteral("Any"), RuleAction::Junk, oneOfTwo, false)}} << plain
            << QStringLiteral("junk: Any");

        RuleMessage decoded = plain;
        decoded.fromName = QStringLiteral("Ölçek Ünal"); // decoded from RFC 2047 before the rules see it
        QTest::newRow("display name, decoded, case-insensitive")
            << RuleSet{{}, {}, {filterOf(QStringLiteral("Name"), RuleAction::Junk,
                                         {{RuleField::From, RuleOperator::Contains, QStringLiteral("ölÇEK")}})}}
            << decoded << QStringLiteral("junk: Name");
        // DoesNotContain on From holds only if neither address nor display name contains the text;
        // here both do.
        QTest::newRow("from does not contain: neither address nor name")
            << RuleSet{{}, {}, {filterOf(QStringLiteral("Not"), RuleAction::Junk,
                                         {{RuleField::From, RuleOperator::DoesNotContain, QStringLiteral("news")}})}}
            << plain << QStringLiteral("none");

        // Patterns match without regard to case: "OFFERS" matches "offers".
        QTest::newRow("pattern") << RuleSet{{}, {}, {filterOf(QStringLiteral("Re"), RuleAction::Delete,
                                                             {{RuleField::Subject, RuleOperator::Matches,
                                                               QStringLiteral("^week\\w+ OFFERS$")}})}}
                                 << plain << QStringLiteral("delete: Re");
        // An invalid pattern counts as no match, even in an any-filter with only that condition,
        // and classify does not throw.
        QTest::newRow("bad pattern never matches")
            << RuleSet{{}, {}, {filterOf(QStringLiteral("Bad"), RuleAction::Delete,
                                         {{RuleField::Subject, RuleOperator::Matches, QStringLiteral("(unclosed")}},
                                         false)}}
            << plain << QStringLiteral("none");

        RuleMessage unknownSize = plain;
        unknownSize.size = -1;
        // Size -1 means unknown, and the LessThan comparison fails instead of treating -1 as a
        // small number.
        QTest::newRow("unknown size is no number")
            << RuleSet{{}, {}, {filterOf(QStringLiteral("Small"), RuleAction::Junk,
                                         {{RuleField::Size, RuleOperator::LessThan, QStringLiteral("1M")}})}}
            << unknownSize << QStringLiteral("none");
        // The message is three days old, and 3 is greater than 2.
        QTest::newRow("older than two days")
            << RuleSet{{}, {}, {filterOf(QStringLiteral("Old"), RuleAction::Junk,
                                         {{RuleField::AgeDays, RuleOperator::GreaterThan, QStringLiteral("2")}})}}
            << plain << QStringLiteral("junk: Old");

        // A display name that holds an address other than the sender's triggers the condition; the
        // same address in other letter case does not.
        RuleMessage spoofed = plain;
        spoofed.fromName = QStringLiteral("service@bank.example");
        const MessageFilter spoof = filterOf(QStringLiteral("Spoof"), RuleAction::Delete,
                                             {{RuleField::NameHoldsOtherAddress, RuleOperator::Is, QStringLiteral("yes")}});
        QTest::newRow("display name holds another address") << RuleSet{{}, {}, {spoof}} << spoofed
                                                            << QStringLiteral("delete: Spoof");
        RuleMessage honest = plain;
        honest.fromName = QStringLiteral("NEWS@shop.example");
        QTest::newRow("display name holds the sender's own address") << RuleSet{{}, {}, {spoof}} << honest
                                                                     << QStringLiteral("none");

        RuleMessage accented = plain;
        accented.subject = QStringLiteral("ÖLÇEK Ünal");
        const auto patternRules = [](const QString &pattern) {
            return RuleSet{{}, {}, {filterOf(QStringLiteral("Re"), RuleAction::Delete,
                                             {{RuleField::Subject, RuleOperator::Matches, pattern}})}};
        };
        // Case folding reaches non-ASCII letters, and \w counts Ö and Ü as word characters.
        QTest::newRow("pattern, non-ASCII, case-insensitive")
            << patternRules(QStringLiteral("^ölçek ü")) << accented << QStringLiteral("delete: Re");
        QTest::newRow("pattern: word characters are Unicode letters")
            << patternRules(QStringLiteral("^\\w+ \\w+$")) << accented << QStringLiteral("delete: Re");
        // The emoji's surrogate pair straddles the field bound; since the row expects a match, the
        // field is cut to text the regex accepts, and MaxFieldLength - 1 is at least 1000.
        RuleMessage cutPair = plain;
        cutPair.subject = QString(RuleEngine::MaxFieldLength - 1, u'a') + QStringLiteral("\U0001F600 tail");
        QTest::newRow("pattern on a field cut inside a surrogate pair")
            << patternRules(QStringLiteral("^a{1000}")) << cutPair << QStringLiteral("delete: Re");

        // With "needle" 5000 characters in, the none verdict shows that only the first
        // MaxFieldLength characters are searched.
        RuleMessage hostile = plain;
        hostile.subject = QString(5000, u'a') + QStringLiteral("needle");
        QTest::newRow("text past the field bound is not looked at")
            << RuleSet{{}, {}, {filterOf(QStringLiteral("Far"), RuleAction::Junk,
                                         {{RuleField::Subject, RuleOperator::Contains, QStringLiteral("needle")}})}}
            << hostile << QStringLiteral("none");
    }

    void classify()
    {
        QFETCH(RuleSet, rules);
        QFETCH(RuleMessage, message);
        QFETCH(QString, verdict);
        // One engine per row, built from its rule set; classify is given the moment explicitly
        // instead of reading the clock.
        const RuleEngine engine(rules);
        QCOMPARE(verdictText(engine.classify(message, ruleNow)), verdict);
    }

    // Each invalid pattern yields an entry beginning with filter name and pattern, followed by the
    // parser's error text.
    void badPatternIsNamed()
    {
        RuleSet rules;
        rules.filters << filterOf(QStringLiteral("Bad"), RuleAction::Junk,
                                  {{RuleField::Subject, RuleOperator::Matches, QStringLiteral("(unclosed")}});
        const RuleEngine engine(rules);
        QCOMPARE(engine.patternProblems().size(), 1);
        QVERIFY(engine.patternProblems().first().startsWith(QStringLiteral("Bad: (unclosed: ")));
    }

    // A pattern that backtracks without end against hostile text stops at the match limit, counts as
    // no match and is reported once, however many threads meet it; the filters after it still decide.
    void runawayPatternIsCutShort()
    {
        // Two filters with patterns that backtrack heavily, then one whose pattern matches the
        // hostile subject: "^A+b$" fits the run of a characters ending in b.
        RuleSet rules;
        rules.filters << filterOf(QStringLiteral("Slow"), RuleAction::Delete,
                                  {{RuleField::Subject, RuleOperator::Matches, QStringLiteral("(a+)+$")}})
                      << filterOf(QStringLiteral("Also slow"), RuleAction::Delete,
                                  {{RuleField::To, RuleOperator::Matches, QStringLiteral("^(\\w|\\w\\w)+$")}})
                      << filterOf(QStringLiteral("Offers"), RuleAction::Junk,
                                  {{RuleField::Subject, RuleOperator::Matches, QStringLiteral("^A+b$")}});
        const RuleEngine engine(rules);
        RuleMessage hostile = ruleMessage();
        // Ends in b, so "(a+)+$" can never reach the end after the a characters and tries every
        // split of them.
        hostile.subject = QString(RuleEngine::MaxFieldLength - 1, u'a') + u'b';
        // "!" is no word character, so "^(\\w|\\w\\w)+$" fails only after trying every way of
        // splitting the x characters.
        hostile.to = QString(RuleEngine::MaxFieldLength - 1, u'x') + u'!';

        std::atomic<int> otherVerdicts = 0;
        std::vector<std::thread> threads;
        // Four threads, three calls each: all twelve verdicts must come from Offers, the third
        // filter.
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&] {
                for (int i = 0; i < 3; ++i) {
                    if (verdictText(engine.classify(hostile, ruleNow)) != QStringLiteral("junk: Offers"))
                        ++otherVerdicts;
                }
            });
        for (std::thread &thread : threads)
            thread.join();
        QCOMPARE(otherVerdicts.load(), 0);
        // Despite twelve hits per pattern, each appears once; sorting removes the dependence on
        // thread order.
        QStringList reports = engine.limitReports();
        reports.sort();
        QCOMPARE(reports, QStringList({QStringLiteral("Also slow: ^(\\w|\\w\\w)+$: took too long, counted as no match"),
                                       QStringLiteral("Slow: (a+)+$: took too long, counted as no match")}));
        // Timeouts are not reported as pattern problems.
        QVERIFY(engine.patternProblems().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestRuleEngine)
#include "tst_ruleengine.moc"
