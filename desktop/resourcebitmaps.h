#pragma once

#include <QIcon>
#include <QImage>
#include <QString>

class TImageList;

// Bitmap resources live under ":/bitmaps/" as 32 x 16 pictures: the left half is the image, the right
// half its mask (white = transparent). Names are matched without regard to case.
//
// Other images, loaded by path:
//   ":/toolbar/connect.png", "disconnect", "info", "stop", "continue", "help", "delete" (20 x 20, with
//   transparency) for the main window's tool bar;
//   ":/icons/pop3-16.png", "pop3-32", "pop3-64" for the program's icon (see ApplicationIcon).
// GUI thread only.

// The whole bitmap resource (no split), such as the logo "bmp_Logo120"; a null image when missing.
QImage LoadResourceBitmap(const QString &resourceName);

// Loads the resource's two halves. False when there is no such resource or it cannot be read.
bool LoadSplitBitmap(const QString &resourceName, QImage &image, QImage &mask);

// Adds the masked picture to the image list; its index, or -1 (nothing added) for a missing resource or
// a picture of another size than the list's images.
int AddResourceBitmap(TImageList *imageList, const QString &resourceName);

// The program's icon in all its sizes.
QIcon ApplicationIcon();
