#include "desktop/resourcebitmaps.h"

#include "desktop/imagelist.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QPixmap>

namespace {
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

bool LoadSplitBitmap(const QString &resourceName, QImage &image, QImage &mask)
{
    const QString path = findResource(resourceName);
    if (path.isEmpty())
        return false;
    const QImage loaded(path);
    if (loaded.isNull())
        return false;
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
            if (mask.pixel(x, y) == qRgb(255, 255, 255))
                masked.setPixel(x, y, qRgba(0, 0, 0, 0));
        }
    }
    return imageList->Add(QPixmap::fromImage(masked));
}
