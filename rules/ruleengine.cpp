/*
 * Compiles a RuleSet once and classifies many messages against it. The constructor keeps its own
 * copy of the rules, splits each address list into exact addresses and domains, and compiles each
 * enabled filter's conditions, parsing patterns and numbers up front. classify() checks the sender
 * against Friends, then Blocked, then runs the compiled filters in order through matches(), which
 * cuts each field with bounded() and applies the operator; the first filter that holds decides.
 * Patterns that hit their limit are reported once per filter, in a list guarded by a mutex, which
 * is the only state classify() changes.
 */
#include "rules/ruleengine.h"

#include <QMutexLocker>
#include <QRegularExpression>

#include <algorithm>
#include <limits>

namespace {
const QString FriendsRule = QStringLiteral("Friends");
const QString BlockedRule = QStringLiteral("Blocked");
const QString PatternProblem = QStringLiteral("%1: %2: %3");
const QString LimitReport = QStringLiteral("%1: %2: took too long, counted as no match");
const QString Yes = QStringLiteral("yes");
const QString No = QStringLiteral("no");

// Header text is untrusted: every rule sees at most this much of a field.
QString bounded(const QString &text)
{
    return text.size() > RuleEngine::MaxFieldLength ? text.left(RuleEngine::MaxFieldLength) : text;
}

} // namespace

std::optional<qint64> parseRuleNumber(const QString &value)
{
    // Upper-casing makes "kb", "Kb" and "KB" read alike, and one "B" is chopped before the unit
    // letter is looked for. " 10 kb " becomes "10 K" with unit 1024 and gives 10240, and "5B"
    // gives 5. "B" alone leaves no digits and fails.
    QString text = value.trimmed().toUpper();
    qint64 unit = 1;
    if (text.endsWith(QLatin1Char('B')))
        text.chop(1);
    if (text.endsWith(QLatin1Char('K'))) {
        unit = 1024;
        text.chop(1);
    } else if (text.endsWith(QLatin1Char('M'))) {
        unit = 1024 * 1024;
        text.chop(1);
    } else if (text.endsWith(QLatin1Char('G'))) {
        unit = 1024 * 1024 * 1024;
        text.chop(1);
    }
    bool ok = false;
    const qint64 number = text.trimmed().toLongLong(&ok);
    // Negatives are refused, and so is any number whose product with unit would pass qint64's
    // maximum, so the multiplication below cannot overflow.
    if (!ok || number < 0 || number > std::numeric_limits<qint64>::max() / unit)
        return std::nullopt;
    return number * unit;
}

namespace {

QString domainOf(const QString &foldedAddress)
{
    const qsizetype at = foldedAddress.lastIndexOf(QLatin1Char('@'));
    return at < 0 ? QString() : foldedAddress.mid(at + 1);
}

// Whether a display name shows an address other than the sender's, as in
// "support@bank.example <someone@elsewhere.example>".
bool nameHoldsOtherAddress(const RuleMessage &message)
{
    // Finds address-like runs in the display name (text, "@", then text holding a dot). Any run
    // that differs from fromAddress, letter case ignored, makes the result true; a name that only
    // repeats the sender's own address gives false.
    static const QRegularExpression addressInName(QStringLiteral("[^\\s<>\"'@]+@[^\\s<>\"'@]+\\.[^\\s<>\"'@]+"));
    const QString name = bounded(message.fromName);
    QRegularExpressionMatchIterator found = addressInName.globalMatch(name);
    while (found.hasNext()) {
        if (found.next().captured().compare(message.fromAddress, Qt::CaseInsensitive) != 0)
            return true;
    }
    return false;
}
} // namespace

bool RuleEngine::AddressList::contains(const QString &foldedAddress) const
{
    if (foldedAddress.isEmpty())
        return false;
    if (addresses.contains(foldedAddress))
        return true;
    // "@example.org" covers the domain and its subdomains.
    QString domain = domainOf(foldedAddress);
    while (!domain.isEmpty()) {
        if (domains.contains(domain))
            return true;
        const qsizetype dot = domain.indexOf(QLatin1Char('.'));
        domain = dot < 0 ? QString() : domain.mid(dot + 1);
    }
    return false;
}

