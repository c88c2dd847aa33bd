// An account file as found beside the program: read as the account setup dialog reads it.

#include "accounts/accountfile.h"
#include "xmldoc/xmlstream.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static QTemporaryDir folder;
    static const QString fileName = folder.filePath(QStringLiteral("pop3.pop3"));
    {
        QFile file(fileName);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        file.write(reinterpret_cast<const char *>(data), qint64(size));
    }
    QList<TPOP3HostInfo> accounts;
    TXMLFileDocProp accountFile;
    QString message;
    (void)LoadAccounts(accounts, accountFile, fileName, &message);
    return 0;
}
