#pragma once

// Generated notes and workspaces that every workspace benchmark shares, so
// figures from different benchmarks speak of the same files.

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace vellaris::bench {

/// Writes note texts. Deterministic: the same notes on every run and every machine.
class CorpusWriter {
public:
    /// `link_range` bounds the note numbers that wiki links point at.
    explicit CorpusWriter(int link_range, unsigned seed = 20240501)
        : m_link_range(link_range), m_random(seed) {}

    /// One note of about 2.5 KB: frontmatter, a title, sections with tasks,
    /// code, tables, quotes, links, tags and inline code.
    std::string note(int index);

    /// The same note followed by `extra_sections` further sections.
    std::string note_with_sections(int index, int extra_sections);

    /// A number in [0, limit), from the writer's own sequence.
    int pick(int limit) { return static_cast<int>(m_random() % static_cast<unsigned>(limit)); }

private:
    void append_section(std::string& text);
    std::string_view word();
    std::string sentence(int words);
    std::string paragraph();

    int m_link_range;
    std::mt19937 m_random;
};

/// A workspace written to disk.
struct GeneratedWorkspace {
    std::filesystem::path root;
    /// Each note's path relative to the root, in the order written.
    std::vector<std::string> notes;
    std::int64_t total_bytes = 0;
};

/// Writes `note_count` notes of mixed sizes (about 5 KB on average, a few
/// ten times that) into folders of mixed depth below `root`, which is
/// emptied first. Some notes lie in `.vellaris/inbox` and `.templates`.
GeneratedWorkspace write_workspace(const std::filesystem::path& root, int note_count);

/// Reads every note of `workspace` back into memory, in its order.
std::vector<std::string> read_workspace_notes(const GeneratedWorkspace& workspace);

}  // namespace vellaris::bench
