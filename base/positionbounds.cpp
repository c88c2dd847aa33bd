/*
 * Computes the settings key of a saved window position and the rectangle a window is given back,
 * from plain values only; the caller reads and writes the stored numbers and applies the result.
 */
#include "base/positionbounds.h"

#include <algorithm>

namespace {
const QString PositionKeyBase = QStringLiteral("Position");
} // namespace

QString PositionKeyName(const QString &positionName, const QString &applicationTitle)
{
    QString key = PositionKeyBase;
    QString name = positionName;
    // Only the last backslash splits: "Title\Dialogs\Setup" with title "Title" gives key
    // "Title\Dialogs\Position", cut to "Dialogs\Position", then "Dialogs\Position-Setup"; a
    // trailing backslash leaves the name empty and no suffix.
    const qsizetype slash = name.lastIndexOf(QLatin1Char('\\'));
    if (slash >= 0) {
        key = name.left(slash + 1) + PositionKeyBase;
        name = name.mid(slash + 1);
        const QString titleKey = applicationTitle + QLatin1Char('\\');
        if (key.startsWith(titleKey, Qt::CaseInsensitive))
            key = key.mid(titleKey.size());
    }
    if (!name.isEmpty())
        key += QLatin1Char('-') + name;
    return key;
}

std::optional<QRect> ClippedPositionBounds(const TStoredPosition &stored, const QSize &screen, const TFormSizing &form)
{
    if (stored.Width < 1 || stored.Height < 1)
        return std::nullopt;
    // 64-bit, so that stored values near the ends of the 32-bit range cannot overflow.
    qint64 left = stored.Left;
    qint64 top = stored.Top;
    qint64 width = std::min<qint64>(stored.Width, screen.width());
    qint64 height = std::min<qint64>(stored.Height, screen.height());
    // The window is first pulled to the top-left corner, then pushed back so the already clipped
    // size fits: on a 1920 x 1080 screen, left 1800 with width 400 becomes 1520.
    left = std::max<qint64>(left, 0);
    top = std::max<qint64>(top, 0);
    if (left + width > screen.width())
        left = screen.width() - width;
    if (top + height > screen.height())
        top = screen.height() - height;
    if (!form.Sizeable) {
        width = form.Current.width();
        height = form.Current.height();
    }
    width = std::max<qint64>(width, form.Minimum.width());
    height = std::max<qint64>(height, form.Minimum.height());
    return QRect(int(left), int(top), int(width), int(height));
}

QRect CentredPositionBounds(const QSize &formSize, const QSize &screen)
{
    // An 800 x 600 window on a 1920 x 1080 screen gives left 560, top 240, width 801, height 600.
    return QRect((screen.width() - formSize.width()) / 2, (screen.height() - formSize.height()) / 2,
                 formSize.width() + 1, formSize.height());
}
