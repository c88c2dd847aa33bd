#include "watch/newmailnotice.h"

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

QString fieldText(const QString &text, qsizetype maxLength, const QString &whenEmpty)
{
    const QString shown = ShownText(text, maxLength, false).simplified();
    return shown.isEmpty() ? whenEmpty : shown;
}
} // namespace

std::optional<NewMailNotice> NewMailNoticeFor(const AccountCheckReport &report)
{
    if (!report.ok || report.arrivedCount <= 0)
        return std::nullopt;
    const QString account = ShownText(report.account, maxAccountLength, false).simplified();
    NewMailNotice notice;
    notice.summary = report.arrivedCount == 1
                         ? oneNewText.arg(account)
                         : manyNewText.arg(account, QLocale().toString(report.arrivedCount));
    QStringList lines;
    for (const ArrivedMessage &message : report.arrived) {
        if (lines.size() == maxListed || lines.size() == report.arrivedCount)
            break;
        lines += messageLineText.arg(fieldText(message.from, maxSenderLength, noSenderText),
                                     fieldText(message.subject, maxSubjectLength, noSubjectText));
    }
    if (report.arrivedCount > lines.size())
        lines += moreText.arg(QLocale().toString(report.arrivedCount - qint32(lines.size())));
    notice.body = lines.join(u'\n');
    return notice;
}
