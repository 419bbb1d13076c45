/*
 * Saves the open workspace windows as a JSON array and reads them back at the next start. Saving
 * goes from open windows through the workspace lookup and URL parsing to entries, then to text
 * that replaces the file. Reading parses the text, then decodes the elements one by one. Since
 * decoded values carry no byte offsets, a second scan of the same text records where elements and
 * members end, and error messages take their positions from it. Both directions use
 * route_matches_workspace to tie a route to its workspace.
 */
#include "windows/manager/window_session.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include "lib/file_io.hpp"
#include "lib/json.hpp"
#include "lib/json_spans.hpp"
#include "lib/os_error.hpp"
#include "lib/url_text.hpp"

namespace vellaris::windows {

namespace fs = std::filesystem;

// The slash is added before the prefix test so that one identifier cannot match a longer one: for
// "ab", "/workspace/ab/notes" passes and "/workspace/abc" does not.
bool route_matches_workspace(std::string_view route, std::string_view workspace_uuid) {
    const std::string base = fmt::format("/workspace/{}", workspace_uuid);
    return route == base || route.starts_with(base + "/");
}

Result<fs::path> workspace_windows_file_path(const fs::path& data_dir) {
    if (data_dir.empty()) {
        return fail("Failed to resolve app data directory: unknown path");
    }
    // A folder that already exists is not an error here, so this can run before each read and each
    // save.
    std::error_code error;
    fs::create_directories(data_dir, error);
    if (error) {
        return fail(fmt::format("Failed to create app data directory: {}", os_error_text(error)));
    }
    return data_dir / SESSION_FILE_NAME;
}

Result<std::vector<WorkspaceWindowSessionEntry>>
read_workspace_window_session(const fs::path& data_dir) {
    auto path = workspace_windows_file_path(data_dir);
    if (!path) {
        return tl::make_unexpected(path.error());
    }
    // A session that cannot be read starts the application without one.
    const auto content = read_file_if_present(*path, NO_SIZE_LIMIT);
    // The outer test catches a failed read and the inner one an absent file. A file that exists
    // but is blank passes both and fails in the parser. A data folder that cannot be created has
    // already returned an error above.
    if (!content || !*content) {
        return std::vector<WorkspaceWindowSessionEntry>();
    }
    return parse_workspace_window_session(**content);
}

namespace {

/// Where the values of the session text end (offsets of their last byte):
/// each top-level element, and one level inside it its members' keys and
/// values. The text has already parsed as JSON.
struct ElementSpans {
    // The key is the raw text between the quotes, with escapes left undecoded, so a key written
    // with escapes does not compare equal to its plain name.
    struct Member {
        std::string key;
        std::size_t key_end = 0;
        std::size_t value_end = 0;
    };
    std::size_t end = 0;
    std::vector<Member> members;  // object members, or array items without a key
};

// Walks the text once with a single cursor and checks no syntax. The array and object loops end at
// a closing bracket and not at the end of the text, so the text must have passed parse_json first.
class SpanScanner {
public:
    explicit SpanScanner(std::string_view text) : m_text(text) {}

