#pragma once

#include <optional>

#include "lib/window_host.hpp"

namespace vellaris::windows::gtk {

/// The clipboard's image as tight RGBA rows: main thread only. None when the
/// clipboard holds no image, its owner does not answer, or its format has no
/// loader.
std::optional<ClipboardImage> read_clipboard_pixels();

}  // namespace vellaris::windows::gtk
