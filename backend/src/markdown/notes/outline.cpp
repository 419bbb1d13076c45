#include "markdown/notes/outline.hpp"

#include "markdown/notes/patterns.hpp"
#include "workspace/blocking_io.hpp"
#include "workspace/file_metadata.hpp"
#include "workspace/text.hpp"

namespace vellaris::markdown {

std::optional<NoteFileFingerprint> note_file_fingerprint(Runtime& runtime,
                                                         const std::filesystem::path& path) {
    const auto metadata = workspace::read_file_metadata_blocking(runtime, path);
    if (!metadata || metadata->is_directory) {
        return std::nullopt;
    }
    return NoteFileFingerprint{
        metadata->modified.seconds, metadata->modified.nanos, metadata->size};
}

std::vector<OutlineHeading> note_outline(std::string_view text) {
    std::vector<OutlineHeading> headings;
    bool in_code = false;
    std::uint32_t number = 0;
    std::size_t line_start = 0;
    while (line_start < text.size()) {
        const std::size_t feed = text.find('\n', line_start);
        const std::size_t line_end = feed == std::string_view::npos ? text.size() : feed;
        std::string_view line = text.substr(line_start, line_end - line_start);
        if (feed != std::string_view::npos && line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        line_start = line_end + 1;
        ++number;

        line = workspace::trim_white_space_end(line);
        const std::string_view bare = workspace::trim_white_space(line);
        if (bare.starts_with("```") || bare.starts_with("~~~")) {
            in_code = !in_code;
            continue;
        }
        if (in_code || !line.starts_with('#')) {
            continue;
        }
        const auto match = heading_regex().find(line);
        if (!match) {
            continue;
        }
        const std::string_view heading_text = workspace::trim_white_space(match->group(line, 2));
        if (heading_text.empty()) {
            continue;
        }
        headings.push_back({static_cast<std::uint8_t>(match->group(line, 1).size()),
                            std::string(heading_text),
                            number});
    }
    return headings;
}

Result<std::vector<OutlineHeading>> get_note_outline(const std::filesystem::path& path) {
    auto bytes = workspace::read_whole_file(path);
    if (!bytes) {
        return tl::make_unexpected(bytes.error());
    }
    if (!workspace::is_valid_utf8(*bytes)) {
        return fail("stream did not contain valid UTF-8");
    }
    return note_outline(*bytes);
}

ordered_json to_json(const NoteFileFingerprint& fingerprint) {
    return {{"modified", fingerprint.modified},
            {"modified_nanos", fingerprint.modified_nanos},
            {"size", fingerprint.size}};
}

ordered_json to_json(const OutlineHeading& heading) {
    return {{"level", heading.level}, {"text", heading.text}, {"line", heading.line}};
}

}  // namespace vellaris::markdown
