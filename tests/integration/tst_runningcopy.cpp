/*
 * Checks the one-copy-per-user rule by starting the built program as child processes. Each child
 * starts beside a RunningCopyGuard the test claims itself or beside another started program. Every
 * child's runtime, home, configuration, data and cache folders point into a fresh temporary folder
 * per test. The guard's socket therefore lies in a private run folder and no real session is
 * touched. Started processes stay in m_programs until cleanup kills and waits for each one. The
 * tests cover a handed-over second start with its arguments, a second program ending while the
 * first runs, leftover socket files of a killed copy, and setup running instead of handing over.
 */
#include "base/runningcopy.h"
#include "support/apptitle.h"

#include <QDir>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

// One running copy per user: the built program started beside a running copy (the program itself or
// a guard held by this test) on the offscreen platform, with private home, settings and runtime folders.
class TestRunningCopy : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    // Held through unique_ptr so the reference startProgram returns stays valid when the vector
    // grows.
    std::vector<std::unique_ptr<QProcess>> m_programs;

    QString runtimeFolder() const { return m_dir->filePath(QStringLiteral("run")); }

    QProcess &startProgram(const QStringList &arguments)
    {
        auto program = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Offscreen lets the program open its window without a display.
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // The program and the test's RunningCopyGuard must agree on the socket folder, so both are
        // pointed at runtimeFolder.
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeFolder());
        environment.insert(QStringLiteral("HOME"), m_dir->filePath(QStringLiteral("home")));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir->filePath(QStringLiteral("home/.config")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), m_dir->filePath(QStringLiteral("home/.local/share")));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), m_dir->filePath(QStringLiteral("home/.cache")));
        // Machine-wide configuration also points into the temporary folder, so setup writes
        // nothing outside it.
        environment.insert(QStringLiteral("XDG_CONFIG_DIRS"), m_dir->filePath(QStringLiteral("system")));
        program->setProcessEnvironment(environment);
        // The child's output goes straight to the test's own output.
        program->setProcessChannelMode(QProcess::ForwardedChannels);
        program->start(QStringLiteral(POP3_PROGRAM), arguments);
        m_programs.push_back(std::move(program));
        return *m_programs.back();
    }

    // Ends the start the test is done with; a second start must end by itself.
    static bool endedByItself(QProcess &program)
    {
        // Waits up to 30 s; a kill, a crash or a non-zero exit code counts as not ending by
        // itself.
        return QTest::qWaitFor([&program] { return program.state() == QProcess::NotRunning; }, 30000)
            && program.exitStatus() == QProcess::NormalExit && program.exitCode() == 0;
    }

private slots:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        for (const char *folder : {"run", "home", "system"})
            QVERIFY(QDir(m_dir->path()).mkpath(QLatin1String(folder)));
        // The XDG base directory rules want the runtime folder accessible by its owner only, so it
        // is set to 0700.
        QVERIFY(QFile::setPermissions(runtimeFolder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }

    void cleanup()
    {
        // Kills every kept program, including ones that already ended, so no child outlives its
        // test's temporary folder.
        for (const auto &program : m_programs) {
            program->kill();
            program->waitForFinished();
        }
        m_programs.clear();
    }

    void secondStartHandsOverAndEnds_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("no switch") << QStringList();
        // Odd switch spellings check that the arguments reach the first copy as given, unchanged.
        QTest::newRow("ui, passed on as given") << QStringList({QStringLiteral("/UI"), QStringLiteral("-q")});
    }

    void secondStartHandsOverAndEnds()
    {
        QFETCH(QStringList, arguments);
        RunningCopyGuard running(runtimeFolder());
        QSignalSpy startedAgain(&running, &RunningCopyGuard::startedAgain);
        // The test's guard claims first, so the started program is the second copy and must hand
        // over.
        QCOMPARE(running.claim({}), RunningCopyGuard::Start::First);

        QProcess &second = startProgram(arguments);
        QTRY_COMPARE_WITH_TIMEOUT(startedAgain.count(), 1, 30000);
        // The first argument of the signal's first emission is the second start's argument list.
        QCOMPARE(startedAgain.at(0).at(0).toStringList(), arguments);
        QVERIFY(endedByItself(second));
    }

    void secondProgramEndsWhileTheFirstRuns()
    {
        QProcess &first = startProgram({});
        // This guard is never claimed and only yields the socket path; the file appearing shows
        // the first program has claimed.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(RunningCopyGuard(runtimeFolder()).socketPath()), 30000);
        QProcess &second = startProgram({});
        QVERIFY(endedByItself(second));
        QCOMPARE(first.state(), QProcess::Running);
    }

    void staleGuardDoesNotStopTheNextStart()
    {
        const QString socket = RunningCopyGuard(runtimeFolder()).socketPath();
        QProcess &crashed = startProgram({});
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(socket), 30000);
        // A kill leaves the socket and its .lock file behind, as a crash would.
        crashed.kill();
        QVERIFY(crashed.waitForFinished());
        QVERIFY(QFileInfo::exists(socket));
        QVERIFY(QFileInfo::exists(socket + QStringLiteral(".lock")));

        RunningCopyGuard next(runtimeFolder());
        QSignalSpy startedAgain(&next, &RunningCopyGuard::startedAgain);
        // The leftover files still let a new guard claim first.
        QCOMPARE(next.claim({}), RunningCopyGuard::Start::First);
        // It listens in the crashed copy's place.
        QProcess &later = startProgram({});
        QTRY_COMPARE_WITH_TIMEOUT(startedAgain.count(), 1, 30000);
        QVERIFY(endedByItself(later));
    }

    void setupRunsBesideARunningCopy()
    {
        RunningCopyGuard running(runtimeFolder());
        QSignalSpy startedAgain(&running, &RunningCopyGuard::startedAgain);
        QCOMPARE(running.claim({}), RunningCopyGuard::Start::First);

        QProcess &setup = startProgram({QStringLiteral("/SETUP")});
        // Setup did its work, so it ran instead of handing over.
        const QString shortcut = m_dir->filePath(QStringLiteral("home/.local/share/applications/")) + appTitle
                               + QStringLiteral(".desktop");
        // XDG_DATA_HOME points into the temporary home, so setup's shortcut is looked for there,
        // for up to 30 s.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(shortcut), 30000);
        QCOMPARE(setup.state(), QProcess::Running);
        // No hand-over reached the running guard.
        QCOMPARE(startedAgain.count(), 0);
    }
};

QTEST_GUILESS_MAIN(TestRunningCopy)
#include "tst_runningcopy.moc"
