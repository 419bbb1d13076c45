/*
 * Reads and writes the saved position, size and state of windows as one JSON object keyed by
 * window label. Reading is all or nothing: the first bad entry fails the whole file with a message
 * naming the file and the label.
 */
#include "windows/gtk/window_geometry.hpp"

#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "lib/decode.hpp"
#include "lib/json.hpp"

namespace vellaris::windows::gtk {

// Compares the whole label, case included.
bool geometry_denied(std::string_view label) {
    return label == "quick-capture";
}

Result<std::map<std::string, WindowGeometry>>
read_window_geometry(const std::filesystem::path& file) {
    std::map<std::string, WindowGeometry> windows;
    std::ifstream input(file, std::ios::binary);
    // A file that cannot be opened, such as one not yet written, gives an empty map and not an
    // error.
    if (!input) {
        return windows;
    }
    std::ostringstream content;
    content << input.rdbuf();
    auto document = parse_json(content.str());
    if (!document) {
        return fail(fmt::format("{}: {}", file.string(), document.error().message));
    }
    if (!document->root.is_object()) {
        return fail(fmt::format("{}: expected an object of windows", file.string()));
    }
    for (const auto& [label, value] : document->root.items()) {
        auto geometry = decode<WindowGeometry>(value, *document, json_path_child("", label));
        if (!geometry) {
            return fail(fmt::format("{}: {}: {}", file.string(), label, geometry.error().message));
        }
        // Zero is refused as well as negative sizes; x and y are not checked here.
        if (geometry->width <= 0 || geometry->height <= 0) {
            return fail(fmt::format("{}: {}: the size must be positive", file.string(), label));
        }
        windows.emplace(label, *geometry);
    }
    return windows;
}

std::string window_geometry_text(const std::map<std::string, WindowGeometry>& windows) {
    // With no windows the result is still an object, which read_window_geometry accepts.
    ordered_json root = ordered_json::object();
    for (const auto& [label, geometry] : windows) {
        root[label] = {{"x", geometry.x},
                       {"y", geometry.y},
                       {"width", geometry.width},
                       {"height", geometry.height},
                       {"maximized", geometry.maximized},
                       {"fullscreen", geometry.fullscreen}};
    }
    return dump_json(root);
}

}  // namespace vellaris::windows::gtk
