/*
 * Checks how strip_share_frontmatter drops keys that start with "vel.share_" from a note's
 * frontmatter, together with the value lines below them. If no other key remains, the fences go
 * too and the body is left.
 */
#include "markdown/notes/share_frontmatter.hpp"

#include <gtest/gtest.h>

namespace vellaris::markdown {
namespace {

TEST(StripShareFrontmatter, DropsSharingKeysWithTheirValueLines) {
    struct Case {
        const char* name;
        const char* text;
        const char* want;
    };
    // The prefix must match in case and include the underscore, quoted or not. A blank line before
    // the closing fence goes even when no key is dropped. In the CR LF row just the break between
    // the two entries becomes LF.
    const Case cases[] = {
        {"no frontmatter", "# Title\nvel.share_id: 1\n", "# Title\nvel.share_id: 1\n"},
        {"no sharing key",
         "---\ntitle: A\ntags: [x]\n---\nBody",
         "---\ntitle: A\ntags: [x]\n---\nBody"},
        {"only sharing keys", "---\nvel.share_id: 1\nvel.share_url: u\n---\nBody", "Body"},
        {"list and blank lines go with the key",
         "---\na: 1\nvel.share_to:\n  - x\n  - y\n\nb: 2\n---\nBody",
         "---\na: 1\nb: 2\n---\nBody"},
        {"quoted key",
         "---\n\"vel.share_id\": 1\n'vel.share_x': 2\nkeep: 3\n---\n",
         "---\nkeep: 3\n---\n"},
        {"near misses stay",
         "---\nvel.share: 1\nVel.share_x: 2\n---\n",
         "---\nvel.share: 1\nVel.share_x: 2\n---\n"},
        {"blank line before the fence is lost", "---\na: 1\n\n---\nBody", "---\na: 1\n---\nBody"},
        {"CR LF lines are joined with LF",
         "---\r\na: 1\r\nb: 2\r\n---\r\nBody",
         "---\r\na: 1\nb: 2\r\n---\r\nBody"},
        {"indented lines stay when not dropping",
         "---\na:\n  - x\nvel.share_y: 1\n---\n",
         "---\na:\n  - x\n---\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(strip_share_frontmatter(c.text), c.want);
    }
}

}  // namespace
}  // namespace vellaris::markdown
