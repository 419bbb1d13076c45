/*
 * Turns one line of JSON into a request record. Failures are stored in the record's `error` rather
 * than thrown, and the first one found ends the parsing. Keys that aren't known are ignored.
 */
#include "windows/gtk/control/control_line.hpp"

#include <utility>

#include <fmt/format.h>

namespace vellaris::windows::gtk {

ControlRequest parse_control_line(std::string_view line) {
    ControlRequest request;
    auto document = parse_json(line);
    if (!document || !document->root.is_object()) {
        request.error = "bad control line: expected a JSON object";
        return request;
    }
    const json& root = document->root;
    // Read before the other fields, so an error about one of them can still be answered under the
    // caller's id.
    if (const auto it = root.find("id"); it != root.end()) {
        request.id = *it;
    }
    const std::pair<const char*, std::string*> fields[] = {
        {"op", &request.op},
        {"window", &request.window},
        {"route", &request.route},
        {"uuid", &request.uuid},
        {"html", &request.html},
        {"base", &request.base},
        {"script", &request.script},
        {"path", &request.path},
    };
    for (const auto& [key, target] : fields) {
        const auto it = root.find(key);
        // An absent key keeps the record's default, such as "main" for `window`.
        if (it == root.end()) {
            continue;
        }
        if (!it->is_string()) {
            request.error = fmt::format("bad control line: `{}` must be a string", key);
            return request;
        }
        *target = it->get<std::string>();
    }
    // An empty `op` string counts as missing too.
    if (request.op.empty()) {
        request.error = "bad control line: `op` is missing";
    }
    return request;
}

}  // namespace vellaris::windows::gtk
