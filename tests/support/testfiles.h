#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

// Reading and writing the files a test sets up or checks.

// The file's bytes; "(unreadable)" when it can't be read, which no expected content is.
inline QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

// Writes content into a new or emptied file.
inline bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}
