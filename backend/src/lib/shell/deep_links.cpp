/*
 * Keeps the latest links in one process-wide locked value; it is empty until the first set, each
 * set replaces it whole, and reads return a copy.
 */
#include "lib/shell/deep_links.hpp"

#include "lib/locked.hpp"

namespace vellaris::shell {
namespace {

Locked<std::optional<std::vector<std::string>>>& current() {
    static Locked<std::optional<std::vector<std::string>>> links{"deep links"};
    return links;
}

}  // namespace

std::optional<std::vector<std::string>> current_deep_links() {
    return *current().lock_ignoring_poison();
}

void set_current_deep_links(std::vector<std::string> links) {
    *current().lock_ignoring_poison() = std::move(links);
}

}  // namespace vellaris::shell
