/*
 * Tests saving and restoring window geometry with SaveFormPosition and RestoreFormPosition and
 * their main-window variants. These keep Left, Top, Width, Height and Maximized under a key named
 * Position-<name> in the user settings. init gives each test a fresh temporary settings folder, so
 * every test starts with no settings file. Helpers write raw values as an earlier run would have
 * left them, read back single integers, and read the settings file's text to check its layout.
 * Geometry is checked before showing, where restore sets it directly, and after showing, where the
 * window system has placed the window. A polling answerer counts modal dialogs so the write-access
 * warning can be checked without blocking.
 */
#include "desktop/positionsaver.h"
#include "base/userregistry.h"
#include "support/apptitle.h"

#include <QDialog>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <QtTest>

#include <memory>

using StoredValues = QList<std::pair<QString, QVariant>>;

namespace {
QSize screenSize()
{
    // Only the primary screen is used for sizes and centring.
    return QGuiApplication::primaryScreen()->geometry().size();
}

std::unique_ptr<QWidget> makeWindow(const QString &kind)
{
    // Builds a main window with a central widget, a dialog, or otherwise a plain widget.
    if (kind == QLatin1String("main window")) {
        auto window = std::make_unique<QMainWindow>();
        window->setCentralWidget(new QLabel(QStringLiteral("list")));
        return window;
    }
    if (kind == QLatin1String("dialog"))
        return std::make_unique<QDialog>();
    return std::make_unique<QWidget>();
}

void showAndWait(QWidget *window)
{
    window->show();
    // Waits until the window is exposed so that its geometry reflects the window system's
    // placement.
    QVERIFY(QTest::qWaitForWindowExposed(window));
}

// Answers every modal dialog with its first button and records caption and message.
class ModalAnswerer : public QObject
{
public:
    ModalAnswerer()
    {
        // Polls every 10 ms. When a modal dialog is active, it records the title, the text of the
        // label named "Message" and the number of buttons.
        connect(&m_timer, &QTimer::timeout, this, [this] {
            auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            captions << dialog->windowTitle();
            auto *message = dialog->findChild<QLabel *>(QStringLiteral("Message"));
            messages << (message ? message->text() : QString());
            buttons << dialog->findChildren<QPushButton *>().size();
            // Clicking the first button closes the dialog, so the call that opened it returns.
            dialog->findChildren<QPushButton *>().value(0)->click();
        });
        m_timer.start(10);
    }

    QStringList captions;
    QStringList messages;
    QList<qsizetype> buttons;

private:
    QTimer m_timer;
};
} // namespace

