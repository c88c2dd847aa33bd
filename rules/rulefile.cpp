/*
 * Reads, checks and writes the per-account rules file, which holds a friends list, a blocked list
 * and an ordered list of filters, each with its conditions, as an XML document with a typed
 * header; it also maps the rule enums to the words stored in that file. Loading runs
 * readRulesFile, which checks the header and then walks the content with RulesReader; RulesReader
 * stops at the first bound broken or unknown word. loadRulesFile renames an unusable file aside
 * with setAside, so its bytes survive, and hands back a message. Saving checks the rules with
 * beyondBounds, builds the document with writeRules, sets an unreadable existing file aside and
 * writes; if the write fails, the set-aside file is renamed back.
 */
#include "rules/rulefile.h"

#include "base/datakinds.h"
#include "base/programfile.h"
#include "base/userregistry.h"
#include "xmldoc/xmlengine.h"
#include "xmldoc/xmlstream.h"
#include "xmldoc/xmlvalues.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

namespace {
// Element names shared by the reader and the writer; changing one changes which documents the
// reader accepts.
const QString rulesElementName = QStringLiteral("Korvex_Pop3_Rules");
const QString friendsElementName = QStringLiteral("Friends");
const QString blockedElementName = QStringLiteral("Blocked");
const QString filtersElementName = QStringLiteral("Filters");
const QString filterElementName = QStringLiteral("Filter");
const QString conditionElementName = QStringLiteral("Condition");
// setAside tries the names .damaged, .2.damaged and so on up to .999.damaged, then gives up.
constexpr int maxSetAsideCopies = 999;

// In these texts %1 is the shown path, %2 the reason the read failed, and %3 either the set-aside
// path or the rename error.
const QString setAsideText = QStringLiteral(
    "The rules file %1 could not be read (%2); it was set aside as %3. The program starts with no rules.");
const QString notSetAsideText =
    QStringLiteral("The rules file %1 could not be read (%2), and could not be set aside (%3). The program starts "
                   "with no rules, and saves none over that file.");
const QString notSavedText = QStringLiteral("The rules could not be saved to %1: %2");
const QString unreadableNotMovedText =
    QStringLiteral("the file there is not a readable rules file (%1) and could not be set aside (%2)");

// fromRuleWord finds a value only by scanning these tables, so a value left out of its table could
// still be written but would never be read back.
constexpr std::array ruleFields{RuleField::From,       RuleField::To,         RuleField::Cc,
                                RuleField::ReplyTo,    RuleField::Subject,    RuleField::ListId,
                                RuleField::ReturnPath, RuleField::SpamStatus, RuleField::Size,
                                RuleField::HasAttachment, RuleField::AgeDays, RuleField::NameHoldsOtherAddress};
constexpr std::array ruleOperators{RuleOperator::Contains,   RuleOperator::DoesNotContain, RuleOperator::Is,
                                   RuleOperator::StartsWith, RuleOperator::EndsWith,       RuleOperator::Matches,
                                   RuleOperator::GreaterThan, RuleOperator::LessThan};
constexpr std::array ruleActions{RuleAction::Friend, RuleAction::Junk, RuleAction::Delete};

// Lets saveRulesFile take null for either of its optional out-parameters.
void setRulesFileText(QString *target, const QString &text)
{
    if (target)
        *target = text;
}

// The value whose word is text, in any letter case.
template<typename Value, size_t N>
std::optional<Value> fromRuleWord(const std::array<Value, N> &values, QString (*name)(Value), const QString &text)
{
    // This is a linear scan in which the first case-insensitive match wins; for example, "LISTID"
    // gives RuleField::ListId.
    for (const Value value : values) {
        if (text.compare(name(value), Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

// Only Unusable leads to a set-aside. Missing means nothing exists at the path; Unusable covers a
// failed load, a wrong header or version, and any bound or word failure.
enum class RulesRead { Missing, Read, Unusable };

// Reading stops at the first thing that makes the file unusable; reason says what.
class RulesReader
{
public:
    // Only fail sets this. Every check returns false straight after fail, so the first failure's
    // text is the one kept.
    QString reason;

    // Returns false so that callers can write "return fail(...)" and chain checks with ||.
    bool fail(const QString &why)
    {
        reason = why;
        return false;
    }

    bool text(const QString &what, const QString &value)
    {
        // The limit is inclusive: 1024 characters pass and 1025 fail.
        return value.size() <= MaxRuleTextLength
                   || fail(QStringLiteral("%1 is longer than %2 characters").arg(what).arg(MaxRuleTextLength));
    }

    // The direct text of the list's element, one entry per line.
    bool addresses(const QDomElement &rules, const QString &listName, QStringList &list)
    {
        // If the element is null, its firstChild() is null too, so the loop does not run and the
        // list stays empty.
        const QDomElement element = FindXMLNode(rules, listName, false);
        for (QDomNode node = element.firstChild(); !node.isNull(); node = node.nextSibling()) {
            if (!node.isText()) // CDATA sections are text nodes too
                continue;
            // Lines are split on '\n' only; trimming drops the '\r' of CRLF lines and any spaces,
            // and blank lines are skipped. For example, "\n a@x \r\n\n@y\n" gives "a@x" and "@y".
            for (const QStringView line : QStringView(node.nodeValue()).split(u'\n')) {
                const QStringView entry = line.trimmed();
                if (entry.isEmpty())
                    continue;
                // The count covers every text node of the element and is checked before the
                // append, so the 100001st non-empty entry fails.
                if (list.size() == MaxRuleAddresses)
                    return fail(QStringLiteral("the list %1 holds more than %2 addresses").arg(listName).arg(MaxRuleAddresses));
                if (!text(QStringLiteral("an address in the list %1").arg(listName), entry.toString()))
                    return false;
                list.append(entry.toString());
            }
        }
        return true;
    }

    // An absent name takes the fallback, or fails when there is none; every caller here passes
    // none, so Field, Operator and Action are required. The text is trimmed before lookup, and the
    // message quotes at most 64 characters of it.
    template<typename Value, size_t N>
    bool word(const QDomElement &node, const QString &name, const std::array<Value, N> &values,
              QString (*wordOf)(Value), const QString &where, std::optional<Value> fallback, Value &value)
    {
        QString text;
        if (!ReadXMLValue(node, name, text)) {
            if (!fallback)
                return fail(QStringLiteral("%1 has no %2").arg(where, name));
            value = *fallback;
            return true;
        }
        const std::optional<Value> found = fromRuleWord(values, wordOf, text.trimmed());
        if (!found)
            return fail(QStringLiteral("%1 has the %2 \"%3\", which is not known").arg(where, name, text.left(64)));
        value = *found;
        return true;
    }

    // When the name is absent, value keeps whatever it held before the call, so the default comes
    // from the caller's object. Words are compared case-insensitively after trimming.
    bool flag(const QDomElement &node, const QString &name, const QString &trueWord, const QString &falseWord,
              const QString &where, bool &value)
    {
        QString text;
        if (!ReadXMLValue(node, name, text))
            return true; // the default stands
        text = text.trimmed();
        if (text.compare(trueWord, Qt::CaseInsensitive) == 0)
            value = true;
        else if (text.compare(falseWord, Qt::CaseInsensitive) == 0)
            value = false;
        else
            return fail(QStringLiteral("%1 has the %2 \"%3\", which is neither %4 nor %5")
                            .arg(where, name, text.left(64), trueWord, falseWord));
        return true;
    }

    bool condition(const QDomElement &node, const QString &where, RuleCondition &condition)
    {
        QString value;
        // The result is ignored: an absent Value leaves the text empty, and an empty value passes.
        // The length is checked last, after Field and Operator, which decides which reason is
        // reported first.
        ReadXMLValue(node, QStringLiteral("Value"), value);
        condition.value = value;
        return word(node, QStringLiteral("Field"), ruleFields, ruleFieldName, where, std::optional<RuleField>(),
                    condition.field)
               && word(node, QStringLiteral("Operator"), ruleOperators, ruleOperatorName, where,
                       std::optional<RuleOperator>(), condition.op)
               && text(QStringLiteral("The value of ") + where, value);
    }

    // number is the filter's position counting from 1 and is used only in messages, as in "filter
    // 3".
    bool filter(const QDomElement &node, qsizetype number, MessageFilter &filter)
    {
        ReadXMLValue(node, QStringLiteral("Name"), filter.name);
        const QString where = QStringLiteral("filter %1").arg(number);
        if (!text(QStringLiteral("The name of ") + where, filter.name)
            || !flag(node, QStringLiteral("Enabled"), QStringLiteral("True"), QStringLiteral("False"), where,
                     filter.enabled)
            || !flag(node, QStringLiteral("Match"), QStringLiteral("all"), QStringLiteral("any"), where,
                     filter.matchAll)
            || !word(node, QStringLiteral("Action"), ruleActions, ruleActionName, where, std::optional<RuleAction>(),
                     filter.action))
            return false;
        // Only Condition children are read; other children are passed over. The bound is checked
        // before each condition is read, so the 65th condition fails.
        for (QDomElement child = node.firstChildElement(conditionElementName); !child.isNull();
             child = child.nextSiblingElement(conditionElementName)) {
            if (filter.conditions.size() == MaxRuleConditions)
                return fail(QStringLiteral("%1 has more than %2 conditions").arg(where).arg(MaxRuleConditions));
            RuleCondition condition;
            // this-> is needed because the local RuleCondition named condition hides the member
            // function; the filter call below needs it for the same reason.
            if (!this->condition(child, QStringLiteral("condition %1 of %2").arg(filter.conditions.size() + 1).arg(where),
                                 condition))
                return false;
            filter.conditions.append(condition);
        }
        return true;
    }

    bool rules(const QDomElement &root, RuleSet &rules)
    {
        // The path is the root, then the Korvex_Pop3_Rules element, then the two lists in order,
        // then the Filters element with its Filter children.
        const QDomElement content = FindXMLNode(root, rulesElementName, false);
        if (!addresses(content, friendsElementName, rules.friends)
            || !addresses(content, blockedElementName, rules.blocked))
            return false;
        const QDomElement filters = FindXMLNode(content, filtersElementName, false);
        for (QDomElement child = filters.firstChildElement(filterElementName); !child.isNull();
             child = child.nextSiblingElement(filterElementName)) {
            if (rules.filters.size() == MaxRuleFilters)
                return fail(QStringLiteral("it holds more than %1 filters").arg(MaxRuleFilters));
            MessageFilter filter;
            if (!this->filter(child, rules.filters.size() + 1, filter))
                return false;
            rules.filters.append(filter);
        }
        return true;
    }
};

// rules is cleared first and again on failure, so the caller gets either the whole set or an empty
// one, never a partial one. The checks run in order: existence, XML load, header present, title,
// exact version, content.
RulesRead readRulesFile(const QString &fileName, RuleSet &rules, QString &reason)
{
    rules = {};
    const QFileInfo info(fileName);
    // A folder exists too, so it goes on to fail loading and comes back Unusable; setAside then
    // refuses it as a folder.
    if (!info.exists())
        return RulesRead::Missing;
    TXMLFileDocProp file;
    if (!file.LoadFromFile(fileName, &reason))
        return RulesRead::Unusable;
    const TXMLDocProps &props = *file.DocProps;
    if (!props.Found || props.Title.isEmpty()) {
        reason = QStringLiteral("it has no document header");
        return RulesRead::Unusable;
    }
    // The title is compared without regard to letter case, but the version must be equal; any
    // other version, older or newer, is unusable.
    if (props.Title.compare(RulesFileTitle, Qt::CaseInsensitive) != 0) {
        reason = QStringLiteral("it is a \"%1\", not a rules file").arg(props.Title.left(64));
        return RulesRead::Unusable;
    }
    if (props.Version != RulesFileVersion) {
        reason = QStringLiteral("it is a rules file of version %1, this program reads version %2")
                     .arg(XMLVersionText(props.Version), XMLVersionText(RulesFileVersion));
        return RulesRead::Unusable;
    }
    RulesReader reader;
    if (!reader.rules(file.GetRoot(), rules)) {
        rules = {};
        reason = reader.reason;
        return RulesRead::Unusable;
    }
    return RulesRead::Read;
}

// For example, with n = 1 "a.rules" gives "a.rules.damaged", and with n = 2 it gives
// "a.rules.2.damaged".
QString setAsideCandidate(const QString &fileName, int n)
{
    return n == 1 ? fileName + QStringLiteral(".damaged")
                  : QStringLiteral("%1.%2.damaged").arg(fileName, QString::number(n));
}

// Renames fileName to the first free set-aside name; QFile::rename never replaces an existing file.
bool setAside(const QString &fileName, QString &setAsideAs, QString &error)
{
    if (QFileInfo(fileName).isDir()) {
        error = QStringLiteral("it is a folder");
        return false;
    }
    QFile file(fileName);
    // Names already taken are skipped. The first free name gets one rename attempt, and if that
    // rename fails the function stops instead of trying the next name.
    for (int n = 1; n <= maxSetAsideCopies; ++n) {
        const QString candidate = setAsideCandidate(fileName, n);
        if (QFileInfo::exists(candidate))
            continue;
        if (file.rename(candidate)) {
            // The moved copy gets owner-only permissions; the result of this call is not checked.
            QFile::setPermissions(candidate, RulesFilePermissions);
            setAsideAs = candidate;
            return true;
        }
        error = file.errorString();
        return false;
    }
    error = QStringLiteral("%1 names beside it are taken").arg(maxSetAsideCopies);
    return false;
}

// Why rules cannot be written, or empty.
QString beyondBounds(const RuleSet &rules)
{
    // Applies the reader's limits before any document is built. Addresses are measured trimmed
    // because they are written trimmed. A line break is refused because writeAddresses joins with
    // '\n' and the reader splits on it, so one address would read back as two.
    const auto tooLong = [](const QString &text) { return text.size() > MaxRuleTextLength; };
    for (const auto &[name, list] : {std::pair(friendsElementName, &rules.friends),
                                     std::pair(blockedElementName, &rules.blocked)}) {
        if (list->size() > MaxRuleAddresses)
            return QStringLiteral("the list %1 holds more than %2 addresses").arg(name).arg(MaxRuleAddresses);
        for (const QString &address : *list) {
            if (tooLong(address.trimmed()))
                return QStringLiteral("an address in the list %1 is longer than %2 characters").arg(name).arg(MaxRuleTextLength);
            if (address.contains(u'\n') || address.contains(u'\r'))
                return QStringLiteral("an address in the list %1 holds a line break").arg(name);
        }
    }
    // Unlike addresses, filter names and values are measured untrimmed, since they are written as
    // they are.
    if (rules.filters.size() > MaxRuleFilters)
        return QStringLiteral("there are more than %1 filters").arg(MaxRuleFilters);
    for (const MessageFilter &filter : rules.filters) {
        if (tooLong(filter.name))
            return QStringLiteral("a filter's name is longer than %1 characters").arg(MaxRuleTextLength);
        if (filter.conditions.size() > MaxRuleConditions)
            return QStringLiteral("the filter \"%1\" has more than %2 conditions").arg(filter.name).arg(MaxRuleConditions);
        if (std::any_of(filter.conditions.begin(), filter.conditions.end(),
                        [&](const RuleCondition &c) { return tooLong(c.value); }))
            return QStringLiteral("a value in the filter \"%1\" is longer than %2 characters")
                .arg(filter.name)
                .arg(MaxRuleTextLength);
    }
    return {};
}

// Blank entries are dropped. If none are left, the element is not written at all, and on reading
// the list then stays empty.
void writeAddresses(const QDomElement &content, const QString &listName, const QStringList &list)
{
    QStringList lines;
    for (const QString &address : list) {
        const QString entry = address.trimmed();
        if (!entry.isEmpty())
            lines.append(entry);
    }
    if (lines.isEmpty())
        return;
    // One address per line, each on a line of its own in the file.
    WriteXMLText(content, listName, QLatin1Char('\n') + lines.join(QLatin1Char('\n')) + QLatin1Char('\n'), false);
}

void writeRules(TXMLFileDocProp &file, const RuleSet &rules)
{
    // The writer passes true to FindXMLNode where the reader passes false.
    QDomElement content = FindXMLNode(file.GetRoot(), rulesElementName, true);
    writeAddresses(content, friendsElementName, rules.friends);
    writeAddresses(content, blockedElementName, rules.blocked);
    QDomElement filters = FindXMLNode(content, filtersElementName, true);
    // Filters and their conditions are appended in RuleSet order, and the reader reads them back
    // in document order.
    for (const MessageFilter &filter : rules.filters) {
        QDomElement node = file.Document.createElement(filterElementName);
        filters.appendChild(node);
        WriteXMLText(node, QStringLiteral("Name"), filter.name, true);
        WriteXMLBool(node, QStringLiteral("Enabled"), filter.enabled, true);
        WriteXMLText(node, QStringLiteral("Match"), filter.matchAll ? QStringLiteral("all") : QStringLiteral("any"), true);
        WriteXMLText(node, QStringLiteral("Action"), ruleActionName(filter.action), true);
        for (const RuleCondition &condition : filter.conditions) {
            QDomElement child = file.Document.createElement(conditionElementName);
            node.appendChild(child);
            WriteXMLText(child, QStringLiteral("Field"), ruleFieldName(condition.field), true);
            WriteXMLText(child, QStringLiteral("Operator"), ruleOperatorName(condition.op), true);
            WriteXMLText(child, QStringLiteral("Value"), condition.value, true);
        }
    }
}
} // namespace

// For example, "C:\mail\acct.ini" gives "C:\mail\acct.rules", and "/u/v1.2/acct" gives
// "/u/v1.2/acct.rules" because its last dot comes before the last separator. With no separator,
// separator is -1, so ".x" gives ".rules".
QString rulesFileNameFor(const QString &accountFileName)
{
    const qsizetype dot = accountFileName.lastIndexOf(u'.');
    const qsizetype separator = std::max(accountFileName.lastIndexOf(u'/'), accountFileName.lastIndexOf(u'\\'));
    const QString stem = dot > separator ? accountFileName.left(dot) : accountFileName;
    return stem + QStringLiteral(".rules");
}

RulesFileLoad loadRulesFile(const QString &fileName)
{
    RulesFileLoad load;
    QString reason;
    // readRulesFile fills load.rules directly: a missing file leaves it empty, and a readable one
    // is returned as read.
    if (readRulesFile(fileName, load.rules, reason) != RulesRead::Unusable)
        return load;
    QString error;
    // Native separators are used only for the paths shown in messages; the file operations keep
    // fileName as it was given.
    const QString shown = QDir::toNativeSeparators(fileName);
    if (setAside(fileName, load.setAsideAs, error))
        load.message = setAsideText.arg(shown, reason, QDir::toNativeSeparators(load.setAsideAs));
    else
        load.message = notSetAsideText.arg(shown, reason, error);
    return load;
}

// The bound check, the engine check and the building of the document all come before anything on
// disk is touched, so a failure in any of them leaves the existing file as it was.
bool saveRulesFile(const RuleSet &rules, const QString &fileName, QString *error, QString *setAsideAs)
{
    setRulesFileText(setAsideAs, QString());
    const QString shown = QDir::toNativeSeparators(fileName);
    if (const QString beyond = beyondBounds(rules); !beyond.isEmpty()) {
        setRulesFileText(error, notSavedText.arg(shown, beyond));
        return false;
    }
    QString reason;
    if (!XMLEngineAvailable(&reason)) {
        setRulesFileText(error, reason);
        return false;
    }

    TXMLFileDocProp file;
    TXMLDocProps &props = *file.DocProps;
    props.SetDocType(RulesFileTitle, RulesFileVersion);
    props.SaveInfo.SetInfo(GetRegisteredOwner(), GetRegisteredOrganization(), nowTDateTime());
    props.SaveInfo.AppInfo.SetInfo(QString(), QString());
    props.FillCreateInfo();
    writeRules(file, rules);

    // What could not be read is not written over: it goes aside as a load would put it.
    QString setAsideName;
    RuleSet existing;
    // The existing file is read in full on each save. Missing or Read means it may be written
    // over; only Unusable moves it. reason is reused here for the read failure.
    if (readRulesFile(fileName, existing, reason) == RulesRead::Unusable) {
        QString moveError;
        if (!setAside(fileName, setAsideName, moveError)) {
            setRulesFileText(error, notSavedText.arg(shown, unreadableNotMovedText.arg(reason, moveError)));
            return false;
        }
    }
    // An installed program's folder in the user's configuration is made by its first save.
    MakeUserConfigFolderFor(fileName);
    // If saving fails, reason carries the write error into the message.
    if (!file.SaveToFile(fileName, &reason, RulesFilePermissions)) {
        setRulesFileText(error, notSavedText.arg(shown, reason));
        // Nothing new was written: the file set aside goes back to its name.
        if (!setAsideName.isEmpty() && QFile::rename(setAsideName, fileName))
            setAsideName.clear();
        setRulesFileText(setAsideAs, setAsideName);
        return false;
    }
    setRulesFileText(setAsideAs, setAsideName);
    return true;
}

// These words are what the file holds. Because the reader matches them case-insensitively against
// this table, respelling one makes files that use the old word unusable.
QString ruleFieldName(RuleField field)
{
    switch (field) {
    case RuleField::From: return QStringLiteral("From");
    case RuleField::To: return QStringLiteral("To");
    case RuleField::Cc: return QStringLiteral("Cc");
    case RuleField::ReplyTo: return QStringLiteral("ReplyTo");
    case RuleField::Subject: return QStringLiteral("Subject");
    case RuleField::ListId: return QStringLiteral("ListId");
    case RuleField::ReturnPath: return QStringLiteral("ReturnPath");
    case RuleField::SpamStatus: return QStringLiteral("SpamStatus");
    case RuleField::Size: return QStringLiteral("Size");
    case RuleField::HasAttachment: return QStringLiteral("HasAttachment");
    case RuleField::AgeDays: return QStringLiteral("AgeDays");
    case RuleField::NameHoldsOtherAddress: return QStringLiteral("NameHoldsOtherAddress");
    }
    // This is reached only for a value outside the listed enumerators. The empty word it gives
    // matches no table entry when read.
    return {};
}

QString ruleOperatorName(RuleOperator op)
{
    // The operator words start with a lower-case letter, unlike the field and action words; letter
    // case does not matter when reading.
    switch (op) {
    case RuleOperator::Contains: return QStringLiteral("contains");
    case RuleOperator::DoesNotContain: return QStringLiteral("doesNotContain");
    case RuleOperator::Is: return QStringLiteral("is");
    case RuleOperator::StartsWith: return QStringLiteral("startsWith");
    case RuleOperator::EndsWith: return QStringLiteral("endsWith");
    case RuleOperator::Matches: return QStringLiteral("matches");
    case RuleOperator::GreaterThan: return QStringLiteral("greaterThan");
    case RuleOperator::LessThan: return QStringLiteral("lessThan");
    }
    return {};
}

QString ruleActionName(RuleAction action)
{
    // Same mapping for actions, which write only the word itself and not what the action does.
    switch (action) {
    case RuleAction::Friend: return QStringLiteral("Friend");
    case RuleAction::Junk: return QStringLiteral("Junk");
    case RuleAction::Delete: return QStringLiteral("Delete");
    }
    return {};
}
