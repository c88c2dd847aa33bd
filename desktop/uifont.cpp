/*
 * Builds the program's default font from the system's general font and the face that
 * ChooseUIFontName proposes, checking face names against the installed families ignoring case.
 */
#include "desktop/uifont.h"

#include "base/utilities.h"

#include <QFontDatabase>

#include <algorithm>

bool IsFontInstalled(const QString &FaceName)
{
    const QStringList families = QFontDatabase::families();
    return std::any_of(families.begin(), families.end(), [&](const QString &family) {
        return family.compare(FaceName, Qt::CaseInsensitive) == 0;
    });
}

QFont ChooseUIFont()
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    // Not a Windows NT system, so the Windows 2000 face alias does not apply.
    const QString face = ChooseUIFontName(font.family(), false, IsFontInstalled(QStringLiteral("Tahoma"))).left(31);
    // The name tested here is the cut one, so a longer proposed name must match an installed
    // family in its first 31 characters.
    if (IsFontInstalled(face))
        font.setFamily(face);
    return font;
}
