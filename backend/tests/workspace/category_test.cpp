/*
 * Checks two functions that work on plain strings: one maps a note path and its workspace to a
 * category name, the other decides whether a name is a week name. Each test walks a table of
 * inputs and wanted answers. No files are created, since the paths are judged as text. A
 * SCOPED_TRACE names the row in a failure, and EXPECT_EQ lets the later rows still run.
 */
#include "workspace/category.hpp"

#include "workspace/week_format.hpp"

#include <gtest/gtest.h>

namespace vellaris::workspace {
namespace {

TEST(DetectNoteCategory, TakesTheFirstLayoutFolderThePathLiesStrictlyInside) {
    struct Case {
        const char* path;
        const char* workspace;
        const char* category;
    };
    // Nested layout folders win over Daily: Daily/Weekly/2024-W01.md is weekly, while Daily/Weekly
    // itself lies inside Daily alone and is daily. Paths are not normalised, so a doubled slash or
    // a "." step gives notes.
    const Case cases[] = {
        {"/ws/.vellaris/inbox/2024-01-01.md", "/ws", "inbox"},
        {"/ws/.vellaris/views.json", "/ws", "notes"},
        {"/ws/.vellaris/inbox", "/ws", "notes"},
        {"/ws/Daily/Weekly/2024-W01.md", "/ws", "weekly"},
        {"/ws/Daily/Monthly/2024-01.md", "/ws", "monthly"},
        {"/ws/Daily/2024-01-01.md", "/ws", "daily"},
        {"/ws/Daily/Weekly", "/ws", "daily"},
        {"/ws/Daily", "/ws", "notes"},
        {"/ws/.templates/Meeting.md", "/ws", "templates"},
        {"/ws/.attachments/img.png", "/ws", "attachments"},
        {"/ws/.files/report.pdf", "/ws", "files"},
        {"/ws/daily/x.md", "/ws", "notes"},
        {"/ws/Projects/Daily/x.md", "/ws", "notes"},
        {"/ws/Daily2/x.md", "/ws", "notes"},
        {"/ws/.filesx/x.md", "/ws", "notes"},
        {"/ws2/Daily/x.md", "/ws", "notes"},
        {"/ws/Daily/x.md", "/ws/", "daily"},
        {"/ws//Daily/x.md", "/ws", "notes"},
        {"/ws/./Daily/x.md", "/ws", "notes"},
        {"/ws/Daily\\x.md", "/ws", "notes"},
        {"Daily/x.md", "", "daily"},
        {"/Daily/x.md", "/", "daily"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " in " + c.workspace);
        EXPECT_EQ(detect_note_category(c.path, c.workspace), c.category);
    }
}

TEST(IsWeekFormat, TakesWeeksOneToFiftyThreeWithoutALeadingZero) {
    // The week is held to a fixed range, not to the year's calendar: 2024 has 52 ISO weeks, yet
    // 2024-W53 passes.
    const std::pair<const char*, bool> cases[] = {
        {"2024-W1", true},
        {"2024-W23", true},
        {"2024-W53", true},
        {"2024-W07", false},
        {"2024-W54", false},
        {"2024-W0", false},
        {"24-W1", false},
        {"2024-W1\n", false},
        {"2024-w1", false},
    };
    for (const auto& [name, want] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(is_week_format(name), want);
    }
}

}  // namespace
}  // namespace vellaris::workspace
