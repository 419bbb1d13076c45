/*
 * Connects the skill and slash command functions to the command table. Each handler unpacks its
 * arguments, calls one function with them and hands back that function's result, so the actual
 * work and its errors belong to the functions called. The argument structs list the JSON names
 * beside the members they fill, and the handlers use nothing of the CommandCall, so the workspace
 * comes from the arguments and not from the calling window.
 */
#include "workspace/agent_skills/agent_skill_commands.hpp"

#include "workspace/agent_skills/device_skills.hpp"
#include "workspace/agent_skills/skills.hpp"
#include "workspace/agent_skills/slash_commands.hpp"
#include "workspace/workspace_path_args.hpp"

namespace vellaris::workspace {
namespace {

// The records were parsed by the bridge already: a repeated key inside one
// kept its later value.
struct WriteSkillArgs {
    std::string workspace_path;
    // The wrapper changes how the record is decoded, not what is written: the handler passes on
    // the plain Skill in its value member.
    LastKeyWins<Skill> skill;
    static constexpr auto FIELDS =
        std::make_tuple(field("workspacePath", &WriteSkillArgs::workspace_path),
                        field("skill", &WriteSkillArgs::skill));
};

struct DeleteSkillArgs {
    std::string workspace_path;
    std::string id;
    static constexpr auto FIELDS =
        std::make_tuple(field("workspacePath", &DeleteSkillArgs::workspace_path),
                        field("id", &DeleteSkillArgs::id));
};

// Used for copying skills and for copying slash commands. Both members are strings, so the
// compiler would not notice source and target being swapped.
struct CopyWorkspaceArgs {
    std::string source_workspace_path;
    std::string target_workspace_path;
    static constexpr auto FIELDS =
        std::make_tuple(field("sourceWorkspacePath", &CopyWorkspaceArgs::source_workspace_path),
                        field("targetWorkspacePath", &CopyWorkspaceArgs::target_workspace_path));
};

struct WriteSlashCommandsArgs {
    std::string workspace_path;
    LastKeyWins<SlashCommandsData> commands;
    static constexpr auto FIELDS =
        std::make_tuple(field("workspacePath", &WriteSlashCommandsArgs::workspace_path),
                        field("commands", &WriteSlashCommandsArgs::commands));
};

}  // namespace

// The name given to each add_sync call is what callers use, so renaming one breaks them even
// though the code still compiles.
void register_agent_skill_commands(CommandTable& table) {
    table.add_sync<WorkspacePathArgs>("read_skills",
                                      [](CommandCall&, const WorkspacePathArgs& args) {
                                          return read_skills(args.workspace_path);
                                      });
    table.add_sync<WriteSkillArgs>("write_skill", [](CommandCall&, const WriteSkillArgs& args) {
        return write_skill(args.workspace_path, args.skill.value);
    });
    table.add_sync<DeleteSkillArgs>("delete_skill", [](CommandCall&, const DeleteSkillArgs& args) {
        return delete_skill(args.workspace_path, args.id);
    });
    table.add_sync<WorkspacePathArgs>("ensure_skills_folder",
                                      [](CommandCall&, const WorkspacePathArgs& args) {
                                          return ensure_skills_folder(args.workspace_path);
                                      });
    table.add_sync<CopyWorkspaceArgs>(
        "copy_skills", [](CommandCall&, const CopyWorkspaceArgs& args) {
            return copy_skills(args.source_workspace_path, args.target_workspace_path);
        });
    // Discovery returns a plain value and reports its problems as warnings inside it, hence the
    // explicit Result around it. The environment is read anew on each call.
    table.add_sync<WorkspacePathArgs>(
        "discover_device_skills", [](CommandCall&, const WorkspacePathArgs& args) {
            return Result<DeviceSkillDiscovery>(
                discover_device_skills(args.workspace_path, DiscoveryEnvironment::from_process()));
        });
    table.add_sync<WorkspacePathArgs>("read_slash_commands",
                                      [](CommandCall&, const WorkspacePathArgs& args) {
                                          return read_slash_commands(args.workspace_path);
                                      });
    // Takes the complete SlashCommandsData in one argument, whereas write_skill receives a single
    // skill.
    table.add_sync<WriteSlashCommandsArgs>(
        "write_slash_commands", [](CommandCall&, const WriteSlashCommandsArgs& args) {
            return write_slash_commands(args.workspace_path, args.commands.value);
        });
    table.add_sync<WorkspacePathArgs>("ensure_slash_commands_file",
                                      [](CommandCall&, const WorkspacePathArgs& args) {
                                          return ensure_slash_commands_file(args.workspace_path);
                                      });
    // Source comes first and target second, the same order as for copy_skills.
    table.add_sync<CopyWorkspaceArgs>(
        "copy_slash_commands", [](CommandCall&, const CopyWorkspaceArgs& args) {
            return copy_slash_commands(args.source_workspace_path, args.target_workspace_path);
        });
}

}  // namespace vellaris::workspace
