/*
 * Checks the program's embedded bitmaps at two levels: the raw header of each stored file, and the
 * images the loading functions build from it. A split bitmap holds a picture and its mask side by
 * side. Loading it yields two 16 x 16 images, and adding it to an image list makes the white mask
 * pixels transparent. In the cases tested, the image list hands out indices from 0 and returns -1
 * on failure without adding anything. The remaining tests cover the logo, the toolbar PNGs and the
 * application icon.
 */
#include "desktop/imagelist.h"
#include "desktop/resourcebitmaps.h"

#include <QtEndian>
#include <QtTest>

namespace {
struct BitmapHeader
{
    qint32 width = 0;
    qint32 height = 0;
    quint16 bitsPerPixel = 0;
};

// The size and colour depth a bitmap file states in its header; zeros when it is no bitmap file.
BitmapHeader readBitmapHeader(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // The 30 bytes cover the 14-byte file header and the info header up to its bit count: width at
    // offset 18, height at 22 and bits per pixel at 28, all little-endian.
    const QByteArray bytes = file.read(30);
    if (bytes.size() < 30 || !bytes.startsWith("BM"))
        return {};
    const auto *data = reinterpret_cast<const uchar *>(bytes.constData());
    return {qFromLittleEndian<qint32>(data + 18), qFromLittleEndian<qint32>(data + 22),
            qFromLittleEndian<quint16>(data + 28)};
}

// Names of the resources loaded as a picture with its mask, spelled in mixed case.
const QStringList splitBitmapNames = {
    QStringLiteral("bmpSortUp"),        QStringLiteral("bmpSortDown"),      QStringLiteral("bmpMailAttach"),
    QStringLiteral("resbmpstdDelete"),  QStringLiteral("resbmpstdBtnPlus"), QStringLiteral("resbmpstdRename"),
    QStringLiteral("resbmpstdSetup"),   QStringLiteral("ResbmpOtherSort"),  QStringLiteral("ResbmpOtherUp"),
    QStringLiteral("ResbmpOtherDown"),
};
} // namespace

class TestResourceBitmaps : public QObject
{
    Q_OBJECT

private slots:
    void splitBitmap_data()
    {
        QTest::addColumn<QString>("name");
        for (const QString &name : splitBitmapNames)
            QTest::newRow(qPrintable(name)) << name;
    }

