#pragma once

#include "windows/gtk/assets/embedded_assets.hpp"

namespace vellaris::windows::gtk {

/// The interface's build output, embedded at build time (see embed_assets.cmake).
const EmbeddedAssets& embedded_assets();

}  // namespace vellaris::windows::gtk
