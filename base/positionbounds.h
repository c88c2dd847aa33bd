#pragma once

#include <QRect>
#include <QSize>
#include <QString>
#include <QtGlobal>

#include <optional>

// Pure rules of the window-position saver: the settings key a position lives under and the bounds a
// window gets back. No widgets and no settings access here; all sizes are in pixels.

// The key, below the program's application key, that holds the position called positionName.
// "Main" gives "Position-Main"; a name with backslashes keeps its leading part as parent keys
// ("Dialogs\Setup" gives "Dialogs\Position-Setup"), except a leading application title, which is
// dropped without regard to case (title + "\Setup" gives "Position-Setup"); an empty name gives
// "Position".
[[nodiscard]] QString PositionKeyName(const QString &positionName, const QString &applicationTitle);

// The four bounds values as stored.
struct TStoredPosition
{
    qint32 Left = 0;
    qint32 Top = 0;
    qint32 Width = 0;
    qint32 Height = 0;
};

// What the window to be placed allows.
struct TFormSizing
{
    QSize Current;        // its size now
    QSize Minimum;        // its minimum size (0 x 0 for none)
    bool Sizeable = true; // false: only the position is restored, the window keeps its size
};

// The bounds for a stored position on a screen of the given size: the size is cut to the screen,
// then the window is moved so that it lies on the screen, left and top edges first. A window that
// cannot be resized keeps its own size at the clipped position; the result is never smaller than the
// minimum. A stored width or height below 1 is no usable position: the result is empty.
// Values anywhere in the 32-bit range are safe.
[[nodiscard]] std::optional<QRect> ClippedPositionBounds(const TStoredPosition &stored, const QSize &screen,
                                                         const TFormSizing &form);

// The bounds for a window without a stored position: centred on the screen (halves rounded toward
// zero) and one pixel wider than it is.
[[nodiscard]] QRect CentredPositionBounds(const QSize &formSize, const QSize &screen);
