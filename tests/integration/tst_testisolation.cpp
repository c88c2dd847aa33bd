#include <QDirIterator>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// A developer runs a test program by hand, outside ctest: its settings, accounts and caches must go to
// a private folder, never to the developer's own. The programs run here with a stand-in for the
// developer's home and nothing of the environment ctest sets up.
class TestTestIsolation : public QObject
{
    Q_OBJECT

private slots:
    void testsRunByHandLeaveTheUsersHomeAlone_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("preview window") << QStringLiteral(GUI_TEST_PROGRAM) << QStringList{QStringLiteral("tst_fmmsgview")};
        QTest::newRow("main window") << QStringLiteral(GUI_TEST_PROGRAM) << QStringList{QStringLiteral("tst_mainform")};
        QTest::newRow("installation") << QStringLiteral(INSTALLATION_TEST_PROGRAM) << QStringList{};
    }

    void testsRunByHandLeaveTheUsersHomeAlone()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QTemporaryDir home;
        QVERIFY(home.isValid());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const QString &name : environment.keys()) {
            if (name.startsWith(QLatin1String("XDG_")) || name.startsWith(QLatin1String("POP3_"))
                || name == QLatin1String("DBUS_SESSION_BUS_ADDRESS"))
                environment.remove(name);
        }
        environment.insert(QStringLiteral("HOME"), home.path());
        QProcess test;
        test.setProcessEnvironment(environment);
        test.setProcessChannelMode(QProcess::MergedChannels);
        test.start(program, arguments);
        QVERIFY(test.waitForFinished(120'000));
        QVERIFY2(test.exitCode() == 0, test.readAll().constData());
        QStringList written;
        for (QDirIterator it(home.path(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                             QDirIterator::Subdirectories);
             it.hasNext();)
            written << it.next().mid(home.path().size());
        QCOMPARE(written, QStringList());
    }
};

QTEST_GUILESS_MAIN(TestTestIsolation)
#include "tst_testisolation.moc"
