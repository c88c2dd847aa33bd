/*
 * Builds a synthetic maildir of a given message count that can be reused across runs. Each message
 * is generated from its number and a variant alone, then written as a file owned by the mail user
 * whose name carries its sizes, optionally with a matching uid list. The server is then started
 * once to index it with a LIST. prepare drives the order: when the stamp file doesn't match, it
 * writes, indexes and then stamps, and measure runs in every case. Because the stamp is written
 * last, a folder left by a failed or interrupted build is removed and rebuilt next time.
 */
#include "largemailbox.h"

#include "rawpop3session.h"
#include "support/dovecotfixture.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// The owner Dovecot serves the mail as (see DovecotFixture).
const uid_t mailOwner = 65534;
const gid_t mailGroup = 65534;
// Raised whenever the bytes written for a count and variant change, so kept mailboxes are rewritten.
const int generatorVersion = 1;
const quint32 uidValidity = 1700000000;

// splitmix64: every message draws from a generator of its own, so any message can be made alone.
class MessageRandom
{
public:
    // The variant goes in the upper half of the seed and the number is multiplied before the xor,
    // so a message's draws depend on these two values only.
    MessageRandom(quint32 variant, int number) : m_state((quint64(variant) << 32) ^ quint64(number) * 0x9E3779B97F4A7C15ull) {}
    quint64 next()
    {
        quint64 z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // n must be above 0; the modulo gives 0 to n-1, so below(10) yields 0 to 9.
    int below(int n) { return int(next() % quint64(n)); }
    // The array size comes from its type, so adding an entry to any table below changes the draws,
    // and so the generated bytes, of every message that picks from it.
    template<typename T, std::size_t N>
    const T &pick(const T (&items)[N]) { return items[below(int(N))]; }

private:
    quint64 m_state;
};

const char *const firstNames[] = {"Ann", "Bob", "Carla", "David", "Eve", "Frank", "Grace", "Henrik",
                                  "Ines", "Jakob", "Karin", "Liam", "Mona", "Nils", "Olga", "Paul"};
const char *const lastNames[] = {"Example", "Miller", "Schmidt", "Rossi", "Dubois", "Novak", "Larsen", "Kowalski",
                                 "Silva", "Tanaka"};
const char *const domains[] = {"example.org", "example.com", "mail.example.net", "shop.example.com",
                               "university.example.edu"};
// Display names in RFC 2047 words: Q and B, UTF-8 and 8-bit charsets.
const char *const encodedNames[] = {"=?UTF-8?B?w5xsaQ==?=", "=?ISO-8859-1?Q?J=F6rg_M=FCller?=",
                                    "=?UTF-8?Q?Ren=C3=A9e_Fran=C3=A7ois?=", "=?UTF-8?B?5bGx55Sw5aSq6YOO?=",
                                    "=?KOI8-R?B?8NLJ18XU?=", "=?UTF-8?B?w5xuYWwgWcSxbG1heg==?="};
const char *const topics[] = {"Meeting notes", "Invoice", "Your order has shipped", "Build failed on main",
                              "Weekly report", "Question about the release", "Lunch on Friday?",
                              "Password reset requested", "Minutes of the board meeting", "Travel plans",
                              "Patch: fix the parser", "Newsletter", "Holiday schedule", "Quarterly figures"};
const char *const encodedSubjects[] = {"=?UTF-8?B?R3LDvMOfZSBhdXMgTcO8bmNoZW4=?=",
                                       "=?ISO-8859-1?Q?R=E9union_de_l'=E9quipe?=", "=?UTF-8?Q?Caf=C3=A9_=E2=82=AC5?="};
const char *const lists[] = {"Korvex users <users.korvex.example.org>", "\"Release announcements\" <announce.example.com>",
                             "<dev.lists.example.org>"};
const char *const charsets[] = {"us-ascii", "utf-8", "\"utf-8\"", "iso-8859-1"};
const char *const words[] = {"the", "report", "attached", "please", "review", "before", "Monday", "thanks",
                             "meeting", "server", "mailbox", "we", "should", "move", "order", "numbers",
                             "tomorrow", "and", "again", "best", "regards", "update", "price", "team"};
const char *const weekdays[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"}; // 1970-01-01 was a Thursday
const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// Offsets in minutes east of UTC; 330 prints as +0530 and -300 as -0500.
const int zoneMinutes[] = {0, 60, 120, -300, -420, 330, 540};

void append(std::string &out, qint64 n)
{
    out += std::to_string(n);
}

// Only for 0 to 99; 7 gives "07".
void appendTwoDigits(std::string &out, int n)
{
    out += char('0' + n / 10);
    out += char('0' + n % 10);
}

// RFC 5322 date of seconds since the epoch (UTC) as written in a zone offsetMinutes east of UTC.
void appendDate(std::string &out, qint64 utcSeconds, int offsetMinutes)
{
    // Example: utcSeconds 90000 with offset 60 gives local 93600, so days 1 and secondOfDay 7200,
    // written "Fri, 2 Jan 1970 02:00:00 +0100".
    const qint64 local = utcSeconds + offsetMinutes * 60;
    const qint64 days = local / 86400;
    const int secondOfDay = int(local % 86400);
    const QDate date = QDate(1970, 1, 1).addDays(days);
    // Day 0 is a Thursday, so days % 7 indexes straight into weekdays.
    out += weekdays[days % 7];
    out += ", ";
    append(out, date.day());
    out += ' ';
    out += months[date.month() - 1];
    out += ' ';
    append(out, date.year());
    out += ' ';
    appendTwoDigits(out, secondOfDay / 3600);
    out += ':';
    appendTwoDigits(out, secondOfDay / 60 % 60);
    out += ':';
    appendTwoDigits(out, secondOfDay % 60);
    // Sign, hours and minutes come from the absolute value: -420 gives " -0700".
    out += offsetMinutes < 0 ? " -" : " +";
    appendTwoDigits(out, std::abs(offsetMinutes) / 60);
    appendTwoDigits(out, std::abs(offsetMinutes) % 60);
}

void appendAddress(std::string &out, MessageRandom &random, const char *first, const char *last)
{
    // OR with 0x20 lowercases the ASCII letters of the name tables: Ann and Example give
    // ann.example@ followed by a drawn domain.
    for (const char *c = first; *c; ++c)
        out += char(*c | 0x20);
    out += '.';
    for (const char *c = last; *c; ++c)
        out += char(*c | 0x20);
    out += '@';
    out += random.pick(domains);
}

void appendMailbox(std::string &out, MessageRandom &random)
{
    const char *first = random.pick(firstNames);
    const char *last = random.pick(lastNames);
    // Shares out of ten: 0 to 2 a bare address, 3 to 5 a plain name, 6 a quoted "Last, First" and
    // 7 to 9 an encoded word.
    const int form = random.below(10);
    if (form < 3) { // bare address
        appendAddress(out, random, first, last);
        return;
    }
    if (form < 6) {
        out += first;
        out += ' ';
        out += last;
    } else if (form == 6) {
        out += '"';
        out += last;
        out += ", ";
        out += first;
        out += '"';
    } else {
        out += random.pick(encodedNames);
    }
    out += " <";
    appendAddress(out, random, first, last);
    out += '>';
}

void writeMessage(std::string &out, quint32 variant, int number)
{
    MessageRandom random(variant, number);
    out.clear();
    // A message about every five minutes since 2015, each delivered a few seconds after it was sent.
    const qint64 sent = 1420070400 + qint64(number) * 300 + random.below(300);
    const int zone = random.pick(zoneMinutes);
    out += "Return-Path: <bounce-";
    append(out, number);
    out += "@example.net>\nReceived: from mx";
    append(out, 1 + random.below(4));
    out += ".example.net (mx.example.net [192.0.2.";
    append(out, 1 + random.below(250));
    out += "])\n\tby pop.example.org with ESMTPS id ";
    append(out, qint64(random.next() % 100000000000ull));
    out += "\n\tfor <tester@example.org>; ";
    appendDate(out, sent + 3, 0);
    out += "\nFrom: ";
    appendMailbox(out, random);
    out += "\nTo: ";
    out += random.below(3) == 0 ? "Tester <tester@example.org>" : "tester@example.org";
    if (random.below(5) == 0) {
        out += ",\n ";
        appendMailbox(out, random);
    }
    if (random.below(4) == 0) {
        out += "\nCc: ";
        appendMailbox(out, random);
    }
    // Drawn before the Subject, so the [list] tag and the List-Id header agree for the same
    // message.
    const bool onList = random.below(3) == 0;
    out += "\nSubject: ";
    if (random.below(4) == 0)
        out += "Re: ";
    // An encoded subject never gets the [list] tag, though the List-Id may still follow.
    if (random.below(5) == 0) {
        out += random.pick(encodedSubjects);
    } else {
        if (onList)
            out += "[list] ";
        out += random.pick(topics);
    }
    out += " #";
    append(out, number);
    out += "\nDate: ";
    appendDate(out, sent, zone);
    out += "\nMessage-ID: <";
    append(out, number);
    out += '.';
    append(out, qint64(random.next() % 1000000000ull));
    out += "@";
    out += random.pick(domains);
    out += '>';
    if (onList) {
        out += "\nList-Id: ";
        out += random.pick(lists);
    }
    out += "\nMIME-Version: 1.0\nContent-Type: text/plain; charset=";
    out += random.pick(charsets);
    out += "\nContent-Transfer-Encoding: ";
    out += random.below(2) ? "7bit" : "8bit";
    // Lines end in LF throughout; virtualSize accounts for the CRLF form.
    out += "\n\n";
    // A few body lines, to about 1 KB in all.
    const std::size_t target = 700 + std::size_t(random.below(600));
    std::size_t lineStart = out.size();
    while (out.size() < target) {
        if (out.size() > lineStart)
            out += ' ';
        out += random.pick(words);
        // A line breaks once it passes 66 characters, so lines run to about 66 characters plus one
        // word.
        if (out.size() - lineStart > 66) {
            out += '\n';
            lineStart = out.size();
        }
    }
    // Makes sure the last line ends in LF too.
    if (out.back() != '\n')
        out += '\n';
}

qint64 virtualSize(const std::string &message)
{
    // The size with every LF counted twice, which is the length after converting to CRLF: "a\nb\n"
    // is 4 bytes and 6 virtual.
    return qint64(message.size()) + qint64(std::count(message.begin(), message.end(), '\n'));
}

// The name up to the flags: a growing time stamp orders the files, S= and W= give Dovecot the size
// and the size with CRLF line ends without reading the file.
std::string baseName(int number, qint64 size, qint64 vsize)
{
    // The constant 1000000000 offset keeps the time stamp at ten digits for any int number, so
    // name order matches number order. Message 42 of 900 bytes and 930 virtual starts 1000000042
    // and ends S=900,W=930.
    return std::to_string(1000000000 + qint64(number)) + ".M" + std::to_string(number) + "P1.korvex,S="
         + std::to_string(size) + ",W=" + std::to_string(vsize);
}

bool makeOwnedFolder(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    // Stops at the first failing step; the chown to the mail owner needs root.
    return QDir().mkpath(path) && ::chown(name.constData(), mailOwner, mailGroup) == 0 && ::chmod(name.constData(), 0700) == 0;
}

bool writeAll(int fd, const char *data, std::size_t size)
{
    // Repeats until every byte is written, because write may take fewer; a return of 0 or an error
    // gives false.
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n <= 0)
            return false;
        data += n;
        size -= std::size_t(n);
    }
    return true;
}
} // namespace

