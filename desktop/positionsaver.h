#pragma once

#include <QString>

class QWidget;

// The position name of the main window.
extern const QString MainPositionName;

// Keeps a window's bounds and maximised state in the program's per-user settings (TUserRegistry with
// the application title, QCoreApplication::applicationName()), under the key PositionKeyName() gives
// for the position name. Backslashes in that key make nested keys; in the settings file on Linux each
// level is a group, so "Main" lands in the section [Position-Main] with the values Maximized, Left,
// Top, Width and Height.
//
// Bounds are the window's client geometry, without the frame the window system adds: what is saved is
// exactly what is restored. Clipping uses the primary screen only.
//
// An object serves one save or one restore and is then destroyed. GUI thread only.
class TPositionSaver
{
public:
    // Names longer than 255 characters are cut to 255.
    explicit TPositionSaver(const QString &Name);

    // Writes Maximized = 1 for a maximised window and nothing else, so that the stored bounds stay
    // those of its normal state; otherwise Maximized = 0 and the normal bounds. When the settings
    // cannot be written, shows ShowRegistryAccessWarning() and returns false. A value that could not
    // be written gives false and its text in *error.
    bool SavePosition(QWidget *Form, QString *error = nullptr);

    // Puts a window that has not been shown yet where it was saved, clipped to the primary screen (see
    // ClippedPositionBounds), or centres it when no complete, usable set of bounds is stored; then
    // maximises it or makes it normal as stored. Without any settings of the program the window keeps
    // its own placement. A stored value that is not an integer counts as missing; the result is then
    // false with its text in *error. Shows nothing.
    bool RestorePosition(QWidget *Form, QString *error = nullptr);

private:
    QString m_name;
};

// One TPositionSaver for Name, used for one save or restore.
bool SaveFormPosition(QWidget *Form, const QString &Name, QString *error = nullptr);
bool RestoreFormPosition(QWidget *Form, const QString &Name, QString *error = nullptr);

// The same under the name "Main".
bool SaveMainFormPosition(QWidget *MainForm, QString *error = nullptr);
bool RestoreMainFormPosition(QWidget *MainForm, QString *error = nullptr);

// Warns that the program cannot write its settings; shows it at most once per run.
void ShowRegistryAccessWarning();
