#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "lib/json.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

namespace vellaris::testing {

/// The whole content of a file, or empty when it cannot be read.
inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

/// A temporary folder (`root`) and a data folder of its own for each test,
/// with commands run through vellaris-invoke as a user's script runs them.
class InvokeFixture : public ::testing::Test {
protected:
    ProcessResult invoke(const std::string& command, const ordered_json& args) {
        return invoke_tool({"--data-dir", m_data.path(), command, dump_json(args)});
    }
    /// The answer line without its newline; fails the test on an error.
    std::string answer(const std::string& command, const ordered_json& args) {
        const ProcessResult result = invoke(command, args);
        EXPECT_EQ(result.status, 0) << command << ": " << result.err;
        return result.out.substr(0, result.out.find_last_not_of('\n') + 1);
    }
    /// The error line without its newline; fails the test on an answer.
    std::string error(const std::string& command, const ordered_json& args) {
        const ProcessResult result = invoke(command, args);
        EXPECT_EQ(result.status, 1) << command << ": " << result.out;
        return result.err.substr(0, result.err.find_last_not_of('\n') + 1);
    }

    TempDir m_temp;
    TempDir m_data;
    const std::filesystem::path root = m_temp.path();
};

}  // namespace vellaris::testing
