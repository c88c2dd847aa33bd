/*
 * Tests cover how a stored window position becomes a settings key and on-screen bounds.
 * PositionKeyName turns a window name and an application title into a key; ClippedPositionBounds
 * fits a stored rectangle onto the fixed Screen under a TFormSizing and returns nothing for an
 * empty stored size; CentredPositionBounds places a form of a given size in the middle of that
 * screen. Every expected rectangle is worked out by hand from the 1024x768 Screen, so changing
 * that constant changes every row.
 */
#include "base/positionbounds.h"

#include <QtTest>

#include <limits>

// Registration lets TStoredPosition be used as a QTest data column.
Q_DECLARE_METATYPE(TStoredPosition)

namespace {
// A name that starts with this title followed by a backslash loses that prefix in its key.
const QString Title = QStringLiteral("Korvex POP3 Mail Checker");
const QSize Screen(1024, 768);

// The fields are given in the order left, top, width, height.
TStoredPosition stored(qint32 left, qint32 top, qint32 width, qint32 height)
{
    return {left, top, width, height};
}
} // namespace

class TestPositionBounds : public QObject
{
    Q_OBJECT

private slots:
    void keyName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("key");
        // A plain name gets the prefix "Position-".
        QTest::newRow("main window") << QStringLiteral("Main") << QStringLiteral("Position-Main");
        QTest::newRow("preview window") << QStringLiteral("MessageWindow") << QStringLiteral("Position-MessageWindow");
        QTest::newRow("title prefix dropped") << QStringLiteral("Korvex POP3 Mail Checker\\Setup")
                                              << QStringLiteral("Position-Setup");
        // The title is matched regardless of case.
        QTest::newRow("title prefix in other case") << QStringLiteral("KORVEX pop3 mail checker\\Setup")
                                                    << QStringLiteral("Position-Setup");
        QTest::newRow("other prefix kept as parent key") << QStringLiteral("Dialogs\\Setup")
                                                         << QStringLiteral("Dialogs\\Position-Setup");
        // The key is split at the last backslash; the leading title is dropped first and "Dialogs"
        // remains as the parent.
        QTest::newRow("split at the last backslash") << QStringLiteral("Korvex POP3 Mail Checker\\Dialogs\\Setup")
                                                     << QStringLiteral("Dialogs\\Position-Setup");
        QTest::newRow("title without backslash is a name") << QStringLiteral("Korvex POP3 Mail Checker")
                                                           << QStringLiteral("Position-Korvex POP3 Mail Checker");
        // The title is removed only at the start, so in the middle it stays part of the parent
        // key.
        QTest::newRow("title only inside the key") << QStringLiteral("Dialogs\\Korvex POP3 Mail Checker\\Setup")
                                                   << QStringLiteral("Dialogs\\Korvex POP3 Mail Checker\\Position-Setup");
        // An empty name gives just "Position" with no hyphen, as does an empty last segment after
        // a trailing backslash.
        QTest::newRow("empty name") << QString() << QStringLiteral("Position");
        QTest::newRow("trailing backslash") << QStringLiteral("Dialogs\\") << QStringLiteral("Dialogs\\Position");
    }

    void keyName()
    {
        QFETCH(QString, name);
        QFETCH(QString, key);
        QCOMPARE(PositionKeyName(name, Title), key);
    }

    void clipping_data()
    {
        QTest::addColumn<TStoredPosition>("position");
        QTest::addColumn<QRect>("bounds");
        QTest::newRow("inside stays") << stored(100, 100, 640, 480) << QRect(100, 100, 640, 480);
        QTest::newRow("left edge off screen") << stored(-50, 10, 800, 600) << QRect(0, 10, 800, 600);
        // 500 + 800 = 1300 passes 1024, so left is pulled back to 1024 - 800 = 224.
        QTest::newRow("right edge off screen") << stored(500, 0, 800, 600) << QRect(224, 0, 800, 600);
        QTest::newRow("too wide") << stored(300, 0, 1600, 600) << QRect(0, 0, 1024, 600);
        // The height of 2000 is capped at 768, and top must then be 0 for the window to fit.
        QTest::newRow("too high and below") << stored(0, 700, 800, 2000) << QRect(0, 0, 800, 768);
        QTest::newRow("top edge off screen") << stored(10, -300, 800, 600) << QRect(10, 0, 800, 600);
        QTest::newRow("exactly the screen") << stored(0, 0, 1024, 768) << QRect(0, 0, 1024, 768);
        // Extreme 32-bit values must clamp to the full screen without overflowing.
        QTest::newRow("far beyond the 32-bit edges")
            << stored(std::numeric_limits<qint32>::max(), std::numeric_limits<qint32>::min(),
                      std::numeric_limits<qint32>::max(), std::numeric_limits<qint32>::max())
            << QRect(0, 0, 1024, 768);
        // Left is clamped to 1024 - 300 = 724 however far right it was stored.
        QTest::newRow("large left") << stored(std::numeric_limits<qint32>::max(), 5, 300, 200) << QRect(724, 5, 300, 200);
    }

    void clipping()
    {
        QFETCH(TStoredPosition, position);
        QFETCH(QRect, bounds);
        // With the third TFormSizing field true, the stored size is kept within the screen; the
        // zero second size leaves it unchanged.
        const auto result = ClippedPositionBounds(position, Screen, TFormSizing{QSize(719, 448), QSize(0, 0), true});
        QVERIFY(result);
        QCOMPARE(*result, bounds);
    }

    void fixedSizeWindowKeepsItsSize_data()
    {
        QTest::addColumn<TStoredPosition>("position");
        QTest::addColumn<QRect>("bounds");
        // With the third field false, the position comes from the stored values but the size is
        // always the form's 300x200.
        QTest::newRow("position taken") << stored(100, 50, 800, 600) << QRect(100, 50, 300, 200);
        // The stored size still decides how far the window is pulled back onto the screen.
        QTest::newRow("clipped with the stored size") << stored(500, 300, 800, 600) << QRect(224, 168, 300, 200);
    }

    void fixedSizeWindowKeepsItsSize()
    {
        QFETCH(TStoredPosition, position);
        QFETCH(QRect, bounds);
        // The form size, not the stored one, becomes the result size here.
        const auto result = ClippedPositionBounds(position, Screen, TFormSizing{QSize(300, 200), QSize(0, 0), false});
        QVERIFY(result);
        QCOMPARE(*result, bounds);
    }

    void minimumSizeWins()
    {
        // The second TFormSizing size is a floor: the stored 100x50 grows to 400x300. Left stays
        // 900 because the stored width, 900 + 100 = 1000, fits the screen.
        const auto result = ClippedPositionBounds(stored(900, 10, 100, 50), Screen,
                                                  TFormSizing{QSize(719, 448), QSize(400, 300), true});
        QVERIFY(result);
        QCOMPARE(*result, QRect(900, 10, 400, 300));
    }

    void emptySizeIsNoPosition_data()
    {
        QTest::addColumn<TStoredPosition>("position");
        // A zero or negative width or height means no usable stored position, so the result is
        // empty.
        QTest::newRow("zero width") << stored(10, 10, 0, 300);
        QTest::newRow("negative height") << stored(10, 10, 300, -1);
    }

    void emptySizeIsNoPosition()
    {
        QFETCH(TStoredPosition, position);
        QVERIFY(!ClippedPositionBounds(position, Screen, TFormSizing{QSize(719, 448), QSize(0, 0), true}));
    }

    void centred_data()
    {
        QTest::addColumn<QSize>("form");
        QTest::addColumn<QRect>("bounds");
        // Left is (1024 - 719) / 2 = 152 and top is (768 - 448) / 2 = 160; the width comes back
        // one wider as 720 while the height is unchanged.
        QTest::newRow("first start of the main window") << QSize(719, 448) << QRect(152, 160, 720, 448);
        // (1024 - 581) / 2 = 221.5 truncates to 221 and (768 - 407) / 2 = 180.5 truncates to 180.
        QTest::newRow("odd difference rounds down") << QSize(581, 407) << QRect(221, 180, 582, 407);
        // (1024 - 1027) / 2 = -1.5 truncates toward zero to -1, so an oversized form starts just
        // off the top-left corner.
        QTest::newRow("larger than the screen rounds toward zero") << QSize(1027, 771) << QRect(-1, -1, 1028, 771);
    }

    void centred()
    {
        QFETCH(QSize, form);
        QFETCH(QRect, bounds);
        QCOMPARE(CentredPositionBounds(form, Screen), bounds);
    }
};

QTEST_GUILESS_MAIN(TestPositionBounds)
#include "tst_positionbounds.moc"
