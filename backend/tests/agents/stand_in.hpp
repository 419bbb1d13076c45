#pragma once

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/invoke_fixture.hpp"
#include "support/test_support.hpp"

namespace vellaris::testing {

/// Sets and removes variables of the test's own environment, restoring them when dropped.
class ScopedEnvironment {
public:
    ScopedEnvironment(const std::map<std::string, std::string>& set,
                      const std::vector<std::string>& unset) {
        for (const auto& [name, value] : set) {
            remember(name);
            ::setenv(name.c_str(), value.c_str(), 1);  // NOLINT(concurrency-mt-unsafe)
        }
        for (const auto& name : unset) {
            remember(name);
            ::unsetenv(name.c_str());  // NOLINT(concurrency-mt-unsafe)
        }
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
    ~ScopedEnvironment() {
        for (const auto& [name, value] : m_before) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);  // NOLINT(concurrency-mt-unsafe)
            } else {
                ::unsetenv(name.c_str());  // NOLINT(concurrency-mt-unsafe)
            }
        }
    }

private:
    void remember(const std::string& name) {
        if (m_before.contains(name)) {
            return;
        }
        // NOLINTNEXTLINE(concurrency-mt-unsafe): the tests set it before any thread starts
        const char* before = std::getenv(name.c_str());
        m_before[name] = before != nullptr ? std::optional<std::string>(before) : std::nullopt;
    }

    std::map<std::string, std::optional<std::string>> m_before;
};

/// The stand-in agent program, linked under the agents' names into a folder
/// of its own, with a scenario file and a log of what it saw.
class StandIn {
public:
    StandIn() {
        std::filesystem::create_directories(bin());
        for (const char* name : {"codex", "claude", "opencode"}) {
            std::filesystem::create_symlink(VELLARIS_STAND_IN_PATH, bin() / name);
        }
        set_scenario(nlohmann::json::object());
    }

    std::filesystem::path bin() const { return m_temp.path() / "bin"; }
    std::filesystem::path log_path() const { return m_temp.path() / "log.jsonl"; }

    void set_scenario(const nlohmann::json& scenario) const {
        m_temp.write("scenario.json", scenario.dump());
    }

    /// The variables that make a process find and steer the stand-in.
    std::map<std::string, std::string> environment() const {
        // NOLINTNEXTLINE(concurrency-mt-unsafe): read before any thread starts
        const char* path = std::getenv("PATH");
        return {{"PATH", bin().string() + ":" + (path != nullptr ? path : "/usr/bin:/bin")},
                {"STAND_IN_SCENARIO", (m_temp.path() / "scenario.json").string()},
                {"STAND_IN_LOG", log_path().string()}};
    }

    /// Every logged entry, in order.
    std::vector<nlohmann::json> log() const {
        std::vector<nlohmann::json> out;
        std::istringstream lines(read_text(log_path()));
        for (std::string line; std::getline(lines, line);) {
            out.push_back(nlohmann::json::parse(line));
        }
        return out;
    }

    /// The lines the stand-in read on its standard input.
    std::vector<std::string> input_lines() const {
        std::vector<std::string> out;
        for (const auto& entry : log()) {
            if (entry["event"] == "stdin") {
                out.push_back(entry["line"].get<std::string>());
            }
        }
        return out;
    }

    /// Whether no process group the stand-in started in is left.
    bool all_gone() const {
        for (const auto& entry : log()) {
            if (entry["event"] == "start" && ::kill(-entry["pgid"].get<pid_t>(), 0) == 0) {
                return false;
            }
        }
        return true;
    }

private:
    TempDir m_temp;
};

}  // namespace vellaris::testing
