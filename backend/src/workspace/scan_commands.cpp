/*
 * Binds the workspace-wide scans to command names. For each command a struct holds the arguments,
 * with a FIELDS tuple pairing each JSON key with its member; one struct comes from another header.
 * The handler passes those arguments, with the runtime taken from the call, to a listing or notes
 * function and shapes the answer as JSON where the result is not already in its final form. The
 * handlers capture nothing, so all they work on arrives through the call and its arguments.
 */
#include "workspace/scan_commands.hpp"

#include <string>
#include <vector>

#include "workspace/listings.hpp"
#include "workspace/notes/batch_metadata.hpp"
#include "workspace/notes/tag_renaming.hpp"
#include "workspace/workspace_path_args.hpp"

namespace vellaris::workspace {
namespace {

// The handler copies these members by position into the listing's own argument type. `dir` and
// `base_dir` share a type, as do the two lists and the two flags, so a swapped pair would still
// compile and scan with the wrong settings.
struct ListFilesFlatArgs {
    std::string dir;
    std::vector<std::string> ignored_dir;
    std::string base_dir;
    std::vector<std::string> allowed_extensions;
    bool ignore_dot_folders = false;
    bool recursive = false;
    // The quoted keys are the names on the JSON side. A member can be renamed freely, but changing
    // a key changes what the caller has to send.
    static constexpr auto FIELDS =
        std::make_tuple(field("dir", &ListFilesFlatArgs::dir),
                        field("ignoredDir", &ListFilesFlatArgs::ignored_dir),
                        field("baseDir", &ListFilesFlatArgs::base_dir),
                        field("allowedExtensions", &ListFilesFlatArgs::allowed_extensions),
                        field("ignoreDotFolders", &ListFilesFlatArgs::ignore_dot_folders),
                        field("recursive", &ListFilesFlatArgs::recursive));
};

struct TableFileMetaArgs {
    std::string path;
    std::string base_dir;
    static constexpr auto FIELDS = std::make_tuple(field("path", &TableFileMetaArgs::path),
                                                   field("baseDir", &TableFileMetaArgs::base_dir));
};

// `old_tag` and `new_tag` are both plain strings handed on by position; exchanged in the handler,
// they would turn the renaming round without a compile error.
struct RenameTagFields {
    std::string base_dir;
    std::string old_tag;
    std::string new_tag;
    bool include_children = false;
    std::vector<std::string> custom_extensions;
    static constexpr auto FIELDS =
        std::make_tuple(field("baseDir", &RenameTagFields::base_dir),
                        field("oldTag", &RenameTagFields::old_tag),
                        field("newTag", &RenameTagFields::new_tag),
                        field("includeChildren", &RenameTagFields::include_children),
                        field("customExtensions", &RenameTagFields::custom_extensions));
};

struct ProcessMarkdownFilesArgs {
    std::vector<std::string> file_ids;
    std::string directory;
    std::vector<std::string> custom_extensions;
    static constexpr auto FIELDS =
        std::make_tuple(field("fileIds", &ProcessMarkdownFilesArgs::file_ids),
                        field("directory", &ProcessMarkdownFilesArgs::directory),
                        field("customExtensions", &ProcessMarkdownFilesArgs::custom_extensions));
};

}  // namespace

void register_scan_commands(CommandTable& table) {
    // Each fans out to the blocking pool from its own task and waits there.
    table.add_async<ListFilesFlatArgs>(
        "list_files_flat", [](CommandCall& call, const ListFilesFlatArgs& args) {
            const FlatListing listing = list_files_flat(call.app.runtime,
                                                        {args.dir,
                                                         args.ignored_dir,
                                                         args.base_dir,
                                                         args.allowed_extensions,
                                                         args.ignore_dot_folders,
                                                         args.recursive});
            // The answer is a pair by position, entries at index 0 and timestamps at index 1, so
            // their order is part of the command's contract.
            return Result<ordered_json>(
                ordered_json::array({to_answer(listing.entries), to_answer(listing.timestamps)}));
        });
    table.add_async<WorkspacePathArgs>(
        "list_display_tree_files", [](CommandCall& call, const WorkspacePathArgs& args) {
            return Result<std::vector<DisplayTreeEntry>>(
                list_display_tree_files(call.app.runtime, args.workspace_path));
        });
    table.add_async<TableFileMetaArgs>(
        "get_table_file_meta_async", [](CommandCall& call, const TableFileMetaArgs& args) {
            return load_file_entry(call.app.runtime, args.path, args.base_dir)
                .map([](const std::pair<FileEntry, FileTimestamps>& pair) {
                    // Runs only when the entry was loaded; a failure passes through `map`
                    // unchanged. The order, entry then timestamps, matches that of
                    // list_files_flat.
                    return ordered_json::array({to_json(pair.first), to_json(pair.second)});
                });
        });
    table.add_async<ProcessMarkdownFilesArgs>(
        "process_markdown_files", [](CommandCall& call, const ProcessMarkdownFilesArgs& args) {
            return Result<ordered_json>(to_json(process_markdown_files(
                call.app.runtime, args.file_ids, args.directory, args.custom_extensions)));
        });
    // The one command here registered with `writes` set; the scans above leave that option at its
    // default. The result of rename_tag is returned as it is, failures included.
    table.add_async<RenameTagFields>("rename_tag",
                                     [](CommandCall& call, const RenameTagFields& args) {
                                         return rename_tag(call.app.runtime,
                                                           {args.base_dir,
                                                            args.old_tag,
                                                            args.new_tag,
                                                            args.include_children,
                                                            args.custom_extensions});
                                     },
                                     {.writes = true});
}

}  // namespace vellaris::workspace
