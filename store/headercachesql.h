#pragma once

#include <QSqlError>
#include <QString>

// What the two source files of HeaderCache share: headercache.cpp (the file, its schema and its
// migration) and headercachequeries.cpp (the account's entries). Not for other files.
namespace HeaderCacheSql {
inline const QString NotOpenText = QStringLiteral("The header cache is not open.");

inline void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

// The database's own text of an error where it gave one, else the driver's.
inline QString sqlText(const QSqlError &error)
{
    return error.databaseText().isEmpty() ? error.text() : error.databaseText();
}
} // namespace HeaderCacheSql
