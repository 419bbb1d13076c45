/*
 * Splits skill files into name, description and body, builds such files, and turns names into ids
 * and ids into titles. Reading drops a byte-order mark, cuts the text at its "---" lines and
 * passes the YAML between them to the budgeted loader; YAML it cannot use leads to missing fields,
 * not to an error. Writing uses the same reader to check that an unquoted scalar comes back
 * unchanged, so the two halves must change together. A separate path parses the frontmatter again,
 * drops its name and description and emits what is left. The functions share no state and need no
 * order of calls.
 */
#include "markdown/skills/skill_text.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include "lib/text.hpp"
#include "lib/text/lowercase.hpp"
#include "markdown/notes/tag_rename.hpp"
#include "markdown/yaml_budget.hpp"

namespace vellaris::markdown {
namespace {

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";
// The tag yaml-cpp gives an untagged scalar written with quotes; an untagged plain one gets "?".
constexpr std::string_view QUOTED_TAG = "!";

std::string_view without_byte_order_mark(std::string_view text) {
    if (text.starts_with(BYTE_ORDER_MARK)) {
        text.remove_prefix(BYTE_ORDER_MARK.size());
    }
    return text;
}

/// The length of the opening "---" line, or 0 when the text has none.
std::size_t opening_length(std::string_view text) {
    if (text.starts_with("---\r\n")) {
        return 5;
    }
    if (text.starts_with("---\n")) {
        return 4;
    }
    return 0;
}

/// The frontmatter as yaml-cpp should see it: it takes a carriage return at
/// the very end as part of the last scalar, where YAML calls it a line break.
std::string yaml_text(std::string_view frontmatter) {
    std::string out(frontmatter);
    // A file with "\r\n" line ends gives a slice such as "name: a\r", because the cut falls just
    // before the "\n" of the closing mark. Adding "\n" completes the line break, so the value
    // reads as "a".
    if (out.ends_with('\r')) {
        out += '\n';
    }
    return out;
}

struct FrontmatterKeys {
    std::optional<std::string> name;
    std::optional<std::string> description;
};

/// A key's value: its text, or none for null and empty values; false for a
/// mapping or a list, which makes the whole frontmatter unreadable.
bool read_text_value(const YAML::Node& value, std::optional<std::string>& out) {
    if (value.IsMap() || value.IsSequence()) {
        return false;
    }
    // Numbers and booleans pass as their source text: `name: 42` gives "42". An empty scalar
    // leaves `out` as it was, the same as null.
    if (value.IsScalar() && !value.Scalar().empty()) {
        out = value.Scalar();
    }
    return true;
}

FrontmatterKeys read_frontmatter_keys(std::string_view frontmatter) {
    const auto documents = load_yaml_within_budget(yaml_text(frontmatter));
    // The frontmatter must be exactly one document with a mapping at the top; an empty one has no
    // document to read and ends here too.
    if (!documents || documents->size() != 1 || !documents->front().IsMap()) {
        return {};
    }
    FrontmatterKeys keys;
    int names = 0;
    int descriptions = 0;
    for (const auto& entry : documents->front()) {
        // A key that is itself a list or mapping cannot be one of ours, and Scalar() has no text
        // for it.
        if (!entry.first.IsScalar()) {
            continue;
        }
        const std::string& key = entry.first.Scalar();
        bool readable = true;
        if (key == "name") {
            // Counted before the value is looked at, so an empty `name:` followed by `name: x` is
            // still a repeat.
            ++names;
            readable = read_text_value(entry.second, keys.name);
        } else if (key == "description") {
            ++descriptions;
            readable = read_text_value(entry.second, keys.description);
        }
        // yaml-cpp keeps a repeated key silently; a repeat makes both unknown.
        if (!readable || names > 1 || descriptions > 1) {
            return {};
        }
    }
    return keys;
}

/// The byte length of the UTF-8 character that starts with `lead`.
std::size_t character_length(unsigned char lead) {
    // Tested from the highest range down, since each lower bound also admits the longer leads:
    // 0xE2 is above 0xC0 but must give 3. A stray continuation byte (0x80 to 0xBF) counts as one
    // byte.
    if (lead >= 0xF0) {
        return 4;
    }
    if (lead >= 0xE0) {
        return 3;
    }
    if (lead >= 0xC0) {
        return 2;
    }
    return 1;
}

// Takes off a document start that would not fit behind "name: ". If a text that itself begins with
// "---" came out plain, it would lose those dashes here, and reads_back would then turn it down.
std::string_view strip_document_markers(std::string_view text) {
    text = trim_white_space(text);
    while (text.starts_with("---")) {
        text.remove_prefix(3);
    }
    return trim_white_space(text);
}

// Tries the scalar in a real frontmatter line, where a plain "a #b" would come back as "a" and
// fail. Empty text does not pass either, because the reader gives none for it, so it ends up
// quoted.
bool reads_back(std::string_view scalar, std::string_view text) {
    const FrontmatterKeys keys = read_frontmatter_keys(fmt::format("name: {}\n", scalar));
    return keys.name == text;
}

/// One node in block style, quoted scalars quoted again and plain ones plain.
void emit_block(YAML::Emitter& out, const YAML::Node& node) {
    // The recursion has no limit of its own: callers must pass nodes from load_yaml_within_budget,
    // which turns away cycles and deep nesting. Anchors are not written, so an aliased node is
    // spelled out at each place it is used.
    switch (node.Type()) {
    case YAML::NodeType::Null:
    case YAML::NodeType::Undefined:
        out << YAML::Null;
        return;
    case YAML::NodeType::Scalar: {
        const std::string& tag = node.Tag();
        if (tag == QUOTED_TAG) {
            // Keeping the quotes keeps the type: "42" in quotes must not turn into the number 42.
            out << YAML::DoubleQuoted << node.Scalar();
        } else if (tag == "?" || tag.empty()) {
            out << node.Scalar();
        } else {
            out << YAML::VerbatimTag(tag) << node.Scalar();
        }
        return;
    }
    case YAML::NodeType::Sequence:
        out << YAML::Block << YAML::BeginSeq;
        for (const YAML::Node& item : node) {
            emit_block(out, item);
        }
        out << YAML::EndSeq;
        return;
    case YAML::NodeType::Map:
        out << YAML::Block << YAML::BeginMap;
        for (const auto& entry : node) {
            out << YAML::Key;
            emit_block(out, entry.first);
            out << YAML::Value;
            emit_block(out, entry.second);
        }
        out << YAML::EndMap;
        return;
    }
}

}  // namespace

SkillText read_skill_text(std::string_view text) {
    text = without_byte_order_mark(text);
    SkillText out;
    std::string_view body = text;
    if (const std::size_t opening = opening_length(text); opening > 0) {
        const std::string_view rest = text.substr(opening);
        // `end` is where the mark starts and `closing` its length. For "---\nname: a\n---\nHi" the
        // rest begins at "name", `end` is 7, `closing` is 5, and the body starts at 12 with "Hi".
        // The mark needs a line end after it.
        std::size_t end = rest.find("\n---\r\n");
        std::size_t closing = 6;
        if (end == std::string_view::npos) {
            end = rest.find("\n---\n");
            closing = 5;
        }
        // Without a closing line nothing is cut off: the whole text, opening "---" included,
        // becomes the content.
        if (end != std::string_view::npos) {
            FrontmatterKeys keys = read_frontmatter_keys(rest.substr(0, end));
            out.name = std::move(keys.name);
            out.description = std::move(keys.description);
            body = rest.substr(end + closing);
        }
    }
    out.content = std::string(trim_white_space(body));
    return out;
}

Result<void> validate_skill_id(std::string_view id) {
    // Covers the placement of "-": "", "-a", "a-" and "a--b" all fail. The loop below then limits
    // the characters, which also keeps "/" and "." out of an id.
    bool valid = !id.empty() && !id.starts_with('-') && !id.ends_with('-') &&
                 id.find("--") == std::string_view::npos;
    for (const char c : id) {
        valid = valid && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-');
    }
    if (!valid) {
        return fail(fmt::format("Invalid skill id: {}", id));
    }
    return {};
}

std::string title_from_skill_id(std::string_view id) {
    std::string out;
    std::size_t start = 0;
    // `start` may equal the size, as after the last "-" of "a-"; that gives one empty piece, which
    // is skipped. The last piece sets `end` to the size, so `start` goes past it and the loop
    // stops.
    while (start <= id.size()) {
        std::size_t end = id.find('-', start);
        if (end == std::string_view::npos) {
            end = id.size();
        }
        const std::string_view piece = id.substr(start, end - start);
        if (!piece.empty()) {
            if (!out.empty()) {
                out += ' ';
            }
            // The lead byte may promise more bytes than the piece has, so the length is capped at
            // the piece's end.
            const std::size_t first =
                std::min(piece.size(), character_length(static_cast<unsigned char>(piece[0])));
            out += text::to_uppercase(piece.substr(0, first));
            out.append(piece.substr(first));
        }
        start = end + 1;
    }
    return out;
}

std::string skill_id_from_name(std::string_view name) {
    const std::string lower = text::to_lowercase(name);
    std::string out;
    bool in_run = false;
    // Works on bytes: in "Café Bar" the two bytes of "é" and the space form one run, which gives
    // "caf-bar".
    for (const char c : lower) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            out += c;
            in_run = false;
        } else if (!in_run) {
            out += '-';
            in_run = true;
        }
    }
    // A run at either end has left a "-" there, which validate_skill_id would refuse: "Fix it!" is
    // "fix-it-" until this cut.
    const std::size_t first = out.find_first_not_of('-');
    if (first == std::string::npos) {
        return "untitled-skill";
    }
    return out.substr(first, out.find_last_not_of('-') - first + 1);
}

