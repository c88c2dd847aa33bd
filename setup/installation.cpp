#include "setup/installation.h"

#include "accounts/accountfile.h"
#include "accounts/accountpasswords.h"
#include "desktop/fmwait.h"
#include "base/programfile.h"
#include "desktop/shell.h"
#include "base/texts.h"
#include "base/userregistry.h"
#include "store/headercache.h"
#include "setup/selfuninstall.h"
#include "setup/uninstallregistry.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

const QString UninstallKeyName = QStringLiteral("{3F9A1C52-7B0E-4D21-8C6A-5E2B9D047A13}");

namespace {
const QString ConfirmUninstallText = QStringLiteral("This will remove Korvex POP3 Mail Checker and its setup data "
                                                    "from this machine.\rDo you really want to uninstall?");
const QString PublisherText = QStringLiteral("Korvex-Systeme GmbH");
const QString MakerWebSite = QStringLiteral("https://www.korvex.example/");
const QString ProductPage = QStringLiteral("https://www.korvex.example/pop3/");
const QString UninstallCommand = QStringLiteral("\"%1\" -ui -q");

// What the uninstallation deletes in the program folder, in this order.
const QStringList ProgramFiles = {QStringLiteral("pop3"), QStringLiteral("pop3.pop3"), QStringLiteral("readme.txt")};

QString applicationTitle()
{
    return QCoreApplication::applicationName();
}
} // namespace

bool ConfirmUninstall()
{
    return MessageDialog(ConfirmUninstallText, TMsgDlgType::mtConfirmation, mbYes | mbNo) == mrYes;
}

void RunSetupSteps()
{
    const QString title = applicationTitle();
    const QString program = ProgramFilePath();
    // An installed program is listed by the package manager, and its desktop entry is in the
    // applications menu already.
    const bool installed = ProgramIsInstalled();
    if (!installed) {
        RegisterUninstallEntry(UninstallKeyName, title, VersionText(true), QString(), PublisherText, MakerWebSite,
                               ProductPage, ProductPage, UninstallCommand.arg(program));
    }
    for (const ShellFolderKind kind : {ShellFolderKind::Desktop, ShellFolderKind::Programs}) {
        if (installed && kind == ShellFolderKind::Programs)
            continue;
        if (!ShortcutExists(kind, title))
            CreateShortcut(kind, program, QString(), title, QString());
    }
}

void UninstallProgram()
{
    const QString title = applicationTitle();
    RemoveUninstallEntry(UninstallKeyName);
    TUserRegistry(title).DeleteAppKey();
    (void)RemoveAccountPasswords(ProgramPasswordStore(), AccountFileName());
    RemoveShortcut(ShellFolderKind::Desktop, title);
    RemoveShortcut(ShellFolderKind::Programs, title);
    RemoveShortcutIcon();
    // Deleted here, not by the stub: the stub deletes only inside the program folder.
    RemoveHeaderCacheFolder();
    const QString accountFile = AccountFileName();
    // The account file's kept copies hold scrambled passwords as well.
    const QStringList keptCopies = KeptAccountFileCopies(accountFile);
    if (!ProgramIsInstalled()) {
        LaunchSelfUninstall(ProgramFiles + keptCopies, {});
        return;
    }
    // The program's own files belong to the package manager (or whoever installed them): only the
    // user's account file and its copies go, and their folder in the user's configuration once
    // nothing else is left in it.
    const QDir folder = QFileInfo(accountFile).dir();
    QFile::remove(accountFile);
    for (const QString &copy : keptCopies)
        QFile::remove(folder.filePath(copy));
    if (QDir(UserConfigFolder()) == folder)
        folder.rmdir(folder.absolutePath());
}
