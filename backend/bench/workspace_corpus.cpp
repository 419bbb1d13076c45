/*
 * Builds markdown notes and whole workspaces from one random number sequence, so that benchmarks
 * have realistic files to scan. Note texts grow section by section, and each choice, from a word
 * to a folder name, takes the next number of the same writer. An added, dropped or reordered draw
 * therefore changes what is generated after it. Writing a workspace records the notes' relative
 * paths in order, and reading it back follows that record instead of walking the folders.
 */
#include "workspace_corpus.hpp"

#include <array>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <fmt/format.h>

namespace vellaris::bench {
namespace {

// The accented and Japanese entries put multi-byte UTF-8 into titles, tags and prose. Changing the
// order or the length changes the generated notes, since words are picked by index.
constexpr std::array<std::string_view, 21> WORDS = {
    "project", "meeting", "idea",   "review", "draft",   "Über",     "déjà",
    "café",    "日本語",  "plan",   "todo",   "release", "research", "alpha",
    "notes",   "garden",  "method", "system", "value",   "reading",  "journal",
};

// write_workspace picks from these with a literal 8, so the length and that number must change
// together.
constexpr std::array<std::string_view, 8> FOLDERS = {
    "Projects", "Areas", "Archive", "Daily", "Reading", "People", "Meetings", "Ideas"};

}  // namespace

// The day stays within 1 to 28, so the date is valid. The related link is quoted because YAML
// would read bare double brackets as nested lists.
std::string CorpusWriter::note(int index) {
    std::string text;
    auto out = std::back_inserter(text);
    fmt::format_to(out,
                   "---\ntitle: Note {}\ntags: [{}, {}]\ncreated: 2024-05-{:02}\n"
                   "related: \"[[Note {}]]\"\n---\n\n# {}\n\n",
                   index,
                   word(),
                   word(),
                   1 + pick(28),
                   pick(m_link_range),
                   sentence(4));
    // The section count, 2 to 5, is drawn once in the initializer; in the condition it would be
    // drawn again on each pass.
    for (int section = 0, sections = 2 + pick(4); section < sections; ++section) {
        append_section(text);
    }
    return text;
}

std::string CorpusWriter::note_with_sections(int index, int extra_sections) {
    std::string text = note(index);
    for (int section = 0; section < extra_sections; ++section) {
        append_section(text);
    }
    return text;
}

// A heading and a paragraph come first, then one of four blocks with equal chance: tasks, code, a
// table or a quote.
void CorpusWriter::append_section(std::string& text) {
    auto out = std::back_inserter(text);
    fmt::format_to(out, "## {}\n\n{}\n\n", sentence(3), paragraph());
    switch (pick(4)) {
    case 0:
        for (int task = 0, tasks = 2 + pick(5); task < tasks; ++task) {
            fmt::format_to(out, "- [{}] {}\n", pick(2) != 0 ? 'x' : ' ', sentence(5));
        }
        break;
    case 1:
        // The tag and the link inside the fence are bait: an extractor that ignores code fences
        // would count them.
        text += "```python\ndef f(x):\n    # not a #tag and not [[a link]]\n"
                "    return [x for x in range(10)]\n```\n";
        break;
    case 2:
        text += "| Name | Value | Link |\n|---|---|---|\n";
        for (int row = 0, rows = 2 + pick(6); row < rows; ++row) {
            fmt::format_to(
                out, "| {} | {} | [[Note {}]] |\n", word(), pick(1000), pick(m_link_range));
        }
        break;
    default:
        fmt::format_to(out,
                       "> {} #{}\n![chart](https://example.org/img/{}.png)\n",
                       sentence(12),
                       word(),
                       word());
        break;
    }
    // The blank line ends the list, table or quote before the next heading.
    text += "\n";
}

std::string_view CorpusWriter::word() {
    return WORDS[static_cast<std::size_t>(pick(WORDS.size()))];
}

// The first word is written before the loop, so there is no trailing space, and a count of 0 still
// gives one word.
std::string CorpusWriter::sentence(int words) {
    std::string out(word());
    for (int i = 1; i < words; ++i) {
        fmt::format_to(std::back_inserter(out), " {}", word());
    }
    return out;
}

// Joins 30 to 89 pieces. Four of 40 picks give a link, tag, code span or web link; the other 36
// give a plain word, and about one in twelve of those ends its line with a full stop.
std::string CorpusWriter::paragraph() {
    std::string text;
    auto out = std::back_inserter(text);
    for (int i = 0, words = 30 + pick(60); i < words; ++i) {
        switch (pick(40)) {
        case 0:
            fmt::format_to(out, "[[Note {}|alias]] ", pick(m_link_range));
            break;
        case 1:
            fmt::format_to(out, "#{} ", word());
            break;
        case 2:
            text += "`inline code` ";
            break;
        case 3:
            fmt::format_to(out, "[a link](https://example.org/{}) ", word());
            break;
        default:
            fmt::format_to(out, "{}{}", word(), pick(12) == 0 ? ".\n" : " ");
            break;
        }
    }
    return text;
}

GeneratedWorkspace write_workspace(const std::filesystem::path& root, int note_count) {
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    // With the note count as link range, links point only at notes 0 to note_count - 1, which all
    // get written. Each pick uses one number whatever its limit, so a smaller workspace holds the
    // same first notes as a larger one, apart from link numbers.
    CorpusWriter writer(note_count);
    GeneratedWorkspace workspace{root, {}, 0};
    workspace.notes.reserve(static_cast<std::size_t>(note_count));
    for (int index = 0; index < note_count; ++index) {
        // Folders of depth 0 to 4; a few notes in the app's inbox and the templates.
        std::filesystem::path folder;
        const int place = writer.pick(100);
        if (place == 0) {
            folder = std::filesystem::path(".vellaris") / "inbox";
        } else if (place == 1) {
            folder = ".templates";
        } else {
            for (int depth = 0, depths = writer.pick(5); depth < depths; ++depth) {
                folder /= fmt::format(
                    "{} {}", FOLDERS[static_cast<std::size_t>(writer.pick(8))], writer.pick(6));
            }
        }
        // Most notes are short, some long, a few very long.
        const int size_class = writer.pick(20);
        // Of 20 classes, 12 add nothing, 6 add 2 to 4 sections and 2 add 8 to 19. Class 18 with a
        // pick of 5, for example, adds 13.
        const int extra = size_class < 12   ? 0
                          : size_class < 18 ? 2 + writer.pick(3)
                                            : 8 + writer.pick(12);
        const std::string text = writer.note_with_sections(index, extra);
        // The index makes the file name unique, so notes that share a folder never overwrite each
        // other.
        const auto relative = folder / fmt::format("Note {}.md", index);
        std::filesystem::create_directories(root / folder);
        std::ofstream out(root / relative, std::ios::binary);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        // A failed open ends up here too, because the stream stays in its failed state through the
        // write.
        if (!out) {
            throw std::runtime_error("cannot write " + (root / relative).string());
        }
        workspace.notes.push_back(relative.string());
        workspace.total_bytes += static_cast<std::int64_t>(text.size());
    }
    // Some attachments, after the notes so the notes stay the same: one image
    // or document for every 25 notes, in .attachments or beside the notes.
    for (int index = 0; index < note_count / 25; ++index) {
        const bool image = writer.pick(2) == 0;
        const std::filesystem::path folder =
            writer.pick(2) == 0
                ? std::filesystem::path(".attachments")
                : std::filesystem::path(fmt::format(
                      "{} {}", FOLDERS[static_cast<std::size_t>(writer.pick(8))], writer.pick(6)));
        std::filesystem::create_directories(root / folder);
        const auto relative =
            folder /
            fmt::format("{} {}.{}", image ? "image" : "document", index, image ? "png" : "pdf");
        std::ofstream out(root / relative, std::ios::binary);
        // Filler of 2,048 to 32,047 bytes, not a real image or document; only name and size vary.
        const std::string bytes(static_cast<std::size_t>(2048 + writer.pick(30000)), '\x5a');
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    return workspace;
}

std::vector<std::string> read_workspace_notes(const GeneratedWorkspace& workspace) {
    std::vector<std::string> texts;
    texts.reserve(workspace.notes.size());
    for (const std::string& note : workspace.notes) {
        // A file that does not open yields an empty text, so texts and note paths keep matching
        // indices.
        std::ifstream in(workspace.root / note, std::ios::binary);
        texts.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return texts;
}

}  // namespace vellaris::bench
