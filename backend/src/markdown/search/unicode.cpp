#include "markdown/search/unicode.hpp"

#include "workspace/fixed_regex.hpp"

namespace vellaris::markdown::search {

bool is_short_word(std::string_view term) {
    static const workspace::FixedRegex SHORT_WORD(R"(^[\p{Alphabetic}\p{N}_]{0,2}$)",
                                                  "Failed to compile short word regex");
    return SHORT_WORD.find(term).has_value();
}

}  // namespace vellaris::markdown::search
