/*
 * Registers the commands that read notes and describes the arguments each one takes. A handler
 * receives its filled argument struct, resolves the id against the workspace folder where it has
 * to, and passes the work to a read function, whose result or error becomes the answer. The
 * commands that change files are added to the same table at the end, so one call registers both
 * groups.
 */
#include "workspace/notes/commands.hpp"

#include <filesystem>

#include "workspace/notes/file_commands.hpp"
#include "workspace/notes/note_read.hpp"
#include "workspace/path_guard.hpp"

namespace vellaris::workspace {
namespace {

// `FIELDS` ties each key of a call to the member that receives it. The keys are what callers send,
// so a member can be renamed freely but a key cannot.
struct ReadAndExtractArgs {
    std::string id;
    std::string base_dir;
    std::vector<std::string> custom_extensions;
    static constexpr auto FIELDS =
        std::make_tuple(field("id", &ReadAndExtractArgs::id),
                        field("baseDir", &ReadAndExtractArgs::base_dir),
                        field("customExtensions", &ReadAndExtractArgs::custom_extensions));
};

struct ReadFileArgs {
    std::string path;
    static constexpr auto FIELDS = std::make_tuple(field("path", &ReadFileArgs::path));
};

struct NoteFileFingerprintArgs {
    std::string base_dir;
    std::string id;
    static constexpr auto FIELDS =
        std::make_tuple(field("baseDir", &NoteFileFingerprintArgs::base_dir),
                        field("id", &NoteFileFingerprintArgs::id));
};

// The same two roles as the base folder and id of the other commands, under different keys.
struct GetNoteOutlineArgs {
    std::string workspace_path;
    std::string file_id;
    static constexpr auto FIELDS =
        std::make_tuple(field("workspacePath", &GetNoteOutlineArgs::workspace_path),
                        field("fileId", &GetNoteOutlineArgs::file_id));
};

// The kind of failure shows only in the message, so the whole text is compared; adding anything
// around it on the way here would break the match.
bool is_confinement_error(const Error& error) {
    return error.message == PATH_OUTSIDE_WORKSPACE_TEXT ||
           error.message == PATH_RESOLVES_OUTSIDE_TEXT;
}

}  // namespace

void register_note_commands(CommandTable& table, const HeadingIndexRefresh& refresh) {
    // The handler keeps its own copy of `refresh`, because it runs after this function has
    // returned.
    table.add_async<ReadAndExtractArgs>(
        "read_and_extract", [refresh](CommandCall& call, const ReadAndExtractArgs& args) {
            return read_and_extract(
                       call.app, refresh, args.base_dir, args.id, args.custom_extensions)
                .map(note_extraction_json);
        });
    // A read may take long (a slow disk, a large file): never on the caller's thread.
    table.add_async<ReadFileArgs>(
        "read_file",
        [](CommandCall& /*call*/, const ReadFileArgs& args) { return read_file(args.path); },
        AsyncOptions{.blocking = true});
    table.add_async<NoteFileFingerprintArgs>(
        "note_file_fingerprint",
        [](CommandCall& call,
           const NoteFileFingerprintArgs& args) -> Result<std::optional<NoteFileFingerprint>> {
            // A missing note answers null, and so does the empty id, which names the
            // workspace folder; an id that leaves the workspace is refused.
            if (args.id.empty()) {
                return std::nullopt;
            }
            auto path = resolve_workspace_path(args.base_dir, args.id);
            if (!path) {
                if (is_confinement_error(path.error())) {
                    return tl::make_unexpected(path.error());
                }
                return std::nullopt;
            }
            return note_file_fingerprint(call.app.runtime, *path);
        });
    table.add_async<GetNoteOutlineArgs>(
        "get_note_outline",
        [](CommandCall& /*call*/,
           const GetNoteOutlineArgs& args) -> Result<std::vector<markdown::OutlineHeading>> {
            // Unlike the fingerprint above, every failure to resolve is returned as an error here,
            // never as null.
            auto path = resolve_workspace_path(args.workspace_path, args.file_id);
            if (!path) {
                return tl::make_unexpected(path.error());
            }
            return get_note_outline(*path);
        });
    register_file_commands(table, refresh);
}

}  // namespace vellaris::workspace
