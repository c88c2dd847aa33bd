#include "windows/sessioncontroller.h"

#include "accounts/accesstokens.h"
#include "accounts/accountpasswords.h"
#include "base/userregistry.h"
#include "desktop/fmwait.h"
#include "desktop/lvsort.h"
#include "mailcheck/pop3messagelist.h"
#include "mailcheck/uniqueidcheck.h"
#include "pop3/pop3client.h"
#include "pop3/socketlinechannel.h"
#include "windows/fmhost.h"
#include "windows/fmhostedi.h"
#include "windows/main.h"

#include <QAction>
#include <QApplication>
#include <QEventLoop>
#include <QLabel>
#include <QProgressDialog>
#include <QThread>
#include <QTimer>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace {
const QString SettingLastAccount = QStringLiteral("LastAccount");
const QString TextConnecting = QStringLiteral("Connecting...");
const QString TextPasswordRequired = QStringLiteral("Password required");
const QString TextWaitingForKeyring = QStringLiteral("Waiting for the keyring...");
const QString TextKeyringStopped = QStringLiteral("Stopped waiting for the keyring.");
const QString TextKeyringUnreachable = QStringLiteral("The system keyring cannot be reached (%1).");
const QString TextPasswordPrompt = QStringLiteral("Password:");
const QString TextConnectionFailed = QStringLiteral("Connection to '%1' failed: %2");
const QString TextConnectionLost = QStringLiteral("Connection to '%1' lost.");
const QString TextConnectionLostContinue =
    QStringLiteral("Connection to '%1' lost: Continue logs in again and lists the %2 message(s) left.");
const QString TextDeletionsLostWithConnection = QStringLiteral(
    "The connection to '%1' was lost, so the %2 deletion(s) of this session did not happen. The messages are "
    "still in the mailbox.");
const QString TextFinishingDeletions = QStringLiteral("Finishing %1 deletion(s)...");
const QString TextSignInAgain = QStringLiteral("%1\n\nSign in to '%2' in your browser now?");

// While a call waits that the user did not start as a step Stop ends (a preview, Disconnect's QUIT),
// the window handles all events, so that a close request from the window manager, which Qt counts
// as user input, is not held back until the server answers. What could start another call on the
// connection meanwhile is held back instead: input to the main window and to the windows that were
// modal when the wait began (the preview), except for Stop. Windows that open during the wait, such
// as a message box, take input as usual.
class ConnectionInputGuard : public QObject
{
public:
    ConnectionInputGuard(QWidget *window, QAction *stop) : m_stop(stop)
    {
        m_guarded.insert(window);
        for (QWidget *topLevel : QApplication::topLevelWidgets()) {
            if (topLevel->isVisible() && topLevel->isModal())
                m_guarded.insert(topLevel);
        }
        qApp->installEventFilter(this);
    }
    ~ConnectionInputGuard() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject *receiver, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::Shortcut:
            // Shortcuts go to actions and to buttons' mnemonics: only Stop's, and a new window's.
            if (receiver == m_stop)
                return false;
            if (auto *widget = qobject_cast<QWidget *>(receiver))
                return isGuarded(widget);
            return true;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::Wheel:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
        case QEvent::TabletPress:
        case QEvent::Drop:
            if (auto *widget = qobject_cast<QWidget *>(receiver))
                return isGuarded(widget);
            return false; // a window hands its input on to its widgets, which are checked then
        default:
            return false;
        }
    }

private:
    bool isGuarded(QWidget *widget) const
    {
        for (QObject *stopWidget : m_stop->associatedObjects()) {
            if (auto *button = qobject_cast<QWidget *>(stopWidget); button && (button == widget || button->isAncestorOf(widget)))
                return false;
        }
        return m_guarded.contains(widget->window());
    }

    QAction *m_stop;
    QSet<QWidget *> m_guarded;
};
const QString TextQuitWithoutDeleting = QStringLiteral("Quit without deleting");
const QString TextDeletionsNotDone = QStringLiteral(
    "The %1 deletion(s) of this session did not happen: the server did not confirm the end of the session "
    "(%2). The messages are still in the mailbox.");
} // namespace