std::string yaml_string_scalar(std::string_view text) {
    const std::string given(text);
    // Each try needs a fresh emitter, as one emitter would add the second scalar to the first
    // one's output.
    const auto emitted = [&given](bool quoted) -> std::optional<std::string> {
        YAML::Emitter out;
        if (quoted) {
            out << YAML::DoubleQuoted;
        }
        out << given;
        if (!out.good()) {
            return std::nullopt;
        }
        return std::string(strip_document_markers(out.c_str()));
    };
    // Plain text that would read back as a number, a boolean or null is
    // quoted as well, so other YAML readers also see a string.
    const bool must_quote =
        reads_as_non_string(text) || text.find_first_of("\r\n") != std::string_view::npos;
    if (!must_quote) {
        if (auto plain = emitted(false); plain && reads_back(*plain, text)) {
            return std::move(*plain);
        }
    }
    if (auto quoted = emitted(true)) {
        return std::move(*quoted);
    }
    return std::string(strip_document_markers(text));
}

std::string
skill_file_text(std::string_view name, std::string_view description, std::string_view content) {
    std::string out = fmt::format("---\nname: {}\n", yaml_string_scalar(name));
    if (!description.empty()) {
        out += fmt::format("description: {}\n", yaml_string_scalar(description));
    }
    // The blank line and the final line break are not part of the content: read_skill_text trims
    // them off again.
    return fmt::format("{}---\n\n{}\n", out, content);
}

