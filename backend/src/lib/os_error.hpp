#pragma once

#include <string>
#include <system_error>

namespace vellaris {

/// The system's message for an errno value, as "{message} (os error {n})".
std::string os_error_text(int error_number);

/// The same text for a std::error_code from the system category.
std::string os_error_text(const std::error_code& error);

}  // namespace vellaris
