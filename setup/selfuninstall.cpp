/*
 * Turns program-folder-relative names into an uninstall configuration and hands it to a separate
 * stub process. LaunchSelfUninstall makes two fresh temporary files, writes the configuration into
 * one and the stub's bytes into the other, then starts the stub detached through StartStub. The
 * configuration is written before the stub, and each step returns quietly on failure, so the stub
 * starts only when both files are complete.
 */
#include "setup/selfuninstall.h"

#include "base/programfile.h"
#include "base/utilities.h"
#include "erasor/erasorconfig.h"

#include <QFile>
#include <QProcess>

const QString StubResourcePath = QStringLiteral(":/STUB_UNINSTALL");

namespace {
const QString CantExecuteStubText = QStringLiteral("Can't execute temporary uninstaller.");

// The configuration holds paths in the file system's 8-bit encoding as std::string, so each
// QString path goes through this.
std::string localPath(const QString &path)
{
    return QFile::encodeName(path).toStdString();
}

bool writeStub(const QString &image, const QString &stubPath)
{
    QFile source(image);
    if (!source.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = source.readAll();
    // An empty image would leave a stub with nothing to run, so it counts as a failure.
    if (bytes.isEmpty())
        return false;
    // A plain QFile: a program file that another object still holds open for writing cannot be started.
    QFile stub(stubPath);
    if (!stub.open(QIODevice::WriteOnly | QIODevice::Truncate) || stub.write(bytes) != bytes.size())
        return false;
    // Closing flushes the buffered bytes, and a failed flush shows in error() only after this.
    stub.close();
    return stub.error() == QFileDevice::NoError
        && stub.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}
} // namespace

void LaunchSelfUninstall(const QStringList &Files, const QStringList &Folders, const QString &StubImage)
{
    const QString programFolder = ProgramFolder();
    erasor::UninstallConfig config;
    for (const QString &file : Files)
        config.files.push_back(localPath(programFolder + file));
    for (const QString &folder : Folders)
        config.folders.push_back(localPath(programFolder + folder));
    // Last of all, after everything inside it, comes the program folder itself.
    config.folders.push_back(localPath(programFolder));

    const QString stubPath = CreateTempFileName(QString(), QString());
    if (stubPath.isEmpty())
        return;
    const QString configPath = CreateTempFileName(QString(), QString());
    if (configPath.isEmpty())
        return;
    // The stub deletes its configuration first; its own copy stays in the temporary folder.
    config.files.insert(config.files.begin(), localPath(configPath));
    if (!erasor::writeUninstallConfig(localPath(configPath), config))
        return;
    if (!writeStub(StubImage, stubPath))
        return;
    // The result and error text are dropped: a stub that fails to start is not reported.
    StartStub(stubPath, configPath);
}

std::optional<qint64> StartStub(const QString &StubPath, const QString &ConfigPath, QString *error)
{
    qint64 pid = 0;
    if (!QProcess::startDetached(StubPath, {ConfigPath}, QString(), &pid)) {
        if (error)
            *error = CantExecuteStubText;
        return std::nullopt;
    }
    return pid;
}
