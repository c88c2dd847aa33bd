/*
 * Reads and writes the account list as an XML document through TXMLFileDocProp, and decides where
 * that file lies. LoadAccounts opens and checks the document, then turns each account element into
 * a TPOP3HostInfo with readAccount. SaveAccounts first checks that every password bound for the
 * file can be stored there, and builds a fresh document with writeAccount. It then moves an
 * unreadable existing file aside with keepUnreadableFile, writes, and puts the moved file back if
 * the write failed. AccountFileName chooses between a test override, the file beside the program
 * and the user's configuration folder.
 */
#include "accounts/accountfile.h"

#include "accounts/passwordscrambling.h"
#include "base/programfile.h"
#include "base/texts.h"
#include "base/userregistry.h"
#include "pop3/pop3login.h"
#include "xmldoc/xmlengine.h"
#include "xmldoc/xmlstream.h"
#include "xmldoc/xmlvalues.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <array>

namespace {
// The element that holds the accounts; LoadAccounts falls back to the document root when it is
// missing.
const QString listElementName = QStringLiteral("Korvex_Pop3_Setup");
const QString accountElementName = QStringLiteral("Account");
// The highest kept-copy number tried: the names run .bak, .2.bak and so on up to .999.bak.
constexpr int maxKeptCopies = 999;

const QString passwordNotStorableText =
    QStringLiteral("The password of account \"%1\" does not fit the account file, which holds passwords of at most "
                   "32 bytes. The account file was not changed.");
const QString notKeptText =
    QStringLiteral("The file %1 is not a readable account file and could not be kept under another name (%2). "
                   "The accounts were not saved.");
const QString notSavedText = QStringLiteral("The accounts could not be saved to %1: %2");
const QString keptText =
    QStringLiteral("The file %1 could not be read as an account file. It was kept as %2; the accounts were saved "
                   "to a new file.");

// A function-local static, so the override exists before any caller whatever the order of static
// initialisation; empty means not redirected.
QString &accountFileNameOverride()
{
    static QString fileName;
    return fileName;
}

// Lets callers pass nullptr for any out-text they do not want.
void setText(QString *target, const QString &text)
{
    if (target)
        *target = text;
}

// Loads fileName and checks that it is an account file. A file without a header is no account file,
// and nothing is said about it.
bool openAccountDocument(TXMLFileDocProp &file, const QString &fileName, QString *message)
{
    if (!file.LoadFromFile(fileName)) {
        if (QFileInfo::exists(fileName))
            XMLEngineAvailable(message); // of the failures to read a file, only this one is told
        return false;
    }
    // Found means the loaded document had a header; without one, the && stops before CheckDocType,
    // so no message is set.
    return file.DocProps->Found && file.CheckDocType(AccountFileTitle, AccountFileVersion, message);
}

// The OAuth2 settings' elements, each left out when empty.
std::array<std::pair<QString, QString *>, 6> oauth2Fields(TPOP3HostInfo &account)
{
    // Pointers into the given account, so that one table serves both reading (readAccount writes
    // through them) and writing.
    return {{{QStringLiteral("TokenCommand"), &account.TokenCommand},
             {QStringLiteral("OAuth2AuthorizationUrl"), &account.OAuth2AuthorizationUrl},
             {QStringLiteral("OAuth2TokenUrl"), &account.OAuth2TokenUrl},
             {QStringLiteral("OAuth2Scope"), &account.OAuth2Scope},
             {QStringLiteral("OAuth2ClientId"), &account.OAuth2ClientId},
             {QStringLiteral("OAuth2ClientSecret"), &account.OAuth2ClientSecret}}};
}

TPOP3HostInfo readAccount(const QDomElement &node)
{
    TPOP3HostInfo account;
    account.Name = ReadXMLText(node, QStringLiteral("Name"), QString());
    account.HostName = ReadXMLText(node, QStringLiteral("HostName"), QString());
    // A missing element reads as port 110, one session on, automatic deletion off and an empty
    // text.
    account.HostPort = ReadXMLInteger(node, QStringLiteral("HostPort"), 110);
    account.UserName = ReadXMLText(node, QStringLiteral("UserName"), QString());
    // The file holds the scrambled form, which DecodePassword turns back.
    account.Password = DecodePassword(ReadXMLText(node, QStringLiteral("Password"), QString()));
    account.OneSession = ReadXMLBool(node, QStringLiteral("OneSession"), true);
    account.Security = securityFromText(ReadXMLText(node, QStringLiteral("Security"), QString()));
    // Edited by hand maybe: a negative or unreadable interval is "never", a huge one the longest.
    account.CheckMinutes = std::clamp(ReadXMLInteger(node, QStringLiteral("CheckMinutes"), 0), 0,
                                      TPOP3HostInfo::MaxCheckMinutes);
    // A missing or unknown name gives no value, which falls back to Automatic.
    account.LoginMethod = loginMethodFromName(ReadXMLText(node, QStringLiteral("LoginMethod"), QString()))
                              .value_or(Pop3LoginMethod::Automatic);
    account.AutoDelete = ReadXMLBool(node, QStringLiteral("AutoDelete"), false);
    for (const auto &[name, field] : oauth2Fields(account))
        *field = ReadXMLText(node, name, QString());
    return account;
}

void writeAccount(const QDomElement &node, const TPOP3HostInfo &account, bool passwordInKeyring)
{
    WriteXMLText(node, QStringLiteral("Name"), account.Name, true);
    WriteXMLText(node, QStringLiteral("HostName"), account.HostName, false);
    WriteXMLInteger(node, QStringLiteral("HostPort"), account.HostPort, false);
    WriteXMLText(node, QStringLiteral("UserName"), account.UserName, false);
    // A keyring password leaves an empty Password element in place of the scrambled text.
    if (passwordInKeyring)
        FindXMLNode(node, QStringLiteral("Password"), true);
    else
        WriteXMLText(node, QStringLiteral("Password"), EncodePassword(account.Password), false);
    WriteXMLBool(node, QStringLiteral("OneSession"), account.OneSession, false);
    WriteXMLText(node, QStringLiteral("Security"), securityText(account.Security), false);
    // Left out when 0, so that a file without background checks reads as before, also for older readers.
    if (account.CheckMinutes > 0)
        WriteXMLInteger(node, QStringLiteral("CheckMinutes"),
                        std::min(account.CheckMinutes, TPOP3HostInfo::MaxCheckMinutes), false);
    // Left out when Automatic, for the same reason.
    if (account.LoginMethod != Pop3LoginMethod::Automatic)
        WriteXMLText(node, QStringLiteral("LoginMethod"), loginMethodName(account.LoginMethod), false);
    // Left out when off, for the same reason.
    if (account.AutoDelete)
        WriteXMLBool(node, QStringLiteral("AutoDelete"), true, false);
    // oauth2Fields needs a non-const account to hand out writable pointers, so the const account
    // is copied first.
    TPOP3HostInfo copy = account;
    for (const auto &[name, field] : oauth2Fields(copy)) {
        if (!field->isEmpty())
            WriteXMLText(node, name, *field, false);
    }
}

QString keptCopyCandidate(const QString &fileName, int n)
{
    // Example: for pop3.pop3, n = 1 gives pop3.pop3.bak and n = 2 gives pop3.pop3.2.bak.
    return n == 1 ? fileName + QStringLiteral(".bak") : QStringLiteral("%1.%2.bak").arg(fileName, QString::number(n));
}

// Renames an existing file that is not a readable account file to the first free kept-copy name, so
// that saving does not destroy what could not be read. keptCopy stays empty when there was nothing
// to keep.
bool keepUnreadableFile(const QString &fileName, QString &keptCopy, QString *error)
{
    keptCopy.clear();
    const QFileInfo info(fileName);
    // A missing file needs no copy, and a folder of that name is not moved.
    if (!info.exists() || info.isDir())
        return true;
    TXMLFileDocProp probe;
    // A probe without a message: a readable account file is replaced by the normal save and needs
    // no copy.
    if (openAccountDocument(probe, fileName, nullptr))
        return true;
    QFile file(fileName);
    for (int n = 1; n <= maxKeptCopies; ++n) {
        const QString candidate = keptCopyCandidate(fileName, n);
        // Names already taken are passed over, so an earlier kept copy is never overwritten.
        if (QFileInfo::exists(candidate))
            continue;
        // A failed rename goes on to the next number; when none succeeds, the text reported is the
        // file's last error.
        if (file.rename(candidate)) {
            // An older version may have left the file readable by everyone.
            QFile::setPermissions(candidate, AccountFilePermissions);
            keptCopy = candidate;
            return true;
        }
    }
    setText(error, notKeptText.arg(QDir::toNativeSeparators(fileName), file.errorString()));
    return false;
}
} // namespace

