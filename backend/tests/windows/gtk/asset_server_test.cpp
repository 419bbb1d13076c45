// The asset protocol's pure rules: which paths it serves and how a Range is answered.

#include "windows/gtk/asset_server.hpp"

#include <gtest/gtest.h>

namespace vellaris::windows::gtk {
namespace {

// Runs plan_asset_reply over a table of headers and file sizes, with no file or stream involved.
TEST(AssetServer, PlansFullPartialAndRefusedReplies) {
    struct Case {           // NOLINT(clang-analyzer-optin.performance.Padding): a table
        const char* range;  // nullptr: no Range header
        std::uint64_t size;
        int status;
        std::uint64_t first;
        std::uint64_t length;
        // Whether the reply runs up to the file's last byte: false for 100-199 of 1000, true for
        // 900-5000, which is clamped to 999.
        bool to_end;
        const char* content_range;
    };
    constexpr std::uint64_t MIB = 1024ULL * 1024;
    // Offsets are inclusive, so 100-199 is 100 bytes, and a suffix of 10 starts at 1000 - 10 =
    // 990. The cut range is 8 MiB, or 8388608 bytes, so it ends at 8388607. Several ranges or a
    // unit other than bytes get the whole file with 200, while a start at or past the size, or a
    // reversed range, gets 416.
    const Case cases[] = {
        {nullptr, 1000, 200, 0, 1000, true, ""},
        {"bytes=0-", 1000, 206, 0, 1000, true, "bytes 0-999/1000"},
        {"bytes=100-199", 1000, 206, 100, 100, false, "bytes 100-199/1000"},
        {"bytes=-10", 1000, 206, 990, 10, true, "bytes 990-999/1000"},
        {"bytes=900-5000", 1000, 206, 900, 100, true, "bytes 900-999/1000"},
        // A middle range of a large file is cut; one to the end streams whole.
        {"bytes=0-104857599", 200 * MIB, 206, 0, 8 * MIB, false, "bytes 0-8388607/209715200"},
        {"bytes=1048576-",
         200 * MIB,
         206,
         MIB,
         199 * MIB,
         true,
         "bytes 1048576-209715199/209715200"},
        {"bytes=1000-", 1000, 416, 0, 0, true, "bytes */1000"},
        {"bytes=5-2", 1000, 416, 0, 0, true, "bytes */1000"},
        {"bytes=0-1,5-6", 1000, 200, 0, 1000, true, ""},
        {"items=0-1", 1000, 200, 0, 1000, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.range == nullptr ? "(none)" : c.range);
        // A null pointer becomes nullopt here because a string_view must not be built from one.
        const AssetReply reply = plan_asset_reply(
            c.range == nullptr ? std::nullopt : std::optional<std::string_view>(c.range), c.size);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.first, c.first);
        EXPECT_EQ(reply.length, c.length);
        // A refused reply has no body, so its to_end carries no meaning and is left unchecked.
        if (c.status != 416) {
            EXPECT_EQ(reply.to_end, c.to_end);
        }
        EXPECT_EQ(reply.content_range, c.content_range);
    }
}

TEST(AssetServer, ServesOnlyPathsInsideTheScope) {
    // NotRequired lets a wildcard match a leading dot, which the row with /home/u/.hidden depends
    // on.
    const auto everything = host::compile_glob("**", host::LiteralLeadingDot::NotRequired).value();
    const auto pictures =
        host::compile_glob("/home/u/Pictures/**", host::LiteralLeadingDot::NotRequired).value();
    struct Case {  // NOLINT(clang-analyzer-optin.performance.Padding): a table
        // Points at one of the two globs compiled above, which outlive the table.
        const Regex* scope;
        const char* path;
        bool allowed;
    };
    // Folding turns /home/u/Pictures/../.ssh/id_ed25519 into /home/u/.ssh/id_ed25519, which the
    // pictures scope does not match, while Pictures/./a.png becomes Pictures/a.png and passes.
    const Case cases[] = {
        {&everything, "/etc/hosts", true},
        {&everything, "/home/u/.hidden/a.png", true},
        {&pictures, "/home/u/Pictures/a.png", true},
        {&pictures, "/home/u/Pictures/2024/b.png", true},
        {&pictures, "/home/u/Documents/a.png", false},
        // Folded before the check: ".." cannot climb out of the scope.
        {&pictures, "/home/u/Pictures/../.ssh/id_ed25519", false},
        {&pictures, "/home/u/Pictures/./a.png", true},
        {&pictures, "relative/a.png", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(asset_path_allowed(*c.scope, c.path), c.allowed);
    }
}

}  // namespace
}  // namespace vellaris::windows::gtk
