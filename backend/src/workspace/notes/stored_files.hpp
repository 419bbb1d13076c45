#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/app_context.hpp"
#include "lib/result.hpp"
#include "workspace/file_records.hpp"

namespace vellaris::workspace {

/// Writes `bytes` as a new file "{name}.{extension}" (then "{name} (1).{extension}",
/// …) in the workspace's `.files` folder, made with its parents when missing.
Result<FileEntry> store_file_to_workspace(Runtime& runtime,
                                          const std::string& workspace_path,
                                          std::string_view bytes,
                                          const std::string& name,
                                          const std::string& extension);

/// As store_file_to_workspace, in `.attachments`, which is made as one folder
/// only: a workspace folder that does not exist fails.
Result<FileEntry> store_attachment(Runtime& runtime,
                                   const std::string& workspace_path,
                                   std::string_view bytes,
                                   const std::string& name,
                                   const std::string& extension);

/// RGBA pixels as a PNG: 8-bit RGBA, no interlacing, fast compression,
/// adaptive filters, no further chunks. Bytes beyond width × 4 × height are ignored.
Result<std::string>
encode_clipboard_png(std::string_view rgba, std::uint32_t width, std::uint32_t height);

/// Stores the clipboard's image as "clipboard-{local time}.png" in
/// `.attachments`; none, and nothing written, when the clipboard holds no image.
Result<std::optional<FileEntry>>
store_clipboard_image_to_workspace(AppContext& app, const std::string& workspace_path);

}  // namespace vellaris::workspace
