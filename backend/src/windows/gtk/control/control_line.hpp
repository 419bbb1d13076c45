#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lib/json.hpp"

namespace vellaris::windows::gtk {

/// One request line of the test control channel, e.g.
/// {"id":3,"op":"eval","window":"main","script":"return 1;"}.
struct ControlRequest {
    json id;  ///< echoed in the answer, whatever JSON it is
    std::string op;
    std::string window = "main";
    std::string route = "/";
    std::string uuid;
    std::string html;
    std::string base;
    std::string script;
    std::string path;
    /// Set when the line is malformed: the answer is this error.
    std::optional<std::string> error;
};

/// Reads one line; a malformed one (not an object, a field of the wrong
/// type) comes back with `error` set, never as an exception.
ControlRequest parse_control_line(std::string_view line);

}  // namespace vellaris::windows::gtk
