// A link preview's page reading: the meta, title and entity decoding of a
// body, and the scanners it uses checked against the expressions they stand
// for on short pages (the expressions backtrack, so long pages only run the
// scanners).

#include "host/url_metadata.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_input.hpp"
#include "host/preview_scan.hpp"
#include "lib/regex.hpp"
#include "lib/text.hpp"

using namespace vellaris;

namespace {

constexpr std::size_t DIFFERENTIAL_MAX = 4096;

bool same(const RegexMatch& a, const RegexMatch& b, std::size_t groups) {
    if (a.start != b.start || a.end != b.end) {
        return false;
    }
    for (std::size_t i = 1; i <= groups; ++i) {
        if (a.has_group(i) != b.has_group(i) ||
            (a.has_group(i) &&
             (a.group_start(i) != b.group_start(i) || a.group_end(i) != b.group_end(i)))) {
            return false;
        }
    }
    return true;
}

// Every match of `pattern` from left to right, an empty one stepping on.
template <class Next>
void compare_all(const Regex& pattern, std::string_view text, std::size_t groups, Next next) {
    std::size_t at = 0;
    for (;;) {
        const std::optional<RegexMatch> expected =
            at <= text.size() ? pattern.find(text, at) : std::nullopt;
        const RegexMatch* found = next();
        if (!expected || found == nullptr) {
            if (expected.has_value() != (found != nullptr)) {
                std::abort();
            }
            return;
        }
        if (!same(*expected, *found, groups)) {
            std::abort();
        }
        at = expected->end > expected->start ? expected->end : expected->end + 1;
    }
}

void check_scanners(std::string_view page) {
    static const Regex meta_tag(R"((?is)<meta\b[^>]*>)", "meta pattern");
    static const Regex meta_attribute(R"((?is)\b([a-zA-Z_:.-]+)\s*=\s*["']([^"']*)["'])",
                                      "attribute pattern");
    static const Regex title(R"((?is)<title[^>]*>(.*?)</title>)", "title pattern");

    host::MetaTagScanner tags(page);
    compare_all(meta_tag, page, 0, [&] { return tags.next(); });
    host::MetaTagScanner again(page);
    while (const RegexMatch* tag = again.next()) {
        const std::string_view text = page.substr(tag->start, tag->end - tag->start);
        host::MetaAttributeScanner attributes(text);
        compare_all(meta_attribute, text, 2, [&] { return attributes.next(); });
    }
    const auto expected = title.find(page);
    const auto found = host::find_title_element(page);
    if (expected.has_value() != found.has_value() || (expected && !same(*expected, *found, 1))) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzInput input(data, size);
    // The page's address is the first part, its body the rest.
    const std::string_view address = input.part();
    std::string url =
        address.empty() ? std::string("https://www.example.com/a/b") : std::string(address);
    const std::string body(input.rest());
    (void)host::extract_url_metadata(url, body);
    if (body.size() <= DIFFERENTIAL_MAX) {
        check_scanners(decode_utf8_lossy(std::string(body)));
    }
    return 0;
}
