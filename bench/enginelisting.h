#pragma once

#include <QString>

// A whole header listing through the worker engine as the window's check runs it: the main session
// logs in as the benchmarks' Dovecot user and reads the unique ids and sizes, then the workers list
// every message, one session or several, and the header cache keeps them (completed messages stored
// every 250 ms, as the window's timer does). Without a cache folder the cache is a new, empty one: a
// first check. Errors go to stderr under the application's name.
struct EngineListing
{
    double seconds = 0;       // from connecting to the completed list
    int listed = 0;           // messages listed; 0 when the run failed
    double cachedSeconds = 0; // until the cache held them all
};
EngineListing runEngineListing(const QString &host, quint16 port, bool oneSession, const QString &cacheFolder = {});
