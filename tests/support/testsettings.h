#pragma once

#include <QByteArray>
#include <QSettings>
#include <QString>
#include <QTemporaryDir>
#include <QtGlobal>

// Under ctest every test has a configuration folder of its own inside the build tree
// (cmake/Pop3Testing.cmake). A test run by hand would otherwise write, and clear, the real user's
// settings: this points them at a temporary folder first. Call it before the first settings access.
inline void keepSettingsAwayFromTheUser()
{
    if (qEnvironmentVariable("XDG_CONFIG_HOME").contains(QLatin1String("/test-home/")))
        return;
    static QTemporaryDir folder;
    qputenv("XDG_CONFIG_HOME", folder.path().toUtf8());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder.path());
}