QString accountFileNameFor(const QString &programPath)
{
    // lastIndexOf gives -1 when a character is absent. Example: C:\Prog\pop3.exe has its dot after
    // the last separator, so the result is C:\Prog\pop3.pop3. For /opt/my.app/pop3 the dot comes
    // before the last slash, so .pop3 is appended to the whole path.
    const qsizetype dot = programPath.lastIndexOf(u'.');
    const qsizetype separator = std::max({programPath.lastIndexOf(u'/'), programPath.lastIndexOf(u'\\'),
                                          programPath.lastIndexOf(u':')});
    const QString stem = dot > separator ? programPath.left(dot) : programPath;
    return stem + QStringLiteral(".pop3");
}

QString AccountFileName()
{
    const QString &redirected = accountFileNameOverride();
    if (!redirected.isEmpty())
        return redirected;
    // The file beside the program wins when it exists, even for an installed program; a portable
    // program uses that name even when the file is absent, so its first save creates it there.
    const QString beside = accountFileNameFor(ProgramFilePath());
    if (QFileInfo::exists(beside) || !ProgramIsInstalled())
        return beside;
    return UserConfigFolder() + InstalledAccountFileName;
}

void setAccountFileNameOverride(const QString &fileName)
{
    accountFileNameOverride() = fileName;
}

