#include "ai/commands.hpp"

namespace vellaris::ai {

void register_ai_commands(CommandTable& /*table*/) {}

}  // namespace vellaris::ai
