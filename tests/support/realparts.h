#pragma once

#include <QTest>
#include <QtGlobal>

// A test that needs a real part (Dovecot, a keyring or notification daemon, a tray host, a display)
// skips without it on a developer's machine. Where POP3_REQUIRE_REAL_PARTS=1 (the CI run sets it),
// a missing part fails the test instead, so a run cannot pass by skipping.
#define POP3_SKIP_WITHOUT_REAL_PART(reason)                                                              \
    do {                                                                                                 \
        if (qEnvironmentVariableIntValue("POP3_REQUIRE_REAL_PARTS") == 1)                                \
            QFAIL(reason);                                                                               \
        else                                                                                             \
            QSKIP(reason);                                                                               \
    } while (false)
