#pragma once

#include <QString>
#include <QStringView>

#include <cstdint>
#include <memory>

// A user's regular expression, compiled once with PCRE2 (UTF-16, Unicode, case-insensitive), matched
// with a bound on the work one match may do. QRegularExpression sets none of its own: a pattern such
// as "(a+)+$" against hostile header text runs until PCRE2's defaults end it (about 20 ms per 1 KiB
// field here, through the JIT's stack, or ten million steps without the JIT), and nobody learns why
// it did not match. Text that is not valid UTF-16 (a field cut inside a surrogate pair) is matched
// as far as it is valid, never refused.
// Any thread, once built: each thread matches with match data of its own.
class RulePattern
{
public:
    // Backtracking steps, nesting depth and backtracking memory (KiB) of one match. Past them the match
    // ends as LimitHit; on a 1 KiB field they keep one such match to about a millisecond here
    // (bench_rules), while patterns that do not backtrack wildly stay far below them.
    static constexpr std::uint32_t MatchLimit = 100000;
    static constexpr std::uint32_t DepthLimit = 5000;
    static constexpr std::uint32_t HeapLimitKiB = 4096;
    // Longer patterns are refused as they compile.
    static constexpr qsizetype MaxPatternLength = 1024;

    enum class Result { NoMatch, Match, LimitHit };

    explicit RulePattern(const QString &pattern);
    ~RulePattern();
    RulePattern(RulePattern &&) noexcept;
    RulePattern &operator=(RulePattern &&) noexcept;
    RulePattern(const RulePattern &) = delete;
    RulePattern &operator=(const RulePattern &) = delete;

    bool isValid() const;
    // Why the pattern did not compile, with the offset in the pattern; empty when it did.
    const QString &errorString() const { return m_error; }

    // Whether the pattern matches somewhere in text. An invalid pattern never matches.
    Result match(QStringView text) const;

private:
    struct Compiled;
    std::unique_ptr<Compiled> m_compiled; // its code is null when the pattern did not compile
    QString m_error;
};
