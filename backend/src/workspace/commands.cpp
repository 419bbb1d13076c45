#include "workspace/commands.hpp"

#include "lib/decode.hpp"
#include "workspace/blocking_io.hpp"
#include "workspace/chat_backup.hpp"
#include "workspace/raw_read.hpp"

namespace vellaris {
namespace workspace {
namespace {

struct BackupChatDatabaseArgs {
    std::string workspace_path;
    std::string chat_data;
    std::string database_name;
};

struct ReadFileContentsArgs {
    std::string path;
};

}  // namespace
}  // namespace workspace

template <>
struct Record<workspace::BackupChatDatabaseArgs> {
    using T = workspace::BackupChatDatabaseArgs;
    static constexpr std::string_view NAME = "BackupChatDatabaseArgs";
    static constexpr bool ARRAY_FORM = false;
    static constexpr auto FIELDS = std::make_tuple(field("workspacePath", &T::workspace_path),
                                                   field("chatData", &T::chat_data),
                                                   field("databaseName", &T::database_name));
};

template <>
struct Record<workspace::ReadFileContentsArgs> {
    using T = workspace::ReadFileContentsArgs;
    static constexpr std::string_view NAME = "ReadFileContentsArgs";
    static constexpr bool ARRAY_FORM = false;
    static constexpr auto FIELDS = std::make_tuple(field("path", &T::path));
};

namespace workspace {
namespace {

Result<ordered_json> backup_chat_database_command(CommandCall& call) {
    auto args = read_args<BackupChatDatabaseArgs>(call.args);
    if (!args) {
        return tl::make_unexpected(args.error());
    }
    return run_on_blocking_pool<ChatBackupResult>(
               call.app.runtime,
               [&args] {
                   return backup_chat_database(
                       args->workspace_path, args->chat_data, args->database_name);
               })
        .map([](const ChatBackupResult& result) {
            return ordered_json{{"path", result.path.native()},
                                {"vellaris_folder_path", result.vellaris_folder_path.native()}};
        });
}

Result<ordered_json> read_file_contents_async_command(CommandCall& call) {
    auto args = read_args<ReadFileContentsArgs>(call.args);
    if (!args) {
        return tl::make_unexpected(args.error());
    }
    return read_and_split_file(call.app.runtime, args->path).map([](const SplitFile& split) {
        return ordered_json::array(
            {split.frontmatter ? ordered_json(*split.frontmatter) : ordered_json(nullptr),
             split.body});
    });
}

}  // namespace

void register_workspace_commands(CommandTable& table) {
    table.add_async("backup_chat_database", backup_chat_database_command);
    table.add_async("read_file_contents_async", read_file_contents_async_command);
}

}  // namespace workspace
}  // namespace vellaris
