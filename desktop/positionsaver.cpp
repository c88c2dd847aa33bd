#include "desktop/positionsaver.h"

#include "desktop/fmwait.h"
#include "base/positionbounds.h"
#include "base/userregistry.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QWidget>

const QString MainPositionName = QStringLiteral("Main");

namespace {
const QString ValueMaximized = QStringLiteral("Maximized");
const QString ValueLeft = QStringLiteral("Left");
const QString ValueTop = QStringLiteral("Top");
const QString ValueWidth = QStringLiteral("Width");
const QString ValueHeight = QStringLiteral("Height");

const QString RegistryAccessWarningText = QStringLiteral(
    "You do not have the necessary user access rights for write access in HKEY_CURRENT_USER/Software.\r"
    "You can continue to use this program but some program settings cannot be saved or loaded.\r"
    "Please contact your system administrator to modify the registry security rights for your user group\r"
    "as soon as possible (run \"regedt32.exe\" but be careful).");

constexpr qsizetype maxNameLength = 255;

bool registryWarningShown = false;

QString applicationTitle()
{
    return QCoreApplication::applicationName();
}

// A window whose size the user cannot change gets back only its position.
bool isSizeable(const QWidget *form)
{
    return form->minimumSize() != form->maximumSize() && !form->windowFlags().testFlag(Qt::MSWindowsFixedSizeDialogHint);
}
} // namespace

TPositionSaver::TPositionSaver(const QString &Name)
    : m_name(Name.left(maxNameLength))
{
}

bool TPositionSaver::SavePosition(QWidget *Form, QString *error)
{
    TUserRegistry registry(applicationTitle());
    if (!registry.OpenAppKey(TRegAccess::ReadWrite, true)) {
        ShowRegistryAccessWarning();
        return false;
    }
    // Stop rather than write the bounds into the application key itself.
    if (!registry.OpenKey(PositionKeyName(m_name, applicationTitle()), true))
        return false;
    if (Form->windowState().testFlag(Qt::WindowMaximized))
        return registry.WriteInteger(ValueMaximized, 1, error);
    // The normal bounds also while the window is full-screen; a window never shown has only geometry().
    const QRect normal = Form->normalGeometry();
    const QRect bounds = normal.isValid() ? normal : Form->geometry();
    return registry.WriteInteger(ValueMaximized, 0, error) && registry.WriteInteger(ValueLeft, bounds.x(), error)
        && registry.WriteInteger(ValueTop, bounds.y(), error) && registry.WriteInteger(ValueWidth, bounds.width(), error)
        && registry.WriteInteger(ValueHeight, bounds.height(), error);
}

bool TPositionSaver::RestorePosition(QWidget *Form, QString *error)
{
    TUserRegistry registry(applicationTitle());
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen || !registry.OpenAppKey(TRegAccess::Read, false))
        return true;
    const QSize screenSize = screen->geometry().size();
    const bool hasKey = registry.OpenKey(PositionKeyName(m_name, applicationTitle()), false);

    bool allRead = true;
    const auto read = [&](const QString &name, qint32 &value) {
        if (!hasKey || !registry.ValueExists(name))
            return false;
        QString text;
        if (registry.ReadInteger(name, value, &text))
            return true;
        if (allRead && error)
            *error = text;
        allRead = false;
        return false;
    };

    // The layout decides the window's minimum size, and whether its size is fixed, once it is active.
    if (QLayout *layout = Form->layout())
        layout->activate();

    TStoredPosition stored;
    const bool hasLeft = read(ValueLeft, stored.Left);
    const bool hasTop = read(ValueTop, stored.Top);
    const bool hasWidth = read(ValueWidth, stored.Width);
    const bool hasHeight = read(ValueHeight, stored.Height);
    std::optional<QRect> bounds;
    if (hasLeft && hasTop && hasWidth && hasHeight)
        bounds = ClippedPositionBounds(stored, screenSize, TFormSizing{Form->size(), Form->minimumSize(), isSizeable(Form)});
    // Setting the geometry marks the window as placed, so showing it does not centre it again.
    Form->setGeometry(bounds ? *bounds : CentredPositionBounds(Form->size(), screenSize));

    qint32 maximized = 0;
    if (read(ValueMaximized, maximized)) {
        const Qt::WindowStates others = Form->windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen);
        // Maximising remembers the bounds just set as the window's normal geometry.
        Form->setWindowState(maximized != 0 ? others | Qt::WindowMaximized : others);
    }
    return allRead;
}

bool SaveFormPosition(QWidget *Form, const QString &Name, QString *error)
{
    return TPositionSaver(Name).SavePosition(Form, error);
}

bool RestoreFormPosition(QWidget *Form, const QString &Name, QString *error)
{
    return TPositionSaver(Name).RestorePosition(Form, error);
}

bool SaveMainFormPosition(QWidget *MainForm, QString *error)
{
    return SaveFormPosition(MainForm, MainPositionName, error);
}

bool RestoreMainFormPosition(QWidget *MainForm, QString *error)
{
    return RestoreFormPosition(MainForm, MainPositionName, error);
}

void ShowRegistryAccessWarning()
{
    if (registryWarningShown)
        return;
    // Set first: a save that fails while the box is open must not open a second one.
    registryWarningShown = true;
    MessageDialog(RegistryAccessWarningText, TMsgDlgType::mtWarning, mbOK);
}
