/*
 * Keeps one program's per-user settings in a QSettings file and reads and writes them by key path.
 * OpenAppKey must come first: it builds the QSettings object held in m_settings, and every read,
 * write and OpenKey call fails while that is unset. OpenKey only changes m_currentKey, a
 * slash-joined group path that settingsPath puts in front of each value name. Writes go through
 * write, which checks the access chosen at OpenAppKey and syncs at once. The free functions at the
 * end either use one short-lived object per call or read the user's account data.
 */
#include "base/userregistry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <limits>

#include <pwd.h>
#include <unistd.h>

const QString CompanyName = QStringLiteral("Korvex-Systeme GmbH");

namespace {
const QString invalidDataTypeText = QStringLiteral("Invalid data type for '%1'");
const QString failedToSetDataText = QStringLiteral("Failed to set data for '%1'");

// A null error pointer means the caller wants no message, so the text is dropped.
void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

std::unique_ptr<QSettings> openSettings(const QString &company, const QString &application)
{
    auto settings = std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, company, application);
    // Only the program's own file counts; a maker-wide or system-wide file must not show through.
    settings->setFallbacksEnabled(false);
    return settings;
}

// These are the integer kinds a value may come back as; other numeric kinds such as double do not
// count.
bool isIntegerType(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return true;
    default:
        return false;
    }
}
} // namespace

TUserRegistry::TUserRegistry(const QString &ApplicationName)
    : m_companyName(CompanyName)
    , m_applicationName(ApplicationName)
{
}

TUserRegistry::~TUserRegistry() = default;

bool TUserRegistry::OpenAppKey(TRegAccess Access, bool CanCreate)
{
    // Any earlier open is dropped first, so a failed call leaves no key open rather than the old
    // one.
    m_settings.reset();
    m_currentKey.clear();
    m_access = Access;

    auto settings = openSettings(m_companyName, m_applicationName);
    const QFileInfo file(settings->fileName());
    // An existing file is accepted for Read even when it is not writable; only ReadWrite demands
    // write access.
    if (file.isFile()) {
        if (Access == TRegAccess::ReadWrite && !file.isWritable())
            return false;
    } else {
        // mkpath makes the maker's folder and any missing parents, and it also succeeds when they
        // already exist.
        if (!CanCreate || !QDir().mkpath(file.absolutePath()))
            return false;
        // Making the empty file here proves write access before the first value is set.
        QFile empty(file.absoluteFilePath());
        // Append does not truncate, so nothing is lost if the file exists by now. The handle
        // closes when empty leaves scope.
        if (!empty.open(QIODevice::WriteOnly | QIODevice::Append))
            return false;
    }
    // The object keeps the settings only on success; m_access was set above either way but has no
    // effect without them.
    m_settings = std::move(settings);
    return true;
}

