#pragma once

// The font families installed on the system, read from the font files
// themselves: every face's family names, weight, style and pitch.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "lib/json.hpp"

namespace vellaris::platform {

struct SystemFontFace {
    std::string family;
    std::string full_name;
    std::string style;  // "Normal", "Italic" or "Oblique"
    std::uint16_t weight = 400;
    bool is_monospace = false;
};

struct SystemFontFamily {
    std::string family_name;
    std::vector<SystemFontFace> fonts;
    bool is_monospace = false;
};

ordered_json to_json(const SystemFontFace& face);
ordered_json to_json(const SystemFontFamily& family);

/// The folders the system's font configuration names, in its order.
std::vector<std::filesystem::path> system_font_folders();

/// Every face of the font files below `folders` (links followed), filed under
/// each of its family names; families sorted by name bytes, faces by weight
/// then style. Unreadable folders, files and faces are passed over.
std::vector<SystemFontFamily> scan_font_folders(const std::vector<std::filesystem::path>& folders);

}  // namespace vellaris::platform
