#include "workspace/path_guard.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <deque>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/os_error.hpp"
#include "lib/text.hpp"
#include "workspace/file_metadata.hpp"

namespace vellaris::workspace {
namespace {

// The kernel's own limit on links followed while resolving one path.
constexpr int MAX_LINKS = 40;

/// One '/'-separated piece of a path text, with where it stands.
struct Piece {
    std::string_view text;
    std::size_t start;
};

// Splits at '/', skipping empty pieces (repeated and trailing separators).
std::vector<Piece> split_pieces(std::string_view text) {
    std::vector<Piece> pieces;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = std::min(text.find('/', start), text.size());
        if (end > start) {
            pieces.push_back({text.substr(start, end - start), start});
        }
        start = end + 1;
    }
    return pieces;
}

// The components of a path as a path parser sees them: a "." after the first
// component is dropped.
std::vector<Piece> components(std::string_view text) {
    std::vector<Piece> pieces = split_pieces(text);
    std::vector<Piece> out;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const bool first = i == 0 && !text.starts_with('/');
        if (pieces[i].text == "." && !first) {
            continue;
        }
        out.push_back(pieces[i]);
    }
    return out;
}

bool has_drive_prefix(std::string_view id) {
    const auto is_letter = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    };
    return id.size() >= 2 && is_letter(id[0]) && id[1] == ':';
}

// Whether the id is a plain relative path of names. A backslash inside a name
// is an ordinary character here; a leading one or a drive form is how another
// system spells a rooted path, so those are refused too.
bool is_plain_relative_id(std::string_view id) {
    if (id.empty() || id.find('\0') != std::string_view::npos || id.starts_with('/') ||
        id.starts_with('\\') || has_drive_prefix(id)) {
        return false;
    }
    const std::vector<Piece> pieces = split_pieces(id);
    if (pieces.empty()) {
        return false;
    }
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (pieces[i].text == ".." || (i == 0 && pieces[i].text == ".")) {
            return false;
        }
    }
    return true;
}

Result<std::filesystem::path> canonical_path(const std::filesystem::path& path) {
    if (auto text = unusable_path_text(path); !text.empty()) {
        return fail(std::move(text));
    }
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) {
        return fail(os_error_text(errno));
    }
    std::filesystem::path out(resolved);
    std::free(resolved);  // NOLINT(cppcoreguidelines-no-malloc): realpath allocates with malloc
    return out;
}

// Where an existing path leads: every link followed, as far as the target
// exists; what does not exist is appended lexically. Unlike canonicalisation
// this also follows a dangling link, so a write through it can be judged.
Result<std::filesystem::path> resolve_through_links(const std::filesystem::path& path) {
    std::deque<std::string> pending;
    for (const Piece& piece : split_pieces(path.native())) {
        pending.emplace_back(piece.text);
    }
    std::filesystem::path resolved = "/";
    bool exists = true;
    int links = 0;
    while (!pending.empty()) {
        const std::string name = std::move(pending.front());
        pending.pop_front();
        if (name == ".") {
            continue;
        }
        if (name == "..") {
            // `resolved` holds no links, so its parent is the real parent.
            resolved = resolved.parent_path();
            continue;
        }
        std::filesystem::path next = resolved / name;
        if (!exists) {
            resolved = std::move(next);
            continue;
        }
        struct stat info {};
        if (::lstat(next.c_str(), &info) != 0) {
            // Nothing below a missing entry (or below a file) exists either.
            exists = false;
            resolved = std::move(next);
            continue;
        }
        if (!S_ISLNK(info.st_mode)) {
            resolved = std::move(next);
            continue;
        }
        if (++links > MAX_LINKS) {
            return fail(os_error_text(ELOOP));
        }
        std::string target(PATH_MAX, '\0');
        const ssize_t length = ::readlink(next.c_str(), target.data(), target.size());
        if (length < 0) {
            return fail(os_error_text(errno));
        }
        target.resize(static_cast<std::size_t>(length));
        if (target.starts_with('/')) {
            resolved = "/";
        }
        const std::vector<Piece> target_pieces = split_pieces(target);
        for (auto it = target_pieces.rbegin(); it != target_pieces.rend(); ++it) {
            pending.emplace_front(it->text);
        }
    }
    return resolved;
}

