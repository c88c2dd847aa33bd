#pragma once

#include "rules/rulepattern.h"

#include <QDateTime>
#include <QList>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

// The user's rules, as stored: two address lists and filters in order.
enum class RuleField {
    From,          // the sender's address or display name
    To,
    Cc,
    ReplyTo,
    Subject,
    ListId,
    ReturnPath,
    SpamStatus,    // X-Spam-Flag and X-Spam-Status
    Size,          // octets
    HasAttachment, // "yes" or "no"
    AgeDays,       // whole days since the Date header
    NameHoldsOtherAddress, // the display name holds an address other than the sender's: "yes" or "no"
};
enum class RuleOperator { Contains, DoesNotContain, Is, StartsWith, EndsWith, Matches, GreaterThan, LessThan };
enum class RuleAction { Friend, Junk, Delete };

struct RuleCondition
{
    RuleField field = RuleField::Subject;
    RuleOperator op = RuleOperator::Contains;
    QString value;
};

struct MessageFilter
{
    QString name;
    bool enabled = true;
    bool matchAll = true; // all conditions; false: any of them
    QList<RuleCondition> conditions;
    RuleAction action = RuleAction::Junk;
};

struct RuleSet
{
    QStringList friends; // addresses, or "@domain"
    QStringList blocked;
    QList<MessageFilter> filters;
};

// The number a Size or Age condition compares with: a whole number, optionally followed by K, M or G
// (binary) and "B", blanks around them ignored; none for anything else or a number beyond qint64.
std::optional<qint64> parseRuleNumber(const QString &value);

// What the rules look at of one message: decoded header text (RFC 2047 applied), untrusted.
struct RuleMessage
{
    QString fromAddress;
    QString fromName;
    QString to;
    QString cc;
    QString replyTo;
    QString subject;
    QString listId;
    QString returnPath;
    QString spamStatus;
    qint64 size = -1; // -1: unknown
    bool hasAttachment = false;
    QDateTime date;   // invalid: no readable Date header
};

struct RuleVerdict
{
    enum class Kind : quint8 { None, Friend, Blocked, Junk, Delete };
    // ruleIndex of no rule and of the two lists; a filter's is its position in RuleSet::filters.
    static constexpr qint16 NoRule = -1;
    static constexpr qint16 FriendsList = -2;
    static constexpr qint16 BlockedList = -3;
    Kind kind = Kind::None;
    QString rule; // the filter's name, or "Friends" / "Blocked" for the lists
    qint16 ruleIndex = NoRule;

    // Counted as junk rather than as new mail: a blocked sender's, or marked Junk or Delete.
    static bool countsAsJunk(Kind kind) { return kind == Kind::Blocked || kind == Kind::Junk || kind == Kind::Delete; }
};

// The rules compiled once for many messages. Matching is case-insensitive on decoded text; each
// field is cut to MaxFieldLength characters first, so that hostile header text costs a bounded
// amount. The lists come first: a friend's message is never marked by a filter, a blocked sender's
// is marked Blocked; then the first enabled filter that matches decides. A pattern that does not
// compile never matches and is named by patternProblems(). A pattern match that takes more than
// RulePattern's limits counts as no match, and limitReports() names it. Any thread, once built:
// classify() may run on several threads at once.
class RuleEngine
{
public:
    static constexpr qsizetype MaxFieldLength = 1024;
    // Filters past this many are not used (a verdict names its filter by a 16-bit index).
    static constexpr qsizetype MaxFilters = 1000;

    explicit RuleEngine(const RuleSet &rules);
    RuleEngine(const RuleEngine &) = delete; // the compiled filters point into its own copy of the rules
    RuleEngine &operator=(const RuleEngine &) = delete;

    RuleVerdict classify(const RuleMessage &message, const QDateTime &now) const;
    // The name a verdict's ruleIndex stands for: a filter's name, "Friends", "Blocked"; empty for NoRule.
    QString ruleName(qint16 ruleIndex) const;
    const RuleSet &rules() const { return m_rules; }
    // "filter name: pattern: error" for each pattern that does not compile.
    const QStringList &patternProblems() const { return m_patternProblems; }
    // "filter name: pattern: took too long, counted as no match", once for each filter whose pattern
    // hit the match limit in some classify() so far, in the order it happened. The list only grows:
    // a caller that showed the first n shows the rest next time.
    QStringList limitReports() const;

private:
    struct CompiledCondition
    {
        RuleCondition condition;
        QString folded; // the value, case-folded
        std::optional<RulePattern> pattern;
        std::optional<qint64> number;
    };
    struct CompiledFilter
    {
        const MessageFilter *filter;
        std::vector<CompiledCondition> conditions;
        std::unique_ptr<std::atomic<bool>> limitReported;
    };
    struct AddressList
    {
        QSet<QString> addresses; // case-folded
        QSet<QString> domains;   // case-folded, without the "@"
        bool contains(const QString &foldedAddress) const;
    };

    bool matches(const CompiledFilter &filter, const CompiledCondition &condition, const RuleMessage &message,
                 const QDateTime &now) const;
    bool matchesPattern(const CompiledFilter &filter, const CompiledCondition &condition, QStringView text) const;

    RuleSet m_rules;
    AddressList m_friends;
    AddressList m_blocked;
    std::vector<CompiledFilter> m_filters;
    QStringList m_patternProblems;
    mutable QMutex m_limitReportsLock; // taken only when a pattern hits its limit
    mutable QStringList m_limitReports;
};
