// The loopback test host's command line.

#include "support/test_support.hpp"

#include <gtest/gtest.h>

namespace vellaris {
namespace {

using testing::run_process;
using testing::TempDir;

// Starts the test host with one bad port after another, such as 70000, which is numeric but above
// 65535, and expects status 2, an error quoting the port exactly as given, and nothing on standard
// output.
TEST(TestHost, RefusesAPortThatIsNotOne) {
    TempDir data;
    for (const char* port : {"abc", "70000", "-1", "80x", ""}) {
        SCOPED_TRACE(port);
        const auto result = run_process(
            {VELLARIS_TEST_HOST_PATH, "--data-dir", data.path().string(), "--port", port});
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.err,
                  std::string("vellaris-test-host: --port needs a number from 0 to 65535, not \"") +
                      port + "\"\n");
        EXPECT_EQ(result.out, "");
    }
}

}  // namespace
}  // namespace vellaris
