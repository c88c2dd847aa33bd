#include "accounts/passwordstore.h"

#include <qt6keychain/keychain.h>

#include <QMetaObject>
#include <QPointer>

#ifdef Q_OS_LINUX
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#endif

#include <memory>

namespace {
const QString LockedText = QStringLiteral("the keyring that holds the password is locked");

QString jobError(const QKeychain::Job *job)
{
    return job->errorString().isEmpty() ? QStringLiteral("error %1").arg(int(job->error())) : job->errorString();
}

// Starts one job per key; onFinished collects each answer into the result, and done gets the result
// after the last one, on the receiver's thread, if the receiver still exists. The jobs delete
// themselves.
template <typename JobType, typename Result>
void runJobs(const QString &service, const QStringList &keys, QObject *receiver,
             const std::function<void(JobType *)> &prepare,
             const std::function<void(JobType *, Result &)> &onFinished, std::function<void(const Result &)> done)
{
    Q_ASSERT(receiver);
    struct Pending
    {
        int jobs = 0;
        Result result;
        QPointer<QObject> receiver;
        std::function<void(const Result &)> done;
    };
    auto pending = std::make_shared<Pending>();
    pending->jobs = int(keys.size());
    pending->receiver = receiver;
    pending->done = std::move(done);
    if (keys.isEmpty()) {
        // Answered later all the same, so that callers see one order of events.
        QMetaObject::invokeMethod(
            receiver, [pending] { pending->done(pending->result); }, Qt::QueuedConnection);
        return;
    }
    for (const QString &key : keys) {
        auto *job = new JobType(service);
        job->setAutoDelete(true);
        job->setInsecureFallback(false);
        job->setKey(key);
        prepare(job);
        QObject::connect(job, &QKeychain::Job::finished, job, [pending, onFinished, job] {
            onFinished(job, pending->result);
            if (--pending->jobs == 0 && pending->receiver)
                pending->done(pending->result);
        });
        job->start();
    }
}

#ifdef Q_OS_LINUX
// QtKeychain tells "not found" also when the user cancelled the prompt to unlock the keyring that
// holds the entry. The Secret Service's search tells the two apart: it lists the matching items of
// locked keyrings on their own. For each key not found, done gets it as a failure when such a locked
// item exists. Without a Secret Service on the session bus nothing changes.
void findLockedEntries(const QString &service, const QStringList &notFound, QObject *receiver,
                       std::function<void(const QSet<QString> &locked)> done)
{
    using Attributes = QMap<QString, QString>;
    static const QMetaType registered = qDBusRegisterMetaType<Attributes>();
    Q_UNUSED(registered);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (notFound.isEmpty() || !bus.isConnected()) {
        done({});
        return;
    }
    struct Pending
    {
        qsizetype calls = 0;
        QSet<QString> locked;
        std::function<void(const QSet<QString> &)> done;
    };
    auto pending = std::make_shared<Pending>();
    pending->calls = notFound.size();
    pending->done = std::move(done);
    for (const QString &key : notFound) {
        // The attributes QtKeychain files its entries under.
        QDBusMessage search = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
            QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("SearchItems"));
        search << QVariant::fromValue(Attributes{{QStringLiteral("server"), service}, {QStringLiteral("user"), key}});
        auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(search), receiver);
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, receiver, [pending, key](QDBusPendingCallWatcher *w) {
            w->deleteLater();
            const QDBusPendingReply<QList<QDBusObjectPath>, QList<QDBusObjectPath>> reply = *w;
            if (reply.isValid() && !reply.argumentAt<1>().isEmpty())
                pending->locked.insert(key);
            if (--pending->calls == 0)
                pending->done(pending->locked);
        });
    }
}
#endif
} // namespace

PasswordStore::PasswordStore(const QString &service) : m_service(service) {}

void PasswordStore::read(const QStringList &keys, QObject *receiver,
                         std::function<void(const ReadResult &)> done) const
{
    runJobs<QKeychain::ReadPasswordJob, ReadResult>(
        m_service, keys, receiver, [](QKeychain::ReadPasswordJob *) {},
        [](QKeychain::ReadPasswordJob *job, ReadResult &result) {
            if (job->error() == QKeychain::NoError)
                result.passwords.insert(job->key(), job->textData());
            else if (job->error() != QKeychain::EntryNotFound)
                result.failures.insert(job->key(), jobError(job));
        },
#ifdef Q_OS_LINUX
        [service = m_service, keys, receiver, done = std::move(done)](const ReadResult &result) {
            QStringList notFound;
            for (const QString &key : keys) {
                if (!result.passwords.contains(key) && !result.failures.contains(key))
                    notFound.append(key);
            }
            findLockedEntries(service, notFound, receiver, [result, done](const QSet<QString> &locked) {
                ReadResult answered = result;
                for (const QString &key : locked)
                    answered.failures.insert(key, LockedText);
                done(answered);
            });
        });
#else
        std::move(done));
#endif
}

void PasswordStore::write(const QHash<QString, QString> &passwords, QObject *receiver,
                          std::function<void(const WriteResult &)> done) const
{
    runJobs<QKeychain::WritePasswordJob, WriteResult>(
        m_service, passwords.keys(), receiver,
        [passwords](QKeychain::WritePasswordJob *job) { job->setTextData(passwords.value(job->key())); },
        [](QKeychain::WritePasswordJob *job, WriteResult &result) {
            if (job->error() == QKeychain::NoError)
                result.written.insert(job->key());
            else
                result.failures.insert(job->key(), jobError(job));
        },
        std::move(done));
}

void PasswordStore::remove(const QStringList &keys, QObject *receiver,
                           std::function<void(const QHash<QString, QString> &)> done) const
{
    using Failures = QHash<QString, QString>;
    runJobs<QKeychain::DeletePasswordJob, Failures>(
        m_service, keys, receiver, [](QKeychain::DeletePasswordJob *) {},
        [](QKeychain::DeletePasswordJob *job, Failures &failures) {
            if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
                failures.insert(job->key(), jobError(job));
        },
        std::move(done));
}
