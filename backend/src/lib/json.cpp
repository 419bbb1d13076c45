/*
 * Parses JSON text into a tree that also remembers which keys were repeated and where, and writes
 * trees back as compact text. Parsing runs nlohmann's SAX parser into a builder that grows the
 * tree inside the result document and files each repeated key under the path of its object. Those
 * paths are escaped with `~0` and `~1`, so a `/` in them is always a separator; the lookups and
 * the member extraction rely on that. Writing goes either through nlohmann's dump or through an
 * appender that adds to an existing string, and both replace invalid UTF-8 instead of throwing.
 */
#include "lib/json.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "lib/json_append.hpp"
#include "lib/text.hpp"

namespace vellaris {
namespace {

// Builds the tree by hand so that repeated keys and the depth are seen while
// parsing; nlohmann's own DOM parser would merge the repeats silently.
class StrictBuilder {
public:
    // The callbacks below are called by nlohmann's SAX parser, and a false return stops the parse.
    // The builder keeps pointers into `document.root`, so the document must stay where it is until
    // parsing ends.
    StrictBuilder(JsonDocument& document, int max_depth)
        : m_document(document), m_max_depth(max_depth) {}

    bool null() { return put(json(nullptr)); }
    bool boolean(bool value) { return put(json(value)); }
    bool number_integer(json::number_integer_t value) { return put(json(value)); }
    bool number_unsigned(json::number_unsigned_t value) { return put(json(value)); }
    bool number_float(json::number_float_t value, const std::string& /*text*/) {
        return put(json(value));
    }
    bool string(std::string& value) { return put(json(std::move(value))); }
    bool binary(json::binary_t& value) { return put(json(std::move(value))); }

    bool start_object(std::size_t /*size*/) { return open(json::object()); }
    bool end_object() { return close(); }
    bool start_array(std::size_t /*size*/) { return open(json::array()); }
    bool end_array() { return close(); }

    bool key(std::string& key) {
        json& object = *m_stack.back();
        auto* storage = object.get_ptr<json::object_t*>();
        // Example: in `{"a":{"b":1,"b":2},"a":3}` the second `a` drops the entry `/a` -> [b] and
        // records "" -> [a]. A key given three times is recorded twice.
        if (storage->contains(key)) {
            // The last value wins, as in nlohmann itself; what the dropped
            // value repeated inside it goes with it.
            const std::string dropped = json_path_child(m_paths.back(), key);
            std::erase_if(m_document.repeated_keys, [&dropped](const auto& entry) {
                // The check for `/` keeps siblings that merely share a prefix: dropping `/a`
                // removes `/a/x` but leaves `/ab`. The index is in range because an equal path was
                // already accepted by the first test.
                return entry.first == dropped ||
                       (entry.first.starts_with(dropped) && entry.first[dropped.size()] == '/');
            });
            m_document.repeated_keys[m_paths.back()].push_back(key);
            // Needed for the last value to win: `emplace` in `place` would leave an existing
            // member untouched.
            storage->erase(key);
        }
        m_key = std::move(key);
        return true;
    }

    bool parse_error(std::size_t /*position*/,
                     const std::string& /*last_token*/,
                     const nlohmann::detail::exception& error) {
        // The tag ends at the first "] ", so the text kept starts right after it.
        std::string text = error.what();
        // Drop nlohmann's "[json.exception.parse_error.101] " tag: it means nothing to a user.
        if (const auto end = text.find("] ");
            text.starts_with("[json.exception") && end != std::string::npos) {
            text.erase(0, end + 2);
        }
        m_error = std::move(text);
        return false;
    }

    const std::string& error() const { return m_error; }

private:
    // Puts a finished scalar or an empty container under the innermost open container and returns
    // its address in the tree. In an object it consumes `m_key`, so a path that needs the key must
    // be built before this call.
    json* place(json value) {
        if (m_stack.empty()) {
            m_document.root = std::move(value);
            return &m_document.root;
        }
        json& parent = *m_stack.back();
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        auto [it, inserted] =
            parent.get_ptr<json::object_t*>()->emplace(std::move(m_key), std::move(value));
        return &it->second;
    }

    // The path of the value about to be placed. Only containers need one (for
    // the repeated keys inside them): an array of millions of numbers builds none.
    std::string next_path() const {
        if (m_stack.empty()) {
            return {};
        }
        const json& parent = *m_stack.back();
        return parent.is_array() ? json_path_child(m_paths.back(), parent.size())
                                 : json_path_child(m_paths.back(), m_key);
    }

