// make-million-mailbox: writes the kept large maildir (see LargeMailbox) unless it is current, lets a
// private Dovecot index it, and prints the time of each step, its size on disk and its file count.
// Needs root and Dovecot.

#include "largemailbox.h"

#include "support/dovecotfixture.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Writes and indexes the large maildir the benchmarks keep."));
    parser.addHelpOption();
    const QCommandLineOption messages(QStringLiteral("messages"), QStringLiteral("Messages (default 1000000)."),
                                      QStringLiteral("count"), QStringLiteral("1000000"));
    const QCommandLineOption variant(QStringLiteral("variant"), QStringLiteral("Variant of the contents (default 1)."),
                                  QStringLiteral("number"), QStringLiteral("1"));
    const QCommandLineOption root(QStringLiteral("root"),
                                  QStringLiteral("Folder of kept mailboxes (default %1).").arg(LargeMailbox::defaultRoot()),
                                  QStringLiteral("folder"), LargeMailbox::defaultRoot());
    const QCommandLineOption noUidList(QStringLiteral("no-uidlist"),
                                       QStringLiteral("Leave dovecot-uidlist to Dovecot's first login (kept apart)."));
    const QCommandLineOption force(QStringLiteral("force"), QStringLiteral("Write it again even when current."));
    parser.addOptions({messages, variant, root, noUidList, force});
    parser.process(app);

    // This check comes before anything is written; exit code 2 keeps an unavailable fixture apart
    // from a failed preparation, which returns 1.
    if (const QString reason = DovecotFixture::unavailableReason(); !reason.isEmpty()) {
        std::fprintf(stderr, "make-million-mailbox: %s\n", qPrintable(reason));
        return 2;
    }
    LargeMailbox::Contents contents;
    // A count of 0, a negative count, or text toInt cannot parse (which gives 0) all become one
    // message.
    contents.count = std::max(1, parser.value(messages).toInt());
    // Text toUInt cannot parse gives variant 0.
    contents.variant = parser.value(variant).toUInt();
    contents.writeUidList = !parser.isSet(noUidList);
    // The folder name depends on count and variant, so it is worked out only after both are set.
    const QString folder = LargeMailbox::folderFor(parser.value(root), contents);
    // Without its stamp the folder is not current, so prepare removes it and writes and indexes
    // the mailbox again.
    if (parser.isSet(force))
        QFile::remove(folder + QStringLiteral("/stamp"));

    LargeMailbox mailbox(folder, contents);
    LargeMailbox::Figures figures;
    QString error;
    if (!mailbox.prepare(&figures, &error)) {
        std::fprintf(stderr, "make-million-mailbox: %s\n", qPrintable(error));
        return 1;
    }
    std::printf("%s\n", qPrintable(mailbox.maildir()));
    // A writeSeconds of -1 means prepare found the kept mailbox current and wrote nothing.
    if (figures.writeSeconds < 0)
        std::printf("current already: nothing written\n");
    else
        std::printf("written in %.1f s, indexed by Dovecot's first login in %.1f s\n", figures.writeSeconds,
                    figures.indexSeconds);
    std::printf("%d message files, %.1f MB of messages (%.0f bytes each), %.2f GB on disk with Dovecot's index\n",
                figures.files, figures.fileBytes / 1e6, figures.files ? double(figures.fileBytes) / figures.files : 0.0,
                figures.diskBytes / 1e9);
    QFile load(QStringLiteral("/proc/loadavg"));
    // The file's line already ends in a newline, so the format adds none; a file that cannot be
    // opened is skipped without an error.
    if (load.open(QIODevice::ReadOnly))
        std::printf("load: %s", load.readAll().constData());
    return 0;
}
