#pragma once

#include <string>
#include <vector>

#include "lib/locked.hpp"

namespace vellaris::host {

/// The links the application was last handed (at start or by a second
/// launch), for the deep-link service's "current" query.
struct DeepLinks {
    Locked<std::vector<std::string>> current{"deep links"};

    void set(std::vector<std::string> links) { *current.lock_ignoring_poison() = std::move(links); }
    std::vector<std::string> get() { return *current.lock_ignoring_poison(); }
};

}  // namespace vellaris::host
