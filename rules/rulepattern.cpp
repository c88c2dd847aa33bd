#include "rules/rulepattern.h"

#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include <iterator>

static_assert(sizeof(PCRE2_UCHAR16) == sizeof(QChar), "PCRE2 reads the text of a QString in place");

namespace {
struct CompileContextFree
{
    void operator()(pcre2_compile_context *context) const { pcre2_compile_context_free(context); }
};
struct MatchDataFree
{
    void operator()(pcre2_match_data *data) const { pcre2_match_data_free(data); }
};

// Only whether a pattern matches is asked, so one pair of offsets serves every pattern; the data also
// keeps PCRE2's backtracking memory from one match to the next. One per thread: match data is not
// shared between matches that run at once.
pcre2_match_data *threadMatchData()
{
    thread_local const std::unique_ptr<pcre2_match_data, MatchDataFree> data(pcre2_match_data_create(1, nullptr));
    return data.get();
}

QString pcre2ErrorText(int code)
{
    PCRE2_UCHAR16 buffer[256];
    const int length = pcre2_get_error_message(code, buffer, std::size(buffer));
    return length < 0 ? QStringLiteral("error %1").arg(code)
                      : QString(reinterpret_cast<const QChar *>(buffer), length);
}
} // namespace

struct RulePattern::Compiled
{
    struct CodeFree
    {
        void operator()(pcre2_code *code) const { pcre2_code_free(code); }
    };
    struct MatchContextFree
    {
        void operator()(pcre2_match_context *context) const { pcre2_match_context_free(context); }
    };
    std::unique_ptr<pcre2_code, CodeFree> code;
    std::unique_ptr<pcre2_match_context, MatchContextFree> context;
};

RulePattern::RulePattern(const QString &pattern) : m_compiled(std::make_unique<Compiled>())
{
    const std::unique_ptr<pcre2_compile_context, CompileContextFree> compileContext(
        pcre2_compile_context_create(nullptr));
    if (!compileContext) {
        m_error = QStringLiteral("out of memory");
        return;
    }
    pcre2_set_max_pattern_length(compileContext.get(), MaxPatternLength);
    int errorCode = 0;
    PCRE2_SIZE errorOffset = 0;
    // MATCH_INVALID_UTF: a lone surrogate in the text matches nothing instead of failing the match.
    // NO_UTF_CHECK is not given for the pattern: it comes from the user and is checked here.
    const std::uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_CASELESS | PCRE2_MATCH_INVALID_UTF;
    m_compiled->code.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.utf16()), pattern.size(), options,
                                         &errorCode, &errorOffset, compileContext.get()));
    if (!m_compiled->code) {
        m_error = QStringLiteral("%1 at offset %2").arg(pcre2ErrorText(errorCode)).arg(errorOffset);
        return;
    }
    m_compiled->context.reset(pcre2_match_context_create(nullptr));
    if (!m_compiled->context) {
        m_compiled->code.reset();
        m_error = QStringLiteral("out of memory");
        return;
    }
    pcre2_set_match_limit(m_compiled->context.get(), MatchLimit);
    pcre2_set_depth_limit(m_compiled->context.get(), DepthLimit);
    pcre2_set_heap_limit(m_compiled->context.get(), HeapLimitKiB);
}

RulePattern::~RulePattern() = default;
RulePattern::RulePattern(RulePattern &&) noexcept = default;
RulePattern &RulePattern::operator=(RulePattern &&) noexcept = default;

bool RulePattern::isValid() const
{
    return m_compiled && m_compiled->code;
}

RulePattern::Result RulePattern::match(QStringView text) const
{
    pcre2_match_data *data = threadMatchData();
    if (!isValid() || !data)
        return Result::NoMatch;
    const int rc = pcre2_match(m_compiled->code.get(), reinterpret_cast<PCRE2_SPTR>(text.utf16()), text.size(), 0, 0,
                               data, m_compiled->context.get());
    // 0 would say the offsets did not fit the one pair: still a match.
    if (rc >= 0)
        return Result::Match;
    switch (rc) {
    case PCRE2_ERROR_MATCHLIMIT:
    case PCRE2_ERROR_DEPTHLIMIT:
    case PCRE2_ERROR_HEAPLIMIT:
    case PCRE2_ERROR_NOMEMORY:
        return Result::LimitHit;
    default:
        return Result::NoMatch;
    }
}
