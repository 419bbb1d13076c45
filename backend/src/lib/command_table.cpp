#include "lib/command_table.hpp"

#include <cassert>
#include <cstdio>
#include <cstdlib>

namespace vellaris {

void CommandTable::add_sync(std::string name, CommandHandler handler) {
    add(std::move(name), CommandKind::Sync, std::move(handler));
}

void CommandTable::add_async(std::string name, CommandHandler handler) {
    add(std::move(name), CommandKind::Async, std::move(handler));
}

void CommandTable::add(std::string name, CommandKind kind, CommandHandler handler) {
    const auto [it, inserted] =
        m_entries.try_emplace(std::move(name), CommandEntry{kind, std::move(handler)});
    if (!inserted) {
        std::fprintf(stderr, "command registered twice: %s\n", it->first.c_str());
        std::abort();
    }
}

const CommandEntry* CommandTable::find(std::string_view name) const {
    const auto it = m_entries.find(name);
    return it == m_entries.end() ? nullptr : &it->second;
}

}  // namespace vellaris