bool starts_with_components(const std::filesystem::path& path,
                            const std::filesystem::path& prefix) {
    auto inner = path.begin();
    for (const auto& component : prefix) {
        if (component.empty()) {
            continue;  // a trailing separator
        }
        while (inner != path.end() && inner->empty()) {
            ++inner;
        }
        if (inner == path.end() || *inner != component) {
            return false;
        }
        ++inner;
    }
    return true;
}

}  // namespace

Result<void> check_workspace_id_spelling(std::string_view id) {
    if (!is_plain_relative_id(id)) {
        return fail(std::string(PATH_OUTSIDE_WORKSPACE_TEXT));
    }
    return {};
}

Result<std::filesystem::path> resolve_workspace_path(const std::filesystem::path& root,
                                                     std::string_view id) {
    if (auto spelled = check_workspace_id_spelling(id); !spelled) {
        return tl::make_unexpected(spelled.error());
    }
    auto canonical_root = canonical_path(root);
    if (!canonical_root) {
        return tl::make_unexpected(canonical_root.error());
    }
    const std::filesystem::path joined = root / std::filesystem::path(id);

    // The nearest ancestor that exists as an entry of its own. lstat, not stat:
    // a dangling link is where the walk stops, since a write would follow it.
    // The walk runs under the canonical root, which names the same folder.
    // One probe text, cut shorter at each step: rebuilding it per step made an
    // id of many thousand names take minutes.
    std::string probe = canonical_root->native();
    std::vector<std::size_t> ends{probe.size()};
    for (const Piece& piece : components(id)) {
        if (!probe.ends_with('/')) {
            probe += '/';
        }
        probe += piece.text;
        ends.push_back(probe.size());
    }
    std::optional<std::filesystem::path> candidate;
    for (std::size_t count = ends.size(); count-- > 0;) {
        // A probe the system cannot name at all cannot exist: skip the call.
        if (ends[count] >= PATH_MAX) {
            continue;
        }
        probe.resize(ends[count]);
        struct stat info {};
        if (::lstat(probe.c_str(), &info) == 0) {
            candidate = std::filesystem::path(probe);
            break;
        }
    }
    if (!candidate) {
        return fail(std::string(NO_EXISTING_ANCESTOR_TEXT));
    }
    auto leads_to = resolve_through_links(*candidate);
    if (!leads_to) {
        return tl::make_unexpected(leads_to.error());
    }
    if (!starts_with_components(*leads_to, *canonical_root)) {
        return fail(std::string(PATH_RESOLVES_OUTSIDE_TEXT));
    }
    return joined;
}

Result<std::string> strip_workspace_prefix(const std::filesystem::path& path,
                                           const std::filesystem::path& root) {
    return strip_workspace_prefix_text(path.native(), root.native());
}

Result<std::string> strip_workspace_prefix_text(std::string_view text, std::string_view root_text) {
    const std::vector<Piece> path_parts = components(text);
    const std::vector<Piece> root_parts = components(root_text);
    const bool path_rooted = text.starts_with('/');
    const bool root_rooted = root_text.starts_with('/');
    bool matches = path_rooted == root_rooted && root_parts.size() <= path_parts.size();
    for (std::size_t i = 0; matches && i < root_parts.size(); ++i) {
        matches = path_parts[i].text == root_parts[i].text;
    }
    if (!matches) {
        return fail("Failed to strip prefix: prefix not found");
    }
    std::string_view rest;
    if (root_parts.size() < path_parts.size()) {
        const Piece& last = path_parts.back();
        rest = text.substr(path_parts[root_parts.size()].start);
        rest = rest.substr(0, last.start + last.text.size() - path_parts[root_parts.size()].start);
    }
    if (!is_valid_utf8(rest)) {
        return fail("Failed to convert path to string");
    }
    return std::string(rest);
}

Result<std::filesystem::path> require_workspace_path(std::string_view workspace_path) {
    const std::filesystem::path path(workspace_path);
    if (!read_file_metadata(path)) {
        return fail(fmt::format("Workspace path does not exist: {}", workspace_path));
    }
    return path;
}

}  // namespace vellaris::workspace
