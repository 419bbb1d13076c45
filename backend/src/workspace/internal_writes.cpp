/*
 * Remembers which files the program itself is writing, so that a later change notice can be
 * matched against them. A writer registers the path first, then either adds the stamp of the
 * finished file or forgets the path; owner_of compares a seen modification with that record. Each
 * of these calls turns its path into a normalized key, and one locked map holds the entries.
 */
#include "workspace/internal_writes.hpp"

#include <sys/stat.h>

namespace vellaris::workspace {

// For example, with "/ws" as the current folder, "notes/./a.md" and "/ws//notes/a.md" both give
// "/ws/notes/a.md". Writers and the watcher only meet on the same entry if their spellings reduce
// to one key.
std::string normalize_internal_write_path(std::string_view path) {
    std::string joined;
    const bool absolute = !path.empty() && (path.front() == '/' || path.front() == '\\');
    if (!absolute) {
        std::error_code error;
        const auto current = std::filesystem::current_path(error);
        if (!error) {
            joined = current.string() + "/";
        }
    }
    joined.append(path);
    std::string key;
    std::size_t start = 0;
    // The bound is inclusive, so a trailing separator leads to one more round with an empty
    // component, which is dropped.
    while (start <= joined.size()) {
        std::size_t end = joined.find_first_of("/\\", start);
        if (end == std::string::npos) {
            end = joined.size();
        }
        const std::string_view component(joined.data() + start, end - start);
        if (!component.empty() && component != ".") {
            key += '/';
            key.append(component);
        }
        start = end + 1;
    }
    // A path that was all separators still names the root.
    return key.empty() && (absolute || !joined.empty()) ? std::string("/") : key;
}

std::optional<InternalWriteStamp> read_internal_write_stamp(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || S_ISDIR(status.st_mode)) {
        return std::nullopt;
    }
    return internal_write_stamp_of(status);
}

InternalWriteStamp internal_write_stamp_of(const struct stat& status) {
    InternalWriteStamp stamp;
    // The nanosecond type is unsigned, so a negative time would wrap to a huge value; it stays 0
    // instead. The cast comes before the multiplication so that this is done in 128 bits.
    if (status.st_mtim.tv_sec >= 0) {
        stamp.modified_ns =
            static_cast<WriteTimeNanoseconds>(status.st_mtim.tv_sec) * 1'000'000'000U +
            static_cast<WriteTimeNanoseconds>(status.st_mtim.tv_nsec);
    }
    stamp.size_bytes = static_cast<std::uint64_t>(status.st_size);
    return stamp;
}

void InternalWrites::prune(Map& entries, Clock::time_point now) {
    // An entry is gone at the very instant it expires: registered at second 0, it is live just
    // before second 10 and dropped at 10.
    std::erase_if(entries, [now](const auto& entry) { return entry.second.expires_at <= now; });
}

void InternalWrites::register_write(std::string_view path, Clock::time_point now) {
    // The key is made before locking because a relative path needs a file system call for the
    // current folder.
    std::string key = normalize_internal_write_path(path);
    auto entries = m_entries.lock();
    if (!entries) {
        return;
    }
    // Dropping expired entries here keeps the map from growing with every path ever written. The
    // assignment below replaces an earlier stamp, so a second write to the same path is under way
    // again.
    prune(**entries, now);
    (**entries)[std::move(key)] = InternalWriteEntry{std::nullopt, now + INTERNAL_WRITE_LIFETIME};
}

void InternalWrites::register_stamp(std::string_view path,
                                    const std::optional<InternalWriteStamp>& stamp,
                                    Clock::time_point now) {
    std::string key = normalize_internal_write_path(path);
    auto entries = m_entries.lock();
    if (!entries) {
        return;
    }
    prune(**entries, now);
    // A stamp also starts the lifetime afresh, counted from the end of the write.
    if (stamp) {
        (**entries)[std::move(key)] = InternalWriteEntry{stamp, now + INTERNAL_WRITE_LIFETIME};
    } else {
        (*entries)->erase(key);
    }
}

void InternalWrites::forget(std::string_view path) {
    const std::string key = normalize_internal_write_path(path);
    if (auto entries = m_entries.lock()) {
        (*entries)->erase(key);
    }
}

WriteOwner InternalWrites::owner_of(std::string_view path,
                                    const std::optional<InternalWriteStamp>& current,
                                    Clock::time_point now) {
    const std::string key = normalize_internal_write_path(path);
    auto entries = m_entries.lock();
    if (!entries) {
        return WriteOwner::Outside;
    }
    // Pruning first means that an entry found below is still live.
    prune(**entries, now);
    const auto it = (*entries)->find(key);
    if (it == (*entries)->end()) {
        return WriteOwner::Outside;
    }
    // While the write is under way there is nothing to compare with, so current is ignored.
    if (!it->second.stamp) {
        return WriteOwner::UnderWay;
    }
    // A match leaves the entry in place, so several notices for one write are all recognized until
    // it expires. A missing current never matches and ends in removal, like a differing stamp.
    if (current && *current == *it->second.stamp) {
        return WriteOwner::Own;
    }
    (*entries)->erase(it);
    return WriteOwner::Outside;
}

std::optional<InternalWriteEntry> InternalWrites::find(std::string_view path,
                                                       Clock::time_point now) {
    const std::string key = normalize_internal_write_path(path);
    auto entries = m_entries.lock();
    if (!entries) {
        return std::nullopt;
    }
    // Checks the expiry itself rather than pruning, so looking at the registry does not change it.
    // The answer is a copy and stays valid after the lock is released.
    const auto it = (*entries)->find(key);
    if (it == (*entries)->end() || it->second.expires_at <= now) {
        return std::nullopt;
    }
    return it->second;
}

InternalWrites& internal_writes() {
    // Built on the first call; the language makes that initialization safe between threads.
    static InternalWrites registry;
    return registry;
}

void register_internal_write(const std::filesystem::path& path) {
    internal_writes().register_write(path.native(), InternalWrites::Clock::now());
}

void register_internal_write_stamp(const std::filesystem::path& path) {
    // The file is read before the registry is locked, so a slow disk does not hold up other users
    // of the map.
    const auto stamp = read_internal_write_stamp(normalize_internal_write_path(path.native()));
    internal_writes().register_stamp(path.native(), stamp, InternalWrites::Clock::now());
}

void register_internal_write_stamp(const std::filesystem::path& path,
                                   const InternalWriteStamp& stamp) {
    internal_writes().register_stamp(path.native(), stamp, InternalWrites::Clock::now());
}

void forget_internal_write(const std::filesystem::path& path) {
    internal_writes().forget(path.native());
}

}  // namespace vellaris::workspace
