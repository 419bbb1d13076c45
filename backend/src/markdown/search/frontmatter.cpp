/*
 * Cuts the YAML block from the head of a note, finds one key in its first mapping and turns the
 * value into text to compare and show. Scalars are typed by tag and spelling first, because only
 * string keys and string list items can equal a query, while a single number or boolean is
 * compared through its rendered text. One Budget runs through a whole lookup, over entries, list
 * items and nested values. Passing a bound throws, and the lookup turns that, like a YAML error,
 * into no match.
 */
#include "markdown/search/frontmatter.hpp"

#include <charconv>
#include <cstdint>
#include <vector>

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include "lib/text.hpp"
#include "lib/text/lowercase.hpp"
#include "markdown/search/lines.hpp"
#include "markdown/yaml_budget.hpp"

namespace vellaris::markdown::search {
namespace {

// A small frontmatter renders in a few hundred bytes; aliases can make a tiny
// text describe a huge tree, so rendering stops at these bounds.
constexpr std::size_t NODE_BUDGET = 10'000;
constexpr std::size_t BYTE_BUDGET = std::size_t{256} * 1024;
// Also bounds the recursion of render_nested, which takes one call per level.
constexpr std::size_t DEPTH_BUDGET = 64;

// Leaves every level of render_nested at once; match_frontmatter_entry catches it, so callers only
// see a missing hit.
struct BudgetExceeded {};

struct Budget {
    std::size_t nodes = 0;

