#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <memory>

class QSettings;

// The maker's name: the folder (on Windows the registry key below "Software") that holds the settings
// of all the maker's programs.
extern const QString CompanyName;

// How a key is opened. Writing needs ReadWrite.
enum class TRegAccess { Read, ReadWrite };

// The per-user settings of one program of the maker, kept through QSettings in its native format in
// the file "<user's config folder>/Korvex-Systeme GmbH/<application name>.conf" (the same names that
// QSettings maps to HKEY_CURRENT_USER\Software\Korvex-Systeme GmbH\<application name> on Windows).
// That file is the application key. Below it, keys are groups; a key path separates its levels with
// backslashes. Names of keys and values are compared with regard to case.
//
// An object serves one short task on the GUI thread and is then destroyed; nothing is cached between
// objects, so a value written is read back by the next object in the same run.
//
// Errors: the Read and Write functions return false. Where the reason is more than "not there"
// (a value of the wrong kind, a write that did not reach the disk), they also put the text to show
// into *error: "Invalid data type for '<name>'" or "Failed to set data for '<name>'". A missing key
// or value leaves *error untouched. Nothing here throws.
class TUserRegistry
{
public:
    // Opens nothing and touches no file.
    explicit TUserRegistry(const QString &ApplicationName);
    ~TUserRegistry();
    TUserRegistry(const TUserRegistry &) = delete;
    TUserRegistry &operator=(const TUserRegistry &) = delete;

    // Opens the application key, which then becomes the current key. Without CanCreate it fails when
    // the key does not exist (and, for ReadWrite, when it cannot be written); nothing is created then.
    // With CanCreate the maker's folder and the empty application key are made when missing.
    bool OpenAppKey(TRegAccess Access, bool CanCreate);

    // Removes the application key with all its keys and values. Removes the maker's folder (or key)
    // too when nothing of another program is left in it. False when there was no application key or
    // something could not be removed; creates nothing.
    bool DeleteAppKey();

    // Opens Key below the current key ("Dialogs\Position-Setup" opens two levels), or below the
    // application key when Key begins with a backslash. Needs an open application key. Without
    // CanCreate a key holding no values counts as missing. A key made with CanCreate stays only
    // once a value is written into it.
    bool OpenKey(const QString &Key, bool CanCreate);

    bool ValueExists(const QString &Name) const;

    // A string value. Integers count as text (their digits): the settings file cannot tell the two
    // apart once the program has been restarted. Lists, byte arrays and other kinds are errors.
    bool ReadString(const QString &Name, QString &Value, QString *error = nullptr) const;
    // An integer value, or a text that is a whole decimal number in the 32-bit range; anything else
    // is an error.
    bool ReadInteger(const QString &Name, qint32 &Value, QString *error = nullptr) const;

    bool WriteString(const QString &Name, const QString &Value, QString *error = nullptr);
    bool WriteInteger(const QString &Name, qint32 Value, QString *error = nullptr);

private:
    QString settingsPath(const QString &name) const;
    bool appKeyExists() const;
    bool write(const QString &name, const QVariant &value, QString *error);

    QString m_companyName;
    QString m_applicationName;
    TRegAccess m_access = TRegAccess::Read;
    std::unique_ptr<QSettings> m_settings; // set while the application key is open
    QString m_currentKey;                  // below the application key, '/'-separated; empty: the key itself
};

// Reads the string value ValueName of the program's application key. False with Value empty when
// the key or the value does not exist or the value is not a string (see TUserRegistry for *error).
// Never creates anything.
bool ReadUserSetting(const QString &ApplicationName, const QString &ValueName, QString &Value,
                     QString *error = nullptr);

// ReadUserSetting, with Default when that returns false.
QString ReadUserSettingDef(const QString &ApplicationName, const QString &ValueName, const QString &Default,
                           QString *error = nullptr);

// Writes a string value, creating the maker's folder and the application key when missing. False
// when the key could not be opened (*error untouched, nothing shown) or the value not be written
// (*error set).
bool WriteUserSetting(const QString &ApplicationName, const QString &ValueName, const QString &Value,
                      QString *error = nullptr);

// The machine's registered owner and organisation, for the header of files the program writes.
// On Linux: the user's full name from the account database, and the ORGANIZATION environment
// variable. Empty when the system knows none.
QString GetRegisteredOwner();
QString GetRegisteredOrganization();

// The full name in an account database comment field ("Jane Doe,Room 4,555-1234,"): the text up to
// the first comma, decoded from the local 8-bit encoding.
QString fullNameFromGecos(const QByteArray &gecos);
