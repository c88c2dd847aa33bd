#include "accounts/passwordstore.h"

#include <qt6keychain/keychain.h>

#include <QMetaObject>
#include <QPointer>

#include <memory>

namespace {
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
        std::move(done));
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