    /// The root's end, and the spans of its elements when it is an array.
    std::size_t scan_root(std::vector<ElementSpans>& elements) {
        skip_space();
        if (peek() != '[') {
            return value_end();
        }
        ++m_at;
        while (true) {
            skip_space();
            if (peek() == ']') {
                // The post-increment returns the bracket's own offset and leaves the cursor after
                // it. In [{"label":1}] the key ends at 8, its value at 10, the element at 11 and
                // the root at 12.
                return m_at++;
            }
            ElementSpans element;
            skip_space();
            if (peek() == '{' || peek() == '[') {
                const char close = peek() == '{' ? '}' : ']';
                const bool object = close == '}';
                ++m_at;
                while (true) {
                    skip_space();
                    if (peek() == close) {
                        break;
                    }
                    ElementSpans::Member member;
                    if (object) {
                        // Both offsets sit on quotes, so the key is what lies between them: a
                        // start of 2 and an end of 8 give five characters from offset 3.
                        const std::size_t start = m_at;
                        member.key_end = value_end();
                        member.key =
                            std::string(m_text.substr(start + 1, member.key_end - start - 1));
                        skip_space();
                        ++m_at;  // ':'
                        skip_space();
                    }
                    member.value_end = value_end();
                    element.members.push_back(std::move(member));
                    skip_space();
                    if (peek() == ',') {
                        ++m_at;
                    }
                }
                // The inner loop leaves the cursor on the closing bracket, which becomes the
                // element's last byte. An empty object or array gets here with no members.
                element.end = m_at++;
            } else {
                element.end = value_end();
            }
            elements.push_back(std::move(element));
            skip_space();
            if (peek() == ',') {
                ++m_at;
            }
        }
    }

private:
    char peek() const { return m_at < m_text.size() ? m_text[m_at] : '\0'; }
    void skip_space() {
        while (m_at < m_text.size() && (m_text[m_at] == ' ' || m_text[m_at] == '\n' ||
                                        m_text[m_at] == '\r' || m_text[m_at] == '\t')) {
            ++m_at;
        }
    }
    /// Skips one value; the offset of its last byte.
    std::size_t value_end() {
        if (peek() == '"') {
            ++m_at;
            while (m_at < m_text.size() && m_text[m_at] != '"') {
                // A backslash takes the next character with it, so an escaped quote does not end
                // the string.
                m_at += m_text[m_at] == '\\' ? 2 : 1;
            }
            return m_at++;
        }
        if (peek() == '{' || peek() == '[') {
            int depth = 0;
            // Counts nesting without telling braces from square brackets, which is enough for text
            // known to be balanced. Strings are skipped whole, so brackets inside them do not
            // change the depth.
            do {
                if (peek() == '"') {
                    value_end();
                    continue;
                }
                if (peek() == '{' || peek() == '[') {
                    ++depth;
                } else if (peek() == '}' || peek() == ']') {
                    --depth;
                }
                ++m_at;
            } while (depth > 0 && m_at < m_text.size());
            return m_at - 1;
        }
        // A number, true, false or null has no closing mark, so it runs up to a delimiter, and the
        // last byte is the one before it.
        while (m_at < m_text.size() &&
               std::string_view(",]} \n\r\t").find(m_text[m_at]) == std::string_view::npos) {
            ++m_at;
        }
        return m_at - 1;
    }

    std::string_view m_text;
    std::size_t m_at = 0;
};

/// Where the first fault of one element lies, by the kind of fault.
std::size_t fault_offset(const json& value, const ElementSpans& spans, const std::string& message) {
    // The prefix is 17 characters long, and one closing character is dropped as well. For a
    // 23-character message about `route`, that leaves 5 characters, the key itself. The fault lies
    // at the second appearance of the key, not the first.
    if (message.starts_with("duplicate field `")) {
        const std::string key = message.substr(17, message.size() - 18);
        std::size_t seen = 0;
        for (const auto& member : spans.members) {
            if (member.key == key && ++seen == 2) {
                return member.key_end;
            }
        }
        return spans.end;
    }
    if (!message.starts_with("invalid type") && !message.starts_with("invalid value")) {
        return spans.end;  // missing field, wrong length
    }
    // A member of the wrong type: the first, in the record's order, that is not text.
    std::size_t index = 0;
    std::optional<std::size_t> found;
    // The comma fold runs the lambda once for each field, in FIELDS order. A fold cannot be left
    // early, so once a fault is found the remaining calls do nothing but advance the index.
    std::apply(
        [&](const auto&... f) {
            (
                [&] {
                    if (found) {
                        ++index;
                        return;
                    }
                    // An object is searched by key, an array by position. There the index serves
                    // both the decoded value and its spans, and both sizes are checked.
                    if (value.is_object()) {
                        const auto it = value.find(f.key);
                        if (it != value.end() && !it->is_string()) {
                            for (const auto& member : spans.members) {
                                if (member.key == f.key) {
                                    found = member.value_end;  // the last of repeats wins
                                }
                            }
                        }
                    } else if (value.is_array() && index < value.size() &&
                               !value[index].is_string() && index < spans.members.size()) {
                        found = spans.members[index].value_end;
                    }
                    ++index;
                }(),
                ...);
        },
        WorkspaceWindowSessionEntry::FIELDS);
    // An element that is neither object nor array, such as a bare number, has no member to blame,
    // so its own end is used.
    return found.value_or(spans.end);
}

}  // namespace

Result<std::vector<WorkspaceWindowSessionEntry>>
parse_workspace_window_session(std::string_view text) {
    constexpr std::string_view PREFIX = "Failed to parse workspace window session: ";
    auto document = parse_json(text);
    if (!document) {
        return fail(fmt::format("{}{}", PREFIX, json_syntax_error_text(document.error().message)));
    }
    std::vector<ElementSpans> elements;
    // The scan runs after parse_json has accepted the text, as SpanScanner requires, and before
    // decoding, so that the offsets are ready for a failure.
    const std::size_t root_end = SpanScanner(text).scan_root(elements);
    if (!document->root.is_array()) {
        // Decoding is tried here just to obtain its error message. The fixed text stands in if
        // decoding should succeed.
        auto refused = decode<std::vector<WorkspaceWindowSessionEntry>>(document->root, *document);
        return fail(
            fmt::format("{}{}{}",
                        PREFIX,
                        refused ? std::string("expected an array") : refused.error().message,
                        json_position_text(text, root_end)));
    }
    std::vector<WorkspaceWindowSessionEntry> entries;
    for (std::size_t i = 0; i < document->root.size(); ++i) {
        const json& value = document->root[i];
        // Elements are decoded singly so that a failure can be matched to the spans with the same
        // index. The first bad element fails the whole parse, and entries already decoded are
        // discarded.
        auto entry = decode<WorkspaceWindowSessionEntry>(value, *document, json_path_child("", i));
        if (!entry) {
            const std::size_t offset = i < elements.size()
                                           ? fault_offset(value, elements[i], entry.error().message)
                                           : root_end;
            return fail(fmt::format(
                "{}{}{}", PREFIX, entry.error().message, json_position_text(text, offset)));
        }
        entries.push_back(std::move(*entry));
    }
    return entries;
}

Result<std::vector<WorkspaceWindowSessionEntry>>
session_entries(const WorkspaceLookup& workspace_of, const std::vector<OpenWindow>& windows) {
    std::vector<WorkspaceWindowSessionEntry> entries;
    for (const OpenWindow& window : windows) {
        if (window.label != "main" && !window.label.starts_with("ws-")) {
            continue;
        }
        const auto workspace_found = workspace_of(window.label);
        if (!workspace_found) {
            continue;
        }
        const std::string& workspace = *workspace_found;
        // This comes after the workspace lookup, so a window without a registered workspace cannot
        // fail the save. For a registered one, the error stops the save before the file is
        // touched, leaving the earlier session in place.
        if (!window.url) {
            return fail(fmt::format("Failed to read route for {}: the window has no address",
                                    window.label));
        }
        const auto url = parse_url(*window.url);
        if (!url) {
            return fail(fmt::format(
                "Failed to read route for {}: not a URL: {}", window.label, *window.url));
        }
        // Just the URL's path is compared and stored. A window that is showing some other page is
        // left out without an error.
        if (!route_matches_workspace(url->path, workspace)) {
            continue;
        }
        entries.push_back({window.label, workspace, url->path});
    }
    // Sorting makes the file independent of the order in which windows are listed, provided their
    // labels differ.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return a.label < b.label;
    });
    return entries;
}

