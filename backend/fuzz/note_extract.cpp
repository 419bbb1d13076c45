// Note extraction as a note read, save and heading refresh run it: the text
// decoded as they decode it, split, extracted, its headings and outline read,
// its frontmatter read as YAML, and the save's text rewrites applied.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_input.hpp"
#include "lib/text.hpp"
#include "markdown/notes/extraction.hpp"
#include "markdown/notes/headings.hpp"
#include "markdown/notes/note_save_text.hpp"
#include "markdown/notes/outline.hpp"
#include "markdown/references/link_scan.hpp"
#include "markdown/search/frontmatter.hpp"
#include "markdown/skills/skill_text.hpp"
#include "markdown/yaml_budget.hpp"

using namespace vellaris;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzInput input(data, size);
    const std::uint8_t choice = input.byte();
    // The note's text is everything after the first byte; a rewrite's old and
    // new links are its first two NUL-separated parts when the choice asks.
    fuzz::FuzzInput parts = input;
    const std::string old_link = decode_utf8_lossy(std::string(parts.part()));
    const std::string new_link = decode_utf8_lossy(std::string(parts.part()));
    const std::string text = decode_utf8_lossy(std::string(input.rest()));

    const std::vector<std::string> extensions = {"pdf", "canvas"};
    const auto note = markdown::extract_note(text, extensions);
    if (note.frontmatter) {
        (void)markdown::load_yaml_within_budget(*note.frontmatter);
    }
    (void)markdown::extract_note_headings(text);
    (void)markdown::note_outline(text);
    (void)markdown::unescape_markdown(text);
    (void)markdown::read_skill_text(text);
    if (const auto block = markdown::search::extract_frontmatter_block(text)) {
        (void)markdown::search::match_frontmatter_entry(
            *block, "tags", "a", (choice & 1) != 0, true);
    }
    if ((choice & 2) != 0) {
        const std::string body = decode_utf8_lossy(std::string(parts.rest()));
        (void)markdown::rewrite_wikilinks(body, old_link, new_link);
        if (const auto renamed = markdown::find_renamed_heading(body, text)) {
            (void)markdown::follow_renamed_heading(body, "note.md", *renamed);
        }
    }
    return 0;
}
