#include "workspace/commands.hpp"

#include "workspace/blocking_io.hpp"
#include "workspace/chat_backup.hpp"
#include "workspace/opened_files.hpp"
#include "workspace/raw_read.hpp"

namespace vellaris::workspace {
namespace {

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

struct ClassifyOpenedFileArgs {
    std::string file_url;
    std::vector<KnownWorkspace> workspaces;
    static constexpr auto FIELDS =
        std::make_tuple(field("fileUrl", &ClassifyOpenedFileArgs::file_url),
                        field("workspaces", &ClassifyOpenedFileArgs::workspaces));
};

}  // namespace

void register_workspace_commands(CommandTable& table, OpenedFileQueue& opened_files) {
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
            return run_on_blocking_pool<ChatBackupResult>(
                       call.app.runtime,
                       [&args] {
                           return backup_chat_database(
                               args.workspace_path, args.chat_data, args.database_name);
                       })
                .map([](const ChatBackupResult& result) {
                    return ordered_json{
                        {"path", result.path.native()},
                        {"vellaris_folder_path", result.vellaris_folder_path.native()}};
                });
        },
        {.writes = true});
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
