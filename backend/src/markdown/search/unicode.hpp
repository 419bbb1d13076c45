#pragma once

#include <string_view>

namespace vellaris::markdown::search {

/// Whether `term` has at most two characters, each alphabetic, numeric or "_".
bool is_short_word(std::string_view term);

}  // namespace vellaris::markdown::search
