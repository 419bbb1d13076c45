/*
 * Connects command names to the workspace functions that do the work. Each registration joins a
 * name, an argument struct and a handler; the struct's FIELDS table ties JSON keys to members, and
 * the handler passes those members on and returns the result. One public function fills the table,
 * partly through the group helpers here and partly through those of neighbouring modules. Short
 * operations are registered as sync, while folder configs, imports, backups, whole-file reads and
 * the modification-time walk are async. Some handlers keep references to state owned by the
 * caller, which must outlive the table.
 */
#include "workspace/commands.hpp"

#include <algorithm>
#include <thread>

#include "workspace/blocking_io.hpp"
#include "workspace/chat_backup.hpp"
#include "workspace/folder_config/folder_config.hpp"
#include "workspace/imports.hpp"
#include "workspace/notes/checked_delete.hpp"
#include "workspace/notes/commands.hpp"
#include "workspace/notes/note_write_commands.hpp"
#include "workspace/opened_files.hpp"
#include "workspace/raw_read.hpp"
#include "workspace/references/commands.hpp"
#include "workspace/scan_commands.hpp"
#include "workspace/watcher/dir_mtime.hpp"
#include "workspace/watcher/workspace_watcher.hpp"
#include "workspace/workspace_files.hpp"
#include "workspace/workspace_folders.hpp"
#include "workspace/workspace_path_args.hpp"

