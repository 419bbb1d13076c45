/*
 * Carries out a page's file commands: reading, writing, listing, moving, removing and watching.
 * Paths from the arguments go through the capability check first, and the steps after it use the
 * path that the check returned. Failures come back as text that names the action and the reason.
 * What lasts between calls is the watches: a table under a mutex ties each id to a window and a
 * watcher, whose changes go to that window through the event hub.
 */
#include "host/fs_service.hpp"

#include <algorithm>
#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/base64.hpp"
#include "lib/file_io.hpp"
#include "lib/os_error.hpp"

namespace vellaris::host {
namespace {

namespace fs = std::filesystem;

// Reads a boolean of the optional `options` object; absent means `fallback`.
Result<bool> option_flag(const Args& args, std::string_view key, bool fallback) {
    auto options = args.get<std::optional<json>>("options");
    if (!options) {
        return tl::make_unexpected(options.error());
    }
    if (!options->has_value()) {
        return fallback;
    }
    const json& object = **options;
    if (!object.is_object()) {
        return fail(fmt::format("invalid args `options` for command `{}`: expected an object",
                                args.command()));
    }
    // An explicit null counts as absent, so {"append": null} gives the fallback, but a wrong type
    // such as "yes" is an error and not a silent default.
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return fallback;
    }
    if (!it->is_boolean()) {
        return fail(fmt::format("invalid args `options` for command `{}`: `{}` must be a boolean",
                                args.command(),
                                key));
    }
    return it->get<bool>();
}

// The argument `key`, checked against the scope of `command`.
Result<fs::path> scoped_path(const CapabilityCheck& check,
                             std::string_view command,
                             const Args& args,
                             std::string_view key) {
    auto text = args.get<std::string>(key);
    if (!text) {
        return tl::make_unexpected(text.error());
    }
    // The command is part of the name that is checked, so the same path can be allowed for one
    // command and refused for another.
    return check.check_path(PluginName{"fs", std::string(command)}, *text);
}

// The error number comes in by value, so nothing done while the message is built can change it.
tl::unexpected<Error> os_failure(std::string_view action, const fs::path& path, int error) {
    return fail(fmt::format("failed to {} {}: {}", action, path.string(), os_error_text(error)));
}

Result<std::string> read_whole(const fs::path& path) {
    auto bytes = read_file(path, IfMissing::Fail, NO_SIZE_LIMIT);
    if (!bytes) {
        return fail(
            fmt::format("failed to read file {}: {}", path.string(), bytes.error().message));
    }
    return bytes;
}

// A failed append is cut back to the old length, so no half-written tail stays.
Result<void> append_to(const fs::path& path, std::string_view bytes, bool create) {
    // `O_APPEND` puts each write at the file's current end. Without `create` a missing file fails
    // here with ENOENT.
    UniqueFd fd(
        ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | (create ? O_CREAT : 0), 0644));
    if (!fd.valid()) {
        return os_failure("write file", path, errno);
    }
    // Without the old length a failed write could not be cut back, and a
    // cut to a made-up length would destroy the file: write nothing then.
    struct stat before {};
    if (::fstat(fd.get(), &before) != 0) {
        return os_failure("write file", path, errno);
    }
    auto written = write_all(fd.get(), bytes);
    // The data is flushed before success is answered, so an error that shows only when the disk is
    // written still counts as a failed append.
    if (written && ::fdatasync(fd.get()) != 0) {
        written = fail(os_error_text(errno));
    }
    if (!written) {
        // If 30 of 50 new bytes reached a file of 100, this cuts it back to 100. The outcome is
        // ignored because the caller needs the first error, which `written` already holds.
        [[maybe_unused]] const int ignored = ::ftruncate(fd.get(), before.st_size);
    }
    fd.reset();
    if (!written) {
        return fail(
            fmt::format("failed to write file {}: {}", path.string(), written.error().message));
    }
    return {};
}

