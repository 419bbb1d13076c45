#include "sqlite/commands.hpp"

namespace vellaris::sqlite {

void register_sqlite_commands(CommandTable& /*table*/) {}

}  // namespace vellaris::sqlite
