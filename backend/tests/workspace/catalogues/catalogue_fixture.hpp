/*
 * A shared fixture for catalogue tests that runs the back end in-process on a temporary workspace.
 * Answers and files pass through one filter that replaces fresh `modified` stamps with a fixed
 * word, so tests can compare whole texts.
 */
#pragma once

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "support/test_support.hpp"

#include <gtest/gtest.h>

namespace vellaris::workspace::catalogue_testing {

namespace fs = std::filesystem;

inline std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

inline std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

/// A workspace folder and the real back end in-process.
class CatalogueTest : public ::testing::Test {
protected:
    /// The answer as compact JSON, or "error: " and the text. Every
    /// `"modified":N` stamped during the test reads `"modified":NOW`.
    std::string call(const std::string& command, const ordered_json& args) {
        return call_text(command, dump_json(args));
    }
    // The upper bound is read after the answer has arrived, so a stamp made during the call falls
    // inside the range.
    std::string call_text(const std::string& command, std::string_view args) {
        const std::string answer = m_app.call_text(command, args);
        return stamped(answer, m_started, now_ms());
    }

    /// A file of `.vellaris`, stamped the same way.
    std::string file(const std::string& name) const {
        const std::string text = slurp(app_file(name));
        return stamped(text, m_started, now_ms());
    }

    // Only digits within from..to, both included, are replaced. With 100 and 200, `"modified":
    // 150` becomes `"modified": NOW`, spacing kept, while `"modified":5` stays, so an old stamp
    // that should have been renewed still shows.
    static std::string stamped(const std::string& text, std::int64_t from, std::int64_t to) {
        static const std::regex modified(R"("modified": ?(-?\d+))");
        std::string out;
        auto last = text.cbegin();
        for (std::sregex_iterator it(text.begin(), text.end(), modified), end; it != end; ++it) {
            const std::int64_t value = std::stoll((*it)[1].str());
            out.append(last, (*it)[1].first);
            out += value >= from && value <= to ? "NOW" : (*it)[1].str();
            last = (*it)[1].second;
        }
        out.append(last, text.cend());
        return out;
    }

    fs::path app_file(const std::string& name) const { return root / ".vellaris" / name; }
    void put(const std::string& name, std::string_view text) const {
        m_workspace.write(".vellaris/" + name, text);
    }

    // Declared before the app, so the range already covers anything stamped while the app starts.
    const std::int64_t m_started = now_ms();
    testing::TempDir m_workspace;
    testing::TempDir m_data;
    testing::InProcessApp m_app{m_data.path()};
    const fs::path root = m_workspace.path();
    const std::string ws = root.string();
};

}  // namespace vellaris::workspace::catalogue_testing