QString LargeMailbox::defaultRoot()
{
    // Under the data folder set at build time.
    return QStringLiteral(KORVEX_BENCH_DATA_DIR "/million");
}

QString LargeMailbox::folderFor(const QString &root, const Contents &contents)
{
    // For example, root /data with count 1000000 and variant 2, written without a uid list, gives
    // /data/1000000-variant2-nouidlist, so each combination has its own folder.
    return QStringLiteral("%1/%2-variant%3%4")
        .arg(root)
        .arg(contents.count)
        .arg(contents.variant)
        .arg(contents.writeUidList ? QString() : QStringLiteral("-nouidlist"));
}

QByteArray LargeMailbox::message(quint32 variant, int number)
{
    std::string out;
    // Uses the same generator as the files on disk, so this returns the bytes stored for (variant,
    // number).
    writeMessage(out, variant, number);
    return QByteArray(out.data(), qsizetype(out.size()));
}

LargeMailbox::LargeMailbox(QString folder, const Contents &contents) : m_folder(std::move(folder)), m_contents(contents) {}

QString LargeMailbox::maildir() const
{
    return m_folder + QStringLiteral("/mail");
}

QByteArray LargeMailbox::stamp() const
{
    // Every value that decides the folder's bytes goes into the stamp, so a change to any of them
    // makes isCurrent false and forces a rebuild.
    return QStringLiteral("large mailbox %1: count=%2 variant=%3 uidlist=%4 indexed\n")
        .arg(generatorVersion)
        .arg(m_contents.count)
        .arg(m_contents.variant)
        .arg(m_contents.writeUidList ? 1 : 0)
        .toUtf8();
}