SessionController::SessionController(TMainFormPop3 &window, MailboxState &state) : m_window(window), m_state(state)
{
    m_state.CurrentAccount.Name = ReadUserSettingDef(QApplication::applicationName(), SettingLastAccount, QString());
    m_state.CurrentAccount.HostName.clear();
    m_state.CurrentAccount.HostPort = 110;
    m_state.CurrentAccount.OneSession = true;

    m_state.IdPOP3->setStatusCallback([this](Pop3Client::State state, const QString &text) {
        // May come from a worker using the main connection: handled on the GUI thread.
        QMetaObject::invokeMethod(&m_window, [this, state, text] {
            IdPOP3Status(text);
            if (state == Pop3Client::State::Disconnected)
                IdPOP3Disconnected();
        }, Qt::QueuedConnection);
    });
    m_state.Messages->WorkerConnectionFactory = [this](const TPOP3HostInfo &account) {
        return makeConnection(account);
    };
}

void SessionController::endSessionAtExit()
{
    // A box shown below runs an event loop: neither the run's end nor a lost connection is
    // reported any more.
    m_window.TmrUpdate->stop();
    m_state.sessionOpen = false;
    m_state.lossToReport = false;
    m_state.Messages->BlockingCallRunner = {};
    bool deleting = false;
    {
        ReadLocker lock(m_state.Messages->ListLock);
        deleting = m_state.Messages->LastMode == TRunMode::rmDelete && m_state.Messages->ThreadCount > 0;
    }
    // The user confirmed these deletions, and the server carries them out only at QUIT: the run
    // goes on as long as the server answers (the worker's read time-out ends it when it falls
    // silent), unless the user quits without deleting.
    if (deleting && !finishDeletionRunAtExit()) {
        m_state.Messages->StopGraceMs = 0;
        m_state.Messages->StopAndWait();
        WriteLocker lock(m_state.Messages->ConnectionLock);
        m_state.IdPOP3->setStatusCallback({});
        m_state.IdPOP3->close(); // no QUIT: nothing of the session is deleted
        m_state.sessionDeletions = 0;
        return;
    }
    // Nothing else a worker does is worth a wait at exit.
    m_state.Messages->StopGraceMs = 0;
    m_state.Messages->StopAndWait();
    m_window.deletion().countDeletionRun();

    WriteLocker lock(m_state.Messages->ConnectionLock);
    m_state.IdPOP3->setStatusCallback({});
    const bool wasOpen = m_state.IdPOP3->isConnected();
    // A server that does not answer QUIT must not keep the program from ending.
    const int waitMs = m_state.sessionDeletions > 0 ? QuitTimeoutMs : 1000;
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    bool timedOut = false;
    std::thread watchdog([&] {
        std::unique_lock guard(mutex);
        if (!done.wait_for(guard, std::chrono::milliseconds(waitMs), [&] { return finished; })) {
            timedOut = true;
            m_state.IdPOP3->interrupt();
        }
    });
    const Pop3Result<void> quit = m_state.IdPOP3->disconnect();
    {
        std::lock_guard guard(mutex);
        finished = true;
    }
    done.notify_one();
    watchdog.join();
    if (wasOpen && quit) {
        m_state.UniqueIds->deletionsCommitted(*m_state.Messages);
    } else if (m_state.sessionDeletions > 0) {
        const Pop3Error error = !wasOpen ? Pop3Error{Pop3ErrorCode::NotConnected, {}}
                                : timedOut ? Pop3Error{Pop3ErrorCode::Timeout, {}}
                                           : quit.error();
        // The window is going: the box is the last thing the program shows.
        StandardMessageDialog(TextDeletionsNotDone.arg(QString::number(m_state.sessionDeletions), error.text()),
                              TMsgDlgType::mtError, mbOK);
    }
    m_state.sessionDeletions = 0;
}

bool SessionController::finishDeletionRunAtExit()
{
    const auto left = [this] {
        ReadLocker lock(m_state.Messages->ListLock);
        const int workers = m_state.Messages->ThreadCount;
        return workers == 0 ? 0 : m_state.Messages->PendingCount() + m_state.Messages->takenNotStarted + workers;
    };
    if (left() == 0)
        return true;
    QProgressDialog progress;
    progress.setObjectName(FinishingDeletionsName);
    progress.setWindowTitle(QApplication::applicationName());
    progress.setCancelButtonText(TextQuitWithoutDeleting);
    progress.setRange(0, 0);
    progress.setMinimumDuration(0);
    progress.setAutoClose(false);
    progress.setAutoReset(false);
    progress.setWindowModality(Qt::ApplicationModal);
    progress.setLabelText(TextFinishingDeletions.arg(left()));
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &progress, [&] {
        const int count = left();
        if (count == 0)
            progress.accept();
        else
            progress.setLabelText(TextFinishingDeletions.arg(count));
    });
    poll.start(100);
    QObject::connect(&progress, &QProgressDialog::canceled, &progress, &QDialog::reject);
    // Cancel, Escape and a close from the window manager all mean "quit without deleting".
    return progress.exec() == QDialog::Accepted;
}

