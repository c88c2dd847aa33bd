#pragma once

#include "support/dovecotfixture.h"

#include <QByteArray>
#include <QString>

// A large maildir of small messages (about 1 KB each) with the header fields of everyday mail: From
// with and without display names and with RFC 2047 words, To, sometimes Cc, Subject, Date,
// Message-ID, List-Id on some, Content-Type and a few body lines. Written straight to disk, the same
// bytes for the same count and variant, and kept between benchmark runs under a folder of its own with
// a stamp; Dovecot's index lives in the maildir too, so only the first start after writing pays for
// indexing. Runs as root (the files belong to "nobody", as the Dovecot fixture serves them).
class LargeMailbox
{
public:
    struct Contents
    {
        int count = 1000000;
        quint32 variant = 1;
        // Write Dovecot's dovecot-uidlist too (each file's number and name), instead of letting
        // Dovecot list and sort the folder on its first login.
        bool writeUidList = true;
    };

    struct Figures
    {
        double writeSeconds = -1; // -1: the kept mailbox was current and not written
        double indexSeconds = 0;  // first login (Dovecot syncs and indexes) to the end of its LIST
        qint64 fileBytes = 0;     // sum of the message files' sizes
        qint64 diskBytes = 0;     // blocks the whole folder takes on disk, Dovecot's index included
        int files = 0;            // message files in cur/
    };

    // <build folder>/bench-data/million.
    static QString defaultRoot();
    // The folder such a mailbox is kept in below root, named for count and variant.
    static QString folderFor(const QString &root, const Contents &contents);
    // Message number (1-based) of the mailbox for variant, with "\n" line ends as a maildir file holds it.
    static QByteArray message(quint32 variant, int number);

    LargeMailbox(QString folder, const Contents &contents);

    QString maildir() const;
    // Serving this mailbox: its maildir, and room for the POP3 process's list of every message.
    DovecotFixture::Options dovecotOptions() const;
    // The folder holds a complete, indexed mailbox of these contents (its stamp matches).
    bool isCurrent() const;
    // Unless current: removes the folder, writes the mailbox, lets a private Dovecot index it and
    // writes the stamp. Then measures the folder. Prints each step's progress to stdout.
    bool prepare(Figures *figures, QString *error);

private:
    bool write(Figures *figures, QString *error);
    bool index(Figures *figures, QString *error);
    void measure(Figures *figures) const;
    QByteArray stamp() const;

    QString m_folder;
    Contents m_contents;
};