DovecotFixture::Options LargeMailbox::dovecotOptions() const
{
    DovecotFixture::Options options;
    options.maildir = maildir();
    options.pop3MemoryLimitMb = 2048;
    return options;
}

bool LargeMailbox::isCurrent() const
{
    // A missing or unreadable stamp counts as not current.
    QFile file(m_folder + QStringLiteral("/stamp"));
    return file.open(QIODevice::ReadOnly) && file.readAll() == stamp();
}

bool LargeMailbox::prepare(Figures *figures, QString *error)
{
    if (!isCurrent()) {
        // The stamp below is written only after both writing and indexing succeed.
        if (!write(figures, error) || !index(figures, error))
            return false;
        QFile file(m_folder + QStringLiteral("/stamp"));
        if (!file.open(QIODevice::WriteOnly) || file.write(stamp()) < 0) {
            *error = QStringLiteral("cannot write the stamp: %1").arg(file.errorString());
            return false;
        }
    }
    // Runs whether or not the mailbox was rebuilt.
    measure(figures);
    return true;
}

bool LargeMailbox::write(Figures *figures, QString *error)
{
    QElapsedTimer timer;
    timer.start();
    // Any old folder is removed first, so the O_EXCL creates below never meet an existing file.
    // The timer restarts after that, so writeSeconds leaves out the removal.
    if (QFileInfo::exists(m_folder)) {
        std::printf("removing the old %s\n", qPrintable(m_folder));
        std::fflush(stdout);
        if (!QDir(m_folder).removeRecursively()) {
            *error = QStringLiteral("cannot remove %1").arg(m_folder);
            return false;
        }
        std::printf("removed in %.1f s\n", timer.nsecsElapsed() / 1e9);
        timer.restart();
    }
    // The empty suffix creates the maildir itself before its cur, new and tmp.
    for (const char *sub : {"", "/cur", "/new", "/tmp"}) {
        if (!makeOwnedFolder(maildir() + QLatin1String(sub))) {
            *error = QStringLiteral("cannot create %1%2").arg(maildir(), QLatin1String(sub));
            return false;
        }
    }
    ::chmod(QFile::encodeName(m_folder).constData(), 0755); // the mail user walks through it
    const QByteArray curPath = QFile::encodeName(maildir() + QStringLiteral("/cur"));
    // Kept open for openat, so each file is created relative to cur without building its full
    // path.
    const int cur = ::open(curPath.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (cur < 0) {
        *error = QStringLiteral("cannot open %1/cur").arg(maildir());
        return false;
    }

    // Message files are made on two threads; each message's two sizes are kept for the uid list
    // (8 bytes a message), the messages themselves never.
    std::vector<std::pair<quint32, quint32>> sizes(std::size_t(m_contents.count));
    // 0 means no failure, which works because messages are numbered from 1. Otherwise it holds the
    // number of a failed message, and both threads stop at their next loop check.
    std::atomic<int> failedAt{0};
    std::atomic<int> written{0};
    std::atomic<int> finishedThreads{0};
    const int threadCount = 2;
    // Thread 1 writes the odd numbers and thread 2 the even ones, each reusing one string buffer.
    // Every sizes slot is written by one thread and read only after both are joined.
    auto writeShare = [&](int first) {
        std::string bytes;
        for (int number = first; number <= m_contents.count && failedAt == 0; number += threadCount) {
            writeMessage(bytes, m_contents.variant, number);
            const qint64 vsize = virtualSize(bytes);
            // ":2," ends the name with an empty flag set; the uid list repeats the name without
            // it.
            const std::string name = baseName(number, qint64(bytes.size()), vsize) + ":2,";
            const int fd = ::openat(cur, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            // The file is handed to the mail owner after its bytes are written. A failure in open,
            // write, chown or close fails the message.
            bool ok = fd >= 0 && writeAll(fd, bytes.data(), bytes.size()) && ::fchown(fd, mailOwner, mailGroup) == 0;
            if (fd >= 0 && ::close(fd) != 0)
                ok = false;
            if (!ok) {
                failedAt = number;
                break;
            }
            sizes[std::size_t(number - 1)] = {quint32(bytes.size()), quint32(vsize)};
            ++written;
        }
        ++finishedThreads;
    };
    std::vector<std::thread> threads;
    for (int t = 1; t <= threadCount; ++t)
        threads.emplace_back(writeShare, t);
    // Polls every 200 ms and prints progress only after at least another 100000 files.
    for (int last = 0; finishedThreads < threadCount;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (written - last >= 100000) {
            last = written;
            std::printf("  %d files in %.1f s\n", last, timer.nsecsElapsed() / 1e9);
            std::fflush(stdout);
        }
    }
    for (std::thread &thread : threads)
        thread.join();
    ::close(cur);
    if (failedAt) {
        *error = QStringLiteral("cannot write message %1 into %2/cur").arg(failedAt.load()).arg(maildir());
        return false;
    }

    if (m_contents.writeUidList) {
        // Dovecot's uid list, version 3: numbers in file order, the name up to the flags. Written in
        // large blocks.
        const QByteArray path = QFile::encodeName(maildir() + QStringLiteral("/dovecot-uidlist"));
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        // The variant times a constant multiplier, in hex, left-padded with zeros to 32
        // characters.
        const QByteArray guid = QByteArray::number(quint64(m_contents.variant) * 0x9E3779B97F4A7C15ull, 16).rightJustified(32, '0');
        // The header line holds version 3, the uid validity, the next uid (count plus 1) and the
        // guid. Uid n then names message n, matching the file order.
        std::string block = "3 V" + std::to_string(uidValidity) + " N" + std::to_string(qint64(m_contents.count) + 1) + " G"
                          + guid.toStdString() + '\n';
        bool ok = fd >= 0 && ::fchown(fd, mailOwner, mailGroup) == 0;
        for (int number = 1; ok && number <= m_contents.count; ++number) {
            const auto [size, vsize] = sizes[std::size_t(number - 1)];
            block += std::to_string(number) + " :" + baseName(number, size, vsize) + '\n';
            // The block is flushed when it reaches 1 MiB and after the last message, so memory
            // stays near one block.
            if (block.size() >= 1 << 20 || number == m_contents.count) {
                ok = writeAll(fd, block.data(), block.size());
                block.clear();
            }
        }
        if (fd >= 0 && ::close(fd) != 0)
            ok = false;
        if (!ok) {
            *error = QStringLiteral("cannot write %1").arg(QFile::decodeName(path));
            return false;
        }
    }
    figures->writeSeconds = timer.nsecsElapsed() / 1e9;
    std::printf("wrote %d messages in %.1f s\n", m_contents.count, figures->writeSeconds);
    std::fflush(stdout);
    return true;
}

bool LargeMailbox::index(Figures *figures, QString *error)
{
    DovecotFixture dovecot;
    if (!dovecot.start(dovecotOptions(), error))
        return false;
    QElapsedTimer timer;
    timer.start();
    RawPop3Session session;
    int listed = -1;
    if (session.open(dovecot.host(), dovecot.plainPort()) && session.send("LIST\r\n") && session.positive())
        listed = session.multiLineBody();
    // indexSeconds covers connecting and the first LIST, which is when the server indexes the
    // fresh maildir.
    figures->indexSeconds = timer.nsecsElapsed() / 1e9;
    (void)session.send("QUIT\r\n");
    (void)session.positive();
    if (listed != m_contents.count) {
        *error = QStringLiteral("Dovecot listed %1 of %2 messages after indexing\n%3")
                     .arg(listed)
                     .arg(m_contents.count)
                     .arg(dovecot.log());
        return false;
    }
    std::printf("Dovecot indexed the mailbox on its first login in %.1f s\n", figures->indexSeconds);
    std::fflush(stdout);
    return true;
}

void LargeMailbox::measure(Figures *figures) const
{
    figures->diskBytes = 0;
    figures->fileBytes = 0;
    figures->files = 0;
    const QString curPath = maildir() + QStringLiteral("/cur");
    // Disk bytes count every entry in these four folders, including the subfolders listed in the
    // maildir and any files the server keeps there. Files and file bytes count only regular files
    // in cur.
    for (const QString &folder : {maildir(), curPath, maildir() + QStringLiteral("/new"), maildir() + QStringLiteral("/tmp")}) {
        DIR *dir = ::opendir(QFile::encodeName(folder).constData());
        if (!dir)
            continue;
        const bool isCur = folder == curPath;
        while (const dirent *entry = ::readdir(dir)) {
            struct stat info;
            // Skips only . and ..
            if (entry->d_name[0] == '.' && (!entry->d_name[1] || (entry->d_name[1] == '.' && !entry->d_name[2])))
                continue;
            // AT_SYMLINK_NOFOLLOW measures a link itself. An entry that can't be stat'ed is left
            // out.
            if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            // Allocated 512-byte blocks: a 900-byte file on 8 blocks adds 4096 disk bytes and 900
            // file bytes.
            figures->diskBytes += qint64(info.st_blocks) * 512;
            if (isCur && S_ISREG(info.st_mode)) {
                ++figures->files;
                figures->fileBytes += info.st_size;
            }
        }
        ::closedir(dir);
    }
}
