/*
 * Tests term length with one regex, compiled on the first call and then reused; an empty term
 * counts as short.
 */
#include "markdown/search/unicode.hpp"

#include "lib/regex.hpp"

namespace vellaris::markdown::search {

bool is_short_word(std::string_view term) {
    static const Regex short_word(R"(^[\p{Alphabetic}\p{N}_]{0,2}$)",
                                  "Failed to compile short word regex");
    return short_word.find(term).has_value();
}

}  // namespace vellaris::markdown::search