    bool put(json value) {
        place(std::move(value));
        return true;
    }

    bool open(json container) {
        // Counts open containers, the new one not included: with a limit of 2, `[[1]]` parses and
        // the third bracket of `[[[` fails. The limit also bounds how deep later recursive walks
        // over the parsed tree go.
        if (m_stack.size() >= static_cast<std::size_t>(m_max_depth)) {
            m_error = "recursion limit exceeded";
            return false;
        }
        // Must come before `place`, which moves `m_key` away and grows the parent array, whose
        // size is the new element's index until then.
        std::string path = next_path();
        m_stack.push_back(place(std::move(container)));
        m_paths.push_back(std::move(path));
        return true;
    }

    bool close() {
        m_stack.pop_back();
        m_paths.pop_back();
        return true;
    }

    JsonDocument& m_document;
    int m_max_depth;
    // Open containers, outermost first, in step with `m_paths`. The pointers stay valid because
    // only the innermost container grows, and a child is popped before its parent array can
    // reallocate.
    std::vector<json*> m_stack;
    std::vector<std::string> m_paths;  // the path of each open container
    // Set by `key` and used up by the next value placed in that object.
    std::string m_key;
    std::string m_error;
};

constexpr std::string_view UTF8_BOM = "\xEF\xBB\xBF";

/// Whether `text` goes between quotes as it stands: valid UTF-8 without
/// quotes, backslashes or control characters.
bool is_plain_json_text(std::string_view text) {
    // Pure ASCII needs no UTF-8 check, so the second pass runs only when a byte of 0x80 or above
    // was seen.
    bool ascii = true;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || c == '"' || c == '\\') {
            return false;
        }
        ascii = ascii && byte < 0x80;
    }
    return ascii || is_valid_utf8(text);
}

/// Writes containers, plain texts and literals itself and hands the rest
/// (numbers, escapes, invalid UTF-8) to nlohmann's serializer, made only
/// when needed: making one costs more than a streamed event's whole line.
class JsonAppender {
public:
    explicit JsonAppender(std::string& out) : m_out(out) {}

    // Recurses once per nesting level and sets no depth limit of its own.
    void value(const ordered_json& value) {
        switch (value.type()) {
        case ordered_json::value_t::object: {
            const auto& members = value.get_ref<const ordered_json::object_t&>();
            m_out += '{';
            bool first = true;
            for (const auto& [key, member] : members) {
                if (!first) {
                    m_out += ',';
                }
                first = false;
                if (is_plain_json_text(key)) {
                    plain_text(key);
                } else {
                    // A key has to be wrapped as a JSON string value for the serializer to quote
                    // and escape it.
                    serializer().dump(ordered_json(key), false, false, 0);
                }
                m_out += ':';
                this->value(member);
            }
            m_out += '}';
            return;
        }
        case ordered_json::value_t::array: {
            m_out += '[';
            bool first = true;
            for (const ordered_json& item : value) {
                if (!first) {
                    m_out += ',';
                }
                first = false;
                this->value(item);
            }
            m_out += ']';
            return;
        }
        case ordered_json::value_t::string: {
            const auto& text = value.get_ref<const std::string&>();
            if (is_plain_json_text(text)) {
                plain_text(text);
                return;
            }
            break;
        }
        case ordered_json::value_t::boolean:
            m_out += value.get<bool>() ? "true" : "false";
            return;
        case ordered_json::value_t::null:
            m_out += "null";
            return;
        default:
            break;
        }
        // Reached by numbers, by strings that need escaping or repair, and by the remaining types
        // such as binary.
        serializer().dump(value, false, false, 0);
    }

private:
    using Serializer = nlohmann::detail::serializer<ordered_json>;

    void plain_text(std::string_view text) {
        m_out += '"';
        m_out += text;
        m_out += '"';
    }

    Serializer& serializer() {
        if (!m_serializer) {
            // The adapter writes to the same string as the direct appends, so both kinds of output
            // land in order.
            m_serializer.emplace(nlohmann::detail::output_adapter<char, std::string>(m_out),
                                 ' ',
                                 ordered_json::error_handler_t::replace);
        }
        return *m_serializer;
    }