TAccountFileHeader CurrentAccountFileHeader()
{
    // The version is R followed by the build date text.
    return {GetRegisteredOwner(), GetRegisteredOrganization(), QCoreApplication::applicationName(),
            QStringLiteral("R") + BuildDateText()};
}

bool LoadAccounts(QList<TPOP3HostInfo> &accounts, TXMLFileDocProp &accountFile, const QString &fileName,
                  QString *message)
{
    if (!openAccountDocument(accountFile, fileName, message))
        return false;
    // A document without the list element is read from its root instead.
    QDomElement list = FindXMLNode(accountFile.GetRoot(), listElementName, false);
    if (list.isNull())
        list = accountFile.GetRoot();
    // The first account element is found by its exact name; the ones after it by the same A-to-Z rule
    // that compares account names.
    for (QDomNode node = FindXMLNode(list, accountElementName, false); !node.isNull(); node = node.nextSibling()) {
        // The loop walks every sibling after the first match, so text, comments and other elements
        // between accounts are skipped instead of ending it.
        if (node.isElement() && SameAccountName(node.nodeName(), accountElementName))
            accounts.append(readAccount(node.toElement()));
    }
    return true;
}

bool SaveAccounts(const QList<TPOP3HostInfo> &accounts, TXMLFileDocProp &accountFile, const QString &fileName,
                  const TAccountFileHeader &header, QString *keptCopy, QString *error,
                  const std::function<bool(const TPOP3HostInfo &)> &passwordInKeyring)
{
    // Cleared first, so after a failure the caller never sees an earlier kept name.
    setText(keptCopy, QString());
    for (const TPOP3HostInfo &account : accounts) {
        // Checked before anything is built, so a password too long for the file leaves the file
        // untouched; a keyring password is exempt whatever its length.
        if (!(passwordInKeyring && passwordInKeyring(account)) && !CanStorePassword(account.Password)) {
            setText(error, passwordNotStorableText.arg(account.Name));
            return false;
        }
    }
    if (!XMLEngineAvailable(error))
        return false;

    accountFile.Clear();
    TXMLDocProps &props = *accountFile.DocProps;
    props.SetDocType(AccountFileTitle, AccountFileVersion);
    props.SaveInfo.SetInfo(header.Author, header.Company, nowTDateTime());
    props.SaveInfo.AppInfo.SetInfo(header.AppTitle, header.AppVersion);
    props.FillCreateInfo();
    QDomElement list = FindXMLNode(accountFile.GetRoot(), listElementName, true);
    for (const TPOP3HostInfo &account : accounts) {
        QDomElement node = accountFile.Document.createElement(accountElementName);
        list.appendChild(node);
        writeAccount(node, account, passwordInKeyring && passwordInKeyring(account));
    }

    // An installed program's folder in the user's configuration is made by its first save.
    MakeUserConfigFolderFor(fileName);
    QString kept;
    // The unreadable old file is moved aside before the write, so SaveToFile never replaces
    // content that could not be read.
    bool saved = keepUnreadableFile(fileName, kept, error);
    if (saved) {
        QString reason;
        saved = accountFile.SaveToFile(fileName, &reason, AccountFilePermissions);
        if (!saved) {
            // If renaming the kept file back fails, kept stays set, so the caller can still name
            // where the old file lies.
            setText(error, notSavedText.arg(QDir::toNativeSeparators(fileName), reason));
            // Nothing new was written: the kept file goes back to its name.
            if (!kept.isEmpty() && QFile::rename(kept, fileName))
                kept.clear();
        }
    }
    // accountFile ends empty whatever the outcome, and kept reaches the caller only once the
    // outcome is final.
    accountFile.Clear();
    setText(keptCopy, kept);
    return saved;
}

