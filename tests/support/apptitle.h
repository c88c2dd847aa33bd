#pragma once

#include <QString>

// The program's title, which names its settings; written out here rather than taken from the program,
// so that a test notices when it changes.
inline const QString appTitle = QStringLiteral("Korvex POP3 Mail Checker");
