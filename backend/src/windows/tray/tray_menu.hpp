#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "lib/decode.hpp"

namespace vellaris::windows {

inline constexpr std::string_view TRAY_QUICK_CAPTURE = "tray_quick_capture";
inline constexpr std::string_view TRAY_ACTIVE_HEADER = "tray_section_active_hdr";
inline constexpr std::string_view TRAY_OPEN_INBOX = "tray_open_inbox";
inline constexpr std::string_view TRAY_OPEN_SETTINGS = "tray_open_settings";
inline constexpr std::string_view TRAY_QUIT = "tray_quit";
inline constexpr std::string_view TRAY_ITEM_PREFIX = "tray_ai_";

/// One active inbox item as the interface sends it: {id, title} or [id, title].
struct TrayActiveInboxItem {
    std::string id;
    std::string title;
    static constexpr std::string_view NAME = "TrayActiveInboxItemDto";
    static constexpr bool ARRAY_FORM = true;
    static constexpr auto FIELDS = std::make_tuple(field("id", &TrayActiveInboxItem::id),
                                                   field("title", &TrayActiveInboxItem::title));
};

/// One entry of the tray menu, independent of the toolkit that shows it.
struct TrayMenuEntry {
    enum class Kind { Item, Separator, Submenu };
    Kind kind = Kind::Item;
    std::string id;  ///< empty for separators and submenus
    std::string text;
    std::string accelerator;  ///< shown beside the text, e.g. "Ctrl+Alt+Space"; empty for none
    bool enabled = true;
    std::vector<TrayMenuEntry> children;  ///< a submenu's entries

    bool operator==(const TrayMenuEntry&) const = default;
};

using TrayMenu = std::vector<TrayMenuEntry>;

/// Quick Capture…, the active items (the sixth on in "More…"), Open Inbox,
/// Settings… and Quit Vellaris, with their separators.
TrayMenu build_tray_menu(const std::vector<TrayActiveInboxItem>& items);

/// Trimmed; "Untitled" when nothing is left; over 72 characters: the first 71 and "…".
std::string shorten_tray_title(std::string_view title);

/// "tray_ai_" and the lower-case hexadecimal of the id's bytes.
std::string tray_item_menu_id(std::string_view id);

/// The item id inside a "tray_ai_" menu id; nothing when the id is not one
/// (too short, odd length, not hexadecimal, or not UTF-8 once decoded).
std::optional<std::string> tray_item_from_menu_id(std::string_view menu_id);

}  // namespace vellaris::windows
