/*
 * Registers the commands that change files in a workspace: move, rename, duplicate, copy and
 * store. Each handler unpacks its arguments, calls one operation and, where needed, reshapes the
 * result into the JSON the caller expects; an error passes through unchanged. Commands that take
 * the same arguments share a struct. Only the file rename uses the refresh, which it wraps in a
 * callback for the rename operation to run.
 */
#include "workspace/notes/file_commands.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include "workspace/notes/file_operations.hpp"
#include "workspace/notes/stored_files.hpp"

namespace vellaris::workspace {
namespace {

struct MoveArgs {
    std::string source;
    std::string target;
    std::string base_dir;
    static constexpr auto FIELDS = std::make_tuple(field("source", &MoveArgs::source),
                                                   field("target", &MoveArgs::target),
                                                   field("baseDir", &MoveArgs::base_dir));
};

// Serves both the file and the folder rename, so a key changed here changes both commands.
struct RenameArgs {
    std::string id;
    std::string new_id;
    std::string base_dir;
    static constexpr auto FIELDS = std::make_tuple(field("id", &RenameArgs::id),
                                                   field("newId", &RenameArgs::new_id),
                                                   field("baseDir", &RenameArgs::base_dir));
};

struct DuplicateArgs {
    std::string id;
    std::string base_dir;
    static constexpr auto FIELDS = std::make_tuple(field("id", &DuplicateArgs::id),
                                                   field("baseDir", &DuplicateArgs::base_dir));
};

struct CopyEntityArgs {
    std::string source_path;
    std::string target_workspace_path;
    static constexpr auto FIELDS =
        std::make_tuple(field("sourcePath", &CopyEntityArgs::source_path),
                        field("targetWorkspacePath", &CopyEntityArgs::target_workspace_path));
};

struct StoreFileArgs {
    std::string path;
    std::vector<std::uint8_t> file;
    std::string name;
    std::string extension;
    static constexpr auto FIELDS = std::make_tuple(field("path", &StoreFileArgs::path),
                                                   field("file", &StoreFileArgs::file),
                                                   field("name", &StoreFileArgs::name),
                                                   field("extension", &StoreFileArgs::extension));
};

// Differs from the file variant only in the key of the bytes, "image" instead of "file", which is
// why it needs a struct of its own.
struct StoreImageArgs {
    std::string path;
    std::vector<std::uint8_t> image;
    std::string name;
    std::string extension;
    static constexpr auto FIELDS = std::make_tuple(field("path", &StoreImageArgs::path),
                                                   field("image", &StoreImageArgs::image),
                                                   field("name", &StoreImageArgs::name),
                                                   field("extension", &StoreImageArgs::extension));
};

struct PathArgs {
    std::string path;
    static constexpr auto FIELDS = std::make_tuple(field("path", &PathArgs::path));
};

// The answer is an array of two, the entry first and its timestamps second; callers tell them
// apart by position alone.
ordered_json pair_json(const EntryAndTimestamps& pair) {
    return ordered_json::array({to_json(pair.first), to_json(pair.second)});
}

// Only a view: it copies nothing and is valid while the vector lives unchanged. The length comes
// from the vector, so zero bytes inside an image or file do not cut it short.
std::string_view as_bytes(const std::vector<std::uint8_t>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Marks a command as one that writes. Every registration below passes it, and a new command that
// changes files needs it too.
constexpr AsyncOptions WRITES{.writes = true};

}  // namespace

void register_file_commands(CommandTable& table, const HeadingIndexRefresh& refresh) {
    // Both moves take the same arguments and give the same answer, so one handler is registered
    // twice and only the kind differs.
    for (const auto& [name, kind] :
         {std::pair{"move_file", MoveKind::File}, std::pair{"move_folder", MoveKind::Folder}}) {
        // `kind` is copied into the handler under its own name: the loop variable is gone by the
        // time a command runs, and C++17 does not allow a structured binding to be captured
        // directly.
        table.add_async<MoveArgs>(
            name,
            [kind = kind](CommandCall& call, const MoveArgs& args) {
                return move_item(call.app.runtime, kind, args.source, args.target, args.base_dir)
                    .map(pair_json);
            },
            WRITES);
    }
    // Answers with the entry alone and drops the timestamps, while the folder rename returns both.
    table.add_async<RenameArgs>(
        "rename_file",
        [refresh](CommandCall& call, const RenameArgs& args) {
            AppContext& app = call.app;
            return rename_item(app.runtime,
                               args.id,
                               args.new_id,
                               args.base_dir,
                               [&] {
                                   // This callback borrows `app` and `args` by reference, so it
                                   // must run before the handler returns and must not be stored.
                                   // An unset `refresh` is skipped.
                                   if (refresh) {
                                       // A rename touches two ids: going from "a.md" to "b.md"
                                       // hands over "a.md" and then "b.md", so the name given up
                                       // is refreshed as well as the one taken.
                                       refresh(app,
                                               args.base_dir,
                                               std::vector<std::string>{args.id, args.new_id});
                                   }
                               })
                .map([](const EntryAndTimestamps& pair) { return pair.first; });
        },
        WRITES);
    // The rename operation expects a callback, so a folder rename passes one that does nothing.
    table.add_async<RenameArgs>(
        "rename_folder",
        [](CommandCall& call, const RenameArgs& args) {
            return rename_item(call.app.runtime, args.id, args.new_id, args.base_dir, [] {})
                .map(pair_json);
        },
        WRITES);
    table.add_async<DuplicateArgs>(
        "duplicate_file",
        [](CommandCall& call, const DuplicateArgs& args) {
            return duplicate_file(call.app.runtime, args.id, args.base_dir).map(pair_json);
        },
        WRITES);
    table.add_async<DuplicateArgs>(
        "duplicate_folder",
        [](CommandCall& call, const DuplicateArgs& args) {
            return duplicate_folder(call.app.runtime, args.id, args.base_dir)
                .map([](const auto& answer) {
                    // The two halves have different types from those of a single file, so each
                    // goes through `to_answer`; the result is again an array of two in the same
                    // order.
                    return ordered_json::array({to_answer(answer.first), to_answer(answer.second)});
                });
        },
        WRITES);
    table.add_async<CopyEntityArgs>(
        "copy_entity_to_workspace",
        [](CommandCall& call, const CopyEntityArgs& args) {
            return copy_entity_to_workspace(
                call.app.runtime, args.source_path, args.target_workspace_path);
        },
        WRITES);
    table.add_async<StoreFileArgs>(
        "store_file_to_workspace",
        [](CommandCall& call, const StoreFileArgs& args) {
            return store_file_to_workspace(
                call.app.runtime, args.path, as_bytes(args.file), args.name, args.extension);
        },
        WRITES);
    table.add_async<StoreImageArgs>(
        "store_image_to_workspace",
        [](CommandCall& call, const StoreImageArgs& args) {
            // Images go to the attachment store rather than to the function that stores other
            // files. The view of the bytes holds for this call, since `args` outlives it.
            return store_attachment(
                call.app.runtime, args.path, as_bytes(args.image), args.name, args.extension);
        },
        WRITES);
    table.add_async<PathArgs>(
        "store_clipboard_image_to_workspace",
        [](CommandCall& call, const PathArgs& args) {
            // The call carries only a path and no image bytes, and the operation gets the whole
            // app context where the others get just the runtime.
            return store_clipboard_image_to_workspace(call.app, args.path);
        },
        WRITES);
}

}  // namespace vellaris::workspace
