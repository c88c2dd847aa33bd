#pragma once

#include <QImage>
#include <QString>

class TImageList;

// Bitmap resources live under ":/bitmaps/" as 32 x 16 pictures: the left half is the image, the right
// half its mask (white = transparent). Names are matched without regard to case.

// Loads the resource's two halves. False when there is no such resource or it cannot be read.
bool LoadSplitBitmap(const QString &resourceName, QImage &image, QImage &mask);

// Adds the masked picture to the image list; its index, or -1 (nothing added) for a missing resource or
// a picture of another size than the list's images.
int AddResourceBitmap(TImageList *imageList, const QString &resourceName);
