#pragma once

#include <string>
#include <utility>

#include <tl/expected.hpp>

namespace vellaris {

/// A failure we expect: `message` is the exact text the caller is shown.
struct Error {
    std::string message;
};

template <class T>
using Result = tl::expected<T, Error>;

inline tl::unexpected<Error> fail(std::string message) {
    return tl::make_unexpected(Error{std::move(message)});
}

}  // namespace vellaris