RuleEngine::RuleEngine(const RuleSet &rules) : m_rules(rules)
{
    const auto fill = [](AddressList &list, const QStringList &entries) {
        for (const QString &entry : entries) {
            const QString folded = entry.trimmed().toCaseFolded();
            // An entry starting with "@" counts as a domain only when text follows the "@".
            // Entries are stored trimmed and case-folded so they compare directly with the folded
            // sender in classify().
            if (folded.startsWith(QLatin1Char('@')) && folded.size() > 1)
                list.domains.insert(folded.mid(1));
            else if (!folded.isEmpty())
                list.addresses.insert(folded);
        }
    };
    fill(m_friends, m_rules.friends);
    fill(m_blocked, m_rules.blocked);

    // The list is cut before any filter's address is taken, so the pointers kept in CompiledFilter
    // point into the final list. m_rules is not changed after this constructor.
    if (m_rules.filters.size() > MaxFilters)
        m_rules.filters.resize(MaxFilters);
    for (const MessageFilter &filter : std::as_const(m_rules.filters)) {
        // Disabled filters and filters without conditions get no compiled entry. As a result,
        // m_filters can be shorter than m_rules.filters, and its positions are not rule indices.
        if (!filter.enabled || filter.conditions.isEmpty())
            continue;
        // The flag sits behind a unique_ptr because std::atomic cannot be moved, while
        // CompiledFilter is moved into m_filters.
        CompiledFilter compiled{&filter, {}, std::make_unique<std::atomic<bool>>(false)};
        for (const RuleCondition &condition : filter.conditions) {
            CompiledCondition c{condition, condition.value.toCaseFolded(), std::nullopt, std::nullopt};
            if (condition.op == RuleOperator::Matches) {
                RulePattern pattern(condition.value);
                // A pattern that does not compile leaves c.pattern empty, and matchesPattern()
                // treats that as no match.
                if (pattern.isValid())
                    c.pattern = std::move(pattern);
                else
                    m_patternProblems << PatternProblem.arg(filter.name, condition.value, pattern.errorString());
            }
            if (condition.field == RuleField::Size || condition.field == RuleField::AgeDays)
                c.number = parseRuleNumber(condition.value);
            compiled.conditions.push_back(std::move(c));
        }
        m_filters.push_back(std::move(compiled));
    }
}

RuleVerdict RuleEngine::classify(const RuleMessage &message, const QDateTime &now) const
{
    const QString sender = bounded(message.fromAddress).trimmed().toCaseFolded();
    // Friends is checked first, so an address on both lists counts as a friend.
    if (m_friends.contains(sender))
        return {RuleVerdict::Kind::Friend, FriendsRule, RuleVerdict::FriendsList};
    if (m_blocked.contains(sender))
        return {RuleVerdict::Kind::Blocked, BlockedRule, RuleVerdict::BlockedList};
    for (const CompiledFilter &filter : m_filters) {
        const auto holds = [&](const CompiledCondition &c) { return matches(filter, c, message, now); };
        const bool matched = filter.filter->matchAll
                                 ? std::all_of(filter.conditions.begin(), filter.conditions.end(), holds)
                                 : std::any_of(filter.conditions.begin(), filter.conditions.end(), holds);
        if (!matched)
            continue;
        // The index is the filter's position in m_rules.filters, found from its pointer, because
        // skipped filters make positions in m_filters differ. MaxFilters keeps the index within
        // qint16.
        const auto index = qint16(filter.filter - m_rules.filters.constData());
        switch (filter.filter->action) {
        case RuleAction::Friend:
            return {RuleVerdict::Kind::Friend, filter.filter->name, index};
        case RuleAction::Junk:
            return {RuleVerdict::Kind::Junk, filter.filter->name, index};
        case RuleAction::Delete:
            return {RuleVerdict::Kind::Delete, filter.filter->name, index};
        }
    }
    // When no list and no filter applies, the verdict is Kind::None with NoRule.
    return {};
}

QString RuleEngine::ruleName(qint16 ruleIndex) const
{
    if (ruleIndex == RuleVerdict::FriendsList)
        return FriendsRule;
    if (ruleIndex == RuleVerdict::BlockedList)
        return BlockedRule;
    return ruleIndex >= 0 && ruleIndex < m_rules.filters.size() ? m_rules.filters.at(ruleIndex).name : QString();
}

