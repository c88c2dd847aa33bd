/*
 * Checks that IsFontInstalled matches installed family names regardless of case and rejects an
 * unknown or empty name. It also checks that ChooseUIFont keeps the system general font's point
 * size, using Tahoma when it is installed and otherwise the system family.
 */
#include "desktop/uifont.h"

#include <QFontDatabase>
#include <QtTest>

class TestUIFont : public QObject
{
    Q_OBJECT

private slots:
    void isFontInstalled()
    {
        const QStringList families = QFontDatabase::families();
        QVERIFY(!families.isEmpty());
        QVERIFY(IsFontInstalled(families.first()));
        QVERIFY(IsFontInstalled(families.first().toUpper()));
        QVERIFY(!IsFontInstalled(QStringLiteral("No Such Font Family 4711")));
        QVERIFY(!IsFontInstalled(QString()));
    }

    void chooseUIFont()
    {
        const QFont system = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
        const QFont chosen = ChooseUIFont();
        QCOMPARE(chosen.pointSizeF(), system.pointSizeF());
        if (IsFontInstalled(QStringLiteral("Tahoma")))
            QCOMPARE(chosen.family(), QStringLiteral("Tahoma"));
        else // "MS Shell Dlg" is no face of this system, so its own font stays
            QCOMPARE(chosen.family(), system.family());
    }
};

QTEST_MAIN(TestUIFont)
#include "tst_uifont.moc"