std::string session_text(const std::vector<WorkspaceWindowSessionEntry>& entries) {
    // Starting from an explicit array makes an empty session an empty array and not null, which
    // the parser would refuse.
    ordered_json array = ordered_json::array();
    for (const auto& entry : entries) {
        array.push_back({{"label", entry.label},
                         {"workspace_uuid", entry.workspace_uuid},
                         {"route", entry.route}});
    }
    return dump_json(array);
}

Result<void> save_workspace_window_session(const WorkspaceLookup& workspace_of,
                                           const std::vector<OpenWindow>& windows,
                                           const fs::path& data_dir) {
    // Entries are gathered before the path is asked for, so a failure here creates no folder and
    // writes nothing.
    auto entries = session_entries(workspace_of, windows);
    if (!entries) {
        return tl::make_unexpected(entries.error());
    }
    auto path = workspace_windows_file_path(data_dir);
    if (!path) {
        return tl::make_unexpected(path.error());
    }
    auto written = replace_file_atomically(*path, session_text(*entries));
    if (!written) {
        return fail(
            fmt::format("Failed to save workspace window session: {}", written.error().message));
    }
    return {};
}

std::optional<std::string>
saved_main_window_route(const std::vector<WorkspaceWindowSessionEntry>& entries) {
    for (const auto& entry : entries) {
        // A "main" entry whose route belongs elsewhere is passed over, and the search goes on to
        // later ones.
        if (entry.label == "main" && route_matches_workspace(entry.route, entry.workspace_uuid)) {
            return entry.route;
        }
    }
    return std::nullopt;
}

Result<std::string> url_with_route(std::string_view url, std::string_view route) {
    const auto parts = parse_url(url);
    if (!parts) {
        return fail(fmt::format("the window's address is not a URL: {}", url));
    }
    // The route goes in as given; whether it belongs to a workspace is for the caller to settle,
    // as saved_main_window_route does.
    return with_path(*parts, route);
}

}  // namespace vellaris::windows
