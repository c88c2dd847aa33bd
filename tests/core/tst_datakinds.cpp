#include "base/datakinds.h"

#include <QtTest>

#include <ctime>

// The local date and time of an instant, as the list shows a message's date: the same as Qt's own
// conversion in every zone, across daylight saving changes and far from the epoch.
class TestDataKinds : public QObject
{
    Q_OBJECT

private slots:
    void localTimeAsQtGivesIt_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QDateTime>("instant");
        const auto utc = [](int y, int mo, int d, int h, int mi, int s, int ms = 0) {
            return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
        };
        const QList<std::pair<const char *, QDateTime>> instants{
            {"epoch", utc(1970, 1, 1, 0, 0, 0)},
            {"before the epoch, with milliseconds", utc(1969, 12, 31, 23, 59, 59, 1)},
            {"1900", utc(1900, 3, 1, 12, 0, 0)},
            {"milliseconds", utc(2024, 2, 29, 23, 59, 59, 999)},
            // New York springs forward at 07:00 UTC and falls back at 06:00 UTC; Berlin changes at 01:00 UTC.
            {"just before a spring change", utc(2024, 3, 10, 6, 59, 59, 500)},
            {"a spring change", utc(2024, 3, 10, 7, 0, 0)},
            {"the repeated hour of an autumn change", utc(2024, 11, 3, 5, 30, 0)},
            {"after an autumn change", utc(2024, 11, 3, 6, 30, 0)},
            {"Berlin's spring change", utc(2024, 3, 31, 1, 0, 0)},
            {"Berlin's autumn change", utc(2024, 10, 27, 0, 59, 59, 999)},
            {"2100", utc(2100, 7, 1, 18, 45, 30, 250)},
            {"the first year a header's date can name", utc(1, 1, 1, 0, 0, 0)},
            {"the last year a header's date can name", utc(9999, 12, 31, 23, 59, 59, 999)},
        };
        for (const char *zone : {"UTC", "America/New_York", "Europe/Berlin", "Asia/Kolkata", "Australia/Lord_Howe"}) {
            for (const auto &[name, instant] : instants)
                QTest::addRow("%s, %s", zone, name) << QByteArray(zone) << instant;
        }
    }

    void localTimeAsQtGivesIt()
    {
        QFETCH(QByteArray, zone);
        QFETCH(QDateTime, instant);
        if (zone != m_zone) {
            qputenv("TZ", zone);
            tzset();
            m_zone = zone;
            // The conversion reads the zone again at most once a second.
            QTest::qWait(1100);
        }
        const QDateTime local = instant.toLocalTime();
        const TDateTime expected = toTDateTime(QDateTime(local.date(), local.time()));
        QCOMPARE(toTDateTime(instant), expected);
        QCOMPARE(fromTDateTime(toTDateTime(instant)), QDateTime(local.date(), local.time()));
    }

    void cleanupTestCase()
    {
        qunsetenv("TZ");
        tzset();
    }

private:
    QByteArray m_zone;
};

QTEST_GUILESS_MAIN(TestDataKinds)
#include "tst_datakinds.moc"