    // Measures the output as it stands at the call, so text added by one scalar counts from the
    // next visit on. The node count grows across the whole lookup, whichever string is passed.
    void visit(std::size_t depth, const std::string& out) {
        if (++nodes > NODE_BUDGET || depth > DEPTH_BUDGET || out.size() > BYTE_BUDGET) {
            throw BudgetExceeded{};
        }
    }
};

enum class ScalarKind { Null, Boolean, Integer, Real, String, Bad };

struct TypedScalar {
    ScalarKind kind = ScalarKind::String;
    std::string text;  // the rendered text: decimal integer, real as written, ...
};

// Empty text is no number, so a bare "0x" or "-" is turned down here.
bool all_digits(std::string_view text, int base) {
    if (text.empty()) {
        return false;
    }
    for (const char c : text) {
        const bool digit = base == 16 ? std::isxdigit(static_cast<unsigned char>(c)) != 0
                                      : c >= '0' && c < '0' + base;
        if (!digit) {
            return false;
        }
    }
    return true;
}

std::optional<std::int64_t> parse_integer(std::string_view text) {
    int base = 10;
    bool negative = false;
    std::string_view digits = text;
    if (digits.starts_with("0x")) {
        base = 16;
        digits.remove_prefix(2);
    } else if (digits.starts_with("0o")) {
        base = 8;
        digits.remove_prefix(2);
    } else if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) {
        // A sign goes with decimal only: "-0x10" leaves "0x10" to the base 10 digit test, which
        // fails at the "x".
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (!all_digits(digits, base)) {
        return std::nullopt;
    }
    std::uint64_t magnitude = 0;
    const auto [end, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
    // More digits than 64 bits can hold end here as an error instead of wrapping.
    if (error != std::errc() || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    if (negative) {
        // The negative range reaches one further than the positive: -9223372036854775808 has the
        // magnitude INT64_MAX + 1 and is still accepted.
        if (magnitude > static_cast<std::uint64_t>(INT64_MAX) + 1) {
            return std::nullopt;
        }
        // Negates while unsigned, where wrapping is defined; negating as a signed value would
        // overflow for the lowest integer.
        return static_cast<std::int64_t>(0 - magnitude);
    }
    if (magnitude > static_cast<std::uint64_t>(INT64_MAX)) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(magnitude);
}

bool is_real(std::string_view text) {
    std::string_view rest = text;
    if (!rest.empty() && (rest.front() == '-' || rest.front() == '+')) {
        rest.remove_prefix(1);
    }
    if (rest == ".inf" || rest == ".Inf" || rest == ".INF") {
        return true;
    }
    // Tests the whole text, not the part after the sign: "-.inf" is a real, "-.nan" is not.
    if (text == ".nan" || text == ".NaN" || text == ".NAN") {
        return true;
    }
    std::size_t i = 0;
    std::size_t digits = 0;
    while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') {
        ++i;
        ++digits;
    }
    if (i < rest.size() && rest[i] == '.') {
        ++i;
        while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') {
            ++i;
            ++digits;
        }
    }
    // One digit on either side of the point is enough: "5." and ".5" pass, "." does not.
    if (digits == 0) {
        return false;
    }
    if (i < rest.size() && (rest[i] == 'e' || rest[i] == 'E')) {
        ++i;
        if (i < rest.size() && (rest[i] == '-' || rest[i] == '+')) {
            ++i;
        }
        const std::size_t exponent_start = i;
        while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') {
            ++i;
        }
        // An "e" needs digits after it, so "1e5" is a real and "1e" stays a string.
        if (i == exponent_start) {
            return false;
        }
    }
    return i == rest.size();
}

// The type of a scalar: quoted ones and those tagged as strings are strings;
// plain ones are read by the core schema's spellings.
TypedScalar type_scalar(const YAML::Node& node) {
    if (node.IsNull()) {
        return {ScalarKind::Null, ""};
    }
    const std::string& text = node.Scalar();
    const std::string& tag = node.Tag();
    // yaml-cpp gives quoted scalars the tag "!" and plain ones "?", so a quoted "5" stops here
    // while a plain 5 goes on to the spelling tests.
    if (tag == "!" || tag == "tag:yaml.org,2002:str") {
        return {ScalarKind::String, text};
    }
    if (tag != "?" && !tag.empty()) {
        // An explicit type the text must satisfy.
        if (tag == "tag:yaml.org,2002:int") {
            const auto value = parse_integer(text);
            // The number is written anew in decimal, so 0x10 becomes "16" and +5 becomes "5".
            return value ? TypedScalar{ScalarKind::Integer, std::to_string(*value)}
                         : TypedScalar{ScalarKind::Bad, ""};
        }
        if (tag == "tag:yaml.org,2002:float") {
            // Integer spellings are accepted as well, but the text stays as written: 0x10 tagged
            // as a float remains "0x10".
            return is_real(text) || parse_integer(text) ? TypedScalar{ScalarKind::Real, text}
                                                        : TypedScalar{ScalarKind::Bad, ""};
        }
        if (tag == "tag:yaml.org,2002:bool") {
            if (text == "true" || text == "false") {
                return {ScalarKind::Boolean, text};
            }
            return {ScalarKind::Bad, ""};
        }
        if (tag == "tag:yaml.org,2002:null") {
            return {ScalarKind::Null, ""};
        }
        // Tags not handled above do not change the text, even if it looks like a number.
        return {ScalarKind::String, text};
    }
    if (text == "true" || text == "True" || text == "TRUE") {
        return {ScalarKind::Boolean, "true"};
    }
    if (text == "false" || text == "False" || text == "FALSE") {
        return {ScalarKind::Boolean, "false"};
    }
    // Must come before is_real, which would also accept plain digits. An integer too large for 64
    // bits fails here and becomes a real with its digits kept: 9223372036854775808 takes that way.
    if (const auto value = parse_integer(text)) {
        return {ScalarKind::Integer, std::to_string(*value)};
    }
    if (is_real(text)) {
        return {ScalarKind::Real, text};
    }
    return {ScalarKind::String, text};
}

void append_quoted(std::string& out, std::string_view text) {
    out += '"';
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (byte < 0x20 || byte == 0x7F) {
                out += fmt::format("\\u{{{:x}}}", byte);
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

// The nested rendering of any value: its kind and its content.
void render_nested(std::string& out, const YAML::Node& node, Budget& budget, std::size_t depth) {
    // Runs before anything is written, and again each time an alias leads to the same node, so the
    // count follows the size of the rendering, not of the source.
    budget.visit(depth, out);
    switch (node.Type()) {
    case YAML::NodeType::Sequence: {
        // The list [1, a] becomes Array([Integer(1), String("a")]).
        out += "Array([";
        bool first = true;
        for (const YAML::Node& item : node) {
            if (!first) {
                out += ", ";
            }
            first = false;
            render_nested(out, item, budget, depth + 1);
        }
        out += "])";
        return;
    }
    case YAML::NodeType::Map: {
        // Keys are rendered like values: {a: 1.50} becomes Hash({String("a"): Real("1.50")}).
        out += "Hash({";
        bool first = true;
        for (const auto& entry : node) {
            if (!first) {
                out += ", ";
            }
            first = false;
            render_nested(out, entry.first, budget, depth + 1);
            out += ": ";
            render_nested(out, entry.second, budget, depth + 1);
        }
        out += "})";
        return;
    }
    case YAML::NodeType::Null:
        out += "Null";
        return;
    case YAML::NodeType::Scalar:
        break;
    case YAML::NodeType::Undefined:
        out += "BadValue";
        return;
    }
    const TypedScalar scalar = type_scalar(node);
    switch (scalar.kind) {
    case ScalarKind::Null:
        out += "Null";
        return;
    case ScalarKind::Bad:
        out += "BadValue";
        return;
    case ScalarKind::Boolean:
        out += fmt::format("Boolean({})", scalar.text);
        return;
    case ScalarKind::Integer:
        out += fmt::format("Integer({})", scalar.text);
        return;
    case ScalarKind::Real:
        out += "Real(";
        append_quoted(out, scalar.text);
        out += ')';
        return;
    case ScalarKind::String:
        out += "String(";
        append_quoted(out, scalar.text);
        out += ')';
        return;
    }
}

// The text of a value outside a list: strings, numbers and booleans plainly,
// everything else by its nested rendering.
std::string value_text(const YAML::Node& node, Budget& budget) {
    if (node.IsScalar()) {
        const TypedScalar scalar = type_scalar(node);
        // Null and badly typed scalars carry no text of their own and fall through to the nested
        // form, so a key without a value shows as "Null".
        if (scalar.kind != ScalarKind::Null && scalar.kind != ScalarKind::Bad) {
            budget.visit(0, scalar.text);
            return scalar.text;
        }
    }
    std::string out;
    render_nested(out, node, budget, 0);
    return out;
}

// A plain 2024 or true is not a string, so as a key it is passed over and as a list item it cannot
// equal a pattern.
bool is_string_scalar(const YAML::Node& node) {
    return node.IsScalar() && type_scalar(node).kind == ScalarKind::String;
}

}  // namespace

std::optional<std::string> extract_frontmatter_block(std::string_view text) {
    LineCursor lines(text);
    std::string_view first;
    if (!lines.next(first) || trim_white_space(first) != "---") {
        return std::nullopt;
    }
    std::string block;
    bool any = false;
    std::string_view line;
    while (lines.next(line)) {
        if (trim_white_space(line) == "---") {
            // A closing fence right after the first one gives an empty block, which differs from
            // none.
            return block;
        }
        // Asks any rather than whether the block is empty, so a leading blank line keeps its
        // break: the lines "" and "a" give "\na".
        if (any) {
            block += '\n';
        }
        block.append(line);
        any = true;
    }
    return std::nullopt;
}

std::optional<FrontmatterHit> match_frontmatter_entry(std::string_view block,
                                                      std::string_view key,
                                                      std::string_view pattern,
                                                      bool case_sensitive,
                                                      bool mark_items) {
    try {
        const auto documents = load_all_yaml(block);
        if (!documents || documents->empty() || !documents->front().IsMap()) {
            return std::nullopt;
        }
        Budget budget;
        for (const auto& entry : documents->front()) {
            // Charges each entry looked at to the node count; there is no output to measure yet.
            budget.visit(0, {});
            if (!is_string_scalar(entry.first) ||
                !equals_with_case(entry.first.Scalar(), key, case_sensitive)) {
                continue;
            }
            const YAML::Node& value = entry.second;
            FrontmatterHit hit;
            if (value.IsSequence()) {
                hit.is_list = true;
                // With an empty pattern the list matches from the start, even when it has no
                // items.
                bool matched = pattern.empty();
                bool first = true;
                for (const YAML::Node& item : value) {
                    if (!first) {
                        hit.value_text += ", ";
                    }
                    first = false;
                    if (is_string_scalar(item)) {
                        const std::string& text = item.Scalar();
                        const bool equal =
                            !pattern.empty() && equals_with_case(text, pattern, case_sensitive);
                        // The loop goes on after a match because the shown value must hold the
                        // remaining items too.
                        matched = matched || equal;
                        if (equal && mark_items) {
                            hit.value_text += "<mark>";
                            append_escaped_html(hit.value_text, text);
                            hit.value_text += "</mark>";
                        } else {
                            append_escaped_html(hit.value_text, text);
                        }
                    } else {
                        // Shown but not compared: the pattern "5" does not match the list [5],
                        // though it does match a single value 5.
                        append_escaped_html(hit.value_text, value_text(item, budget));
                    }
                    budget.visit(1, hit.value_text);
                }
                if (!matched) {
                    // Ends the lookup instead of moving on, so a later entry with the same key
                    // cannot match in its place.
                    return std::nullopt;
                }
                return hit;
            }
            // Left unescaped, unlike list items, because the pattern is compared with the plain
            // text. Whoever builds HTML from the hit must check is_list and escape a single value
            // itself.
            hit.value_text = value_text(value, budget);
            if (!pattern.empty() && !equals_with_case(hit.value_text, pattern, case_sensitive)) {
                return std::nullopt;
            }
            return hit;
        }
        return std::nullopt;
    } catch (const YAML::Exception&) {
        return std::nullopt;
    } catch (const BudgetExceeded&) {
        return std::nullopt;
    }
}

bool equals_with_case(std::string_view a, std::string_view b, bool case_sensitive) {
    return case_sensitive ? a == b : text::equals_lowercase(a, b);
}

void append_escaped_html(std::string& out, std::string_view text) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const char* entity = c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : nullptr;
        if (entity != nullptr) {
            // Copies the unchanged run before the entity in one go. For "a<b" that is "a", then
            // the entity, and the append after the loop adds "b". Quotes are kept, so the result
            // suits element text, not attribute values.
            out.append(text, start, i - start);
            out += entity;
            start = i + 1;
        }
    }
    out.append(text, start, text.size() - start);
}

std::string escape_html_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    append_escaped_html(out, text);
    return out;
}

}  // namespace vellaris::markdown::search
