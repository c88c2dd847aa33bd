// An account file as found beside the program: read as the account setup dialog reads it, then saved
// as the dialog saves it and read again, which must give the same accounts. A file that loads but
// whose saved copy does not load, or loads with other values, would lose the user's accounts at the
// next save.

#include "accounts/accountfile.h"
#include "xmldoc/xmlstream.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {
[[noreturn]] void accountFileFinding(const char *what, const QString &detail)
{
    std::fprintf(stderr, "account file: %s: %s\n", what, detail.toUtf8().constData());
    std::abort();
}

QString accountText(const TPOP3HostInfo &account)
{
    return QStringLiteral("Name=%1 HostName=%2 HostPort=%3 UserName=%4 Password=%5 OneSession=%6 Security=%7 "
                          "CheckMinutes=%8 LoginMethod=%9")
        .arg(account.Name, account.HostName, QString::number(account.HostPort), account.UserName, account.Password,
             QString::number(account.OneSession), securityText(account.Security),
             QString::number(account.CheckMinutes), QString::number(int(account.LoginMethod)));
}

bool sameStoredValues(const TPOP3HostInfo &a, const TPOP3HostInfo &b)
{
    return a.Name == b.Name && a.HostName == b.HostName && a.HostPort == b.HostPort && a.UserName == b.UserName
        && a.Password == b.Password && a.OneSession == b.OneSession && a.Security == b.Security
        && a.CheckMinutes == b.CheckMinutes && a.LoginMethod == b.LoginMethod;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // In memory where the system has it: each save syncs the file to disk, which on a busy disk made
    // a run take a third of a second.
    static QTemporaryDir folder(QFileInfo(QStringLiteral("/dev/shm")).isWritable()
                                    ? QStringLiteral("/dev/shm/fuzz_accountfile-XXXXXX")
                                    : QDir::tempPath() + QStringLiteral("/fuzz_accountfile-XXXXXX"));
    static const QString fileName = folder.filePath(QStringLiteral("pop3.pop3"));
    static const QString savedName = folder.filePath(QStringLiteral("saved.pop3"));
    {
        QFile file(fileName);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        file.write(reinterpret_cast<const char *>(data), qint64(size));
    }
    QList<TPOP3HostInfo> accounts;
    TXMLFileDocProp accountFile;
    QString message;
    if (!LoadAccounts(accounts, accountFile, fileName, &message))
        return 0;

    // Saved afresh each time, as a first save writes it.
    QFile::remove(savedName);
    const TAccountFileHeader header{QStringLiteral("Owner"), QStringLiteral("Company"), QStringLiteral("Korvex"),
                                    QStringLiteral("R2026")};
    QString keptCopy;
    QString error;
    if (!SaveAccounts(accounts, accountFile, savedName, header, &keptCopy, &error)) {
        // Only a password the file's form cannot hold may stop a save; the loader never gives one.
        accountFileFinding("loaded but not saved", error);
    }

    QList<TPOP3HostInfo> again;
    TXMLFileDocProp savedFile;
    message.clear();
    if (!LoadAccounts(again, savedFile, savedName, &message))
        accountFileFinding("saved but not loaded", message);
    if (again.size() != accounts.size())
        accountFileFinding("saved with another number of accounts",
                           QStringLiteral("%1, read back %2").arg(accounts.size()).arg(again.size()));
    for (qsizetype i = 0; i < accounts.size(); ++i) {
        if (!sameStoredValues(accounts[i], again[i]))
            accountFileFinding("read back with other values",
                               accountText(accounts[i]) + QStringLiteral(" | ") + accountText(again[i]));
    }
    return 0;
}