    void splitBitmap()
    {
        QFETCH(QString, name);
        // Stored under the upper-case name, 32 x 16 pixels with 16 colours.
        const BitmapHeader header = readBitmapHeader(QStringLiteral(":/bitmaps/") + name.toUpper() + QStringLiteral(".bmp"));
        QCOMPARE(header.width, 32);
        QCOMPARE(header.height, 16);
        QCOMPARE(header.bitsPerPixel, quint16(4));

        QImage picture, mask;
        // The stored width is halved: 32 pixels become a 16 x 16 picture and a 16 x 16 mask.
        QVERIFY(LoadSplitBitmap(name, picture, mask));
        QCOMPARE(picture.size(), QSize(16, 16));
        QCOMPARE(mask.size(), QSize(16, 16));

        TImageList list(QSize(16, 16));
        // A first image is added so that the one under test lands at index 1, checking that
        // indices count up.
        QCOMPARE(AddResourceBitmap(&list, QStringLiteral("bmpSortDown")), 0);
        QCOMPARE(AddResourceBitmap(&list, name), 1);
        QCOMPARE(list.Count(), 2);

        // White in the mask is transparent; every other mask colour shows the picture's pixel.
        const QImage shown = list.Pixmap(1).toImage().convertToFormat(QImage::Format_ARGB32);
        int opaque = 0, transparent = 0;
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 16; ++x) {
                const QRgb pixel = shown.pixel(x, y);
                if (mask.pixel(x, y) == qRgb(255, 255, 255)) {
                    QCOMPARE(qAlpha(pixel), 0);
                    ++transparent;
                } else {
                    QCOMPARE(qAlpha(pixel), 255);
                    // Opaque pixels keep the picture's colour; OR-ing in full alpha makes the
                    // comparison about colour only.
                    QCOMPARE(pixel, picture.pixel(x, y) | 0xFF000000u);
                    ++opaque;
                }
            }
        }
        // More than 8 of the 256 pixels must fall on each side.
        QVERIFY2(opaque > 8 && transparent > 8, "a drawing on a transparent background");
    }

    void lookupIgnoresCase_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("as stored") << QStringLiteral("BMPSORTUP");
        QTest::newRow("lower case") << QStringLiteral("bmpsortup");
        QTest::newRow("mixed case") << QStringLiteral("bMpSoRtUp");
    }

    void lookupIgnoresCase()
    {
        QFETCH(QString, name);
        TImageList list(QSize(16, 16));
        QCOMPARE(AddResourceBitmap(&list, QStringLiteral("bmpSortUp")), 0);
        QCOMPARE(AddResourceBitmap(&list, name), 1);
        // Every spelling loads the same pixels as the name added first.
        QCOMPARE(list.Pixmap(1).toImage(), list.Pixmap(0).toImage());
    }

    void failureAddsNothing_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QSize>("listSize");
        QTest::newRow("name not among the resources") << QStringLiteral("bmpNoSuchImage") << QSize(16, 16);
        QTest::newRow("empty name") << QString() << QSize(16, 16);
        QTest::newRow("file name instead of resource name") << QStringLiteral("BMPSORTUP.bmp") << QSize(16, 16);
        QTest::newRow("picture larger than the list's images") << QStringLiteral("bmpSortUp") << QSize(20, 20);
        QTest::newRow("logo is no split image") << QStringLiteral("bmp_Logo120") << QSize(16, 16);
    }

    void failureAddsNothing()
    {
        QFETCH(QString, name);
        QFETCH(QSize, listSize);
        TImageList list(listSize);
        QCOMPARE(AddResourceBitmap(&list, name), -1);
        QCOMPARE(list.Count(), 0);
        // A null list fails the same way.
        QCOMPARE(AddResourceBitmap(nullptr, QStringLiteral("bmpSortUp")), -1);
    }

    void logo()
    {
        const BitmapHeader header = readBitmapHeader(QStringLiteral(":/bitmaps/BMP_LOGO120.bmp"));
        QCOMPARE(header.width, 120);
        QCOMPARE(header.bitsPerPixel, quint16(4));
        const QImage logo = LoadResourceBitmap(QStringLiteral("bmp_Logo120"));
        QCOMPARE(logo.width(), 120);
        // Unlike the split images, the logo keeps its full stored width.
        QVERIFY(logo.height() > 16 && logo.height() <= 40);
        // Drawn transparent by the colour of its bottom-left pixel, which is the white background.
        QCOMPARE(logo.pixel(0, logo.height() - 1) | 0xFF000000u, qRgb(255, 255, 255));
        // An unknown name gives a null image.
        QVERIFY(LoadResourceBitmap(QStringLiteral("bmpNoSuchImage")).isNull());
    }

    void toolbarImages_data()
    {
        QTest::addColumn<QString>("name");
        for (const char *name : {"connect", "disconnect", "info", "stop", "continue", "help", "delete"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }

    void toolbarImages()
    {
        QFETCH(QString, name);
        const QImage image(QStringLiteral(":/toolbar/%1.png").arg(name));
        QCOMPARE(image.size(), QSize(20, 20));
        QVERIFY(image.hasAlphaChannel());
        // The top-left corner is fully transparent.
        QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
        TImageList list(QSize(20, 20));
        // A list of 20 x 20 images takes the icon as its first entry.
        QCOMPARE(list.Add(QPixmap::fromImage(image)), 0);
    }

    void applicationIcon()
    {
        const QIcon icon = ApplicationIcon();
        // Exactly these three sizes, in this order; each pixmap then comes out at its nominal
        // size.
        QCOMPARE(icon.availableSizes(), (QList<QSize>{QSize(16, 16), QSize(32, 32), QSize(64, 64)}));
        for (const QSize &size : icon.availableSizes())
            QCOMPARE(icon.pixmap(size).size(), size);
    }
};

QTEST_MAIN(TestResourceBitmaps)
#include "tst_resourcebitmaps.moc"
