#pragma once

#include <filesystem>
#include <string_view>

#include "lib/result.hpp"
#include "markdown/references/mention_convert.hpp"

namespace vellaris::workspace {

/// Rereads the note, checks the text at the place and writes the note back
/// with the link in its place, through a temporary file renamed over it.
Result<markdown::ConvertMentionResult>
convert_mention_in_file(const markdown::ConvertMentionRequest& request);

/// Writes `text` to a new ".{name}.tmp-{pid}-{n}" beside the note, flushes
/// it, renames it over the note and flushes the folder. A failed write
/// removes the temporary file ("tmp write: …"); a failed rename leaves it in
/// place ("rename: …"); a failed folder flush answers "rename: …" too, the
/// note already replaced but not yet safe from a power cut.
Result<void> replace_note_through_temp_file(const std::filesystem::path& note,
                                            std::string_view text);

}  // namespace vellaris::workspace
