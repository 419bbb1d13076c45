#include "lib/regex.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <fmt/format.h>
#include <pcre2.h>

namespace vellaris {
namespace {

// A search of an outside pattern gives up after this many steps of the
// engine, this deep a nesting of backtracking points, or this much memory
// for them (in KiB): enough for any sensible pattern on a long note, far too
// little for a catastrophic one to hold a thread.
constexpr std::uint32_t USER_MATCH_LIMIT = 1'000'000;
constexpr std::uint32_t USER_DEPTH_LIMIT = 10'000;
constexpr std::uint32_t USER_HEAP_LIMIT_KIB = 64 * 1024;

// One compiled form of a pattern.
struct Compiled {
    pcre2_code* code = nullptr;
    bool jit = false;  // compiled to machine code
};

struct MatchDataDeleter {
    void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};

// One match block per thread, so a search allocates nothing. A pattern with
// more groups still matches; only its first MAX_GROUPS groups are reported.
pcre2_match_data* thread_match_data() {
    thread_local const std::unique_ptr<pcre2_match_data, MatchDataDeleter> data(
        pcre2_match_data_create(static_cast<std::uint32_t>(RegexMatch::MAX_GROUPS + 1), nullptr));
    return data.get();
}

std::string error_message(int error_code) {
    PCRE2_UCHAR buffer[256];
    pcre2_get_error_message(error_code, buffer, sizeof buffer);
    return reinterpret_cast<const char*>(buffer);
}

struct CompileError {
    int code = 0;
    PCRE2_SIZE offset = 0;
};

// Compiles with the options every pattern shares, and to machine code where
// the platform has a JIT (without one, the interpreter runs the same pattern).
Compiled compile_form(std::string_view pattern, std::uint32_t extra_options, CompileError& error) {
    pcre2_compile_context* context = pcre2_compile_context_create(nullptr);
    pcre2_set_newline(context, PCRE2_NEWLINE_LF);
    // Invalid UTF-8 simply never matches, so no text can make a search misbehave.
    const std::uint32_t options =
        PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY | PCRE2_MATCH_INVALID_UTF | extra_options;
    Compiled compiled;
    compiled.code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()),
                                  pattern.size(),
                                  options,
                                  &error.code,
                                  &error.offset,
                                  context);
    pcre2_compile_context_free(context);
    if (compiled.code != nullptr && pcre2_jit_compile(compiled.code, PCRE2_JIT_COMPLETE) == 0) {
        std::size_t size = 0;
        pcre2_pattern_info(compiled.code, PCRE2_INFO_JITSIZE, &size);
        compiled.jit = size > 0;
    }
    return compiled;
}

[[noreturn]] void stop(std::string_view message, const std::string& detail) {
    std::fprintf(
        stderr, "%.*s: %s\n", static_cast<int>(message.size()), message.data(), detail.c_str());
    std::abort();
}

}  // namespace

struct Regex::Code {
    std::string pattern;
    Compiled floating;
    // The anchored forms compile on first use: an anchored search of the
    // floating code would leave the JIT.
    mutable std::once_flag anchored_once;
    mutable Compiled anchored;
    mutable std::once_flag whole_once;
    mutable Compiled whole;
    pcre2_match_context* limits = nullptr;  // only for outside patterns

    Code(std::string_view text, Compiled compiled) : pattern(text), floating(compiled) {}
    Code(const Code&) = delete;
    Code& operator=(const Code&) = delete;
    ~Code() {
        pcre2_code_free(floating.code);
        pcre2_code_free(anchored.code);
        pcre2_code_free(whole.code);
        pcre2_match_context_free(limits);
    }

    const Compiled& form(std::once_flag& once, Compiled& slot, std::uint32_t options) const {
        std::call_once(once, [&] {
            CompileError ignored;
            slot = compile_form(pattern, options, ignored);
        });
        return slot;
    }

    std::optional<RegexMatch>
    search(const Compiled& compiled, std::string_view text, std::size_t start) const {
        if (compiled.code == nullptr || start > text.size()) {
            return std::nullopt;
        }
        pcre2_match_data* data = thread_match_data();
        // The JIT entry skips the per-call checks, which cost more than a short search.
        const auto run = compiled.jit ? pcre2_jit_match : pcre2_match;
        const int found = run(compiled.code,
                              reinterpret_cast<PCRE2_SPTR>(text.data()),
                              text.size(),
                              start,
                              0,
                              data,
                              limits);
        if (found < 0) {
            // No match, or a limit reached: a bounded answer beats a stalled thread.
            return std::nullopt;
        }
        // Zero: more groups than the block holds, every pair in it is set.
        const std::size_t pairs =
            found == 0 ? RegexMatch::MAX_GROUPS + 1 : static_cast<std::size_t>(found);
        const PCRE2_SIZE* vector = pcre2_get_ovector_pointer(data);
        RegexMatch match;
        match.start = vector[0];
        match.end = vector[1];
        for (std::size_t i = 0; i < match.groups.size(); ++i) {
            const bool set = i / 2 + 1 < pairs;
            match.groups[i] =
                set && vector[i + 2] != PCRE2_UNSET ? vector[i + 2] : RegexMatch::UNSET;
        }
        return match;
    }
};

Regex::Regex(std::string_view pattern, std::string_view failure_message) {
    CompileError error;
    const Compiled compiled = compile_form(pattern, 0, error);
    if (compiled.code == nullptr) {
        stop(failure_message,
             fmt::format("{} at offset {}", error_message(error.code), error.offset));
    }
    std::uint32_t groups = 0;
    pcre2_pattern_info(compiled.code, PCRE2_INFO_CAPTURECOUNT, &groups);
    if (groups > RegexMatch::MAX_GROUPS) {
        pcre2_code_free(compiled.code);
        stop(failure_message, "too many capture groups");
    }
    m_code = std::make_shared<const Code>(pattern, compiled);
}

Result<Regex> Regex::compile(std::string_view pattern) {
    CompileError error;
    const Compiled compiled = compile_form(pattern, 0, error);
    if (compiled.code == nullptr) {
        return fail(fmt::format("Invalid pattern {} at offset {}: {}",
                                pattern,
                                error.offset,
                                error_message(error.code)));
    }
    auto code = std::make_shared<Code>(pattern, compiled);
    code->limits = pcre2_match_context_create(nullptr);
    pcre2_set_match_limit(code->limits, USER_MATCH_LIMIT);
    pcre2_set_depth_limit(code->limits, USER_DEPTH_LIMIT);
    pcre2_set_heap_limit(code->limits, USER_HEAP_LIMIT_KIB);
    return Regex(std::move(code));
}

std::optional<RegexMatch> Regex::find(std::string_view text, std::size_t start) const {
    return m_code->search(m_code->floating, text, start);
}

std::optional<RegexMatch> Regex::match_at(std::string_view text, std::size_t start) const {
    return m_code->search(
        m_code->form(m_code->anchored_once, m_code->anchored, PCRE2_ANCHORED), text, start);
}

bool Regex::matches_whole(std::string_view text) const {
    return m_code
        ->search(
            m_code->form(m_code->whole_once, m_code->whole, PCRE2_ANCHORED | PCRE2_ENDANCHORED),
            text,
            0)
        .has_value();
}

const std::string& Regex::pattern() const {
    return m_code->pattern;
}

}  // namespace vellaris
