#pragma once

#include "rules/ruleengine.h"

#include <QFileDevice>
#include <QString>
#include <QtGlobal>

// The rules file: an XML document with the standard header (document type "Korvex Pop3 Rules",
// version 01.00) beside the account file, whose element "Korvex_Pop3_Rules" holds
//
//   <Friends>one address or @domain per line</Friends>
//   <Blocked>one address or @domain per line</Blocked>
//   <Filters>
//     <Filter Name="Newsletters" Enabled="True" Match="all" Action="Junk">
//       <Condition Field="ListId" Operator="contains" Value="shop.example"/>
//     </Filter>
//   </Filters>
//
// in the filters' order. Fields are From, To, Cc, ReplyTo, Subject, ListId, ReturnPath, SpamStatus,
// Size, HasAttachment, AgeDays, NameHoldsOtherAddress; operators contains, doesNotContain, is,
// startsWith, endsWith, matches, greaterThan, lessThan; Match is "all" or "any"; actions Friend, Junk,
// Delete. These words are read in any letter case; a value may also be a child element of that name.
// Missing: Enabled reads True, Match all, Value empty; Field, Operator and Action must be there.
// Elements and attributes the reader does not know are passed over.
//
// The file is untrusted: beyond the XML layer's bounds (xmlengine.h), a file is unusable when it
// holds more than MaxRuleAddresses addresses in a list, MaxRuleFilters filters, MaxRuleConditions
// conditions in a filter, a text (address, name, value) longer than MaxRuleTextLength, or a word
// that is not one of those above. Nothing of such a file is guessed at: it is set aside, whole.
// Everything here runs on the calling thread; nothing shows a message, the texts are handed back.

inline const QString RulesFileTitle = QStringLiteral("Korvex Pop3 Rules");
inline constexpr quint16 RulesFileVersion = 256;

inline constexpr qsizetype MaxRuleAddresses = 100000; // in each of the two lists
inline constexpr qsizetype MaxRuleFilters = 1000;
inline constexpr qsizetype MaxRuleConditions = 64;  // in each filter
inline constexpr qsizetype MaxRuleTextLength = 1024; // characters

// The mode of the rules file and of a file set aside: 0600.
inline constexpr QFileDevice::Permissions RulesFilePermissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// The rules file that belongs to an account file: the same folder and name, with the extension (the
// text from a last "." that follows every "/" and "\") replaced by ".rules", or ".rules" appended.
QString rulesFileNameFor(const QString &accountFileName);

struct RulesFileLoad
{
    RuleSet rules;      // empty unless the file was read
    QString message;    // for the user when the file could not be read; empty otherwise
    QString setAsideAs; // where the unreadable file went; empty when it stayed (or there was none)
};

// Reads the rules of fileName. A missing file gives no rules and no message. A file that cannot be
// read as a rules file (not XML, another document type or version, beyond a bound, a word not
// known) is renamed to a free name beside it (fileName + ".damaged", ".2.damaged", ...), so that its
// bytes are kept, and the message names both paths; the rules are then empty.
RulesFileLoad loadRulesFile(const QString &fileName);

// Writes rules to fileName with the header of this program, 0600 also when it replaces a file; the
// file is replaced only once the new one was written completely. Addresses are written trimmed and
// empty ones left out. An existing file that is not a readable rules file is first set aside as
// loadRulesFile() does (*setAsideAs names where; else it is emptied). False with *error set, and
// nothing written, when the rules are beyond a bound (or too large for the XML layer), an address
// holds a line break, or the file cannot be written.
bool saveRulesFile(const RuleSet &rules, const QString &fileName, QString *error = nullptr,
                   QString *setAsideAs = nullptr);

// The stable words of the file, as written.
QString ruleFieldName(RuleField field);
QString ruleOperatorName(RuleOperator op);
QString ruleActionName(RuleAction action);
