#include "accounts/passwordstore.h"

#include <qt6keychain/keychain.h>

#include <QEventLoop>
#include <QTimer>

#include <functional>

namespace {
const QString TimeoutText = QStringLiteral("the keyring did not answer within %1 ms");
// Looked up when there is nothing else to read, to learn whether the store answers at all.
const QString ProbeKey = QStringLiteral("keyring probe");

// Starts one job per key, then waits for all of them in one bounded loop. onFinished runs for each job
// that finished in time; jobs still running afterwards delete themselves without calling back.
template <typename JobType>
bool runJobs(const QString &service, const QStringList &keys, int timeoutMs,
             const std::function<void(JobType *)> &prepare, const std::function<void(JobType *)> &onFinished)
{
    QEventLoop loop;
    QObject receiver; // its end disconnects the jobs that outlive the wait
    int pending = int(keys.size());
    for (const QString &key : keys) {
        auto *job = new JobType(service);
        job->setAutoDelete(true);
        job->setInsecureFallback(false);
        job->setKey(key);
        prepare(job);
        QObject::connect(job, &QKeychain::Job::finished, &receiver, [&, job] {
            onFinished(job);
            if (--pending == 0)
                loop.quit();
        });
        job->start();
    }
    if (pending == 0)
        return true;
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    return pending == 0;
}

QString jobError(const QKeychain::Job *job)
{
    return job->errorString().isEmpty() ? QStringLiteral("error %1").arg(int(job->error())) : job->errorString();
}
} // namespace

PasswordStore::PasswordStore(const QString &service, int timeoutMs) : m_service(service), m_timeoutMs(timeoutMs) {}

PasswordStore::ReadResult PasswordStore::read(const QStringList &keys) const
{
    ReadResult result;
    result.reachable = true;
    const QStringList lookups = keys.isEmpty() ? QStringList{ProbeKey} : keys;
    const bool inTime = runJobs<QKeychain::ReadPasswordJob>(
        m_service, lookups, m_timeoutMs, [](QKeychain::ReadPasswordJob *) {},
        [&](QKeychain::ReadPasswordJob *job) {
            if (job->error() == QKeychain::NoError) {
                if (keys.contains(job->key()))
                    result.passwords.insert(job->key(), job->textData());
            } else if (job->error() != QKeychain::EntryNotFound && result.reachable) {
                result.reachable = false;
                result.error = jobError(job);
            }
        });
    if (!inTime && result.reachable) {
        result.reachable = false;
        result.error = TimeoutText.arg(m_timeoutMs);
    }
    if (!result.reachable)
        result.passwords.clear();
    return result;
}

PasswordStore::WriteResult PasswordStore::write(const QHash<QString, QString> &passwords) const
{
    WriteResult result;
    const bool inTime = runJobs<QKeychain::WritePasswordJob>(
        m_service, passwords.keys(), m_timeoutMs,
        [&](QKeychain::WritePasswordJob *job) { job->setTextData(passwords.value(job->key())); },
        [&](QKeychain::WritePasswordJob *job) {
            if (job->error() == QKeychain::NoError)
                result.written.insert(job->key());
            else if (result.error.isEmpty())
                result.error = jobError(job);
        });
    if (!inTime && result.error.isEmpty())
        result.error = TimeoutText.arg(m_timeoutMs);
    return result;
}

QString PasswordStore::remove(const QStringList &keys) const
{
    QString error;
    const bool inTime = runJobs<QKeychain::DeletePasswordJob>(
        m_service, keys, m_timeoutMs, [](QKeychain::DeletePasswordJob *) {},
        [&](QKeychain::DeletePasswordJob *job) {
            if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound && error.isEmpty())
                error = jobError(job);
        });
    if (!inTime && error.isEmpty())
        error = TimeoutText.arg(m_timeoutMs);
    return error;
}
