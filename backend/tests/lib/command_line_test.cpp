/*
 * Runs scan_command_line over a table of argument lists and checks which of three launch modes
 * comes back: application, proxy, or invalid proxy arguments. Each row encodes the expected mode
 * in one number, and the loop turns that number into a check on the variant the scan returns. For
 * a proxy, the parsed port and the token are compared as well.
 */
#include "lib/command_line.hpp"

#include <gtest/gtest.h>

namespace vellaris {
namespace {

struct Case {
    const char* name;
    std::vector<std::string> arguments;
    // -2: application, -1: invalid, else the proxy port
    int port;
    // Rows that expect no proxy leave this out, since the token is compared only in the proxy
    // branch.
    const char* token = "";
};

TEST(ScanCommandLine, TheFirstProxyOptionDecidesWhereverItStands) {
    // Neither byte can occur in UTF-8. As a token the pair must come back unchanged; as a port it
    // makes the arguments invalid.
    const std::string not_utf8 = "\xff\xfe";
    const Case cases[] = {
        {"no arguments", {"vellaris"}, -2},
        {"a note to open", {"vellaris", "/home/a/n.md"}, -2},
        {"proxy with port and token",
         {"vellaris", "--vellaris-mcp-proxy", "8080", "t0k"},
         8080,
         "t0k"},
        {"leading plus", {"vellaris", "--vellaris-mcp-proxy", "+8080", "t"}, 8080, "t"},
        {"port zero", {"vellaris", "--vellaris-mcp-proxy", "0", "t"}, 0, "t"},
        {"highest port", {"vellaris", "--vellaris-mcp-proxy", "65535", "t"}, 65535, "t"},
        {"empty token", {"vellaris", "--vellaris-mcp-proxy", "1", ""}, 1, ""},
        {"token not UTF-8", {"vellaris", "--vellaris-mcp-proxy", "1", not_utf8}, 1, "\xff\xfe"},
        {"option after a note", {"vellaris", "a.md", "--vellaris-mcp-proxy", "9", "t"}, 9, "t"},
        {"minus sign", {"vellaris", "--vellaris-mcp-proxy", "-8080", "t"}, -1},
        {"trailing letter", {"vellaris", "--vellaris-mcp-proxy", "8080x", "t"}, -1},
        {"leading blank", {"vellaris", "--vellaris-mcp-proxy", " 8080", "t"}, -1},
        {"too large", {"vellaris", "--vellaris-mcp-proxy", "65536", "t"}, -1},
        {"lone plus", {"vellaris", "--vellaris-mcp-proxy", "+", "t"}, -1},
        {"lone minus", {"vellaris", "--vellaris-mcp-proxy", "-", "t"}, -1},
        {"two plus signs", {"vellaris", "--vellaris-mcp-proxy", "++1", "t"}, -1},
        {"empty port", {"vellaris", "--vellaris-mcp-proxy", "", "t"}, -1},
        {"port not UTF-8", {"vellaris", "--vellaris-mcp-proxy", not_utf8, "t"}, -1},
        {"no token", {"vellaris", "--vellaris-mcp-proxy", "8080"}, -1},
        {"no port", {"vellaris", "--vellaris-mcp-proxy"}, -1},
        {"repeated option",
         {"vellaris", "--vellaris-mcp-proxy", "--vellaris-mcp-proxy", "1", "t"},
         -1},
        {"equals form is an ordinary argument", {"vellaris", "--vellaris-mcp-proxy=8080"}, -2},
        {"case matters", {"vellaris", "--Vellaris-mcp-proxy", "1", "t"}, -2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LaunchMode mode = scan_command_line(c.arguments);
        // Accepted ports run from 0 to 65535, so negative numbers are free to stand for the other
        // two modes: "65535" is a proxy row, "65536" expects -1.
        if (c.port == -2) {
            EXPECT_TRUE(std::holds_alternative<ApplicationMode>(mode));
        } else if (c.port == -1) {
            EXPECT_TRUE(std::holds_alternative<InvalidProxyArguments>(mode));
        } else {
            const auto* proxy = std::get_if<ProxyMode>(&mode);
            // Ends the whole test when the mode is not a proxy, because the next lines dereference
            // the pointer.
            ASSERT_NE(proxy, nullptr);
            EXPECT_EQ(proxy->port, c.port);
            EXPECT_EQ(proxy->token, c.token);
        }
    }
}

}  // namespace
}  // namespace vellaris
