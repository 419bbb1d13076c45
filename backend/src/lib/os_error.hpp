#pragma once

#include <string>
#include <system_error>

#include "lib/result.hpp"

namespace vellaris {

/// The system's message for an errno value, as "{message} (os error {n})".
std::string os_error_text(int error_number);

/// The same text for a std::error_code from the system category.
std::string os_error_text(const std::error_code& error);

/// A failure carrying the system's message for an errno value.
inline tl::unexpected<Error> os_failure(int error_number) {
    return fail(os_error_text(error_number));
}

}  // namespace vellaris
