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
const QString noSenderText = QStringLiteral("(unknown sender)");
const QString noSubjectText = QStringLiteral("(no subject)");

// The field as an isolate, so that a direction control in it cannot reorder the rest of the line.
QString fieldText(const QString &text, qsizetype maxLength, FieldKind kind, const QString &whenEmpty = {})
{
    if (ShownText(text, maxLength, false).simplified().isEmpty())
        return whenEmpty;
    return ShownText(IsolatedText(text.simplified(), kind), maxLength, false);
}
} // namespace

std::optional<NewMailNotice> NewMailNoticeFor(const AccountCheckReport &report)
{
    if (!report.ok || report.arrivedCount <= 0)
        return std::nullopt;
    const QString account = fieldText(report.account, maxAccountLength, FieldKind::Text);
    NewMailNotice notice;
    notice.summary = report.arrivedCount == 1
                         ? oneNewText.arg(account)
                         : manyNewText.arg(account, QLocale().toString(report.arrivedCount));
    QStringList lines;
    for (const ArrivedMessage &message : report.arrived) {
        if (lines.size() == maxListed || lines.size() == report.arrivedCount)
            break;
        lines += messageLineText.arg(fieldText(message.from, maxSenderLength, FieldKind::Address, noSenderText),
                                     fieldText(message.subject, maxSubjectLength, FieldKind::Text, noSubjectText));
    }
    if (report.arrivedCount > lines.size())
        lines += moreText.arg(QLocale().toString(report.arrivedCount - qint32(lines.size())));
    notice.body = lines.join(u'\n');
    return notice;
}