QStringList RuleEngine::limitReports() const
{
    const QMutexLocker lock(&m_limitReportsLock);
    return m_limitReports;
}

bool RuleEngine::matchesPattern(const CompiledFilter &filter, const CompiledCondition &c, QStringView text) const
{
    if (!c.pattern)
        return false;
    switch (c.pattern->match(text)) {
    case RulePattern::Result::Match:
        return true;
    case RulePattern::Result::NoMatch:
        return false;
    case RulePattern::Result::LimitHit:
        break;
    }
    // exchange() lets only the first limit hit of each filter, across all threads, take the lock
    // and add a report.
    if (!filter.limitReported->exchange(true)) {
        const QMutexLocker lock(&m_limitReportsLock);
        m_limitReports << LimitReport.arg(filter.filter->name, c.condition.value);
    }
    return false;
}

bool RuleEngine::matches(const CompiledFilter &filter, const CompiledCondition &c, const RuleMessage &message,
                         const QDateTime &now) const
{
    const auto onText = [&](const QString &field) {
        const QString text = bounded(field);
        switch (c.condition.op) {
        case RuleOperator::Contains:
            return text.contains(c.condition.value, Qt::CaseInsensitive);
        case RuleOperator::DoesNotContain:
            return !text.contains(c.condition.value, Qt::CaseInsensitive);
        case RuleOperator::Is:
            // Is compares the trimmed text with the trimmed value, so " Hello " is "hello"; the
            // other text operators use the value as typed.
            return text.trimmed().compare(c.condition.value.trimmed(), Qt::CaseInsensitive) == 0;
        case RuleOperator::StartsWith:
            return text.startsWith(c.condition.value, Qt::CaseInsensitive);
        case RuleOperator::EndsWith:
            return text.endsWith(c.condition.value, Qt::CaseInsensitive);
        case RuleOperator::Matches:
            return matchesPattern(filter, c, text);
        case RuleOperator::GreaterThan:
        case RuleOperator::LessThan:
            return false; // for numbers only
        }
        return false;
    };
    const auto onNumber = [&c](std::optional<qint64> value) {
        if (!value || !c.number)
            return false;
        switch (c.condition.op) {
        case RuleOperator::GreaterThan:
            return *value > *c.number;
        case RuleOperator::LessThan:
            return *value < *c.number;
        case RuleOperator::Is:
            return *value == *c.number;
        default:
            return false;
        }
    };

    switch (c.condition.field) {
    case RuleField::From:
        // The address or the display name; "does not contain" holds only when neither does.
        if (c.condition.op == RuleOperator::DoesNotContain)
            return onText(message.fromAddress) && onText(message.fromName);
        return onText(message.fromAddress) || onText(message.fromName);
    case RuleField::To:
        return onText(message.to);
    case RuleField::Cc:
        return onText(message.cc);
    case RuleField::ReplyTo:
        return onText(message.replyTo);
    case RuleField::Subject:
        return onText(message.subject);
    case RuleField::ListId:
        return onText(message.listId);
    case RuleField::ReturnPath:
        return onText(message.returnPath);
    case RuleField::SpamStatus:
        return onText(message.spamStatus);
    case RuleField::Size:
        // An unknown size (-1) or an invalid date gives an empty value, so no number condition
        // holds for it.
        return onNumber(message.size < 0 ? std::nullopt : std::optional<qint64>(message.size));
    case RuleField::AgeDays:
        // daysTo() counts whole days from the Date header to now: a message dated three days
        // before now gives 3, and a future date gives a negative number.
        return onNumber(message.date.isValid() ? std::optional<qint64>(message.date.daysTo(now)) : std::nullopt);
    case RuleField::HasAttachment:
        // The yes/no fields go through onText, so a condition "Is yes" holds for a message with an
        // attachment, and "Contains y" does as well.
        return onText(message.hasAttachment ? Yes : No);
    case RuleField::NameHoldsOtherAddress:
        return onText(nameHoldsOtherAddress(message) ? Yes : No);
    }
    return false;
}
