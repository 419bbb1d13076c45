#include "markdown/search/user_pattern.hpp"

#include <memory>
#include <utility>

#include <fmt/format.h>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace vellaris::markdown::search {
namespace {

// Generous for any real search of a line, small enough that a pattern with
// nested repetition gives up within milliseconds.
constexpr std::uint32_t MATCH_LIMIT = 1'000'000;
constexpr std::uint32_t DEPTH_LIMIT = 10'000;
constexpr std::size_t JIT_STACK_BYTES = std::size_t{1024} * 1024;

std::string error_text(int code) {
    PCRE2_UCHAR buffer[256];
    pcre2_get_error_message(code, buffer, sizeof buffer);
    return reinterpret_cast<const char*>(buffer);
}

struct MatchResources {
    pcre2_match_data* data = nullptr;
    pcre2_match_context* context = nullptr;
    pcre2_jit_stack* stack = nullptr;

    MatchResources() {
        data = pcre2_match_data_create(1, nullptr);
        context = pcre2_match_context_create(nullptr);
        pcre2_set_match_limit(context, MATCH_LIMIT);
        pcre2_set_depth_limit(context, DEPTH_LIMIT);
        stack = pcre2_jit_stack_create(std::size_t{32} * 1024, JIT_STACK_BYTES, nullptr);
        pcre2_jit_stack_assign(context, nullptr, stack);
    }
    ~MatchResources() {
        pcre2_jit_stack_free(stack);
        pcre2_match_context_free(context);
        pcre2_match_data_free(data);
    }
    MatchResources(const MatchResources&) = delete;
    MatchResources& operator=(const MatchResources&) = delete;
};

// Per thread, so a search allocates nothing per match.
MatchResources& thread_resources() {
    thread_local MatchResources resources;
    return resources;
}

Result<pcre2_code*> compile_code(const std::string& pattern, std::uint32_t extra) {
    pcre2_compile_context* context = pcre2_compile_context_create(nullptr);
    pcre2_set_newline(context, PCRE2_NEWLINE_LF);
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()),
                                     pattern.size(),
                                     PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF | extra,
                                     &error,
                                     &offset,
                                     context);
    pcre2_compile_context_free(context);
    if (code == nullptr) {
        // The offset would count the prefixes and wrappers added around the
        // user's text, so only the engine's sentence is shown.
        return fail(error_text(error));
    }
    // Without JIT support the interpreter runs the same pattern, only slower.
    pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
    return code;
}

// Whether searching a whole text with "^" and "$" at line ends can only find
// more than searching each line alone, never less. Anchors at the very start
// or end of the subject, look-around (which would see the neighbouring line),
// verbs and inline option changes could make it miss a line, so a pattern
// that spells any of them is searched line by line. Over-cautious on escaped
// backslashes, which only costs speed.
bool text_search_is_safe(std::string_view pattern) {
    for (std::size_t i = 0; i + 1 < pattern.size(); ++i) {
        if (pattern[i] == '\\') {
            const char next = pattern[i + 1];
            if (next == 'A' || next == 'z' || next == 'Z' || next == 'G' || next == 'K' ||
                next == 'R' || next == 'X' || next == 'h' || next == 'v' || next == 'N') {
                return false;
            }
            ++i;
            continue;
        }
        if (pattern[i] == '(' && (pattern[i + 1] == '?' || pattern[i + 1] == '*')) {
            const std::string_view rest = pattern.substr(i + 1);
            if (rest.starts_with("?:") || (i == 0 && rest.starts_with("?i)"))) {
                continue;
            }
            return false;
        }
    }
    return true;
}

Result<std::optional<Span>>
run_match(const void* code, std::string_view subject, std::size_t start, std::uint32_t options) {
    MatchResources& resources = thread_resources();
    const int found = pcre2_match(static_cast<const pcre2_code*>(code),
                                  reinterpret_cast<PCRE2_SPTR>(subject.data()),
                                  subject.size(),
                                  start,
                                  options,
                                  resources.data,
                                  resources.context);
    if (found == PCRE2_ERROR_NOMATCH || found == PCRE2_ERROR_PARTIAL) {
        return std::optional<Span>();
    }
    if (found < 0) {
        return fail(error_text(found));
    }
    const PCRE2_SIZE* vector = pcre2_get_ovector_pointer(resources.data);
    return std::optional<Span>(Span{vector[0], vector[1]});
}

}  // namespace

Result<UserPattern> UserPattern::compile(std::string_view pattern) {
    UserPattern out;
    out.m_pattern = std::string(pattern);
    auto code = compile_code(out.m_pattern, 0);
    if (!code) {
        return tl::make_unexpected(code.error());
    }
    out.m_code = *code;
    if (text_search_is_safe(pattern)) {
        auto text_code = compile_code(out.m_pattern, PCRE2_MULTILINE);
        if (text_code) {
            out.m_text_code = *text_code;
        }
    }
    return out;
}

UserPattern::UserPattern(UserPattern&& other) noexcept
    : m_pattern(std::move(other.m_pattern)), m_code(std::exchange(other.m_code, nullptr)),
      m_text_code(std::exchange(other.m_text_code, nullptr)) {}

UserPattern& UserPattern::operator=(UserPattern&& other) noexcept {
    if (this != &other) {
        pcre2_code_free(static_cast<pcre2_code*>(m_code));
        pcre2_code_free(static_cast<pcre2_code*>(m_text_code));
        m_pattern = std::move(other.m_pattern);
        m_code = std::exchange(other.m_code, nullptr);
        m_text_code = std::exchange(other.m_text_code, nullptr);
    }
    return *this;
}

UserPattern::~UserPattern() {
    pcre2_code_free(static_cast<pcre2_code*>(m_code));
    pcre2_code_free(static_cast<pcre2_code*>(m_text_code));
}

Result<std::optional<Span>> UserPattern::find(std::string_view subject, std::size_t start) const {
    return run_match(m_code, subject, start, 0);
}

Result<bool> UserPattern::is_match(std::string_view subject) const {
    auto found = find(subject, 0);
    if (!found) {
        return tl::make_unexpected(found.error());
    }
    return found->has_value();
}

Result<std::optional<Span>> UserPattern::find_in_text(std::string_view text,
                                                      std::size_t start) const {
    return run_match(m_text_code, text, start, 0);
}

std::size_t UserPattern::character_length(std::string_view text, std::size_t offset) {
    std::size_t length = 1;
    while (offset + length < text.size() &&
           (static_cast<unsigned char>(text[offset + length]) & 0xC0) == 0x80) {
        ++length;
    }
    return length;
}

std::string escape_pattern(std::string_view text) {
    std::string out;
    out.reserve(text.size() * 2);
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = byte >= 0x80 || (byte >= '0' && byte <= '9') ||
                           (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                           byte == '_';
        if (!plain && byte >= 0x20 && byte < 0x7F) {
            out += '\\';
        }
        out += c;
    }
    return out;
}

}  // namespace vellaris::markdown::search
