#pragma once

#include <string>
#include <string_view>

namespace vellaris::windows::gtk {

/// The name of the script message handler every web view registers.
inline constexpr std::string_view BRIDGE_HANDLER = "vellaris";
/// The page function that receives events; defined by the bridge script.
inline constexpr std::string_view DELIVER_FUNCTION = "__vellarisDeliver";

/// The document-start script of one window: `window.vellarisHost` with
/// `label`, `invoke`, `listen` (a promise of the unlisten function), `emit`,
/// `emitTo`, `showWindow` and `startDragging`; events arrive through
/// `DELIVER_FUNCTION(event, listener id, payload)`. The token proves to the host that a message
/// comes from this script and not from another page or frame in the same web view.
std::string bridge_script(std::string_view label, std::string_view token);

}  // namespace vellaris::windows::gtk