// An overwrite goes through a temporary file: a failed write leaves the old content whole.
Result<void> write_bytes(const fs::path& path, std::string_view bytes, bool append, bool create) {
    if (append) {
        return append_to(path, bytes, create);
    }
    std::error_code error;
    // Writing through a link keeps the link and changes its target.
    fs::path target = fs::weakly_canonical(path, error);
    if (error) {
        target = path;
    }
    // The replacement would create a missing file by itself, so `create: false` has to be enforced
    // beforehand.
    if (!create && !fs::exists(target, error)) {
        return os_failure("write file", path, ENOENT);
    }
    if (auto written = replace_file_atomically(target, bytes); !written) {
        return fail(
            fmt::format("failed to write file {}: {}", path.string(), written.error().message));
    }
    return {};
}

// `isSymlink` can be true only for an answer from `lstat`, since `stat` follows links. `mode`
// keeps the file type bits along with the permissions: a regular file with 0644 gives 33188.
ordered_json stat_answer(const struct stat& info) {
    ordered_json answer = ordered_json::object();
    answer["isFile"] = S_ISREG(info.st_mode);
    answer["isDirectory"] = S_ISDIR(info.st_mode);
    answer["isSymlink"] = S_ISLNK(info.st_mode);
    answer["size"] = static_cast<std::uint64_t>(info.st_size);
    // Times are whole milliseconds since the epoch: 12 s and 345,678,901 ns become 12345.
    answer["mtime"] =
        static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1'000'000;
    answer["atime"] =
        static_cast<std::int64_t>(info.st_atim.tv_sec) * 1000 + info.st_atim.tv_nsec / 1'000'000;
    answer["mode"] = info.st_mode;
    // Looks at the owner's write bit alone, so 0444 is read-only and 0644 is not, whoever is
    // asking.
    answer["readonly"] = (info.st_mode & S_IWUSR) == 0;
    return answer;
}

Result<ordered_json> read_dir(const fs::path& path) {
    std::error_code error;
    std::vector<ordered_json> entries;
    for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error)) {
        // Kept apart from `error`, so an entry whose kind cannot be read, such as a dangling link,
        // does not end the listing. The file and folder tests follow links: a link to a file has
        // both `isFile` and `isSymlink` set.
        std::error_code kind_error;
        ordered_json entry = ordered_json::object();
        entry["name"] = it->path().filename().string();
        entry["isFile"] = it->is_regular_file(kind_error);
        entry["isDirectory"] = it->is_directory(kind_error);
        entry["isSymlink"] = it->is_symlink(kind_error);
        entries.push_back(std::move(entry));
    }
    // A failure part-way discards the entries gathered so far, so a partial listing is not
    // mistaken for the whole folder.
    if (error) {
        return os_failure("read folder", path, error.value());
    }
    // The folder's own order is unspecified; sorting makes the answer repeatable. Names compare
    // byte by byte, so "B" comes before "a".
    std::sort(entries.begin(), entries.end(), [](const auto& left, const auto& right) {
        return left["name"].template get<std::string>() < right["name"].template get<std::string>();
    });
    return ordered_json(std::move(entries));
}

}  // namespace

// The hub must outlive this service, because watcher callbacks use it until the destructor has
// joined their threads.
FileService::FileService(const CapabilityCheck& check, EventHub& events)
    : m_check(check), m_events(events) {}

FileService::~FileService() {
    std::map<std::uint64_t, Watch> watches;
    {
        std::lock_guard lock(m_mutex);
        watches.swap(m_watches);
    }
    // Each watcher joins its thread here, outside the lock its callback never takes.
}

