/*
 * Renames a tag in a note's body and in its frontmatter, and puts the two parts back together. One
 * renaming rule decides for both sides what a name becomes. The body is edited in place by byte
 * offsets, while the frontmatter is parsed, its "tags" list rebuilt without repeats and the whole
 * mapping written out again. Both renamers answer none when there is nothing to change. The test
 * for scalars that read as something other than a string serves both reading and writing, so that
 * a tag keeps its type.
 */
#include "markdown/notes/tag_rename.hpp"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include "lib/regex.hpp"
#include "lib/text.hpp"
#include "markdown/notes/extraction.hpp"
#include "markdown/notes/patterns.hpp"

namespace vellaris::markdown {
namespace {

// A frontmatter is a few hundred bytes; aliases can make a tiny text expand
// past millions of nodes, so reading stops at these limits.
constexpr std::size_t BYTE_BUDGET = std::size_t{256} * 1024;
constexpr std::size_t NODE_BUDGET = 20'000;

// yaml-cpp gives a quoted scalar the tag "!" and a plain one "?", which is how the source's
// quoting is known here.
constexpr std::string_view QUOTED_TAG = "!";

// Ranges are half-open: an offset equal to the end lies outside.
bool inside(const std::vector<ByteRange>& ranges, std::size_t offset) {
    return std::any_of(ranges.begin(), ranges.end(), [offset](const ByteRange& range) {
        return offset >= range.start && offset < range.end;
    });
}

// Counts every node as a walk sees it (an alias counts again each time it
// is reached); false past the budget.
bool within_budget(const YAML::Node& node, std::size_t& nodes) {
    // The counter is shared by the whole walk, so the limit holds for the document and not for
    // each branch. The walk stops as soon as it is passed.
    if (++nodes > NODE_BUDGET) {
        return false;
    }
    if (node.IsSequence()) {
        for (const YAML::Node& item : node) {
            if (!within_budget(item, nodes)) {
                return false;
            }
        }
    } else if (node.IsMap()) {
        for (const auto& entry : node) {
            if (!within_budget(entry.first, nodes) || !within_budget(entry.second, nodes)) {
                return false;
            }
        }
    }
    return true;
}

// Quoting or an explicit string tag settles it. A plain scalar is a string only when its spelling
// means nothing else, so "2024" in quotes is one and plain 2024 is not.
bool is_string_scalar(const YAML::Node& node) {
    if (!node.IsScalar()) {
        return false;
    }
    const std::string& tag = node.Tag();
    if (tag == QUOTED_TAG || tag == "tag:yaml.org,2002:str") {
        return true;
    }
    return tag == "?" && !reads_as_non_string(node.Scalar());
}

// A value's identity by type: "1", 1 and 0x1 differ as string and integer,
// while 1 and 0x1 are the same integer.
std::string typed_key(const YAML::Node& node) {
    // The letter in front keeps types apart, and lists and maps are built from the keys of their
    // parts. Order counts, so two maps with the same entries in a different order get different
    // keys.
    switch (node.Type()) {
    case YAML::NodeType::Null:
    case YAML::NodeType::Undefined:
        return "n";
    case YAML::NodeType::Scalar: {
        const std::string& text = node.Scalar();
        if (is_string_scalar(node)) {
            return "s:" + text;
        }
        if (text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL") {
            return "n";
        }
        char first = text[0];
        // Strings have already returned, so for a plain scalar these first letters can only begin
        // a spelling of true or false.
        if (first == 't' || first == 'T' || first == 'f' || first == 'F') {
            return first == 't' || first == 'T' ? "b:1" : "b:0";
        }
        char* end = nullptr;
        // strtoll does not know the "0o" prefix, so it is cut off and base 8 given: 0o17 becomes
        // "i:15". Base 0 lets it recognise 0x itself, so 0x1F becomes "i:31".
        const std::string digits = text.starts_with("0o") ? text.substr(2) : text;
        const long long integer =
            std::strtoll(digits.c_str(), &end, text.starts_with("0o") ? 8 : 0);
        // A number counts only if the whole text was consumed. 1.5 stops at the point here and
        // becomes "f:1.5" below, while the date 2024-01-02 fails both tests and keeps its text
        // behind "o:".
        if (end != nullptr && *end == '\0') {
            return fmt::format("i:{}", integer);
        }
        const double number = std::strtod(text.c_str(), &end);
        if (end != nullptr && *end == '\0') {
            return fmt::format("f:{}", number);
        }
        return "o:" + text;
    }
    case YAML::NodeType::Sequence: {
        std::string out = "[";
        for (const YAML::Node& item : node) {
            out += typed_key(item) + ",";
        }
        return out + "]";
    }
    case YAML::NodeType::Map: {
        std::string out = "{";
        for (const auto& entry : node) {
            out += typed_key(entry.first) + ":" + typed_key(entry.second) + ",";
        }
        return out + "}";
    }
    }
    return "?";
}

/// One item of the new "tags" sequence: the source's node, or a new name.
struct TagItem {
    // Kept even when there is a new name, because its tag tells whether the source was quoted.
    YAML::Node node;
    std::optional<std::string> renamed;
};

// A new name such as 2024 or true needs quotes even if the old one was plain, or it would read
// back as a number or a boolean.
void emit_string(YAML::Emitter& out, const std::string& text, bool was_quoted) {
    if (was_quoted || reads_as_non_string(text)) {
        out << YAML::DoubleQuoted << text;
    } else {
        out << text;
    }
}

// Writes a node recursively in the source's flow or block style. Aliases are written out in full
// wherever they are reached, which is why the node budget must be checked before this runs.
void emit(YAML::Emitter& out, const YAML::Node& node) {
    switch (node.Type()) {
    case YAML::NodeType::Null:
    case YAML::NodeType::Undefined:
        out << YAML::Null;
        return;
    case YAML::NodeType::Scalar: {
        const std::string& tag = node.Tag();
        // Single-quoted text carries the same tag, so it comes out in double quotes.
        if (tag == QUOTED_TAG) {
            out << YAML::DoubleQuoted << node.Scalar();
        } else if (tag == "?" || tag.empty()) {
            // Plain in the source: it reads back as it read.
            out << node.Scalar();
        } else {
            out << YAML::VerbatimTag(tag) << node.Scalar();
        }
        return;
    }
    case YAML::NodeType::Sequence:
        // The style applies to the next collection, so it has to be sent before the sequence
        // begins.
        if (node.Style() == YAML::EmitterStyle::Flow) {
            out << YAML::Flow;
        }
        out << YAML::BeginSeq;
        for (const YAML::Node& item : node) {
            emit(out, item);
        }
        out << YAML::EndSeq;
        return;
    case YAML::NodeType::Map:
        if (node.Style() == YAML::EmitterStyle::Flow) {
            out << YAML::Flow;
        }
        out << YAML::BeginMap;
        for (const auto& entry : node) {
            out << YAML::Key;
            emit(out, entry.first);
            out << YAML::Value;
            emit(out, entry.second);
        }
        out << YAML::EndMap;
        return;
    }
}

bool is_tags_key(const YAML::Node& key) {
    return key.IsScalar() && key.Scalar() == "tags" && is_string_scalar(key);
}

}  // namespace

// White space is trimmed before the "#"s and not after them. "##work" gives "work", but "# work"
// keeps its space and is then refused by the name check.
std::string normalize_tag(std::string_view tag) {
    std::string_view trimmed = trim_white_space(tag);
    while (trimmed.starts_with('#')) {
        trimmed.remove_prefix(1);
    }
    return std::string(trimmed);
}

std::optional<std::string> tag_name_error(std::string_view tag) {
    if (trim_white_space(tag).empty()) {
        return "Tag cannot be empty";
    }
    // The character pattern below accepts "/" anywhere, so empty path parts such as in "a//b" or
    // "a/" have to be caught here.
    if (tag.starts_with('#') || tag.starts_with('/') || tag.ends_with('/') ||
        tag.find("//") != std::string_view::npos) {
        return "Invalid tag name";
    }
    if (!tag_validation_regex().find(tag)) {
        return "Tags can only contain letters, numbers, underscores, dashes, and slashes";
    }
    return std::nullopt;
}

std::optional<std::string> TagRenaming::map(std::string_view tag) const {
    if (tag == old_tag) {
        return new_tag;
    }
    // The size test makes the index below valid, and the "/" keeps mere prefixes out. Renaming
    // "work" to "job" with children turns "work/x" into "job/x" and leaves "workshop" alone.
    if (include_children && tag.size() > old_tag.size() && tag.starts_with(old_tag) &&
        tag[old_tag.size()] == '/') {
        return fmt::format("{}/{}", new_tag, tag.substr(old_tag.size() + 1));
    }
    return std::nullopt;
}

// All offsets refer to the original body, and the output is pieced together beside it, so a new
// name of another length shifts nothing still to be searched.
std::optional<std::string> rename_body_tags(std::string_view body, const TagRenaming& renaming) {
    const std::vector<ByteRange> code = code_block_ranges(body);
    const std::vector<ByteRange> links = markdown_link_ranges(body);
    std::string out;
    std::size_t copied = 0;
    bool changed = false;
    for (std::size_t at = 0; at <= body.size();) {
        const auto match = tag_regex().find(body, at);
        if (!match) {
            break;
        }
        // Moving on before the checks below means that a skipped match cannot be found again, and
        // the extra one guarantees progress.
        at = std::max(match->end, match->start + 1);
        if (inside(code, match->start) || inside(links, match->start)) {
            continue;
        }
        const auto renamed = renaming.map(match->group(body, 1));
        if (!renamed) {
            continue;
        }
        // The match may begin with the white space before "#", so the group's offsets are used. In
        // "see #work now" the name spans 5 to 9: "see #" is copied, the new name added, and
        // copying goes on from 9.
        out.append(body.substr(copied, match->group_start(1) - copied));
        out.append(*renamed);
        copied = match->group_end(1);
        changed = true;
    }
    if (!changed) {
        return std::nullopt;
    }
    out.append(body.substr(copied));
    return out;
}

std::optional<std::string> rename_frontmatter_tags(std::string_view frontmatter,
                                                   const TagRenaming& renaming) {
    // The size is checked before parsing, the node count after it and before any recursive
    // comparison or output.
    if (frontmatter.size() > BYTE_BUDGET) {
        return std::nullopt;
    }
    try {
        const YAML::Node document = YAML::Load(std::string(frontmatter));
        std::size_t nodes = 0;
        if (!document.IsMap() || !within_budget(document, nodes)) {
            return std::nullopt;
        }
        YAML::Node tags;
        bool found = false;
        for (const auto& entry : document) {
            if (is_tags_key(entry.first)) {
                tags = entry.second;
                found = true;
                break;
            }
        }
        if (!found || !tags.IsSequence()) {
            return std::nullopt;
        }
        std::vector<TagItem> items;
        std::vector<std::string> keys;
        bool changed = false;
        for (const YAML::Node& item : tags) {
            TagItem next{item, std::nullopt};
            std::string key = typed_key(item);
            if (is_string_scalar(item)) {
                if (auto renamed = renaming.map(item.Scalar())) {
                    // The key follows the new name, so renaming onto a tag already in the list
                    // merges the two: [work, job] with "work" renamed to "job" becomes [job].
                    key = "s:" + *renamed;
                    next.renamed = std::move(*renamed);
                    changed = true;
                }
            }
            if (std::find(keys.begin(), keys.end(), key) != keys.end()) {
                // Dropping a repeat is a change by itself, even when no name was renamed.
                changed = true;
                continue;
            }
            keys.push_back(std::move(key));
            items.push_back(std::move(next));
        }
        if (!changed) {
            return std::nullopt;
        }
        YAML::Emitter out;
        out << YAML::BeginMap;
        bool replaced = false;
        for (const auto& entry : document) {
            out << YAML::Key;
            emit(out, entry.first);
            out << YAML::Value;
            // Only the first "tags" key gets the new list, the same one the search above stopped
            // at.
            if (!replaced && is_tags_key(entry.first)) {
                replaced = true;
                if (tags.Style() == YAML::EmitterStyle::Flow) {
                    out << YAML::Flow;
                }
                out << YAML::BeginSeq;
                for (const TagItem& item : items) {
                    if (item.renamed) {
                        emit_string(out, *item.renamed, item.node.Tag() == QUOTED_TAG);
                    } else {
                        emit(out, item.node);
                    }
                }
                out << YAML::EndSeq;
            } else {
                emit(out, entry.second);
            }
        }
        out << YAML::EndMap;
        if (!out.good()) {
            return std::string(frontmatter);
        }
        return std::string(trim_white_space_end(out.c_str()));
    } catch (const YAML::Exception&) {
        // Text that is not valid YAML is treated like text without tags, so the caller gets none
        // and no exception.
        return std::nullopt;
    }
}

std::string compose_note_text(std::optional<std::string_view> frontmatter, std::string_view body) {
    if (!frontmatter || trim_white_space(*frontmatter).empty()) {
        return std::string(body);
    }
    // The template supplies the blank line, so leading LFs are dropped here and do not pile up
    // when a note is composed repeatedly. Without frontmatter the body keeps them.
    while (body.starts_with('\n')) {
        body.remove_prefix(1);
    }
    return fmt::format("---\n{}\n---\n\n{}", trim_white_space_end(*frontmatter), body);
}

// The whole scalar must match: 12 and 1e3 are numbers, while 12a stays a string. Empty text counts
// as null, so it needs quotes to remain a string.
bool reads_as_non_string(std::string_view scalar) {
    static const Regex pattern(R"(~|null|Null|NULL|true|True|TRUE|false|False|FALSE)"
                               R"(|[-+]?[0-9]+|0x[0-9a-fA-F]+|0o[0-7]+)"
                               R"(|[-+]?(?:\.[0-9]+|[0-9]+(?:\.[0-9]*)?)(?:[eE][-+]?[0-9]+)?)"
                               R"(|[-+]?\.(?:inf|Inf|INF)|\.(?:nan|NaN|NAN))"
                               R"(|[0-9]{4}-[0-9]{1,2}-[0-9]{1,2}(?:(?:[Tt]|[ \t]+)[0-9].*)?)",
                               "Failed to compile the YAML scalar pattern");
    return scalar.empty() || pattern.matches_whole(scalar);
}

}  // namespace vellaris::markdown