    std::string& m_out;
    std::optional<Serializer> m_serializer;
};

}  // namespace

// Escapes in one pass, so a `~` it writes is not escaped again: path `/x` with key `a/b~c` gives
// `/x/a~1b~0c`.
std::string json_path_child(std::string_view path, std::string_view key) {
    std::string out(path);
    out += '/';
    for (const char c : key) {
        if (c == '~') {
            out += "~0";
        } else if (c == '/') {
            out += "~1";
        } else {
            out += c;
        }
    }
    return out;
}

std::string json_path_child(std::string_view path, std::size_t index) {
    return fmt::format("{}/{}", path, index);
}

// `path` must be spelled as `json_path_child` builds it, with the empty path for the root; `key`
// is compared unescaped.
bool JsonDocument::repeats(std::string_view path, std::string_view key) const {
    if (repeated_keys.empty()) {
        return false;
    }
    const auto it = repeated_keys.find(std::string(path));
    if (it == repeated_keys.end()) {
        return false;
    }
    return std::find(it->second.begin(), it->second.end(), key) != it->second.end();
}

// Moves the member out and rebases its repeated keys: taking `args` turns `/args` into the empty
// path and `/args/x` into `/x`. A repeat of `key` itself is filed under the root and is not
// carried over, so ask `repeats` first. A missing member, or a root that is no object, gives an
// empty object.
JsonDocument JsonDocument::take_member(std::string_view key) && {
    JsonDocument out;
    const auto it = root.is_object() ? root.find(key) : root.end();
    out.root = it != root.end() ? std::move(*it) : json::object();
    const std::string prefix = json_path_child("", key);
    for (auto& [path, keys] : repeated_keys) {
        if (path == prefix) {
            out.repeated_keys.emplace("", std::move(keys));
        } else if (path.starts_with(prefix) && path[prefix.size()] == '/') {
            out.repeated_keys.emplace(path.substr(prefix.size()), std::move(keys));
        }
    }
    return out;
}

Result<JsonDocument> parse_json(std::string_view text, ByteOrderMark bom, int max_depth) {
    // nlohmann's parser skips a byte order mark by itself, so refusing one has to happen before it
    // sees the text.
    if (text.starts_with(UTF8_BOM)) {
        if (bom == ByteOrderMark::Refuse) {
            return fail("expected value at line 1 column 1");
        }
        text.remove_prefix(UTF8_BOM.size());
    }
    JsonDocument document;
    StrictBuilder builder(document, max_depth);
    // Strict mode makes anything but whitespace after the first value an error.
    const bool ok = json::sax_parse(
        text.begin(), text.end(), &builder, json::input_format_t::json, /*strict=*/true);
    if (!ok) {
        return fail(builder.error().empty() ? std::string("invalid JSON") : builder.error());
    }
    return document;
}

std::string dump_json(const ordered_json& value) {
    // Indent -1 gives one line, and the `replace` handler turns invalid UTF-8 into U+FFFD where
    // the default would throw.
    return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

std::string dump_json(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

void append_json(std::string& out, const ordered_json& value) {
    JsonAppender(out).value(value);
}

// Copies recursively. Members come out in the sorted order `json` keeps them in; the order of the
// source text is already lost.
ordered_json to_ordered(const json& value) {
    switch (value.type()) {
    case json::value_t::object: {
        ordered_json out = ordered_json::object();
        for (const auto& [key, item] : value.items()) {
            out[key] = to_ordered(item);
        }
        return out;
    }
    case json::value_t::array: {
        ordered_json out = ordered_json::array();
        for (const auto& item : value) {
            out.push_back(to_ordered(item));
        }
        return out;
    }
    case json::value_t::string:
        return value.get_ref<const std::string&>();
    case json::value_t::boolean:
        return value.get<bool>();
    // Signed and unsigned stay apart so that values above the signed 64-bit maximum, such as
    // 18446744073709551615, survive.
    case json::value_t::number_integer:
        return value.get<std::int64_t>();
    case json::value_t::number_unsigned:
        return value.get<std::uint64_t>();
    case json::value_t::number_float:
        return value.get<double>();
    case json::value_t::binary:
        return ordered_json::binary(value.get_binary());
    case json::value_t::null:
    case json::value_t::discarded:
        break;
    }
    return nullptr;
}

}  // namespace vellaris
