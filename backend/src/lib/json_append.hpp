#pragma once

#include <string>

#include "lib/json.hpp"

namespace vellaris {

/// The same text as `dump_json`, appended to `out` without a string of its
/// own: for writers that put many values into one line.
void append_json(std::string& out, const ordered_json& value);

}  // namespace vellaris
