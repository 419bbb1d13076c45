#pragma once

#include <string>
#include <vector>

namespace vellaris::app {

/// The process entry: proxy mode, invalid proxy arguments, or the application.
int program_main(const std::vector<std::string>& arguments);

/// Starts and runs the application; the process exit code when it ends.
int run(const std::vector<std::string>& arguments);

}  // namespace vellaris::app
