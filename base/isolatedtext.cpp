#include "base/isolatedtext.h"

#include <QVarLengthArray>

#include <algorithm>

namespace {
constexpr char16_t charLRE = 0x202A;
constexpr char16_t charRLE = 0x202B;
constexpr char16_t charPDF = 0x202C;
constexpr char16_t charLRO = 0x202D;
constexpr char16_t charRLO = 0x202E;
constexpr char16_t charLRI = 0x2066;
constexpr char16_t charRLI = 0x2067;
constexpr char16_t charFSI = 0x2068;
constexpr char16_t charPDI = 0x2069;

// Well below the 125 levels the bidirectional algorithm allows, with room for the outer isolates.
constexpr qsizetype maxOpen = 16;

bool isDirectionControl(char16_t c)
{
    return (c >= charLRE && c <= charRLO) || (c >= charLRI && c <= charPDI);
}

bool isIsolateStart(char16_t c)
{
    return c == charLRI || c == charRLI || c == charFSI;
}

// Characters that end a line or paragraph, or reset the direction of the blanks around them.
bool breaksLine(char16_t c)
{
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1E) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

QString markOf(char16_t c)
{
    static const char *const names[] = {"LRE", "RLE", "PDF", "LRO", "RLO", "LRI", "RLI", "FSI", "PDI"};
    const int index = c <= charRLO ? c - charLRE : 5 + (c - charLRI);
    return QLatin1Char('[') + QLatin1String(names[index]) + QLatin1Char(']');
}
} // namespace

QString IsolatedText(const QString &field, FieldKind kind)
{
    QString shown;
    shown.reserve(field.size() + 2);
    shown += QChar(kind == FieldKind::Address ? charLRI : charFSI);
    QVarLengthArray<char16_t, maxOpen> open; // the embeddings and isolates of the field not yet closed
    for (const QChar qc : field) {
        const char16_t c = qc.unicode();
        if (breaksLine(c)) {
            shown += QLatin1Char(' ');
            continue;
        }
        if (!isDirectionControl(c)) {
            shown += qc;
            continue;
        }
        if (kind == FieldKind::Address || c == charLRO || c == charRLO) {
            shown += markOf(c);
        } else if (c == charPDF) {
            // A PDF closes only an embedding opened after the innermost open isolate.
            if (!open.isEmpty() && !isIsolateStart(open.back())) {
                open.pop_back();
                shown += qc;
            }
        } else if (c == charPDI) {
            // A PDI closes the innermost open isolate and the embeddings inside it.
            if (std::find_if(open.cbegin(), open.cend(), isIsolateStart) == open.cend())
                continue;
            while (!isIsolateStart(open.back())) {
                open.pop_back();
                shown += QChar(charPDF);
            }
            open.pop_back();
            shown += qc;
        } else if (open.size() == maxOpen) {
            shown += markOf(c);
        } else {
            open.push_back(c);
            shown += qc;
        }
    }
    while (!open.isEmpty()) {
        shown += QChar(isIsolateStart(open.back()) ? charPDI : charPDF);
        open.pop_back();
    }
    shown += QChar(charPDI);
    return shown;
}
