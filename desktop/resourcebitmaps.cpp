/*
 * Loads pictures from the program's compiled-in Qt resources. A bitmap is found by its base name
 * and can be split into an image half and a mask half; AddResourceBitmap then makes the mask's
 * white pixels fully transparent before the picture goes into an image list. LoadResourceBitmap
 * feeds LoadSplitBitmap, which feeds AddResourceBitmap, while ApplicationIcon reads fixed icon
 * paths on its own.
 */
#include "desktop/resourcebitmaps.h"

#include "desktop/imagelist.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QPixmap>

namespace {
// Walks every file under ":/bitmaps" and returns the first whose complete base name matches, so
// "BMP_LOGO120" finds "bmp_Logo120.png"; an empty string when nothing matches.
QString findResource(const QString &name)
{
    QDirIterator it(QStringLiteral(":/bitmaps"), QDir::Files);
    while (it.hasNext()) {
        const QString path = it.next();
        if (QFileInfo(path).completeBaseName().compare(name, Qt::CaseInsensitive) == 0)
            return path;
    }
    return {};
}
} // namespace

QImage LoadResourceBitmap(const QString &resourceName)
{
    const QString path = findResource(resourceName);
    return path.isEmpty() ? QImage() : QImage(path);
}

bool LoadSplitBitmap(const QString &resourceName, QImage &image, QImage &mask)
{
    const QImage loaded = LoadResourceBitmap(resourceName);
    if (loaded.isNull())
        return false;
    // With an odd width the last column falls in neither half: width 33 gives two halves 16 wide.
    const int half = loaded.width() / 2;
    image = loaded.copy(0, 0, half, loaded.height());
    // White marks transparent pixels, every other colour opaque.
    mask = loaded.copy(half, 0, half, loaded.height()).convertToFormat(QImage::Format_RGB32);
    return true;
}

int AddResourceBitmap(TImageList *imageList, const QString &resourceName)
{
    QImage image, mask;
    if (!imageList || !LoadSplitBitmap(resourceName, image, mask))
        return -1;
    if (image.size() != imageList->ImageSize())
        return -1;
    QImage masked = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < masked.height(); ++y) {
        for (int x = 0; x < masked.width(); ++x) {
            // Only pure white clears a pixel; near-white pixels stay opaque.
            if (mask.pixel(x, y) == qRgb(255, 255, 255))
                masked.setPixel(x, y, qRgba(0, 0, 0, 0));
        }
    }
    return imageList->Add(QPixmap::fromImage(masked));
}

QIcon ApplicationIcon()
{
    QIcon icon;
    for (int size : {16, 32, 64})
        icon.addFile(QStringLiteral(":/icons/pop3-%1.png").arg(size), QSize(size, size));
    return icon;
}
