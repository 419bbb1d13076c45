#include "markdown/commands.hpp"

namespace vellaris::markdown {

void register_markdown_commands(CommandTable& /*table*/) {}

}  // namespace vellaris::markdown