Pop3ConnectionSettings SessionController::connectionSettings(const TPOP3HostInfo &account) const
{
    Pop3ConnectionSettings settings = ConnectionSettings(account);
    settings.connectTimeoutMs = ConnectTimeoutMs;
    settings.readTimeoutMs = ReadTimeoutMs;
    settings.extraCaFile = ExtraCaFile;
    return settings;
}

std::unique_ptr<Pop3Client> SessionController::makeConnection(const TPOP3HostInfo &account) const
{
    auto connection = std::make_unique<Pop3Client>(socketChannelFactory());
    connection->setSettings(connectionSettings(account));
    return connection;
}

bool SessionController::runWhileHandlingEvents(const std::function<void()> &call,
                                               const std::function<void()> &interrupt, bool userMayStop)
{
    QThread *thread = QThread::create(call);
    const bool completed = handleEventsUntil(
        [thread](QEventLoop &loop) {
            QObject::connect(thread, &QThread::finished, &loop, &QEventLoop::quit);
            thread->start();
        },
        interrupt ? interrupt : std::function<void()>([this] { m_state.IdPOP3->interrupt(); }), userMayStop);
    thread->wait();
    delete thread;
    return completed;
}

bool SessionController::handleEventsUntil(const std::function<void(QEventLoop &loop)> &begin,
                                          const std::function<void()> &interrupt, bool userMayStop)
{
    Q_ASSERT(QThread::currentThread() == qApp->thread());
    QEventLoop loop;
    // A handler that runs while this call waits may make a call of its own: the outer call's state
    // comes back when it returns.
    const bool outerInBlockingCall = std::exchange(m_inBlockingCall, true);
    const bool outerConnectStep = std::exchange(m_connectStep, userMayStop);
    const bool outerEndedByUser = std::exchange(m_waitEndedByUser, false);
    std::function<void()> outerInterrupt = std::exchange(
        m_interruptBlockingCall, interrupt ? interrupt : std::function<void()>([&loop] { loop.quit(); }));
    if (userMayStop)
        m_window.UpdateControls();

    if (!userMayStop)
        m_window.UpdateControls(); // Stop ends this wait too

    begin(loop);
    // A step that Stop ends takes the user's input: the actions that could start another call on
    // the connection are disabled while it runs (Busy). Any other wait holds that input back.
    std::optional<ConnectionInputGuard> guard;
    if (!userMayStop)
        guard.emplace(&m_window, m_window.ActStop);
    loop.exec();
    guard.reset();

    const bool endedByUser = m_waitEndedByUser;
    m_inBlockingCall = outerInBlockingCall;
    m_connectStep = outerConnectStep;
    m_waitEndedByUser = outerEndedByUser;
    m_interruptBlockingCall = std::move(outerInterrupt);
    if (m_closeRequested && m_inBlockingCall) {
        // The window was closed while a handler waited inside the outer call: end that one too.
        m_waitEndedByUser = true;
        m_interruptBlockingCall();
    } else if (m_closeRequested) {
        m_closeRequested = false;
        QMetaObject::invokeMethod(&m_window, &QWidget::close, Qt::QueuedConnection);
    }
    m_window.UpdateControls();
    return !endedByUser;
}

bool SessionController::stopConnectStep()
{
    if (!m_connectStep)
        return false;
    m_waitEndedByUser = true;
    m_interruptBlockingCall();
    return true;
}

bool SessionController::stopBlockingCall()
{
    if (!blockingCallStoppable())
        return false;
    m_waitEndedByUser = true;
    m_interruptBlockingCall();
    return true;
}

bool SessionController::closeAfterBlockingCall()
{
    if (!m_inBlockingCall)
        return false;
    m_closeRequested = true;
    m_waitEndedByUser = true;
    m_interruptBlockingCall();
    return true;
}

void SessionController::showConnectionError(const QString &text)
{
    StandardMessageDialog(text, TMsgDlgType::mtError, mbOK);
}

void SessionController::ActConnectExecute()
{
    bool chosen = false;
    {
        TfmHostSetup setup(&m_window);
        chosen = setup.Execute(m_state.CurrentAccount);
    }
    m_window.showAccountName();
    // The dialog may have changed the accounts' check intervals and passwords.
    m_window.watchLink().accountsChanged();
    if (!chosen)
        return;
    connectToAccount();
}

