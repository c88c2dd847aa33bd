#include "desktop/shell.h"

#include "desktop/fmwait.h"
#include "base/programfile.h"
#include "desktop/resourcebitmaps.h"
#include "desktop/textviewer.h"
#include "base/utilities.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QPixmap>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTimer>

namespace {
const QString LinkExtension = QStringLiteral(".desktop");
const QString OpenerProgram = QStringLiteral("xdg-open");
// The icon of the program's shortcuts, in the user's icon theme folder.
const QString ShortcutIconName = QStringLiteral("korvex-pop3");
constexpr int ShortcutIconSize = 64;

const QString FileNotFoundText = QStringLiteral("File \"%1\" not found.");
const QString OfferViewerText = QStringLiteral("The system seems not to configured to open this file properly.\r"
                                               "The system reported error: %1\r\r"
                                               "Do you want to open this file in the text viewer?");
const QString OpenErrorText = QStringLiteral("ShellExecute Error: %1");
const QString GenericFailureText = QStringLiteral("Generic failure");
const QString OpenerMissingText = QStringLiteral("The program xdg-open was not found.");
const QString ProgramNotStartedText = QStringLiteral("The program could not be started.");

// xdg-open's exit codes, as its manual names them.
QString openerErrorText(int exitCode)
{
    switch (exitCode) {
    case 1: return QStringLiteral("Error in command line syntax.");
    case 2: return QStringLiteral("One of the files passed on the command line did not exist.");
    case 3: return QStringLiteral("A required tool could not be found.");
    case 4: return QStringLiteral("The action failed.");
    default: return GenericFailureText;
    }
}

QString linkPath(ShellFolderKind kind, const QString &fileName)
{
    const QString folder = GetShellFolder(kind);
    return folder.isEmpty() ? QString() : folder + QLatin1Char('/') + fileName;
}

QString shortcutIconPath()
{
    return QStringLiteral("%1/icons/hicolor/%2x%2/apps/%3.png")
        .arg(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation), QString::number(ShortcutIconSize),
             ShortcutIconName);
}

// The program's icon as a file that desktop entries can name; empty when it cannot be written.
QString writeShortcutIcon()
{
    const QIcon icon = ApplicationIcon();
    if (icon.isNull())
        return {};
    const QString path = shortcutIconPath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    return icon.pixmap(ShortcutIconSize, ShortcutIconSize).save(path, "PNG") ? path : QString();
}

// A string value of a desktop entry: backslash, line breaks, tabs and a leading blank are escaped.
QString entryString(const QString &value)
{
    QString result;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c == QLatin1Char('\\'))
            result += QStringLiteral("\\\\");
        else if (c == QLatin1Char('\n'))
            result += QStringLiteral("\\n");
        else if (c == QLatin1Char('\r'))
            result += QStringLiteral("\\r");
        else if (c == QLatin1Char('\t'))
            result += QStringLiteral("\\t");
        else if (c == QLatin1Char(' ') && i == 0)
            result += QStringLiteral("\\s");
        else
            result += c;
    }
    return result;
}

// One argument of an Exec line: quoted when it holds a reserved character, with '"', '`', '$' and '\'
// escaped inside the quotes; '%' doubled, since a single one starts a field code.
QString execArgument(const QString &argument)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    bool quote = argument.isEmpty();
    for (const QChar c : argument)
        quote = quote || reserved.contains(c);
    QString result;
    for (const QChar c : argument) {
        if (quote && QStringLiteral("\"`$\\").contains(c))
            result += QLatin1Char('\\');
        result += c;
        if (c == QLatin1Char('%'))
            result += QLatin1Char('%');
    }
    return quote ? QLatin1Char('"') + result + QLatin1Char('"') : result;
}

QString desktopEntry(const QString &name, const QString &target, const QString &arguments,
                     const QString &description, const QString &iconPath)
{
    QStringList exec{execArgument(target)};
    for (const QString &argument : QProcess::splitCommand(arguments))
        exec.append(execArgument(argument));
    QString text = QStringLiteral("[Desktop Entry]\nType=Application\n");
    text += QStringLiteral("Name=%1\n").arg(entryString(name));
    if (!description.isEmpty())
        text += QStringLiteral("Comment=%1\n").arg(entryString(description));
    text += QStringLiteral("Exec=%1\n").arg(entryString(exec.join(QLatin1Char(' '))));
    if (const qsizetype slash = target.lastIndexOf(QLatin1Char('/')); slash >= 0)
        text += QStringLiteral("Path=%1\n").arg(entryString(target.left(slash + 1)));
    if (!iconPath.isEmpty())
        text += QStringLiteral("Icon=%1\n").arg(entryString(iconPath));
    text += QStringLiteral("Terminal=false\n");
    return text;
}

bool isFullPath(const QString &fileName)
{
    return QDir::isAbsolutePath(fileName) || IsUNCPath(fileName) || IsDrivePath(fileName);
}

QString resolveDocument(const QString &fileName)
{
    return isFullPath(fileName) ? fileName : QDir(ProgramFolder()).absoluteFilePath(fileName);
}

