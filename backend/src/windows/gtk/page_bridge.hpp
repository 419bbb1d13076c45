#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "lib/json.hpp"
#include "lib/result.hpp"

namespace vellaris::windows::gtk {

// The messages a page's document-start script posts to the host (see
// bridge_script.cpp), read without the toolkit so they are tested alone.

/// A command or "plugin:" call; the answer goes back as the message's reply.
struct BridgeInvoke {
    std::string name;
    JsonDocument args;
};
/// An event from the page: to one window when `target` is set, else to every
/// window and the back end.
struct BridgeEmit {
    std::string event;
    ordered_json payload;
    std::optional<std::string> target;
};
/// A page listener; `page` names the document, so the listeners of a page
/// that has gone (a reload, a navigation) are dropped when the next one listens.
struct BridgeListen {
    std::string event;
    std::string page;
};
struct BridgeUnlisten {
    std::uint64_t listener = 0;
};
struct BridgeShow {};
struct BridgeDrag {};

using BridgeMessage =
    std::variant<BridgeInvoke, BridgeEmit, BridgeListen, BridgeUnlisten, BridgeShow, BridgeDrag>;

inline constexpr std::string_view FOREIGN_PAGE_ERROR =
    "The bridge answers only the application's own pages";

/// Reads one message (its JSON text). Only the script injected into the
/// application's own pages knows `window_token`; a message from any other
/// document, or without the token, is refused with FOREIGN_PAGE_ERROR.
Result<BridgeMessage>
parse_bridge_message(std::string_view text, std::string_view window_token, bool from_app_page);

/// The answer text a page's promise resolves with: {"ok":true,"value":…} or
/// {"ok":false,"error":"…"}.
std::string bridge_answer_text(const Result<ordered_json>& result);

}  // namespace vellaris::windows::gtk