bool SessionController::passwordFromKeyring()
{
    TPOP3HostInfo &account = m_state.CurrentAccount;
    if (!account.Password.isEmpty())
        return true;
    KeyringPasswords &keyring = KeyringPasswords::program();
    const QString key = AccountPasswordKey(account);
    const auto answered = [&keyring, &key] { return keyring.entry(key).state != KeyringPasswords::State::Reading; };
    keyring.read({key});
    if (!answered()) {
        // The keyring may be showing a prompt: as long as the user takes, and the window answers
        // meanwhile. Only this account's password is waited for.
        m_window.StatusPanel1->setText(TextWaitingForKeyring);
        m_state.Busy = true;
        const bool completed = handleEventsUntil(
            [&](QEventLoop &loop) {
                QObject::connect(&keyring, &KeyringPasswords::changed, &loop, [&](const QString &changed) {
                    if (changed == key && answered())
                        loop.quit();
                });
            },
            {}, true);
        m_state.Busy = false;
        m_window.UpdateControls();
        if (!completed || !answered()) {
            m_window.StatusPanel1->setText(TextKeyringStopped);
            return false;
        }
        m_window.StatusPanel1->clear();
    }
    const KeyringPasswords::Entry entry = keyring.entry(key);
    // Found, or one the keyring could not store but that this run still knows.
    account.Password = entry.password;
    if (entry.state == KeyringPasswords::State::Failed)
        m_window.StatusPanel1->setText(TextKeyringUnreachable.arg(entry.error));
    return true;
}

void SessionController::connectToAccount()
{
    if (!passwordFromKeyring())
        return;
    m_state.CurrentAccount.SessionPassword = m_state.CurrentAccount.Password;
    // OAuth2 accounts have no password to ask for: a missing sign-in is offered at the login.
    if (m_state.CurrentAccount.SessionPassword.isEmpty() && !isOAuth2(m_state.CurrentAccount.LoginMethod)) {
        QString password;
        if (!InputPassword(TextPasswordRequired, TextPasswordPrompt, password))
            return;
        m_state.CurrentAccount.SessionPassword = password;
    }
    writeUserSettingOrTell(SettingLastAccount, m_state.CurrentAccount.Name);
    m_window.StartRetrieval(true);
}

bool SessionController::openNewSession()
{
    m_window.StatusPanel1->setText(TextConnecting);
    m_state.Messages->Clear();
    m_window.ListView->SetItemCount(0);
    m_window.RefreshFilteredRows();
    m_state.connectionLost = false;
    m_state.lossToReport = false;
    m_window.UpdateControls();
    QCoreApplication::processEvents();

    const bool hadDeletions = m_state.sessionDeletions > 0 && m_state.isConnected();
    m_state.sessionOpen = false; // the user ends the last session
    // Stopped while waiting: the last session still ends, and no new one is opened.
    const bool waited = m_window.watchLink().waitForBackgroundCheck();
    if (waited)
        m_window.StatusPanel1->setText(TextConnecting);
    Pop3Result<void> quit;
    Pop3Result<void> connected;
    const bool completed = runWhileHandlingEvents(
        [&] {
            WriteLocker lock(m_state.Messages->ConnectionLock);
            if (m_state.IdPOP3->isConnected())
                quit = m_state.IdPOP3->disconnect();
            if (!waited)
                return;
            m_state.IdPOP3->setSettings(connectionSettings(m_state.CurrentAccount));
            connected = m_state.IdPOP3->connectAndLogin();
        },
        {}, waited) && waited;
    if (hadDeletions && !quit)
        showConnectionError(TextDeletionsNotDone.arg(QString::number(m_state.sessionDeletions), quit.error().text()));
    m_state.sessionDeletions = 0;
    if (!completed || !connected) {
        if (completed && connected.error().code == Pop3ErrorCode::SignInNeeded && signInAgain(connected.error()))
            return openNewSession();
        if (completed)
            showConnectionError(TextConnectionFailed.arg(m_state.CurrentAccount.HostName, connected.error().text()));
        return false;
    }
    m_state.sessionOpen = true;
    return true;
}

bool SessionController::signInAgain(const Pop3Error &error)
{
    TPOP3HostInfo &account = m_state.CurrentAccount;
    if (account.LoginMethod != Pop3LoginMethod::OAuth2Browser
        || MessageDialog(TextSignInAgain.arg(error.text(), account.Name), TMsgDlgType::mtConfirmation, mbYes | mbNo)
               != mrYes)
        return false;
    OAuth2Tokens tokens;
    if (!TfmHostEdit::SignInWithBrowser(&m_window, OAuth2SettingsOf(account), account.UserName, tokens))
        return false;
    const QString key = AccountPasswordKey(account);
    account.Password = account.SessionPassword = tokens.refreshToken;
    AccessTokens::program().signedIn(key, tokens);
    // The refresh token lives in the keyring only, as the account dialog stores it.
    KeyringPasswords::program().write({{key, tokens.refreshToken}}, &m_window);
    return true;
}