class TestPositionSaver : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_config;

    QString settingsFile() const
    {
        // The native-format settings file below the temporary folder, in the maker's folder, named
        // after the application title.
        return m_config->path() + QStringLiteral("/Korvex-Systeme GmbH/") + appTitle + QStringLiteral(".conf");
    }

    QByteArray settingsText() const
    {
        QFile file(settingsFile());
        // An empty array when the file does not exist.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Writes values into a position key as an earlier run would have left them.
    void storeValues(const QString &key, const StoredValues &values)
    {
        TUserRegistry registry(appTitle);
        QVERIFY(registry.OpenAppKey(TRegAccess::ReadWrite, true));
        QVERIFY(registry.OpenKey(key, true));
        for (const auto &[name, value] : values) {
            // String variants are written as strings so that tests can store wrongly typed values;
            // everything else is written as an integer.
            if (value.typeId() == QMetaType::QString)
                QVERIFY(registry.WriteString(name, value.toString()));
            else
                QVERIFY(registry.WriteInteger(name, value.toInt()));
        }
    }

    void storeBounds(const QString &key, const QRect &r)
    {
        storeValues(key, {{QStringLiteral("Left"), r.x()}, {QStringLiteral("Top"), r.y()},
                          {QStringLiteral("Width"), r.width()}, {QStringLiteral("Height"), r.height()}});
    }

    std::optional<qint32> storedValue(const QString &key, const QString &name)
    {
        TUserRegistry registry(appTitle);
        qint32 value = 0;
        // nullopt when the application key, the position key or the value is missing or cannot be
        // read as an integer.
        if (registry.OpenAppKey(TRegAccess::Read, false) && registry.OpenKey(key, false)
            && registry.ReadInteger(name, value))
            return value;
        return std::nullopt;
    }

private slots:
    void initTestCase()
    {
        // The application name decides where QSettings looks for this program's settings.
        QCoreApplication::setApplicationName(appTitle);
        // The clipping examples below assume room for a 640 x 480 window.
        QVERIFY(screenSize().width() >= 700 && screenSize().height() >= 520);
    }

    void init()
    {
        m_config = std::make_unique<QTemporaryDir>();
        QVERIFY(m_config->isValid());
        // Redirects user-scope native settings into this test's folder.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_config->path());
    }

    void roundTrip_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("plain widget") << QStringLiteral("widget");
        QTest::newRow("main window") << QStringLiteral("main window");
        QTest::newRow("dialog, which Qt would centre") << QStringLiteral("dialog");
    }

    void roundTrip()
    {
        QFETCH(QString, kind);
        const QRect bounds(37, 41, 333, 222);
        {
            auto window = makeWindow(kind);
            window->setGeometry(bounds);
            showAndWait(window.get());
            QTRY_COMPARE(window->geometry(), bounds);
            // Saved while the window is shown; the window is destroyed at the closing brace.
            QVERIFY(SaveMainFormPosition(window.get()));
        }
        const QByteArray text = settingsText();
        // The keys appear in alphabetical order, with Maximized=0 for a normal window.
        QVERIFY2(text.contains("[Position-Main]\nHeight=222\nLeft=37\nMaximized=0\nTop=41\nWidth=333\n"), text);

        auto window = makeWindow(kind);
        window->resize(500, 400);
        // Restoring before show already sets the geometry, and showing keeps it: the dialog is not
        // centred.
        QVERIFY(RestoreMainFormPosition(window.get()));
        QCOMPARE(window->geometry(), bounds);
        showAndWait(window.get());
        QTRY_COMPARE(window->geometry(), bounds);
        QVERIFY(!window->isMaximized());
    }

    void maximisedKeepsNormalBounds()
    {
        const QRect normal(100, 100, 640, 480);
        {
            QMainWindow window;
            window.setGeometry(normal);
            showAndWait(&window);
            // The normal bounds are saved first. The second, maximised save stores Maximized=1 but
            // keeps Left and Width from the normal bounds.
            QVERIFY(SaveMainFormPosition(&window));
            window.showMaximized();
            QTRY_VERIFY(window.isMaximized());
            QTRY_VERIFY(window.geometry() != normal);
            QVERIFY(SaveMainFormPosition(&window));
        }
        QCOMPARE(storedValue(QStringLiteral("Position-Main"), QStringLiteral("Maximized")), 1);
        QCOMPARE(storedValue(QStringLiteral("Position-Main"), QStringLiteral("Left")), 100);
        QCOMPARE(storedValue(QStringLiteral("Position-Main"), QStringLiteral("Width")), 640);

        QMainWindow window;
        window.resize(300, 200);
        QVERIFY(RestoreMainFormPosition(&window));
        showAndWait(&window);
        QTRY_VERIFY(window.isMaximized());
        // Restore maximises the window and makes the stored bounds its normal geometry, which
        // showNormal returns to.
        QCOMPARE(window.normalGeometry(), normal);
        window.showNormal();
        QTRY_COMPARE(window.geometry(), normal);

        // Saved normal again, the next start is not maximised.
        QVERIFY(SaveMainFormPosition(&window));
        QCOMPARE(storedValue(QStringLiteral("Position-Main"), QStringLiteral("Maximized")), 0);
        QMainWindow next;
        QVERIFY(RestoreMainFormPosition(&next));
        showAndWait(&next);
        QVERIFY(!next.isMaximized());
        QTRY_COMPARE(next.geometry(), normal);
    }

    void maximisedOnFirstRunIsCentredAndMaximised()
    {
        {
            QMainWindow window;
            window.showMaximized();
            QTRY_VERIFY(window.isMaximized());
            // The window was never saved while normal, so only Maximized is stored and Left is
            // absent.
            QVERIFY(SaveFormPosition(&window, QStringLiteral("MessageWindow")));
        }
        QCOMPARE(storedValue(QStringLiteral("Position-MessageWindow"), QStringLiteral("Maximized")), 1);
        QVERIFY(!storedValue(QStringLiteral("Position-MessageWindow"), QStringLiteral("Left")));

        QMainWindow window;
        window.resize(401, 301);
        QVERIFY(RestoreFormPosition(&window, QStringLiteral("MessageWindow")));
        showAndWait(&window);
        QTRY_VERIFY(window.isMaximized());
        const QSize screen = screenSize();
        // With no stored bounds the normal geometry is centred. For example, a 1920 x 1080 screen
        // and a 401 x 301 window give x = (1920 − 401) / 2 = 759 and y = (1080 − 301) / 2 = 389.
        QCOMPARE(window.normalGeometry(), QRect((screen.width() - 401) / 2, (screen.height() - 301) / 2, 402, 301));
    }

    void storedBoundsAreClipped_data()
    {
        const QSize s = screenSize();
        QTest::addColumn<QRect>("stored");
        QTest::addColumn<QRect>("restored");
        // Each row moves an edge back onto the screen. For example, x = width − 100 with a width
        // of 300 becomes width − 300, so the right edge meets the screen's.
        QTest::newRow("left of the screen") << QRect(-50, 10, 300, 200) << QRect(0, 10, 300, 200);
        QTest::newRow("beyond the right edge") << QRect(s.width() - 100, 10, 300, 200)
                                               << QRect(s.width() - 300, 10, 300, 200);
        QTest::newRow("below the bottom") << QRect(10, s.height() + 50, 300, 200)
                                          << QRect(10, s.height() - 200, 300, 200);
        // A window larger than the screen is shrunk to the screen's size and moved to 0, 0.
        QTest::newRow("larger than the screen shrinks")
            << QRect(40, 30, s.width() + 500, s.height() + 1) << QRect(0, 0, s.width(), s.height());
    }

    void storedBoundsAreClipped()
    {
        QFETCH(QRect, stored);
        QFETCH(QRect, restored);
        storeBounds(QStringLiteral("Position-Main"), stored);
        QWidget window;
        QVERIFY(RestoreMainFormPosition(&window));
        // Checked before showing: window systems may nudge a window whose frame would leave the screen.
        QCOMPARE(window.geometry(), restored);
    }

    void fixedSizeWindowTakesOnlyThePosition()
    {
        storeBounds(QStringLiteral("Position-Main"), QRect(30, 40, 600, 500));
        QDialog dialog;
        auto *layout = new QVBoxLayout(&dialog);
        layout->addWidget(new QLabel(QStringLiteral("fixed")));
        // The fixed-size layout keeps the dialog's own size, so only the stored position 30, 40 is
        // taken.
        layout->setSizeConstraint(QLayout::SetFixedSize);
        layout->activate();
        const QSize own = dialog.size();
        QVERIFY(own != QSize(600, 500));
        QVERIFY(RestoreMainFormPosition(&dialog));
        QCOMPARE(dialog.geometry(), QRect(QPoint(30, 40), own));
    }

    void minimumSizeWins()
    {
        storeBounds(QStringLiteral("Position-Main"), QRect(10, 20, 100, 80));
        QWidget window;
        window.setMinimumSize(400, 300);
        QVERIFY(RestoreMainFormPosition(&window));
        // A stored size of 100 x 80 below the minimum grows to 400 x 300, while the position is
        // kept.
        QCOMPARE(window.geometry(), QRect(10, 20, 400, 300));
    }

    void withoutUsableBoundsTheWindowIsCentred_data()
    {
        QTest::addColumn<StoredValues>("values");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QString>("error");
        // Missing or zero width gives true with no error; a wrongly typed value gives false and an
        // error text. Every row leaves the window centred.
        QTest::newRow("no position key") << StoredValues{} << true << QString();
        QTest::newRow("width missing")
            << StoredValues{{QStringLiteral("Left"), 5}, {QStringLiteral("Top"), 5}, {QStringLiteral("Height"), 100}}
            << true << QString();
        QTest::newRow("zero width") << StoredValues{{QStringLiteral("Left"), 5}, {QStringLiteral("Top"), 5},
                                             {QStringLiteral("Width"), 0}, {QStringLiteral("Height"), 100}}
                                    << true << QString();
        QTest::newRow("left not a number")
            << StoredValues{{QStringLiteral("Left"), QStringLiteral("x")}, {QStringLiteral("Top"), 5},
                      {QStringLiteral("Width"), 300}, {QStringLiteral("Height"), 100}}
            << false << QStringLiteral("Invalid data type for 'Left'");
        QTest::newRow("maximized not a number")
            << StoredValues{{QStringLiteral("Maximized"), QStringLiteral("yes")}} << false
            << QStringLiteral("Invalid data type for 'Maximized'");
    }

    void withoutUsableBoundsTheWindowIsCentred()
    {
        QFETCH(StoredValues, values);
        QFETCH(bool, result);
        QFETCH(QString, error);
        // A setting is written so that the settings file exists, unlike in
        // withoutSettingsTheWindowKeepsItsPlacement.
        QVERIFY(WriteUserSetting(appTitle, QStringLiteral("LastAccount"), QStringLiteral("Home")));
        if (!values.isEmpty())
            storeValues(QStringLiteral("Position-Main"), values);
        QWidget window;
        window.resize(401, 301);
        QString text;
        QCOMPARE(RestoreMainFormPosition(&window, &text), result);
        QCOMPARE(text, error);
        const QSize screen = screenSize();
        QCOMPARE(window.geometry(), QRect((screen.width() - 401) / 2, (screen.height() - 301) / 2, 402, 301));
        QVERIFY(!window.isMaximized());
    }

    void withoutSettingsTheWindowKeepsItsPlacement()
    {
        QWidget window;
        window.setGeometry(7, 8, 300, 200);
        // With nothing stored, the geometry stays as set and restoring creates no settings file.
        QVERIFY(RestoreMainFormPosition(&window));
        QCOMPARE(window.geometry(), QRect(7, 8, 300, 200));
        QVERIFY(!QFileInfo::exists(settingsFile()));
    }

    void keyNames()
    {
        QWidget window;
        window.setGeometry(10, 20, 300, 200);
        // A leading application title and backslash are dropped, so this saves under
        // "Position-Setup".
        QVERIFY(SaveFormPosition(&window, appTitle + QStringLiteral("\\Setup")));
        QCOMPARE(storedValue(QStringLiteral("Position-Setup"), QStringLiteral("Left")), 10);
        QWidget same;
        QVERIFY(RestoreFormPosition(&same, QStringLiteral("Setup")));
        QCOMPARE(same.geometry(), QRect(10, 20, 300, 200));

        window.setGeometry(30, 40, 300, 200);
        // The part before the backslash becomes a group, separate from the top-level
        // Position-Setup, which still holds 10.
        QVERIFY(SaveFormPosition(&window, QStringLiteral("Dialogs\\Setup")));
        QCOMPARE(storedValue(QStringLiteral("Dialogs\\Position-Setup"), QStringLiteral("Left")), 30);
        QVERIFY2(settingsText().contains("[Dialogs]\nPosition-Setup\\Height=200\n"), settingsText());
        QCOMPARE(storedValue(QStringLiteral("Position-Setup"), QStringLiteral("Left")), 10);
    }

    void longNamesAreCut()
    {
        QWidget window;
        window.setGeometry(10, 20, 300, 200);
        // The two names differ only after the 255 n's; restoring under the second name finds the
        // first one's bounds, so the name is cut before the differing suffix.
        QVERIFY(SaveFormPosition(&window, QString(255, QLatin1Char('n')) + QStringLiteral("-one")));
        QWidget other;
        QVERIFY(RestoreFormPosition(&other, QString(255, QLatin1Char('n')) + QStringLiteral("-two")));
        QCOMPARE(other.geometry(), QRect(10, 20, 300, 200));
    }

    // The only test that may show the warning: it is shown once per run.
    void writeAccessWarningOncePerRun()
    {
        // A file where the maker's settings folder belongs: nothing can be created below it.
        QFile blocker(m_config->path() + QStringLiteral("/Korvex-Systeme GmbH"));
        // A plain file takes the place of the maker's folder, so no settings can be written below
        // it.
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();

        ModalAnswerer answerer;
        QWidget preview;
        QWidget main;
        // Restoring finds nothing and succeeds without a warning.
        QVERIFY(RestoreFormPosition(&preview, QStringLiteral("MessageWindow")));
        QVERIFY(answerer.captions.isEmpty());
        // Both saves fail, but only one warning with one button may appear.
        QVERIFY(!SaveFormPosition(&preview, QStringLiteral("MessageWindow")));
        QVERIFY(!SaveMainFormPosition(&main));
        // Gives the 10 ms timer time to answer the dialog.
        QTest::qWait(50);
        QCOMPARE(answerer.captions, QStringList{QStringLiteral("Warning")});
        QCOMPARE(answerer.buttons, QList<qsizetype>{1});
        QCOMPARE(answerer.messages.value(0),
                 QStringLiteral("You do not have the necessary user access rights for write access in HKEY_CURRENT_USER/Software.\n"
                                "You can continue to use this program but some program settings cannot be saved or loaded.\n"
                                "Please contact your system administrator to modify the registry security rights for your user group\n"
                                "as soon as possible (run \"regedt32.exe\" but be careful)."));
    }
};

QTEST_MAIN(TestPositionSaver)
#include "tst_positionsaver.moc"
