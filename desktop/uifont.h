#pragma once

#include <QFont>
#include <QString>

// True when one of the system's installed font families equals FaceName, ignoring case. GUI thread only.
bool IsFontInstalled(const QString &FaceName);

// The program's default font, to be set once at start-up before any window exists: the system's
// general interface font, whose family stands in for the status-bar font of ChooseUIFontName. The
// chosen face (at most 31 characters) replaces the family only where it is installed, so a Windows
// face name that this system lacks leaves the system's own font. GUI thread only.
QFont ChooseUIFont();
