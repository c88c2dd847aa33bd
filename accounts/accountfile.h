#pragma once

#include "accounts/pop3hostinfo.h"

#include <QFileDevice>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <functional>

class TXMLFileDocProp;

// The account file: an XML document with the standard header (document type "Korvex Pop3 Setup",
// version 01.00) whose element "Korvex_Pop3_Setup" holds one element "Account" per account:
//
//   <Account Name="...">
//     <HostName>...</HostName> <HostPort>110</HostPort> <UserName>...</UserName>
//     <Password>64 hexadecimal digits, or empty when kept in the keyring</Password> <OneSession>True</OneSession>
//     <Security>STARTTLS</Security> <CheckMinutes>15</CheckMinutes> <LoginMethod>APOP</LoginMethod>
//     <AutoDelete>True</AutoDelete>
//   </Account>
//
// Empty texts are not written. "Security" is "None", "STARTTLS" or "SSL/TLS"; a missing or unknown one
// reads as None. "LoginMethod" is a name loginMethodName() gives (pop3/pop3login.h), written only when
// not Automatic; a missing or unknown one reads as Automatic. Elements the reader does not know are
// passed over, so a file written by a later version loads, and older versions read this one. "CheckMinutes" (minutes between background checks) is written only when above 0; a
// missing, negative or unreadable one reads as 0 (never), one above TPOP3HostInfo::MaxCheckMinutes as
// that maximum. "AutoDelete" (background checks delete by the rules) is written only when on; a missing
// or unreadable one reads as off. SessionPassword is never written.
// Everything here runs on the GUI thread; nothing shows a message, the texts are handed back.

inline const QString AccountFileTitle = QStringLiteral("Korvex Pop3 Setup");
inline constexpr quint16 AccountFileVersion = 256;

// The account file of a program file: the path with its extension (the text from a last "." that
// follows every "/", "\" and ":") replaced by ".pop3", or with ".pop3" appended when it has none.
QString accountFileNameFor(const QString &programPath);

// The name of the account file of an installed program, in UserConfigFolder().
inline const QString InstalledAccountFileName = QStringLiteral("pop3.pop3");

// The one place that decides where the account file lies; the rules file and the kept copies lie
// beside it. Unless a test has redirected it: the account file beside the program
// (accountFileNameFor(ProgramFilePath())) where it exists or the program runs portable, else
// InstalledAccountFileName in UserConfigFolder() (base/programfile.h).
QString AccountFileName();
// Redirects AccountFileName to fileName; an empty name undoes it. For tests.
void setAccountFileNameOverride(const QString &fileName);

// Values written into the header's last-save record.
struct TAccountFileHeader
{
    QString Author;     // the registered owner
    QString Company;    // the registered organisation
    QString AppTitle;   // the application's title
    QString AppVersion; // "R" and the build date
};

// The header values of this program on this machine.
TAccountFileHeader CurrentAccountFileHeader();

// Reads the accounts of fileName into accountFile and appends them to accounts. True when the file
// was read as an account file. When the user must be told why not (another document type or version,
// no XML engine), *message receives the text for an error box; a missing, unreadable or malformed
// file, or one without header, gives false silently. The file is untrusted input.
bool LoadAccounts(QList<TPOP3HostInfo> &accounts, TXMLFileDocProp &accountFile, const QString &fileName,
                  QString *message = nullptr);

// Writes accounts to fileName through accountFile; the creation record read by LoadAccounts is kept.
// The file is replaced only once the new one was written completely: a failed or interrupted save
// leaves the old file as it was. When fileName exists but is not a readable account file (malformed,
// another type or version, no header, not readable), it is first renamed to a free name beside it
// (fileName + ".bak", ".2.bak", ...), which goes to *keptCopy (else it is emptied): tell the user with
// AccountFileKeptText. False with *error set when nothing was written: a password written into the
// file that CanStorePassword refuses, a file or folder that cannot be written, a full disk.
// The file and a kept copy are readable and writable by their owner only (AccountFilePermissions).
// An account for which passwordInKeyring is true gets an empty "Password" element: its password
// is kept in the system keyring (accountpasswords.h), whatever its length; every other password is
// written scrambled.
bool SaveAccounts(const QList<TPOP3HostInfo> &accounts, TXMLFileDocProp &accountFile, const QString &fileName,
                  const TAccountFileHeader &header, QString *keptCopy = nullptr, QString *error = nullptr,
                  const std::function<bool(const TPOP3HostInfo &)> &passwordInKeyring = {});

// The mode of the account file and its kept copies: 0600.
inline constexpr QFileDevice::Permissions AccountFilePermissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// The message that an unreadable account file was kept under another name.
QString AccountFileKeptText(const QString &fileName, const QString &keptCopy);

// The kept copies of fileName that exist beside it (fileName + ".bak", ".2.bak", ...), as file names
// without their folder. They hold scrambled passwords too: uninstalling deletes them with the file.
QStringList KeptAccountFileCopies(const QString &fileName);

// The stored text of a security setting, and back (anything unknown is None).
QString securityText(Pop3Security security);
Pop3Security securityFromText(const QString &text);