bool SessionController::reconnectAfterLoss(bool &stoppedByUser)
{
    stoppedByUser = !m_window.watchLink().waitForBackgroundCheck();
    if (stoppedByUser)
        return false;
    m_window.StatusPanel1->setText(TextConnecting);
    Pop3Result<void> connected;
    stoppedByUser = !runWhileHandlingEvents(
        [&] {
            WriteLocker lock(m_state.Messages->ConnectionLock);
            m_state.IdPOP3->setSettings(connectionSettings(m_state.CurrentAccount));
            connected = m_state.IdPOP3->connectAndLogin();
        },
        {}, true);
    if (stoppedByUser)
        return false;
    if (!connected) {
        showConnectionError(TextConnectionFailed.arg(m_state.CurrentAccount.HostName, connected.error().text()));
        return false;
    }
    m_state.sessionOpen = true;
    m_state.connectionLost = false;
    return true;
}

void SessionController::ActDisconnectExecute()
{
    m_state.Messages->StopAndWait();
    m_window.UpdateControls();
    m_state.sessionOpen = false; // no loss: the user ends the session
    const bool wasOpen = m_state.isConnected();
    Pop3Result<void> quit;
    runWhileHandlingEvents([&] {
        WriteLocker lock(m_state.Messages->ConnectionLock);
        quit = m_state.IdPOP3->disconnect();
    });
    // Only a session ended with QUIT carried its deletions out.
    const bool quitAccepted = wasOpen && quit;
    if (quitAccepted)
        m_state.UniqueIds->deletionsCommitted(*m_state.Messages);
    m_state.Busy = false;
    m_state.ListLocked = false;
    clearListAfterDisconnect();
    m_window.UpdateControls();
    if (!quitAccepted && m_state.sessionDeletions > 0) {
        const QString reason = wasOpen ? quit.error().text() : Pop3Error{Pop3ErrorCode::NotConnected, {}}.text();
        showConnectionError(TextDeletionsNotDone.arg(QString::number(m_state.sessionDeletions), reason));
    }
    m_state.sessionDeletions = 0;
}

void SessionController::clearListAfterDisconnect()
{
    m_state.connectionLost = false;
    m_state.lossToReport = false;
    m_state.UniqueIds->storeCompleted(*m_state.Messages);
    if (m_state.Messages->Count() > 0 || m_state.Messages->PendingCount() > 0) {
        m_state.Messages->Clear();
        m_window.RefreshListView();
    }
    m_window.showNewCount();
}

void SessionController::IdPOP3Status(const QString &text)
{
    m_window.StatusPanel1->setText(text);
}

void SessionController::IdPOP3Disconnected()
{
    // Handled after the event was queued: a new session may be open by now.
    if (m_state.isConnected())
        return;
    m_window.UpdateControls();
    m_state.UniqueIds->storeCompleted(*m_state.Messages);
    if (!std::exchange(m_state.sessionOpen, false))
        return; // ended by the user, or never opened
    // Lost (a time-out, the server closed it, an interrupt): what was listed and what is pending stay.
    m_state.connectionLost = true;
    m_state.lossToReport = true;
    if (!m_state.Busy)
        reportConnectionLoss(); // else the end of the run reports it
    m_window.UpdateControls();
}

void SessionController::reportConnectionLoss()
{
    if (!std::exchange(m_state.lossToReport, false))
        return;
    int pending = 0;
    bool retrieving = true;
    {
        ReadLocker lock(m_state.Messages->ListLock);
        pending = m_state.Messages->PendingCount();
        retrieving = m_state.Messages->LastMode == TRunMode::rmRetrieve;
    }
    m_window.StatusPanel1->setText(
        pending > 0 && retrieving
            ? TextConnectionLostContinue.arg(m_state.CurrentAccount.HostName, QString::number(pending))
            : TextConnectionLost.arg(m_state.CurrentAccount.HostName));
    m_window.deletion().countDeletionRun();
    if (m_state.sessionDeletions > 0) {
        const QString text = TextDeletionsLostWithConnection.arg(m_state.CurrentAccount.HostName,
                                                                 QString::number(m_state.sessionDeletions));
        m_state.sessionDeletions = 0;
        showConnectionError(text);
    }
}