Result<ordered_json>
FileService::call(std::string_view command, const Args& args, const std::string& label) {
    if (command == "watch") {
        return watch(args, label);
    }
    if (command == "unwatch") {
        return unwatch(args, label);
    }
    if (command == "rename" || command == "copy_file") {
        const bool rename = command == "rename";
        auto from = scoped_path(m_check, command, args, rename ? "oldPath" : "fromPath");
        if (!from) {
            return tl::make_unexpected(from.error());
        }
        // Both ends are checked before anything is touched, so a refused destination leaves the
        // source as it was.
        auto to = scoped_path(m_check, command, args, rename ? "newPath" : "toPath");
        if (!to) {
            return tl::make_unexpected(to.error());
        }
        if (rename) {
            // An existing file at the new path is replaced. A move to another file system fails,
            // as rename(2) does not copy.
            if (::rename(from->c_str(), to->c_str()) != 0) {
                return os_failure("rename", *from, errno);
            }
            return nullptr;
        }
        std::error_code error;
        fs::copy_file(*from, *to, fs::copy_options::overwrite_existing, error);
        if (error) {
            return os_failure("copy file", *from, error.value());
        }
        return nullptr;
    }
    // Tested before the path, so an unknown command is reported as such and not as a bad argument.
    // The code at the end of this method treats whatever is left as `remove`: a name added here
    // needs its own branch above that point.
    const bool known = command == "exists" || command == "stat" || command == "lstat" ||
                       command == "read_dir" || command == "read_file" ||
                       command == "read_text_file" || command == "write_file" ||
                       command == "write_text_file" || command == "mkdir" || command == "remove" ||
                       command == "truncate";
    if (!known) {
        return fail(fmt::format("plugin:fs|{} is not supported by this host", command));
    }
    auto path = scoped_path(m_check, command, args, "path");
    if (!path) {
        return tl::make_unexpected(path.error());
    }
    if (command == "exists") {
        struct stat info {};
        // Follows links, so a dangling link answers false, as does a path that cannot be reached
        // for lack of permission.
        return ::stat(path->c_str(), &info) == 0;
    }
    if (command == "stat" || command == "lstat") {
        struct stat info {};
        const int done =
            command == "stat" ? ::stat(path->c_str(), &info) : ::lstat(path->c_str(), &info);
        if (done != 0) {
            return os_failure("get information on", *path, errno);
        }
        return stat_answer(info);
    }
    if (command == "read_dir") {
        return read_dir(*path);
    }
    if (command == "read_file" || command == "read_text_file") {
        auto bytes = read_whole(*path);
        if (!bytes) {
            return tl::make_unexpected(bytes.error());
        }
        // Raw bytes travel as base64 because a JSON string holds text; `write_file` decodes the
        // same form.
        return command == "read_file" ? ordered_json(base64_encode(*bytes)) : ordered_json(*bytes);
    }
    if (command == "write_file" || command == "write_text_file") {
        auto data = args.get<std::string>("data");
        if (!data) {
            return tl::make_unexpected(data.error());
        }
        auto append = option_flag(args, "append", false);
        if (!append) {
            return tl::make_unexpected(append.error());
        }
        auto create = option_flag(args, "create", true);
        if (!create) {
            return tl::make_unexpected(create.error());
        }
        std::string bytes;
        // Decoding comes before the file is opened, so malformed base64 leaves the existing
        // content alone.
        if (command == "write_file") {
            auto decoded = base64_decode(*data);
            if (!decoded) {
                return tl::make_unexpected(decoded.error());
            }
            bytes = std::move(*decoded);
        } else {
            bytes = std::move(*data);
        }
        if (auto written = write_bytes(*path, bytes, *append, *create); !written) {
            return tl::make_unexpected(written.error());
        }
        return nullptr;
    }
    if (command == "truncate") {
        auto length = args.get<std::optional<std::uint64_t>>("len");
        if (!length) {
            return tl::make_unexpected(length.error());
        }
        // Without `len` the file is emptied. A length beyond the current size extends the file
        // with zero bytes.
        if (::truncate(path->c_str(), static_cast<off_t>(length->value_or(0))) != 0) {
            return os_failure("truncate", *path, errno);
        }
        return nullptr;
    }
    // Only `mkdir` and `remove` get this far, and both take the `recursive` option.
    auto recursive = option_flag(args, "recursive", false);
    if (!recursive) {
        return tl::make_unexpected(recursive.error());
    }
    std::error_code error;
    if (command == "mkdir") {
        // The recursive form creates missing parents and accepts a folder that already exists; the
        // plain form fails in both cases.
        if (*recursive) {
            fs::create_directories(*path, error);
        } else if (::mkdir(path->c_str(), 0755) != 0) {
            error.assign(errno, std::generic_category());
        }
        if (error) {
            return os_failure("create folder", *path, error.value());
        }
        return nullptr;
    }
    // remove
    if (*recursive) {
        // `remove_all` reports a missing path as zero removals without an error. Turning that into
        // ENOENT makes both forms fail alike. The plain form also refuses a folder that is not
        // empty.
        if (fs::remove_all(*path, error) == 0 && !error) {
            error.assign(ENOENT, std::generic_category());
        }
    } else if (::remove(path->c_str()) != 0) {
        error.assign(errno, std::generic_category());
    }
    if (error) {
        return os_failure("remove", *path, error.value());
    }
    return nullptr;
}

