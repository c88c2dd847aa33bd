/*
 * Provides small string and path tests, temporary-file creation, command-line switch lookup and
 * the choice of a default font face. The switch functions build on each other: HasSwitch and the
 * overloads without a list all end in the list form of FindSwitch, which matches with
 * TextStartsWith.
 */
#include "base/utilities.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryFile>

bool TextStartsWith(const QString &Prefix, const QString &Text)
{
    return Text.startsWith(Prefix, Qt::CaseInsensitive);
}

bool IsDrivePath(const QString &Path)
{
    // Only the letter and the colon are checked; the third character may be anything, so "C:x"
    // counts.
    if (Path.size() < 3 || Path.at(1) != QLatin1Char(':'))
        return false;
    const char16_t drive = Path.at(0).unicode();
    return (drive >= u'A' && drive <= u'Z') || (drive >= u'a' && drive <= u'z');
}

bool IsUNCPath(const QString &Path)
{
    // Only the two leading backslashes and the length are tested, so a four-character path such as
    // "\\ab" fails.
    return Path.size() >= 5 && Path.startsWith(QLatin1String("\\\\"));
}

QString GetTempDirectory()
{
    const QString folder = QDir::tempPath();
    // The check keeps a folder that already ends in '/', such as the root, from getting a second
    // slash.
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

QString CreateTempFileName(const QString &Folder, const QString &Prefix)
{
    const QDir folder(Folder.isEmpty() ? GetTempDirectory() : Folder);
    // QTemporaryFile replaces the six X's with unique characters. A Prefix "logfile" gives a name
    // of "log", six characters and ".tmp".
    QTemporaryFile file(folder.filePath(Prefix.left(3) + QStringLiteral("XXXXXX.tmp")));
    // Without this the file would be deleted when file is destroyed at return; the caller keeps
    // it.
    file.setAutoRemove(false);
    if (!file.open())
        return {};
    return QFileInfo(file.fileName()).absoluteFilePath();
}

bool FindSwitch(const QStringList &parameters, const QString &Name, QString &Rest)
{
    Rest.clear();
    // The first matching parameter wins. The remainder keeps the name itself, so Name "ui" with
    // "-uiq" gives Rest "uiq".
    for (const QString &parameter : parameters) {
        if (!parameter.startsWith(QLatin1Char('-')) && !parameter.startsWith(QLatin1Char('/')))
            continue;
        const QString remainder = parameter.mid(1);
        if (TextStartsWith(Name, remainder)) {
            Rest = remainder;
            return true;
        }
    }
    return false;
}

bool HasSwitch(const QStringList &parameters, const QString &Name)
{
    QString rest;
    return FindSwitch(parameters, Name, rest);
}

bool FindSwitch(const QString &Name, QString &Rest)
{
    // mid(1) drops the program name.
    return FindSwitch(QCoreApplication::arguments().mid(1), Name, Rest);
}

bool HasSwitch(const QString &Name)
{
    QString rest;
    return FindSwitch(Name, rest);
}

QString ChooseUIFontName(const std::optional<QString> &statusBarFace, bool isWin2000OrLater, bool tahomaInstalled)
{
    // A face is kept only when it equals one of the two names, ignoring case. Any other face, or
    // none, falls through to the version and installed-font choices.
    if (statusBarFace) {
        const QString &face = *statusBarFace;
        if (face.compare(QLatin1String("ms sans serif"), Qt::CaseInsensitive) == 0
            || face.compare(QLatin1String("microsoft sans serif"), Qt::CaseInsensitive) == 0)
            return face;
    }
    // The system version is tested before the installed font.
    if (isWin2000OrLater)
        return QStringLiteral("MS Shell Dlg 2");
    if (tahomaInstalled)
        return QStringLiteral("Tahoma");
    return QStringLiteral("MS Shell Dlg");
}
