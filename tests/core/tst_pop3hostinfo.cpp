/*
 * Checks the POP3 account record on its own and as the source of the client's connection settings.
 * The checks cover its default field values, the account-name comparison, where only the letters A
 * to Z fold case, and which account fields reach Pop3ConnectionSettings.
 */
#include "accounts/pop3hostinfo.h"
#include "pop3/pop3client.h"

#include <QtTest>

class TestPop3HostInfo : public QObject
{
    Q_OBJECT

private slots:
    void defaults()
    {
        const TPOP3HostInfo info;
        QCOMPARE(info.HostPort, 110);
        QVERIFY(info.OneSession);
        QVERIFY(info.Name.isEmpty() && info.Password.isEmpty() && info.SessionPassword.isEmpty());
        QCOMPARE(info.Security, Pop3Security::None);
        QCOMPARE(info.LoginMethod, Pop3LoginMethod::Automatic);
    }

    void sameAccountName_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("same");
        QTest::newRow("a to z fold") << QStringLiteral("Home Mail") << QStringLiteral("hOME mAIL") << true;
        // A letter outside A to Z, such as Ä, keeps its case, so these two names count as
        // different.
        QTest::newRow("other letters keep case") << QStringLiteral("Ärger") << QStringLiteral("ärger") << false;
        QTest::newRow("digits and marks by code") << QStringLiteral("a-1") << QStringLiteral("A-1") << true;
        QTest::newRow("different length") << QStringLiteral("ab") << QStringLiteral("abc") << false;
        // Two null strings compare as the same name.
        QTest::newRow("both empty") << QString() << QString() << true;
    }

    void sameAccountName()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, same);
        QCOMPARE(SameAccountName(a, b), same);
    }

    void settingsFromAccount()
    {
        TPOP3HostInfo account;
        account.HostName = QStringLiteral("pop.example");
        account.HostPort = 995;
        account.UserName = QStringLiteral("ann");
        account.Password = QStringLiteral("stored");
        // Both passwords are set, so the comparison below shows that the session password wins
        // over the stored one.
        account.SessionPassword = QStringLiteral("typed");
        account.Security = Pop3Security::ImplicitTls;
        account.LoginMethod = Pop3LoginMethod::CramMd5;
        const Pop3ConnectionSettings settings = ConnectionSettings(account);
        QCOMPARE(settings.host, QStringLiteral("pop.example"));
        QCOMPARE(settings.port, 995);
        QCOMPARE(settings.password, QStringLiteral("typed"));
        QCOMPARE(settings.security, Pop3Security::ImplicitTls);
        QCOMPARE(settings.loginMethod, Pop3LoginMethod::CramMd5);
        // The timeouts do not come from the account: the conversion sets 5 s to connect and 120 s
        // for reads.
        QCOMPARE(settings.connectTimeoutMs, 5000);
        QCOMPARE(settings.readTimeoutMs, 120000);
    }
};

QTEST_GUILESS_MAIN(TestPop3HostInfo)
#include "tst_pop3hostinfo.moc"