// A program is a file the system can start: on POSIX systems an executable file that begins as a
// binary or a script does. The execute bit alone says little: FAT and network mounts set it on every
// file, and a document there must still go to the desktop's opener.
bool isProgramFile(const QString &path)
{
    const QFileInfo info(path);
    if (info.suffix().compare(QStringLiteral("exe"), Qt::CaseInsensitive) == 0)
        return true;
    if (!info.isFile() || !info.isExecutable())
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray start = file.read(4);
    return start == "\x7f" "ELF" || start.startsWith("#!");
}

// Waits up to OpenerWaitMs for the opener to end. The window keeps painting and its timers keep
// running meanwhile (a retrieval's progress goes on); input waits, so nothing re-enters here. True
// when the opener ended in time.
bool waitForOpener(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return true;
    QEventLoop loop;
    QTimer::singleShot(OpenerWaitMs, &loop, &QEventLoop::quit);
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    return process.state() == QProcess::NotRunning;
}

// Starts the desktop's opener for the document. An opener still running after the wait runs the
// document's program itself; it goes on in the background and frees itself when it ends.
bool runOpener(const QString &path, QString &errorText)
{
    const QString opener = QStandardPaths::findExecutable(OpenerProgram);
    if (opener.isEmpty()) {
        errorText = OpenerMissingText;
        return false;
    }
    auto *process = new QProcess(qApp);
    process->setProgram(opener);
    process->setArguments({path});
    process->setWorkingDirectory(QFileInfo(path).absolutePath());
    process->setStandardInputFile(QProcess::nullDevice());
    process->start();
    if (!process->waitForStarted()) {
        errorText = OpenerMissingText;
        delete process;
        return false;
    }
    if (!waitForOpener(*process)) {
        QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
        return true;
    }
    const bool opened = process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0;
    if (!opened)
        errorText = process->exitStatus() == QProcess::NormalExit ? openerErrorText(process->exitCode())
                                                                    : GenericFailureText;
    delete process;
    return opened;
}
} // namespace

QString GetShellFolder(ShellFolderKind Kind)
{
    switch (Kind) {
    case ShellFolderKind::Desktop:
        return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    case ShellFolderKind::Programs:
    case ShellFolderKind::StartMenu:
        return QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation);
    case ShellFolderKind::StartUp:
        return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart");
    case ShellFolderKind::Personal:
        return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    case ShellFolderKind::Favorites:
    case ShellFolderKind::SendTo:
    case ShellFolderKind::QuickLaunch:
        break;
    }
    return {};
}

void CreateShortcut(ShellFolderKind Kind, const QString &Target, const QString &Arguments, const QString &LinkName,
                    const QString &Description)
{
    if (Target.isEmpty())
        return;
    const bool hasExtension = LinkName.right(7).compare(QStringLiteral("desktop"), Qt::CaseInsensitive) == 0;
    const QString path = linkPath(Kind, hasExtension ? LinkName : LinkName + LinkExtension);
    if (path.isEmpty())
        return;
    QString name = LinkName;
    if (name.endsWith(LinkExtension, Qt::CaseInsensitive))
        name.chop(LinkExtension.size());
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write(desktopEntry(name, Target, Arguments, Description, writeShortcutIcon()).toUtf8());
    if (file.commit()) {
        // Desktops start only entries that are marked executable.
        QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner | QFileDevice::ExeUser);
    }
}

bool ShortcutExists(ShellFolderKind Kind, const QString &LinkName)
{
    const QString path = linkPath(Kind, LinkName + LinkExtension);
    return !path.isEmpty() && QFileInfo(path).isFile();
}

void RemoveShortcut(ShellFolderKind Kind, const QString &LinkName)
{
    if (ShortcutExists(Kind, LinkName))
        QFile::remove(linkPath(Kind, LinkName + LinkExtension));
}

void RemoveShortcutIcon()
{
    QFile::remove(shortcutIconPath());
}

bool OpenDocument(QWidget *Owner, const QString &FileName, const QString &Parameters)
{
    if (isFullPath(FileName) && !QFileInfo(FileName).isFile()) {
        MessageDialog(FileNotFoundText.arg(FileName), TMsgDlgType::mtError, mbOK);
        return false;
    }
    const QString path = resolveDocument(FileName);
    const bool program = isProgramFile(path);
    QString errorText;
    if (program) {
        if (QProcess::startDetached(path, QProcess::splitCommand(Parameters), QFileInfo(path).absolutePath()))
            return true;
        errorText = ProgramNotStartedText;
    } else if (runOpener(path, errorText)) {
        return true;
    }
    if (!program && Parameters.isEmpty()) {
        if (MessageDialog(OfferViewerText.arg(errorText), TMsgDlgType::mtConfirmation, mbYes | mbNo) == mrYes)
            return OpenWithNotepad(Owner, path);
        return false;
    }
    MessageDialog(OpenErrorText.arg(errorText), TMsgDlgType::mtError, mbOK);
    return false;
}

bool OpenWithNotepad(QWidget *Owner, const QString &FileName)
{
    auto *viewer = new TTextViewer(Owner);
    viewer->setAttribute(Qt::WA_DeleteOnClose);
    QString error;
    if (!viewer->LoadFile(resolveDocument(FileName), &error)) {
        delete viewer;
        MessageDialog(OpenErrorText.arg(error), TMsgDlgType::mtError, mbOK);
        return false;
    }
    viewer->show();
    return true;
}
