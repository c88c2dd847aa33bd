#pragma once

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QThread>

#include <atomic>
#include <functional>

// Holds the write lock of the SQLite file at path for ms milliseconds, on a connection of its own,
// as another copy of the program does during a write: "BEGIN IMMEDIATE", then held() is called,
// the wait, "COMMIT". False when the lock could not be taken. Blocks the calling thread; any thread
// (each call makes its own connection). Link Qt6::Sql to use it.
inline bool holdCacheWriteLock(const QString &path, int ms, const std::function<void()> &held = {})
{
    static std::atomic<int> counter{0};
    const QString name = QStringLiteral("cache-lock-holder-%1").arg(++counter);
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery query(db);
            ok = query.exec(QStringLiteral("BEGIN IMMEDIATE"));
            if (ok) {
                if (held)
                    held();
                QThread::msleep(ms);
                ok = query.exec(QStringLiteral("COMMIT"));
            }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}
