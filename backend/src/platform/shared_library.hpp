#pragma once

#include <string_view>

#include "lib/result.hpp"

namespace vellaris::platform {

/// Loads the shared library `file_name` from the folder of the running
/// executable (never from a search path or the working folder) and answers
/// the address of `symbol` in it. The library stays loaded for the process.
/// Not for concurrent use: dlerror's text is shared by the process.
Result<void*> load_symbol_beside_executable(std::string_view file_name, std::string_view symbol);

}  // namespace vellaris::platform
