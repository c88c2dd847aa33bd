/*
 * Turns plain-text address lists into entries and back. readAddressListFile reads at most one byte
 * past the limit and hands the bytes to readAddressListText. That function decodes UTF-8, walks
 * the lines, takes a bracketed address out of each line and checks it with addressEntryProblem.
 * The first wrong line ends the read with an error naming it and no addresses. For writing,
 * addressListText joins the trimmed entries and writeAddressListFile stores them through
 * QSaveFile, while mergeAddressLists joins two lists without repeating an address.
 */
#include "rules/addresslisttext.h"

#include "rules/rulefile.h"

#include <QFile>
#include <QSaveFile>
#include <QSet>
#include <QStringDecoder>

#include <algorithm>

namespace {
const QString ProblemEmpty = QStringLiteral("an address or @domain is needed");
const QString ProblemTooLong = QStringLiteral("longer than %1 characters");
const QString ProblemBlank = QStringLiteral("\"%1\" holds a space or a control character");
const QString ProblemShape =
    QStringLiteral("\"%1\" is neither an address (name@example.org) nor a domain (@example.org)");
const QString ErrorLine = QStringLiteral("Line %1: %2.");
const QString ErrorTooLarge = QStringLiteral("The file is larger than %1 MiB: it is no address list.");
const QString ErrorNotUtf8 = QStringLiteral("The file is not UTF-8 text.");
const QString ErrorTooMany = QStringLiteral("Line %1: the list holds more than %2 addresses.");
const QString ErrorCannotRead = QStringLiteral("Cannot read %1: %2.");
const QString ErrorCannotWrite = QStringLiteral("Cannot write %1: %2.");

bool isBlankOrControl(QChar c)
{
    // Other_Format takes in invisible characters such as zero-width ones, which would not show
    // when the entry is displayed.
    return c.isSpace() || c.category() == QChar::Other_Control || c.category() == QChar::Other_Format;
}

// The address of "Name <name@example.org>"; the line itself when it does not end in such brackets.
QStringView addressInLine(QStringView line)
{
    const qsizetype open = line.lastIndexOf(u'<');
    if (open < 0 || !line.endsWith(u'>'))
        return line;
    return line.sliced(open + 1, line.size() - open - 2).trimmed();
}

// Shown in a message: the control characters that made an entry wrong would not show.
QString printable(QStringView entry)
{
    QString text = entry.toString();
    for (QChar &c : text) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            c = QChar::ReplacementCharacter;
    }
    return text;
}
} // namespace

QString addressEntryProblem(QStringView entry)
{
    if (entry.isEmpty())
        return ProblemEmpty;
    if (entry.size() > MaxRuleTextLength)
        return ProblemTooLong.arg(MaxRuleTextLength);
    if (std::any_of(entry.begin(), entry.end(), isBlankOrControl))
        return ProblemBlank.arg(printable(entry));
    const qsizetype at = entry.lastIndexOf(u'@');
    // An entry is shaped when it holds exactly one '@' (the first and last index agree), has text
    // after it, and has no brackets or list separators. "@example.org" passes with at 0, while
    // "name@" and "a@b@c" do not.
    const bool shaped = at >= 0 && at < entry.size() - 1 && entry.indexOf(u'@') == at
                        && !entry.contains(u'<') && !entry.contains(u'>') && !entry.contains(u',')
                        && !entry.contains(u';');
    return shaped ? QString() : ProblemShape.arg(entry);
}

AddressListRead readAddressListText(const QByteArray &bytes)
{
    if (bytes.size() > MaxAddressListBytes)
        return {{}, ErrorTooLarge.arg(MaxAddressListBytes / (1024 * 1024))};
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return {{}, ErrorNotUtf8};

    QStringList addresses;
    qsizetype lineNumber = 0;
    // Splitting on '\n' leaves the '\r' of Windows line ends, which trimmed() removes. lineNumber
    // also counts blank and comment lines, so it matches the line number an editor shows.
    for (const QStringView rawLine : QStringView(text).split(u'\n')) {
        ++lineNumber;
        const QStringView line = rawLine.trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        if (line.size() > MaxRuleTextLength)
            return {{}, ErrorLine.arg(lineNumber).arg(ProblemTooLong.arg(MaxRuleTextLength))};
        const QStringView address = addressInLine(line);
        const QString problem = addressEntryProblem(address);
        if (!problem.isEmpty())
            return {{}, ErrorLine.arg(lineNumber).arg(problem)};
        // This is checked before appending, so the list holds at most MaxRuleAddresses and the
        // error names the first line beyond that.
        if (addresses.size() == MaxRuleAddresses)
            return {{}, ErrorTooMany.arg(lineNumber).arg(MaxRuleAddresses)};
        addresses.append(address.toString());
    }
    return {addresses, {}};
}

AddressListRead readAddressListFile(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return {{}, ErrorCannotRead.arg(fileName, file.errorString())};
    // One byte more than allowed is enough to know the file is too large (a device reports no size).
    const QByteArray bytes = file.read(MaxAddressListBytes + 1);
    if (file.error() != QFileDevice::NoError)
        return {{}, ErrorCannotRead.arg(fileName, file.errorString())};
    return readAddressListText(bytes);
}

QStringList mergeAddressLists(const QStringList &existing, const QStringList &added)
{
    QStringList merged = existing;
    QSet<QString> known;
    known.reserve(existing.size() + added.size());
    for (const QString &address : existing)
        known.insert(address.trimmed().toCaseFolded());
    for (const QString &address : added) {
        if (!known.contains(address.trimmed().toCaseFolded())) {
            known.insert(address.trimmed().toCaseFolded());
            merged.append(address);
        }
    }
    return merged;
}

QByteArray addressListText(const QStringList &addresses)
{
    QByteArray text;
    for (const QString &address : addresses) {
        const QString entry = address.trimmed();
        if (!entry.isEmpty())
            text += entry.toUtf8() + '\n';
    }
    return text;
}

bool writeAddressListFile(const QString &fileName, const QStringList &addresses, QString *error)
{
    QSaveFile file(fileName);
    const QByteArray text = addressListText(addresses);
    // The conditions short-circuit, so errorString() reports the step that failed, and an
    // uncommitted QSaveFile leaves fileName as it was.
    if (file.open(QIODevice::WriteOnly) && file.write(text) == text.size() && file.commit())
        return true;
    if (error)
        *error = ErrorCannotWrite.arg(fileName, file.errorString());
    return false;
}
