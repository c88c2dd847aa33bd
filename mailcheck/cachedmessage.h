#pragma once

#include "mailcheck/pop3messagelist.h"
#include "store/headercache.h"

#include <QString>
#include <QtGlobal>

#include <memory>

struct Pop3HeaderAndSize;

// A message of the list as it is read from the header a server sent, kept in the header cache and
// listed from it again: the one conversion for the window's check (workers and UniqueIdCheck) and
// for background checks. Plain functions, any thread.

// Number, size and the fields a row shows, read from the retrieved header (untrusted): decoded by
// MessageHeader, each text bounded by TPOP3Message::BoundedField. No unique id, and no HeaderCutMark:
// the caller adds what it knows of them.
TPOP3Message messageOfHeader(const Pop3HeaderAndSize &retrieved);

// What the header cache keeps of a message (not Unseen: the caller decides that).
HeaderCacheEntry cacheEntryOf(const TPOP3Message &message);

// A row listed from the header cache under the main session's number.
std::unique_ptr<TPOP3Message> messageOfCacheEntry(qint32 number, const QString &uid, const HeaderCacheEntry &entry);
