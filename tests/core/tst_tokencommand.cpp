/*
 * Tests runTokenCommand, which runs a command line and turns its output into an access token or a
 * Pop3Result error. Each row of run_data writes a small shell script into one temporary folder and
 * runs it with the row's arguments and time-out. The script's name contains a space, so its path
 * must be quoted on the command line. The run slot then compares the token or the error text with
 * the row's expectation. missingProgram covers a path that cannot be started and a command line of
 * blanks.
 */
#include "oauth/tokencommand.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

class TestTokenCommand : public QObject
{
    Q_OBJECT

private slots:
    // Every test writes its script into m_folder, so a folder that could not be created fails the
    // whole case at once.
    void initTestCase() { QVERIFY(m_folder.isValid()); }

    // The command line is split into words without a shell; the first line of output is the token;
    // a failure names the exit status and what the command wrote to standard error, never its output.
    void run_data()
    {
        QTest::addColumn<QString>("script");  // a shell script written to "token helper" in the folder
        QTest::addColumn<QString>("arguments"); // after the script's (quoted) path
        QTest::addColumn<int>("timeoutMs");
        QTest::addColumn<QString>("result");  // "token: ..." or "error: ..."; PATH stands for the script

        // $1 is "a b" and $2 is "c", so the quotes keep "a b" one argument; only the first printed
        // line, not "second-line", becomes the token.
        QTest::newRow("first line of output, quoted words")
            << QStringLiteral("printf '%s\\n' \"tok-$1-$2\" second-line") << QStringLiteral("\"a b\" c") << 5000
            << QStringLiteral("token: tok-a b-c");
        // The dollar sign and semicolon reach the script as literal text; a shell would have
        // expanded $HOME and split the line at ';'.
        QTest::newRow("no shell expands the line")
            << QStringLiteral("echo \"$@\"") << QStringLiteral("$HOME;true") << 5000
            << QStringLiteral("token: $HOME;true");
        QTest::newRow("exit status and standard error, not the output")
            << QStringLiteral("echo secret-token; echo 'no credentials for ann' >&2; exit 3") << QString() << 5000
            << QStringLiteral("error: No access token: the token command \"PATH\" ended with exit status 3. It said: "
                              "no credentials for ann");
        QTest::newRow("nothing printed")
            << QStringLiteral("exit 0") << QString() << 5000
            << QStringLiteral("error: No access token: the token command \"PATH\" printed no token.");
        // exec makes sleep the started process itself, so ending it at the time-out ends the wait;
        // 300 ms appears as 0.3 seconds in the text.
        QTest::newRow("a command that hangs is ended at its time-out")
            << QStringLiteral("echo waiting >&2; exec sleep 30") << QString() << 300
            << QStringLiteral("error: No access token: the token command \"PATH\" did not finish within 0.3 seconds. "
                              "It said: waiting");
    }

    void run()
    {
        QFETCH(QString, script);
        QFETCH(QString, arguments);
        QFETCH(int, timeoutMs);
        QFETCH(QString, result);

        const QString path = m_folder.filePath(QStringLiteral("token helper"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The "#!/bin/sh" line lets the file be run directly; the trailing newline ends the
        // script's last command.
        file.write("#!/bin/sh\n" + script.toUtf8() + '\n');
        file.close();
        // Without the owner's execute bit the command could not be started, and every row would
        // fail the same way.
        QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

        QElapsedTimer clock;
        clock.start();
        const Pop3Result<QString> token =
            runTokenCommand(QStringLiteral("\"%1\" %2").arg(path, arguments).trimmed(), timeoutMs);
        // Both outcomes become one string, so a single comparison covers token rows and error rows
        // alike.
        QCOMPARE(token ? QStringLiteral("token: ") + *token : QStringLiteral("error: ") + token.error().text(),
                 QString(result).replace(QStringLiteral("PATH"), path));
        // Three seconds of slack over the time-out: the hanging row must end near 0.3 s, not after
        // the script's 30-second sleep.
        QVERIFY2(clock.elapsed() < timeoutMs + 3000, qPrintable(QString::number(clock.elapsed())));
    }

    void missingProgram()
    {
        const Pop3Result<QString> token = runTokenCommand(m_folder.filePath(QStringLiteral("absent")), 5000);
        QVERIFY(!token);
        QCOMPARE(token.error().code, Pop3ErrorCode::AccessTokenFailed);
        QVERIFY2(token.error().text().contains(QStringLiteral("could not be started")), qPrintable(token.error().text()));
        // A command line of only blanks is reported as unset, not as a program that could not be
        // started.
        QCOMPARE(runTokenCommand(QStringLiteral("  "), 5000).error().text(),
                 QStringLiteral("No access token: no token command is set for this account."));
    }

private:
    QTemporaryDir m_folder;
};

QTEST_GUILESS_MAIN(TestTokenCommand)
#include "tst_tokencommand.moc"
