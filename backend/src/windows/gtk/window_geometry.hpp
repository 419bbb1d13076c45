#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "lib/decode.hpp"
#include "lib/result.hpp"

namespace vellaris::windows::gtk {

/// A window's remembered size, position and state (never its visibility or decorations).
struct WindowGeometry {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool maximized = false;
    bool fullscreen = false;

    static constexpr std::string_view NAME = "WindowGeometry";
    static constexpr auto FIELDS =
        std::make_tuple(field("x", &WindowGeometry::x),
                        field("y", &WindowGeometry::y),
                        field("width", &WindowGeometry::width),
                        field("height", &WindowGeometry::height),
                        field("maximized", &WindowGeometry::maximized),
                        field("fullscreen", &WindowGeometry::fullscreen));
};

inline constexpr std::string_view WINDOW_STATE_FILE = ".window-state.json";

/// Windows whose geometry is never stored or restored.
bool geometry_denied(std::string_view label);

/// Reads `.window-state.json`; a missing file is empty, bad content an error.
Result<std::map<std::string, WindowGeometry>>
read_window_geometry(const std::filesystem::path& file);

/// The file's text for these windows.
std::string window_geometry_text(const std::map<std::string, WindowGeometry>& windows);

}  // namespace vellaris::windows::gtk