QStringList KeptAccountFileCopies(const QString &fileName)
{
    const QFileInfo file(fileName);
    // The escaped name matches its dots literally. The optional number has 1 to 9 digits with no
    // leading zero, like keptCopyCandidate's names. Example: for pop3.pop3, pop3.pop3.bak and
    // pop3.pop3.12.bak match, and pop3.pop3.0.bak does not.
    const QRegularExpression keptName(QStringLiteral("^%1(\\.[1-9][0-9]{0,8})?\\.bak$")
                                          .arg(QRegularExpression::escape(file.fileName())));
    QStringList copies;
    // Hidden and system files are listed too, so such copies are found as well.
    for (const QString &name : file.dir().entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (keptName.match(name).hasMatch())
            copies.append(name);
    }
    return copies;
}

QString AccountFileKeptText(const QString &fileName, const QString &keptCopy)
{
    return keptText.arg(QDir::toNativeSeparators(fileName), QDir::toNativeSeparators(keptCopy));
}

QString securityText(Pop3Security security)
{
    // None falls through to the return after the switch, as does any value outside the enum.
    switch (security) {
    case Pop3Security::StartTls:
        return QStringLiteral("STARTTLS");
    case Pop3Security::ImplicitTls:
        return QStringLiteral("SSL/TLS");
    case Pop3Security::None:
        break;
    }
    return QStringLiteral("None");
}

Pop3Security securityFromText(const QString &text)
{
    // Only StartTls and ImplicitTls are matched, ignoring case; anything else, an empty text
    // included, gives None. Example: ssl/tls gives ImplicitTls.
    for (const Pop3Security security : {Pop3Security::StartTls, Pop3Security::ImplicitTls}) {
        if (text.compare(securityText(security), Qt::CaseInsensitive) == 0)
            return security;
    }
    return Pop3Security::None;
}
