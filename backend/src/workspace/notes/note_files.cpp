/*
 * Answers two separate questions about a note on disk: whether it may have changed, from metadata
 * alone, and which headings it has, from its full text. No state is kept here between calls.
 */
#include "workspace/notes/note_files.hpp"

#include "lib/text.hpp"
#include "workspace/blocking_io.hpp"
#include "workspace/file_metadata.hpp"

namespace vellaris::workspace {

std::optional<NoteFileFingerprint> note_file_fingerprint(Runtime& runtime,
                                                         const std::filesystem::path& path) {
    const auto metadata = read_file_metadata_blocking(runtime, path);
    if (!metadata || metadata->is_directory) {
        return std::nullopt;
    }
    return NoteFileFingerprint{
        metadata->modified.seconds, metadata->modified.nanos, metadata->size};
}

Result<std::vector<markdown::OutlineHeading>> get_note_outline(const std::filesystem::path& path) {
    auto bytes = read_whole_file(path);
    if (!bytes) {
        return tl::make_unexpected(bytes.error());
    }
    // Invalid bytes fail the call instead of being replaced, so no outline is built from text that
    // differs from the file.
    if (!is_valid_utf8(*bytes)) {
        return fail("stream did not contain valid UTF-8");
    }
    return markdown::note_outline(*bytes);
}

ordered_json to_json(const NoteFileFingerprint& fingerprint) {
    return {{"modified", fingerprint.modified},
            {"modified_nanos", fingerprint.modified_nanos},
            {"size", fingerprint.size}};
}

}  // namespace vellaris::workspace