namespace vellaris::workspace {
namespace {

// Each FIELDS entry pairs a JSON key with a member pointer. Renaming a member leaves the command's
// interface alone, but changing a key string changes what callers must send. The same holds for
// the structs below.
struct BackupChatDatabaseArgs {
    std::string workspace_path;
    std::string chat_data;
    std::string database_name;
    static constexpr auto FIELDS =
        std::make_tuple(field("workspacePath", &BackupChatDatabaseArgs::workspace_path),
                        field("chatData", &BackupChatDatabaseArgs::chat_data),
                        field("databaseName", &BackupChatDatabaseArgs::database_name));
};

struct ReadFileContentsArgs {
    std::string path;
    static constexpr auto FIELDS = std::make_tuple(field("path", &ReadFileContentsArgs::path));
};

// The caller sends its known workspaces with each call; nothing is remembered here between calls.
struct ClassifyOpenedFileArgs {
    std::string file_url;
    std::vector<KnownWorkspace> workspaces;
    static constexpr auto FIELDS =
        std::make_tuple(field("fileUrl", &ClassifyOpenedFileArgs::file_url),
                        field("workspaces", &ClassifyOpenedFileArgs::workspaces));
};

// Shared by both workspace creation commands, so a change to these fields alters both.
struct NameAndPathArgs {
    std::string name;
    std::string path;
    static constexpr auto FIELDS = std::make_tuple(field("name", &NameAndPathArgs::name),
                                                   field("path", &NameAndPathArgs::path));
};

// Shared by workspace, git and existence commands. What `path` points at, a workspace, a directory
// or a file, depends on the command.
struct PathArgs {
    std::string path;
    static constexpr auto FIELDS = std::make_tuple(field("path", &PathArgs::path));
};

struct UpdateGitIgnoreArgs {
    std::string path;
    std::string content;
    static constexpr auto FIELDS = std::make_tuple(field("path", &UpdateGitIgnoreArgs::path),
                                                   field("content", &UpdateGitIgnoreArgs::content));
};

// Serves the commands that name an entry by `id` together with a base directory, instead of by one
// full path.
struct IdAndBaseDirArgs {
    std::string id;
    std::string base_dir;
    static constexpr auto FIELDS = std::make_tuple(field("id", &IdAndBaseDirArgs::id),
                                                   field("baseDir", &IdAndBaseDirArgs::base_dir));
};

// The members stand in the opposite order to NameAndPathArgs. Both are strings, so swapping them
// in a call would still compile.
struct CheckFileExistsArgs {
    std::string path;
    std::string name;
    static constexpr auto FIELDS = std::make_tuple(field("path", &CheckFileExistsArgs::path),
                                                   field("name", &CheckFileExistsArgs::name));
};

// Shared by the two import commands. The kind of import is not an argument: it follows from the
// command name.
struct ImportArgs {
    std::string file_path;
    std::string workspace_path;
    static constexpr auto FIELDS =
        std::make_tuple(field("filePath", &ImportArgs::file_path),
                        field("workspacePath", &ImportArgs::workspace_path));
};

struct WriteVellarisIgnoreArgs {
    std::string workspace_path;
    std::string contents;
    static constexpr auto FIELDS =
        std::make_tuple(field("workspacePath", &WriteVellarisIgnoreArgs::workspace_path),
                        field("contents", &WriteVellarisIgnoreArgs::contents));
};

struct FolderPathArgs {
    std::string folder_path;
    static constexpr auto FIELDS =
        std::make_tuple(field("folderPath", &FolderPathArgs::folder_path));
};

// Carries a whole FolderConfig, decoded as a nested value. The handler passes it on as it is and
// does not merge it with a stored one.
struct SetFolderConfigArgs {
    std::string folder_path;
    FolderConfig config;
    static constexpr auto FIELDS =
        std::make_tuple(field("folderPath", &SetFolderConfigArgs::folder_path),
                        field("config", &SetFolderConfigArgs::config));
};

struct BasePathArgs {
    std::string base_path;
    static constexpr auto FIELDS = std::make_tuple(field("basePath", &BasePathArgs::base_path));
};

// `path` is required though the entry is found by `id` and `baseDir` alone.
struct DeleteFileArgs {
    std::string path;
    std::string id;
    std::string base_dir;
    // Absent and empty are different: an absent key passes nullopt to the checked delete, while ""
    // passes an expected content of no characters.
    std::optional<std::string> expected_content;
    static constexpr auto FIELDS =
        std::make_tuple(field("path", &DeleteFileArgs::path),
                        field("id", &DeleteFileArgs::id),
                        field("baseDir", &DeleteFileArgs::base_dir),
                        field("expectedContent", &DeleteFileArgs::expected_content));
};

// As with DeleteFileArgs, `path` is decoded but not passed on; `id` and `baseDir` select the
// folder.
struct DeleteFolderArgs {
    std::string path;
    std::string id;
    std::string base_dir;
    // Left out, this counts as false; the default is applied in the handler.
    std::optional<bool> require_empty;
    static constexpr auto FIELDS =
        std::make_tuple(field("path", &DeleteFolderArgs::path),
                        field("id", &DeleteFolderArgs::id),
                        field("baseDir", &DeleteFolderArgs::base_dir),
                        field("requireEmpty", &DeleteFolderArgs::require_empty));
};

// Folders listed at once by one workspace walk: enough to hide the latency of
// each listing, few enough to leave the pool to other commands.
std::size_t walk_workers() {
    // hardware_concurrency may return 0 when the count is unknown, and the lower bound turns that
    // into 1. With 4 threads the result is 4, with 16 it is 8. The explicit size_t gives all three
    // arguments one type.
    return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
}

// The functions called here come in two forms. Some already return a Result and are passed
// through; others return a plain bool and are wrapped in Result<bool>.
void register_workspace_folder_commands(CommandTable& table) {
    table.add_sync<NameAndPathArgs>("create_workspace",
                                    [](CommandCall&, const NameAndPathArgs& args) {
                                        return create_workspace(args.name, args.path);
                                    });
    table.add_sync<NameAndPathArgs>("create_workspace_existing_dir",
                                    [](CommandCall&, const NameAndPathArgs& args) {
                                        return create_workspace_existing_dir(args.name, args.path);
                                    });
    table.add_sync<PathArgs>("delete_workspace", [](CommandCall&, const PathArgs& args) {
        return Result<bool>(delete_workspace(args.path));
    });
    // A false is a successful answer, not an error, so callers must look at the value as well as
    // at whether the command succeeded.
    table.add_sync<PathArgs>("check_workspace_exists", [](CommandCall&, const PathArgs& args) {
        return Result<bool>(check_workspace_exists(args.path));
    });
    table.add_sync<PathArgs>("check_directory_exists", [](CommandCall&, const PathArgs& args) {
        return Result<bool>(check_directory_exists(args.path));
    });
    table.add_sync<PathArgs>("create_git_ignore_file", [](CommandCall&, const PathArgs& args) {
        return create_git_ignore_file(args.path);
    });
    table.add_sync<PathArgs>("read_git_ignore", [](CommandCall&, const PathArgs& args) {
        return read_git_ignore(args.path);
    });
    table.add_sync<UpdateGitIgnoreArgs>("update_git_ignore",
                                        [](CommandCall&, const UpdateGitIgnoreArgs& args) {
                                            return update_git_ignore(args.path, args.content);
                                        });
    table.add_sync<PathArgs>("delete_git_folder", [](CommandCall&, const PathArgs& args) {
        return Result<bool>(delete_git_folder(args.path));
    });
}

// The two delete handlers take their own copy of `refresh`, so they do not depend on how long the
// caller's reference lives.
void register_workspace_file_commands(CommandTable& table, const HeadingIndexRefresh& refresh) {
    table.add_sync<DeleteFileArgs>(
        "delete_file", [refresh](CommandCall& call, const DeleteFileArgs& args) {
            return delete_file_checked(
                call.app, refresh, args.id, args.base_dir, args.expected_content);
        });
    table.add_sync<DeleteFolderArgs>(
        "delete_folder", [refresh](CommandCall& call, const DeleteFolderArgs& args) {
            // An absent `requireEmpty` becomes false here, so the emptiness requirement applies
            // only when the caller asks for it.
            return trash_workspace_folder(
                call.app, refresh, args.id, args.base_dir, args.require_empty.value_or(false));
        });
    table.add_sync<IdAndBaseDirArgs>("read_workspace_file_raw",
                                     [](CommandCall&, const IdAndBaseDirArgs& args) {
                                         return read_workspace_file_raw(args.id, args.base_dir);
                                     });
    table.add_sync<IdAndBaseDirArgs>("missing_parent_directories",
                                     [](CommandCall&, const IdAndBaseDirArgs& args) {
                                         return missing_parent_directories(args.id, args.base_dir);
                                     });
    table.add_sync<CheckFileExistsArgs>(
        "check_file_exists", [](CommandCall&, const CheckFileExistsArgs& args) {
            return Result<bool>(check_file_exists(args.path, args.name));
        });
    table.add_sync<PathArgs>("check_naked_path_file_exists",
                             [](CommandCall&, const PathArgs& args) {
                                 return Result<bool>(check_naked_path_file_exists(args.path));
                             });
    table.add_sync<WorkspacePathArgs>("read_vellaris_ignore",
                                      [](CommandCall&, const WorkspacePathArgs& args) {
                                          return read_vellaris_ignore(args.workspace_path);
                                      });
    table.add_sync<WriteVellarisIgnoreArgs>(
        "write_vellaris_ignore", [](CommandCall&, const WriteVellarisIgnoreArgs& args) {
            return write_vellaris_ignore(args.workspace_path, args.contents);
        });
    // Walking a whole workspace can take long, so the walk is handed to the runtime's blocking
    // pool and not run in the handler itself.
    table.add_async<WorkspacePathArgs>(
        "get_workspace_dir_mtime",
        [](CommandCall& call, const WorkspacePathArgs& args) -> Result<std::uint64_t> {
            Runtime& runtime = call.app.runtime;
            // The path is copied into the task, while the runtime is passed by reference because
            // the walk uses it too, with up to walk_workers() listings at once.
            auto newest = runtime.run_blocking([&runtime, path = args.workspace_path] {
                return Result<std::uint64_t>(
                    newest_modification_millis(runtime, path, walk_workers()));
            });
            // The task wraps a plain number and reports no error of its own, so a failure here
            // comes from running the task. The prefix tells callers so.
            if (!newest) {
                return fail("Task join error: " + newest.error().message);
            }
            return newest;
        });
}

// All four commands are marked as blocking, since their handlers call the config functions
// directly instead of moving the work themselves. Setting and deleting are also marked as writes;
// a new command that changes configs needs both marks.
void register_folder_config_commands(CommandTable& table) {
    table.add_async<FolderPathArgs>("get_folder_config",
                                    [](CommandCall&, const FolderPathArgs& args) {
                                        return get_folder_config(args.folder_path);
                                    },
                                    {.blocking = true});
    table.add_async<SetFolderConfigArgs>("set_folder_config",
                                         [](CommandCall&, const SetFolderConfigArgs& args) {
                                             return set_folder_config(args.folder_path,
                                                                      args.config);
                                         },
                                         {.blocking = true, .writes = true});
    table.add_async<FolderPathArgs>("delete_folder_config",
                                    [](CommandCall&, const FolderPathArgs& args) {
                                        return delete_folder_config(args.folder_path);
                                    },
                                    {.blocking = true, .writes = true});
    table.add_async<BasePathArgs>(
        "scan_folder_configs",
        [](CommandCall&, const BasePathArgs& args) {
            // The result is a list of pairs, not an object: two configs give [[key1, config1],
            // [key2, config2]]. This keeps the order in which the scan returned them.
            ordered_json out = ordered_json::array();
            for (const auto& [key, config] : scan_folder_configs(args.base_path)) {
                // Calling array() explicitly fixes each entry as a two-element list, whatever the
                // types of its parts.
                out.push_back(ordered_json::array({key, to_json(config)}));
            }
            return Result<ordered_json>(std::move(out));
        },
        {.blocking = true});
}

}  // namespace

// Fills the table once for the whole workspace area. `opened_files` is captured by reference
// below, so the queue must live as long as the table can run commands.
void register_workspace_commands(CommandTable& table,
                                 OpenedFileQueue& opened_files,
                                 WorkspaceWatcherState& watchers,
                                 const HeadingIndexRefresh& refresh,
                                 const ChangeRefresh& change_refresh) {
    register_workspace_folder_commands(table);
    register_workspace_watcher_commands(table, watchers, change_refresh);
    register_note_write_commands(table, refresh);
    register_workspace_file_commands(table, refresh);
    register_folder_config_commands(table);
    register_note_commands(table, refresh);
    register_reference_commands(table);
    register_scan_commands(table);
    // Captures the queue by reference, because the command has to reach the same queue the caller
    // holds; a copy would miss files added later.
    table.add_sync<NoArgs>("take_opened_file_urls", [&opened_files](CommandCall&, const NoArgs&) {
        return take_opened_file_urls(opened_files);
    });
    table.add_sync<ClassifyOpenedFileArgs>(
        "classify_opened_file", [](CommandCall&, const ClassifyOpenedFileArgs& args) {
            return classify_opened_file(args.file_url, args.workspaces);
        });
    table.add_async<BackupChatDatabaseArgs>(
        "backup_chat_database",
        [](CommandCall& call, const BackupChatDatabaseArgs& args) {
            // The task refers to `args` without copying, which avoids duplicating the chat data
            // but means that the handler must not return before the task is done.
            return run_on_blocking_pool<ChatBackupResult>(
                       call.app.runtime,
                       [&args] {
                           return backup_chat_database(
                               args.workspace_path, args.chat_data, args.database_name);
                       })
                .map([](const ChatBackupResult& result) {
                    // Runs only on success; an error passes through map unchanged. Each inner pair
                    // starts with a string, so the braces build an object. Its keys are `path` and
                    // `vellaris_folder_path`, the latter in snake case unlike the camelCase
                    // argument keys.
                    return ordered_json{
                        {"path", result.path.native()},
                        {"vellaris_folder_path", result.vellaris_folder_path.native()}};
                });
        },
        {.writes = true});
    // Registers two commands with one handler body. They differ only in name and ImportKind, so
    // another kind needs just one more pair here.
    for (const auto& [name, kind] : {std::pair{"import_media_to_workspace", ImportKind::Media},
                                     std::pair{"import_file_to_workspace", ImportKind::File}}) {
        table.add_async<ImportArgs>(name,
                                    [kind = kind](CommandCall& call, const ImportArgs& args) {
                                        return import_into_workspace(call.app.runtime,
                                                                     kind,
                                                                     args.file_path,
                                                                     args.workspace_path);
                                    },
                                    {.writes = true});
    }
    // Returns a two-element array with the frontmatter first and the body second. A file without
    // frontmatter gives [null, body], so the body is at index 1 either way.
    table.add_async<ReadFileContentsArgs>(
        "read_file_contents_async", [](CommandCall& call, const ReadFileContentsArgs& args) {
            return read_and_split_file(call.app.runtime, args.path).map([](const SplitFile& split) {
                return ordered_json::array(
                    {split.frontmatter ? ordered_json(*split.frontmatter) : ordered_json(nullptr),
                     split.body});
            });
        });
}

}  // namespace vellaris::workspace
