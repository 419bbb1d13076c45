/*
 * Builds the tray menu as a plain tree of entries from the active inbox items, and converts item
 * ids to menu ids and back. Each item passes through inbox_entry, which shortens its title and
 * encodes its id, and lands either in the menu itself or in a submenu. tray_item_from_menu_id
 * undoes that encoding, so the two conversions have to change together. Nothing is kept between
 * calls.
 */
#include "windows/tray/tray_menu.hpp"

#include <cstddef>

#include "lib/text.hpp"

namespace vellaris::windows {
namespace {

// The limit includes the ellipsis: a title of 73 characters comes out as 71 characters and "…", 72
// in all.
constexpr std::size_t TITLE_LIMIT = 72;
constexpr std::size_t MENU_ITEM_LIMIT = 5;

TrayMenuEntry item(std::string_view id, std::string text, std::string accelerator = {}) {
    TrayMenuEntry entry;
    entry.id = std::string(id);
    entry.text = std::move(text);
    entry.accelerator = std::move(accelerator);
    return entry;
}

TrayMenuEntry separator() {
    TrayMenuEntry entry;
    entry.kind = TrayMenuEntry::Kind::Separator;
    return entry;
}

TrayMenuEntry inbox_entry(const TrayActiveInboxItem& inbox_item) {
    return item(tray_item_menu_id(inbox_item.id), shorten_tray_title(inbox_item.title));
}

// In UTF-8 the bytes after a character's first have the form 10xxxxxx, so counting the other bytes
// counts characters.
bool is_continuation(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0U) == 0x80U;
}

}  // namespace

TrayMenu build_tray_menu(const std::vector<TrayActiveInboxItem>& items) {
    TrayMenu menu;
    menu.push_back(item(TRAY_QUICK_CAPTURE, "Quick Capture\u2026", "Ctrl+Alt+Space"));
    if (!items.empty()) {
        menu.push_back(separator());
        TrayMenuEntry header = item(TRAY_ACTIVE_HEADER, "Active");
        header.enabled = false;
        menu.push_back(std::move(header));
        for (std::size_t index = 0; index < items.size() && index < MENU_ITEM_LIMIT; ++index) {
            menu.push_back(inbox_entry(items[index]));
        }
        // With 7 items, indexes 0 to 4 stand in the menu and 5 and 6 in the submenu; with exactly
        // 5 there is no submenu.
        if (items.size() > MENU_ITEM_LIMIT) {
            TrayMenuEntry more;
            more.kind = TrayMenuEntry::Kind::Submenu;
            more.text = "More\u2026";
            for (std::size_t index = MENU_ITEM_LIMIT; index < items.size(); ++index) {
                more.children.push_back(inbox_entry(items[index]));
            }
            menu.push_back(std::move(more));
        }
    }
    menu.push_back(separator());
    menu.push_back(item(TRAY_OPEN_INBOX, "Open Inbox"));
    menu.push_back(item(TRAY_OPEN_SETTINGS, "Settings\u2026", "CmdOrCtrl+,"));
    menu.push_back(separator());
    menu.push_back(item(TRAY_QUIT, "Quit Vellaris", "Alt+F4"));
    return menu;
}

std::string shorten_tray_title(std::string_view title) {
    const std::string_view trimmed = trim_white_space(title);
    if (trimmed.empty()) {
        return "Untitled";
    }
    // Counted in characters: the start of each scalar value.
    std::size_t characters = 0;
    std::size_t cut = trimmed.size();
    for (std::size_t at = 0; at < trimmed.size(); ++at) {
        if (is_continuation(trimmed[at])) {
            continue;
        }
        // Remembers the byte where the 72nd character starts, so a cut there cannot split a
        // character. The count goes on, because the total decides whether the cut is used.
        if (characters == TITLE_LIMIT - 1) {
            cut = at;
        }
        ++characters;
    }
    if (characters <= TITLE_LIMIT) {
        return std::string(trimmed);
    }
    return std::string(trimmed.substr(0, cut)) + "\u2026";
}

std::string tray_item_menu_id(std::string_view id) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string menu_id(TRAY_ITEM_PREFIX);
    menu_id.reserve(menu_id.size() + id.size() * 2);
    for (const char byte : id) {
        const auto value = static_cast<unsigned char>(byte);
        // High half first: byte 0x2F adds "2" and then "f".
        menu_id += DIGITS[value >> 4U];
        menu_id += DIGITS[value & 0x0FU];
    }
    return menu_id;
}

std::optional<std::string> tray_item_from_menu_id(std::string_view menu_id) {
    // The parity of the whole id equals that of the digits because the prefix has 8 characters.
    // This check keeps digits[at + 1] below in range.
    if (!menu_id.starts_with(TRAY_ITEM_PREFIX) || menu_id.size() % 2 != 0) {
        return std::nullopt;
    }
    const std::string_view digits = menu_id.substr(TRAY_ITEM_PREFIX.size());
    std::string bytes;
    bytes.reserve(digits.size() / 2);
    for (std::size_t at = 0; at < digits.size(); at += 2) {
        const int high = hex_digit_value(digits[at]);
        const int low = hex_digit_value(digits[at + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        bytes += static_cast<char>((high << 4) | low);
    }
    if (!is_valid_utf8(bytes)) {
        return std::nullopt;
    }
    return bytes;
}

}  // namespace vellaris::windows
