/*
 * Turns one account check report into the summary and body of a desktop notice. fieldText cleans
 * each untrusted field (account, sender, subject) into a single bounded isolate, or into a
 * placeholder when nothing of it would show. NewMailNoticeFor picks the summary wording from the
 * arrived and deleted counts. It then builds the body from up to three message lines, a line for
 * the ones not listed, and a line of junk and deletion counts.
 */
#include "watch/newmailnotice.h"

#include "base/isolatedtext.h"
#include "watch/desktopnotifier.h"

#include <QLocale>
#include <QStringList>

namespace {
constexpr qsizetype maxListed = 3;
constexpr qsizetype maxAccountLength = 60;
constexpr qsizetype maxSenderLength = 60;
constexpr qsizetype maxSubjectLength = 100;

const QString oneNewText = QStringLiteral("%1: 1 new message");
const QString manyNewText = QStringLiteral("%1: %2 new messages");
const QString messageLineText = QStringLiteral("%1 — %2");
const QString moreText = QStringLiteral("and %1 more");
const QString deletedSummaryText = QStringLiteral("%1: %2 deleted by rules");
const QString junkText = QStringLiteral("%1 junk");
const QString deletedText = QStringLiteral("%1 deleted by rules");
const QString noSenderText = QStringLiteral("(unknown sender)");
const QString noSubjectText = QStringLiteral("(no subject)");

// The field as an isolate, so that a direction control in it cannot reorder the rest of the line.
QString fieldText(const QString &text, qsizetype maxLength, FieldKind kind, const QString &whenEmpty = {})
{
    // The test is made on the text as it would be shown, so a field that shows nothing gets
    // whenEmpty instead of an empty isolate.
    if (ShownText(text, maxLength, false).simplified().isEmpty())
        return whenEmpty;
    // simplified() folds line breaks and runs of whitespace into single spaces, so each field
    // stays on one line of the body.
    return ShownText(IsolatedText(text.simplified(), kind), maxLength, false);
}
} // namespace

std::optional<NewMailNotice> NewMailNoticeFor(const AccountCheckReport &report)
{
    // Junk alone is no reason to interrupt; a deletion on the server is.
    if (!report.ok || (report.arrivedCount <= 0 && report.deletedCount <= 0))
        return std::nullopt;
    const QString account = fieldText(report.account, maxAccountLength, FieldKind::Text);
    NewMailNotice notice;
    if (report.arrivedCount <= 0)
        notice.summary = deletedSummaryText.arg(account, QLocale().toString(report.deletedCount));
    else if (report.arrivedCount == 1)
        notice.summary = oneNewText.arg(account);
    else
        notice.summary = manyNewText.arg(account, QLocale().toString(report.arrivedCount));
    QStringList lines;
    for (const ArrivedMessage &message : report.arrived) {
        // Stops at whichever comes first: three lines, or as many lines as arrivedCount. With
        // arrivedCount 5 and five entries in arrived, three are listed.
        if (lines.size() == maxListed || lines.size() == report.arrivedCount)
            break;
        lines += messageLineText.arg(fieldText(message.from, maxSenderLength, FieldKind::Address, noSenderText),
                                     fieldText(message.subject, maxSubjectLength, FieldKind::Text, noSubjectText));
    }
    // In the example above, this gives "and 2 more". It also covers arrivals that arrived holds no
    // entry for.
    if (report.arrivedCount > lines.size())
        lines += moreText.arg(QLocale().toString(report.arrivedCount - qint32(lines.size())));
    QStringList counts;
    if (report.arrivedJunkCount > 0)
        counts += junkText.arg(QLocale().toString(report.arrivedJunkCount));
    // Deletions go in the body only when arrivals took the summary; otherwise the summary already
    // gives them.
    if (report.deletedCount > 0 && report.arrivedCount > 0)
        counts += deletedText.arg(QLocale().toString(report.deletedCount));
    if (!counts.isEmpty())
        lines += counts.join(QStringLiteral(", "));
    notice.body = lines.join(u'\n');
    return notice;
}
