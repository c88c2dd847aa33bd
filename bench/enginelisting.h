#pragma once

#include <QString>

// A whole header listing through the worker engine as the window's check runs it: the main session
// logs in as the benchmarks' Dovecot user, then the workers list every message, one session or
// several. With a cache folder it goes through the unique ids and the header cache (completed
// messages stored every 250 ms, as the window's timer does). Errors go to stderr under the
// application's name.
struct EngineListing
{
    double seconds = 0;       // from connecting to the completed list
    int listed = 0;           // messages listed; 0 when the run failed
    double cachedSeconds = 0; // with a cache folder: until the cache held them all
};
EngineListing runEngineListing(const QString &host, quint16 port, bool oneSession, const QString &cacheFolder = {});
