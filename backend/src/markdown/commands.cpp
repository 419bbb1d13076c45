/*
 * Connects named commands to the functions that read, extract from, fingerprint and outline notes.
 * Each argument struct lists its keys in FIELDS, and the handler registered with that struct
 * receives it filled and passes the members on. Handlers keep no state of their own.
 */
#include "markdown/commands.hpp"

#include <filesystem>

#include "markdown/notes/note_read.hpp"
#include "markdown/notes/outline.hpp"
#include "markdown/references/commands.hpp"

namespace vellaris::markdown {
namespace {

struct ReadAndExtractArgs {
    std::string id;
    std::string base_dir;
    std::vector<std::string> custom_extensions;
    // Pairs each key with its member, so "baseDir" fills base_dir; renaming a key changes what
    // callers must send.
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

struct GetNoteOutlineArgs {
    std::string workspace_path;
    std::string file_id;
    static constexpr auto FIELDS =
        std::make_tuple(field("workspacePath", &GetNoteOutlineArgs::workspace_path),
                        field("fileId", &GetNoteOutlineArgs::file_id));
};

}  // namespace

void register_markdown_commands(CommandTable& table) {
    table.add_async<ReadAndExtractArgs>(
        "read_and_extract", [](CommandCall& call, const ReadAndExtractArgs& args) {
            // The folder goes before the id here, the reverse of the struct's order; both are
            // strings, so a swap would still compile.
            return read_and_extract(call.app, args.base_dir, args.id, args.custom_extensions)
                .map(note_extraction_json);
        });
    table.add_sync<ReadFileArgs>("read_file", [](CommandCall& /*call*/, const ReadFileArgs& args) {
        return read_file(args.path);
    });
    table.add_async<NoteFileFingerprintArgs>(
        "note_file_fingerprint",
        [](CommandCall& call,
           const NoteFileFingerprintArgs& args) -> Result<std::optional<NoteFileFingerprint>> {
            // The path join adds the separator: "/notes" and "a.md" give "/notes/a.md". The
            // declared return type converts the answer to a Result.
            return note_file_fingerprint(call.app.runtime,
                                         std::filesystem::path(args.base_dir) / args.id);
        });
    table.add_async<GetNoteOutlineArgs>(
        "get_note_outline", [](CommandCall& /*call*/, const GetNoteOutlineArgs& args) {
            return get_note_outline(std::filesystem::path(args.workspace_path) / args.file_id);
        });
    // Goes into the same table, so one call to this function registers both groups.
    register_reference_commands(table);
}

}  // namespace vellaris::markdown
