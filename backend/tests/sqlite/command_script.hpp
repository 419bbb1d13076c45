#pragma once

// Runs a list of command calls against the real dispatcher in order and
// compares each answer's JSON text (or "error: " and the error text).

#include <string>
#include <vector>

#include "support/test_support.hpp"

#include <gtest/gtest.h>

namespace vellaris::testing {

struct Call {
    std::string command;
    std::string args;
    std::string want;
};

inline void run_calls(InProcessApp& app, const std::vector<Call>& calls) {
    for (const Call& call : calls) {
        SCOPED_TRACE(call.command + " " + call.args);
        EXPECT_EQ(app.call_text(call.command, call.args), call.want);
    }
}

}  // namespace vellaris::testing
