#include "base/programfile.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace {
QString programFileOverride;
}

QString ProgramFilePath()
{
    return programFileOverride.isEmpty() ? QCoreApplication::applicationFilePath() : programFileOverride;
}

QString ProgramFolder()
{
    return QFileInfo(ProgramFilePath()).absolutePath() + QLatin1Char('/');
}

void SetProgramFilePath(const QString &Path)
{
    programFileOverride = Path.isEmpty() ? QString() : QFileInfo(Path).absoluteFilePath();
}
