/*
 * Registers commands under checked names and looks them up. A bad or repeated name aborts the
 * program at registration, so it cannot surface later as a failed call.
 */
#include "lib/command_table.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace vellaris {
namespace {

bool is_command_name(std::string_view name) {
    if (name.empty() || name.front() < 'a' || name.front() > 'z') {
        return false;
    }
    for (const char c : name) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) {
            return false;
        }
    }
    return true;
}

}  // namespace

void CommandTable::add(std::string name, CommandEntry entry) {
    if (!is_command_name(name)) {
        std::fprintf(stderr, "command name is not lower-case snake_case: %s\n", name.c_str());
        std::abort();
    }
    const auto [it, inserted] = m_entries.emplace(std::move(name), std::move(entry));
    // The name may have been moved from by now, so the message takes it from the entry already in
    // the map.
    if (!inserted) {
        std::fprintf(stderr, "command registered twice: %s\n", it->first.c_str());
        std::abort();
    }
}

const CommandEntry* CommandTable::find(std::string_view name) const {
    const auto it = m_entries.find(name);
    // An unordered_map keeps its elements in place when it rehashes, so later additions do not
    // invalidate this pointer.
    return it == m_entries.end() ? nullptr : &it->second;
}

std::vector<std::string_view> CommandTable::names() const {
    std::vector<std::string_view> out;
    out.reserve(m_entries.size());
    for (const auto& [name, entry] : m_entries) {
        out.emplace_back(name);
    }
    // The map's iteration order is unspecified; sorting makes the list stable.
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace vellaris
