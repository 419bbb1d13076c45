// The tool bridge's and the proxy's line handling: lines read from a pipe
// under a small cap, each read as the records that cross the bridge, and the
// token comparison.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "ai/line_reader.hpp"
#include "ai/mcp/bridge.hpp"
#include "ai/mcp/records.hpp"
#include "fuzz_input.hpp"
#include "lib/text.hpp"

using namespace vellaris;

namespace {

void read_records(std::string_view line) {
    if (auto hello = ai::mcp::read_record_line<ai::mcp::ProxyHello>(line)) {
        const bool matched = ai::mcp::tokens_match("0123456789abcdef", hello->token);
        if (matched != (hello->token == "0123456789abcdef")) {
            std::abort();
        }
    }
    (void)ai::mcp::read_record_line<ai::mcp::ProxyToolCall>(line);
    (void)ai::mcp::read_record_line<ai::mcp::CliMcpToolResult>(line);
    (void)ai::mcp::read_record_line<std::vector<ai::mcp::CliMcpToolSpec>>(line);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzInput input(data, size);
    const std::size_t max_line = 1 + input.byte() * 4;
    const std::string_view stream = input.rest();
    // The whole stream goes into the pipe before reading: it must fit.
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        std::abort();
    }
    (void)::fcntl(ends[1], F_SETPIPE_SZ, 1 << 20);
    const std::string_view written = stream.substr(0, 60 * 1024);
    if (!written.empty() &&
        ::write(ends[1], written.data(), written.size()) != static_cast<ssize_t>(written.size())) {
        std::abort();
    }
    ::close(ends[1]);
    ai::LineReader reader{platform::OwnedFd(ends[0]), max_line};
    for (;;) {
        const ai::LineRead read = reader.read_line(std::nullopt);
        if (read.status != ai::LineStatus::Line) {
            break;
        }
        if (read.line.size() > max_line || !is_valid_utf8(read.line)) {
            std::abort();
        }
        read_records(read.line);
    }
    // A line straight from the socket, before any UTF-8 check.
    read_records(stream);
    return 0;
}