bool TUserRegistry::DeleteAppKey()
{
    m_settings.reset();
    m_currentKey.clear();

    auto settings = openSettings(m_companyName, m_applicationName);
    const QFileInfo file(settings->fileName());
    // Without a file there is no application key, so the call returns false with nothing else
    // done.
    if (!file.isFile())
        return false;
    // Clearing through QSettings first makes this process's settings cache forget the values too.
    settings->clear();
    settings->sync();
    // The object is destroyed before the removal, so no later sync from it can bring the file
    // back.
    settings.reset();
    if (!QFile::remove(file.absoluteFilePath()))
        return false;

    const QDir company = file.absoluteDir();
    // Hidden and system entries count too, so a folder holding only such files is kept.
    if (!company.isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
        return true; // settings of another program of the maker
    // A false result here means the key file is already gone but the empty folder stayed.
    return QDir().rmdir(company.absolutePath());
}

bool TUserRegistry::OpenKey(const QString &Key, bool CanCreate)
{
    if (!m_settings)
        return false;
    // Creating needs write access even though nothing is written yet.
    if (CanCreate && m_access != TRegAccess::ReadWrite)
        return false;

    // A leading backslash restarts from the application key; otherwise the path extends the
    // current key. With current key "Dialogs", Key "Position-Setup" gives "Dialogs/Position-Setup"
    // and Key "\Main" gives "Main". Empty parts from doubled backslashes are skipped.
    QString target = Key.startsWith(QLatin1Char('\\')) ? QString() : m_currentKey;
    const QStringList parts = Key.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    for (const QString &part : parts)
        target = target.isEmpty() ? part : target + QLatin1Char('/') + part;

    // A key counts as existing when its group holds any value, subgroups included through allKeys.
    // An empty target is the application key itself and is accepted without a check.
    if (!CanCreate && !target.isEmpty()) {
        m_settings->beginGroup(target);
        const bool exists = !m_settings->allKeys().isEmpty();
        m_settings->endGroup();
        if (!exists)
            return false;
    }
    // The current key changes only on success, so a failed call keeps the previous one.
    m_currentKey = target;
    return true;
}

// Joins the current key and a value name with '/', the separator QSettings uses for groups.
QString TUserRegistry::settingsPath(const QString &name) const
{
    return m_currentKey.isEmpty() ? name : m_currentKey + QLatin1Char('/') + name;
}

bool TUserRegistry::ValueExists(const QString &Name) const
{
    return m_settings && m_settings->contains(settingsPath(Name));
}

bool TUserRegistry::ReadString(const QString &Name, QString &Value, QString *error) const
{
    // Value is cleared first, so every false return leaves it empty.
    Value.clear();
    if (!m_settings)
        return false;
    const QVariant value = m_settings->value(settingsPath(Name));
    // An invalid QVariant means the value is absent. That is not an error, so *error stays
    // untouched.
    if (!value.isValid())
        return false;
    if (value.typeId() != QMetaType::QString && !isIntegerType(value)) {
        setError(error, invalidDataTypeText.arg(Name));
        return false;
    }
    // An integer becomes its decimal digits; for example 42 reads as "42".
    Value = value.toString();
    return true;
}

bool TUserRegistry::ReadInteger(const QString &Name, qint32 &Value, QString *error) const
{
    Value = 0;
    if (!m_settings)
        return false;
    const QVariant value = m_settings->value(settingsPath(Name));
    if (!value.isValid())
        return false;
    bool ok = false;
    qint64 number = 0;
    // Text must be a whole base-10 number: "12" gives 12, while "1.5" fails. Any kind other than
    // text or an integer leaves ok false.
    if (value.typeId() == QMetaType::QString)
        number = value.toString().toInt(&ok, 10);
    else if (isIntegerType(value))
        number = value.toLongLong(&ok);
    // Integers arrive as 64-bit values, so a stored 3000000000 passes toLongLong but fails the
    // range test.
    if (!ok || number < std::numeric_limits<qint32>::min() || number > std::numeric_limits<qint32>::max()) {
        setError(error, invalidDataTypeText.arg(Name));
        return false;
    }
    Value = qint32(number);
    return true;
}

bool TUserRegistry::WriteString(const QString &Name, const QString &Value, QString *error)
{
    return write(Name, Value, error);
}

bool TUserRegistry::WriteInteger(const QString &Name, qint32 Value, QString *error)
{
    return write(Name, Value, error);
}

bool TUserRegistry::write(const QString &name, const QVariant &value, QString *error)
{
    // A key opened for Read refuses writes with the same message as a failed write.
    if (!m_settings || m_access != TRegAccess::ReadWrite) {
        setError(error, failedToSetDataText.arg(name));
        return false;
    }
    m_settings->setValue(settingsPath(name), value);
    // Written at once, as a registry value would be, so that a failure is known here.
    m_settings->sync();
    // status reports the outcome of the sync just above, such as an access error on the file.
    if (m_settings->status() != QSettings::NoError) {
        setError(error, failedToSetDataText.arg(name));
        return false;
    }
    return true;
}

bool ReadUserSetting(const QString &ApplicationName, const QString &ValueName, QString &Value, QString *error)
{
    Value.clear();
    // A fresh object per call reads the file anew. Opening with Read and without CanCreate never
    // makes the folder or the file.
    TUserRegistry registry(ApplicationName);
    return registry.OpenAppKey(TRegAccess::Read, false) && registry.ReadString(ValueName, Value, error);
}

QString ReadUserSettingDef(const QString &ApplicationName, const QString &ValueName, const QString &Default,
                           QString *error)
{
    QString value;
    // Any false return, whether the value is missing or of the wrong kind, yields Default; only
    // the wrong kind also sets *error.
    return ReadUserSetting(ApplicationName, ValueName, value, error) ? value : Default;
}

bool WriteUserSetting(const QString &ApplicationName, const QString &ValueName, const QString &Value, QString *error)
{
    TUserRegistry registry(ApplicationName);
    // Opening with CanCreate makes the folder and the file first, so the first write for a new
    // program can succeed.
    return registry.OpenAppKey(TRegAccess::ReadWrite, true) && registry.WriteString(ValueName, Value, error);
}

QString fullNameFromGecos(const QByteArray &gecos)
{
    // A comma at position 0 gives an empty name, and a field with no comma is kept whole.
    const qsizetype comma = gecos.indexOf(',');
    return QString::fromLocal8Bit(comma < 0 ? gecos : gecos.left(comma));
}

QString GetRegisteredOwner()
{
    // getpwuid shares one buffer per process; callers are on the GUI thread only.
    const passwd *entry = getpwuid(getuid());
    // A missing entry or comment field gives an empty name instead of reading through a null
    // pointer.
    return entry && entry->pw_gecos ? fullNameFromGecos(QByteArray(entry->pw_gecos)) : QString();
}

QString GetRegisteredOrganization()
{
    // An unset variable gives an empty string.
    return qEnvironmentVariable("ORGANIZATION");
}
