#include "workspace/commands.hpp"

namespace vellaris::workspace {

void register_workspace_commands(CommandTable& /*table*/) {}

}  // namespace vellaris::workspace