std::string device_skill_content(std::string_view text, std::string_view content) {
    text = without_byte_order_mark(text);
    const std::size_t opening = opening_length(text);
    if (opening == 0) {
        return std::string(content);
    }
    const std::string_view rest = text.substr(opening);
    // Looser than read_skill_text: no line end is needed after the mark, so a file that stops
    // right at its closing "---" still has a frontmatter here.
    const std::size_t end = rest.find("\n---");
    if (end == std::string_view::npos) {
        return std::string(content);
    }
    const auto documents = load_yaml_within_budget(yaml_text(rest.substr(0, end)));
    if (!documents || documents->size() != 1 || !documents->front().IsMap()) {
        return std::string(content);
    }
    std::vector<std::pair<YAML::Node, YAML::Node>> entries;
    std::vector<std::string> scalar_keys;
    for (const auto& entry : documents->front()) {
        if (entry.first.IsScalar()) {
            // A repeated key is not a readable mapping.
            if (std::find(scalar_keys.begin(), scalar_keys.end(), entry.first.Scalar()) !=
                scalar_keys.end()) {
                return std::string(content);
            }
            scalar_keys.push_back(entry.first.Scalar());
        }
        entries.emplace_back(entry.first, entry.second);
    }
    // Each removal moves the last entry into the removed one's place.
    for (const std::string_view key : {"name", "description"}) {
        // With name, description, a, b the first removal leaves b, description, a and the second
        // b, a, so the order of the kept keys can change. One match per key is enough, as repeats
        // were turned away above.
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (entries[i].first.IsScalar() && entries[i].first.Scalar() == key) {
                entries[i] = std::move(entries.back());
                entries.pop_back();
                break;
            }
        }
    }
    if (entries.empty()) {
        return std::string(content);
    }
    YAML::Emitter out;
    out << YAML::Block << YAML::BeginMap;
    for (const auto& [key, value] : entries) {
        out << YAML::Key;
        emit_block(out, key);
        out << YAML::Value;
        emit_block(out, value);
    }
    out << YAML::EndMap;
    if (!out.good()) {
        return std::string(content);
    }
    // Points into the emitter's own buffer, so `out` must outlive it.
    std::string_view yaml = out.c_str();
    // The format below writes the opening line itself; a second one would start another document.
    if (yaml.starts_with("---\n")) {
        yaml.remove_prefix(4);
    }
    // Trimming reaches the content's end as well, while the early returns above hand `content`
    // back untouched.
    return std::string(trim_white_space(fmt::format("---\n{}\n---\n\n{}", yaml, content)));
}

}  // namespace vellaris::markdown
