#pragma once

#include <string>
#include <vector>

#include "lib/locked.hpp"

namespace vellaris {

/// Argument texts that name Markdown files to open, in arrival order, until
/// the interface takes them.
struct OpenedFileQueue {
    Locked<std::vector<std::string>> urls{"opened file queue"};
};

}  // namespace vellaris
