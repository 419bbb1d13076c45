#include "workspace/fixed_regex.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace vellaris::workspace {
namespace {

pcre2_code* code_of(void* code) {
    return static_cast<pcre2_code*>(code);
}

struct MatchDataDeleter {
    void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};

// One match block per thread, large enough for every fixed pattern, so a
// search allocates nothing.
pcre2_match_data* thread_match_data() {
    thread_local const std::unique_ptr<pcre2_match_data, MatchDataDeleter> data(
        pcre2_match_data_create(static_cast<std::uint32_t>(RegexMatch::MAX_GROUPS + 1), nullptr));
    return data.get();
}

[[noreturn]] void stop(std::string_view message, const std::string& detail) {
    std::fprintf(
        stderr, "%.*s: %s\n", static_cast<int>(message.size()), message.data(), detail.c_str());
    std::abort();
}

// Compiles with the options every fixed pattern shares; stops the program
// with `failure_message` when the pattern does not compile.
pcre2_code*
compile(const std::string& pattern, std::uint32_t extra_options, std::string_view failure_message) {
    pcre2_compile_context* context = pcre2_compile_context_create(nullptr);
    pcre2_set_newline(context, PCRE2_NEWLINE_LF);
    int error = 0;
    PCRE2_SIZE error_offset = 0;
    // Invalid UTF-8 simply never matches, so no caller can make a search misbehave.
    const std::uint32_t options =
        PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY | PCRE2_MATCH_INVALID_UTF | extra_options;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()),
                                     pattern.size(),
                                     options,
                                     &error,
                                     &error_offset,
                                     context);
    pcre2_compile_context_free(context);
    if (code == nullptr) {
        PCRE2_UCHAR buffer[256];
        pcre2_get_error_message(error, buffer, sizeof buffer);
        stop(failure_message,
             std::string(reinterpret_cast<const char*>(buffer)) + " at offset " +
                 std::to_string(error_offset));
    }
    std::uint32_t groups = 0;
    pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &groups);
    if (groups > RegexMatch::MAX_GROUPS) {
        pcre2_code_free(code);
        stop(failure_message, "too many capture groups");
    }
    // Without JIT support the interpreter runs the same pattern, only slower.
    pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
    return code;
}

bool has_machine_code(void* code) {
    std::size_t size = 0;
    pcre2_pattern_info(code_of(code), PCRE2_INFO_JITSIZE, &size);
    return size > 0;
}

}  // namespace

FixedRegex::FixedRegex(std::string_view pattern, std::string_view failure_message)
    : m_pattern(pattern), m_failure_message(failure_message),
      m_code(compile(m_pattern, 0, m_failure_message)), m_jit(has_machine_code(m_code)) {}

FixedRegex::~FixedRegex() {
    pcre2_code_free(code_of(m_code));
    pcre2_code_free(code_of(m_anchored_code));
}

std::optional<RegexMatch> FixedRegex::find(std::string_view text, std::size_t start) const {
    return search(m_code, m_jit, text, start);
}

std::optional<RegexMatch> FixedRegex::match_at(std::string_view text, std::size_t start) const {
    std::call_once(m_anchored_once, [this] {
        m_anchored_code = compile(m_pattern, PCRE2_ANCHORED, m_failure_message);
        m_anchored_jit = has_machine_code(m_anchored_code);
    });
    return search(m_anchored_code, m_anchored_jit, text, start);
}

std::optional<RegexMatch>
FixedRegex::search(const void* code, bool jit, std::string_view text, std::size_t start) {
    if (start > text.size()) {
        return std::nullopt;
    }
    pcre2_match_data* data = thread_match_data();
    // The JIT entry skips the per-call checks, which cost more than a short search.
    const auto run = jit ? pcre2_jit_match : pcre2_match;
    const int found = run(static_cast<const pcre2_code*>(code),
                          reinterpret_cast<PCRE2_SPTR>(text.data()),
                          text.size(),
                          start,
                          0,
                          data,
                          nullptr);
    if (found < 0) {
        // No match. A search that runs into the engine's match limit counts
        // the same: only freak input gets there (thousands of blanks inside
        // one heading line), and a bounded answer beats a stalled thread.
        return std::nullopt;
    }
    const PCRE2_SIZE* vector = pcre2_get_ovector_pointer(data);
    RegexMatch match;
    match.start = vector[0];
    match.end = vector[1];
    for (std::size_t i = 0; i < match.groups.size(); ++i) {
        const bool set = static_cast<int>(i / 2 + 1) < found;
        match.groups[i] = set && vector[i + 2] != PCRE2_UNSET ? vector[i + 2] : RegexMatch::UNSET;
    }
    return match;
}

}  // namespace vellaris::workspace
