#include "cli/commandlinerun.h"

#include "accounts/accesstokens.h"
#include "accounts/accountfile.h"
#include "accounts/accountpasswords.h"
#include "cli/checkoutput.h"
#include "pop3/pop3client.h"
#include "pop3/socketlinechannel.h"
#include "rules/rulefile.h"
#include "store/headercache.h"
#include "watch/backgroundcheck.h"
#include "xmldoc/xmlstream.h"

#include <QDateTime>
#include <QEventLoop>
#include <QTextStream>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

namespace {
const QString TextUsageError = QStringLiteral("%1: %2\nTry '%1 --help' for more information.");
const QString TextWarning = QStringLiteral("%1: %2");
const QString TextNoAccountFile = QStringLiteral("no accounts: the account file %1 can't be read");
const QString TextNoStoredAccount = QStringLiteral("no account has a stored password (in the keyring or %1)");
const QString TextKeyringFailedToo = QStringLiteral("; the keyring failed: %1");
const QString TextNoSuchAccount = QStringLiteral("no such account");
const QString TextNoStoredPassword = QStringLiteral("no stored password");
const QString TextKeyringFailed = QStringLiteral("no stored password: the keyring failed: %1");
const QString TextNeverSignedIn =
    QStringLiteral("Sign-in needed: the account has never signed in; sign in with \"Sign in...\" in the account dialog.");
const QString TextKeyringFailedSignIn = QStringLiteral("no stored sign-in: the keyring failed: %1");
const QString TextKeyringSilent = QStringLiteral("the keyring did not answer within %1 seconds");
const QString TextRenewedSignInLost = QStringLiteral(
    "the token service renewed the sign-in of %1, but the keyring did not store it: if a later check says "
    "\"Sign-in needed\", sign in again from the account dialog");

// One account's check on a thread of its own.
struct AccountRun
{
    QString name;
    Pop3ConnectionSettings connection;
    std::unique_ptr<BackgroundCheck> check;
    std::unique_ptr<QThread> thread;
    AccountCheckReport report;
};

AccountCheckReport failedReport(const QString &account, const QString &error)
{
    AccountCheckReport report;
    report.account = account;
    report.error = error;
    report.checkedAt = QDateTime::currentDateTime();
    return report;
}

// The keyring answers on this thread's event loop: the one place where the command line handles
// events. True when every password asked for was answered.
bool waitForKeyring(AccountPasswords &passwords, int timeoutMs)
{
    if (!passwords.awaitingKeyring())
        return true;
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(&passwords.keyring(), &KeyringPasswords::changed, &loop, [&] {
        if (!passwords.awaitingKeyring())
            loop.quit();
    });
    deadline.start(timeoutMs);
    loop.exec();
    return !passwords.awaitingKeyring();
}

// Why an account without password (or, signing in in the browser, without sign-in) can't be checked.
QString missingPasswordText(const AccountPasswords &passwords, const KeyringPasswords &keyring,
                            const TPOP3HostInfo &account, int keyringWaitMs)
{
    const bool signsIn = account.LoginMethod == Pop3LoginMethod::OAuth2Browser;
    switch (passwords.placeOf(account)) {
    case TPasswordPlace::WaitingForKeyring:
        return TextKeyringSilent.arg(keyringWaitMs / 1000);
    case TPasswordPlace::KeyringUnreachable:
        return (signsIn ? TextKeyringFailedSignIn : TextKeyringFailed).arg(keyring.entry(AccountPasswordKey(account)).error);
    case TPasswordPlace::AccountFile:
    case TPasswordPlace::Keyring:
    case TPasswordPlace::NotStored:
        break;
    }
    return signsIn ? TextNeverSignedIn : TextNoStoredPassword;
}

// The refresh tokens that token services handed out in place of the stored ones during the checks,
// by keyring key; told on the checks' threads.
struct RenewedSignIns
{
    std::mutex mutex;
    QHash<QString, QString> refreshTokens;
};

// Stores the renewed refresh tokens in the keyring and waits for its answer, as the keyring answers
// on this thread's event loop; the keys it confirmed.
QSet<QString> storeRenewedSignIns(KeyringPasswords &keyring, const QHash<QString, QString> &refreshTokens,
                                  int timeoutMs)
{
    QSet<QString> written;
    bool answered = false;
    QEventLoop loop;
    keyring.write(refreshTokens, &loop, [&](const QSet<QString> &keys) {
        written = keys;
        answered = true;
        loop.quit();
    });
    if (!answered) {
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return written;
}

int exitStatusOf(const QList<AccountCheckReport> &reports)
{
    if (std::any_of(reports.cbegin(), reports.cend(), [](const AccountCheckReport &r) { return !r.ok; }))
        return ExitFailed;
    if (std::any_of(reports.cbegin(), reports.cend(), [](const AccountCheckReport &r) { return r.newCount > 0; }))
        return ExitNewMail;
    return ExitNoNewMail;
}

int runChecks(const CommandLineRequest &request, const CommandLineSettings &settings, QTextStream &out, QTextStream &err)
{
    const QString accountFileName = settings.accountFileName.isEmpty() ? AccountFileName() : settings.accountFileName;
    const QString cacheFolder = settings.cacheFolder.isEmpty() ? HeaderCacheFolder() : settings.cacheFolder;
    const bool listing = request.command == CommandLineRequest::Command::List;

    KeyringPasswords keyring(settings.keyringService.isEmpty() ? ProgramPasswordStore()
                                                                : PasswordStore(settings.keyringService));
    AccountPasswords passwords(keyring);
    QList<TPOP3HostInfo> accounts;
    TXMLFileDocProp accountFile;
    QString message;
    if (!passwords.load(accounts, accountFile, accountFileName, &message)) {
        err << TextWarning.arg(settings.programName, message.isEmpty() ? TextNoAccountFile.arg(accountFileName) : message)
            << Qt::endl;
        return ExitFailed;
    }

    // The accounts in the order asked for, each once: their index in accounts, -1 for a name not found.
    QList<std::pair<QString, qsizetype>> wanted;
    if (request.accounts.isEmpty()) {
        for (qsizetype i = 0; i < accounts.size(); ++i)
            wanted.append({accounts.at(i).Name, i});
    } else {
        for (const QString &name : request.accounts) {
            if (std::any_of(wanted.cbegin(), wanted.cend(), [&](const auto &w) { return SameAccountName(w.first, name); }))
                continue;
            const auto found = std::find_if(accounts.cbegin(), accounts.cend(),
                                            [&](const TPOP3HostInfo &a) { return SameAccountName(a.Name, name); });
            wanted.append({name, found == accounts.cend() ? -1 : found - accounts.cbegin()});
        }
    }

    waitForKeyring(passwords, settings.keyringWaitMs);
    passwords.fill(accounts);

    const std::shared_ptr<const RuleEngine> rules = [&] {
        const RulesFileLoad loaded = loadRulesFile(rulesFileNameFor(accountFileName));
        if (!loaded.message.isEmpty())
            err << TextWarning.arg(settings.programName, loaded.message) << Qt::endl;
        return std::make_shared<const RuleEngine>(loaded.rules);
    }();

    QList<AccountCheckReport> reports;
    QString keyringError; // why the keyring could not say whether it holds a password left out
    std::vector<std::unique_ptr<AccountRun>> runs;
    QList<qsizetype> reportOfRun;
    for (const auto &[name, index] : std::as_const(wanted)) {
        if (index < 0) {
            reports << failedReport(name, TextNoSuchAccount);
            continue;
        }
        const TPOP3HostInfo &account = accounts.at(index);
        // A token command needs no password.
        if (account.Password.isEmpty() && account.LoginMethod != Pop3LoginMethod::OAuth2Command) {
            // Checking every account leaves out those without a password, as the background checks
            // do; one the keyring holds but has not given in time is an error, and so is one that
            // never signed in in the browser (the tray says "Sign-in needed" for it too).
            const TPasswordPlace place = passwords.placeOf(account);
            const bool neverSignedIn =
                account.LoginMethod == Pop3LoginMethod::OAuth2Browser && place == TPasswordPlace::NotStored;
            if (!request.accounts.isEmpty() || place == TPasswordPlace::WaitingForKeyring || neverSignedIn)
                reports << failedReport(account.Name, missingPasswordText(passwords, keyring, account, settings.keyringWaitMs));
            else if (place == TPasswordPlace::KeyringUnreachable)
                keyringError = keyring.entry(AccountPasswordKey(account)).error;
            continue;
        }
        TPOP3HostInfo session = account;
        session.SessionPassword = account.Password;
        auto run = std::make_unique<AccountRun>();
        run->name = account.Name;
        run->connection = ConnectionSettings(session);
        run->connection.connectTimeoutMs = settings.connectTimeoutMs;
        run->connection.readTimeoutMs = settings.readTimeoutMs;
        run->connection.extraCaFile = settings.extraCaFile;
        run->check = std::make_unique<BackgroundCheck>(
            settings.channelFactory ? settings.channelFactory : socketChannelFactory(), cacheFolder);
        // Nothing is ever deleted from the command line, whatever the account's AutoDelete says.
        run->check->setRules(rules, false);
        run->check->setAnnouncing(false); // the window copy's next background check tells of them
        run->check->setListing(listing ? BackgroundCheck::Listing::All
                                       : (request.json ? BackgroundCheck::Listing::Unseen : BackgroundCheck::Listing::None));
        AccountRun *raw = run.get();
        run->thread.reset(QThread::create([raw] { raw->report = raw->check->run(raw->name, raw->connection); }));
        reportOfRun << reports.size();
        reports << AccountCheckReport();
        runs.push_back(std::move(run));
    }
    if (reports.isEmpty()) {
        QString text = TextNoStoredAccount.arg(accountFileName);
        if (!keyringError.isEmpty())
            text += TextKeyringFailedToo.arg(keyringError);
        err << TextWarning.arg(settings.programName, text) << Qt::endl;
        return ExitFailed;
    }

    // A token service may hand out a new refresh token with a refresh and refuse the old one from
    // then on: it replaces the stored one, or the next run would need a new sign-in.
    RenewedSignIns renewed;
    AccessTokens::program().setRefreshTokenChanged([&renewed](const QString &key, const QString &refreshToken) {
        std::lock_guard lock(renewed.mutex);
        renewed.refreshTokens.insert(key, refreshToken);
    });
    for (const auto &run : runs)
        run->thread->start();
    for (size_t i = 0; i < runs.size(); ++i) {
        runs[i]->thread->wait();
        reports[reportOfRun.at(qsizetype(i))] = std::move(runs[i]->report);
    }
    AccessTokens::program().setRefreshTokenChanged({});
    if (!renewed.refreshTokens.isEmpty()) {
        const QSet<QString> stored = storeRenewedSignIns(keyring, renewed.refreshTokens, settings.keyringWaitMs);
        for (const TPOP3HostInfo &account : std::as_const(accounts)) {
            const QString key = AccountPasswordKey(account);
            if (renewed.refreshTokens.contains(key) && !stored.contains(key))
                err << TextWarning.arg(settings.programName, TextRenewedSignInLost.arg(account.Name)) << Qt::endl;
        }
    }

    if (request.json) {
        out << QString::fromUtf8(checkJsonDocument(reports));
    } else if (listing) {
        for (const AccountCheckReport &report : std::as_const(reports)) {
            if (!report.ok) {
                err << checkLine(report) << Qt::endl;
                continue;
            }
            for (const ListedMessage &message : report.listed)
                out << listLine(message) << '\n';
        }
    } else {
        for (const AccountCheckReport &report : std::as_const(reports))
            out << checkLine(report) << '\n';
    }
    out.flush();
    return exitStatusOf(reports);
}
} // namespace

int runCommandLine(const CommandLineRequest &request, const CommandLineSettings &settings, QTextStream &out,
                   QTextStream &err)
{
    if (!request.error.isEmpty()) {
        err << TextUsageError.arg(settings.programName, request.error) << Qt::endl;
        return ExitFailed;
    }
    switch (request.command) {
    case CommandLineRequest::Command::Help:
        out << commandLineHelp(settings.programName) << Qt::flush;
        return 0;
    case CommandLineRequest::Command::Version:
        out << commandLineVersion(settings.programName, settings.programVersion) << '\n' << Qt::flush;
        return 0;
    case CommandLineRequest::Command::Check:
    case CommandLineRequest::Command::List:
        return runChecks(request, settings, out, err);
    case CommandLineRequest::Command::Window:
        break;
    }
    Q_ASSERT(false); // the window's start is main()'s
    return ExitFailed;
}
