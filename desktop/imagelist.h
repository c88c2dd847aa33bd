#pragma once

#include <QIcon>
#include <QList>
#include <QPixmap>
#include <QSize>

// An ordered list of same-sized images addressed by index, shared by actions, tool bars and list views.
// GUI thread only.
class TImageList
{
public:
    explicit TImageList(QSize imageSize = QSize(16, 16)) : m_size(imageSize) {}

    QSize ImageSize() const { return m_size; }
    int Count() const { return int(m_images.size()); }

    // Appends an image of the list's size; returns its index, or -1 (nothing added) for another size.
    int Add(const QPixmap &image)
    {
        if (image.isNull() || image.size() != m_size)
            return -1;
        m_images.append(image);
        return int(m_images.size()) - 1;
    }

    // The image at index, or a null pixmap/icon for an index out of range (such as -1).
    QPixmap Pixmap(int index) const { return index >= 0 && index < Count() ? m_images[index] : QPixmap(); }
    QIcon Icon(int index) const { return index >= 0 && index < Count() ? QIcon(m_images[index]) : QIcon(); }

private:
    QSize m_size;
    QList<QPixmap> m_images;
};