Result<ordered_json> FileService::watch(const Args& args, const std::string& label) {
    auto texts = args.get<std::vector<std::string>>("paths");
    if (!texts) {
        return tl::make_unexpected(texts.error());
    }
    auto recursive = option_flag(args, "recursive", false);
    if (!recursive) {
        return tl::make_unexpected(recursive.error());
    }
    if (texts->empty()) {
        return fail(
            "invalid args `paths` for command `plugin:fs|watch`: expected at least one path");
    }
    // One refused path refuses the whole request, before any watcher has started.
    std::vector<fs::path> paths;
    for (const auto& text : *texts) {
        auto path = m_check.check_path(PluginName{"fs", "watch"}, text);
        if (!path) {
            return tl::make_unexpected(path.error());
        }
        paths.push_back(std::move(*path));
    }
    // The id is drawn before the watcher starts because the callback carries it in each event. If
    // the start fails, the number is simply skipped.
    std::uint64_t rid = 0;
    {
        std::lock_guard lock(m_mutex);
        rid = m_next_rid++;
    }
    // The callback captures the hub and not this service. Capturing a reference by reference binds
    // to the object behind it, so the callback stays valid after this method returns.
    EventHub& events = m_events;
    auto watcher =
        FileWatcher::start(paths,
                           *recursive ? Recursive::Yes : Recursive::No,
                           [&events, label, rid](const FileChange& change) {
                               ordered_json changed = ordered_json::array();
                               for (const auto& path : change.paths) {
                                   changed.push_back(path.string());
                               }
                               ordered_json payload = ordered_json::object();
                               payload["rid"] = rid;
                               payload["kind"] = change.kind;
                               payload["paths"] = std::move(changed);
                               events.emit_to_window(label, std::string(FS_WATCH_EVENT), payload);
                           });
    if (!watcher) {
        return tl::make_unexpected(watcher.error());
    }
    // The lock was not held while the watcher started, so other windows' watch calls did not have
    // to wait for it.
    std::lock_guard lock(m_mutex);
    m_watches.emplace(rid, Watch{label, std::move(*watcher)});
    return rid;
}

Result<ordered_json> FileService::unwatch(const Args& args, const std::string& label) {
    auto rid = args.get<std::uint64_t>("rid");
    if (!rid) {
        return tl::make_unexpected(rid.error());
    }
    // The watcher is moved out of the table so that its thread is joined after the lock is
    // released; other calls need not wait for a callback still running.
    std::unique_ptr<FileWatcher> stopped;
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_watches.find(*rid);
        // A page may only stop its own watches.
        if (it == m_watches.end() || it->second.label != label) {
            // Another window's watch gets the same answer as an id that does not exist.
            return fail(fmt::format("Unknown watch id {}", *rid));
        }
        stopped = std::move(it->second.watcher);
        m_watches.erase(it);
    }
    stopped.reset();  // joins the watcher's thread: no event follows this answer
    return nullptr;
}

}  // namespace vellaris::host
