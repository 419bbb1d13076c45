#include "markdown/commands.hpp"

#include <filesystem>

#include "lib/decode.hpp"
#include "markdown/notes/note_read.hpp"
#include "markdown/notes/outline.hpp"
#include "workspace/blocking_io.hpp"
#include "workspace/path_guard.hpp"

namespace vellaris {
namespace markdown {
namespace {

struct ReadAndExtractArgs {
    std::string id;
    std::string base_dir;
    std::vector<std::string> custom_extensions;
};

struct ReadFileArgs {
    std::string path;
};

struct NoteFileFingerprintArgs {
    std::string base_dir;
    std::string id;
};

struct GetNoteOutlineArgs {
    std::string workspace_path;
    std::string file_id;
};

}  // namespace
}  // namespace markdown

template <>
struct Record<markdown::ReadAndExtractArgs> {
    using T = markdown::ReadAndExtractArgs;
    static constexpr std::string_view NAME = "ReadAndExtractArgs";
    static constexpr bool ARRAY_FORM = false;
    static constexpr auto FIELDS =
        std::make_tuple(field("id", &T::id),
                        field("baseDir", &T::base_dir),
                        field("customExtensions", &T::custom_extensions));
};

template <>
struct Record<markdown::ReadFileArgs> {
    using T = markdown::ReadFileArgs;
    static constexpr std::string_view NAME = "ReadFileArgs";
    static constexpr bool ARRAY_FORM = false;
    static constexpr auto FIELDS = std::make_tuple(field("path", &T::path));
};

template <>
struct Record<markdown::NoteFileFingerprintArgs> {
    using T = markdown::NoteFileFingerprintArgs;
    static constexpr std::string_view NAME = "NoteFileFingerprintArgs";
    static constexpr bool ARRAY_FORM = false;
    static constexpr auto FIELDS =
        std::make_tuple(field("baseDir", &T::base_dir), field("id", &T::id));
};

template <>
struct Record<markdown::GetNoteOutlineArgs> {
    using T = markdown::GetNoteOutlineArgs;
    static constexpr std::string_view NAME = "GetNoteOutlineArgs";
    static constexpr bool ARRAY_FORM = false;
    static constexpr auto FIELDS =
        std::make_tuple(field("workspacePath", &T::workspace_path), field("fileId", &T::file_id));
};

namespace markdown {
namespace {

bool is_confinement_error(const Error& error) {
    return error.message == workspace::PATH_OUTSIDE_WORKSPACE_TEXT ||
           error.message == workspace::PATH_RESOLVES_OUTSIDE_TEXT;
}

Result<ordered_json> read_and_extract_command(CommandCall& call) {
    auto args = read_args<ReadAndExtractArgs>(call.args);
    if (!args) {
        return tl::make_unexpected(args.error());
    }
    return read_and_extract(call.app, args->base_dir, args->id, args->custom_extensions)
        .map(note_extraction_json);
}

Result<ordered_json> read_file_command(CommandCall& call) {
    auto args = read_args<ReadFileArgs>(call.args);
    if (!args) {
        return tl::make_unexpected(args.error());
    }
    // A read may take long (a slow disk, a large file): never on the caller's thread.
    return workspace::run_on_blocking_pool<FileRead>(call.app.runtime,
                                                     [&args] { return read_file(args->path); })
        .map([](const FileRead& read) { return to_json(read); });
}

Result<ordered_json> note_file_fingerprint_command(CommandCall& call) {
    auto args = read_args<NoteFileFingerprintArgs>(call.args);
    if (!args) {
        return tl::make_unexpected(args.error());
    }
    // A missing note answers null, and so does the empty id, which names the
    // workspace folder; an id that leaves the workspace is refused.
    if (args->id.empty()) {
        return ordered_json(nullptr);
    }
    auto path = workspace::resolve_workspace_path(args->base_dir, args->id);
    if (!path) {
        if (is_confinement_error(path.error())) {
            return tl::make_unexpected(path.error());
        }
        return ordered_json(nullptr);
    }
    const auto fingerprint = note_file_fingerprint(call.app.runtime, *path);
    return fingerprint ? to_json(*fingerprint) : ordered_json(nullptr);
}

Result<ordered_json> get_note_outline_command(CommandCall& call) {
    auto args = read_args<GetNoteOutlineArgs>(call.args);
    if (!args) {
        return tl::make_unexpected(args.error());
    }
    auto path = workspace::resolve_workspace_path(args->workspace_path, args->file_id);
    if (!path) {
        return tl::make_unexpected(path.error());
    }
    return get_note_outline(*path).map([](const std::vector<OutlineHeading>& headings) {
        ordered_json out = ordered_json::array();
        for (const OutlineHeading& heading : headings) {
            out.push_back(to_json(heading));
        }
        return out;
    });
}

}  // namespace

void register_markdown_commands(CommandTable& table) {
    table.add_async("read_and_extract", read_and_extract_command);
    table.add_async("read_file", read_file_command);
    table.add_async("note_file_fingerprint", note_file_fingerprint_command);
    table.add_async("get_note_outline", get_note_outline_command);
}

}  // namespace markdown
}  // namespace vellaris
