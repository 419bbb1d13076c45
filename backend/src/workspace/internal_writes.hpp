#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <sys/stat.h>

#include "lib/locked.hpp"

namespace vellaris::workspace {

/// Nanoseconds since 1970, wide enough for any file time.
__extension__ typedef unsigned __int128 WriteTimeNanoseconds;

/// What a file looked like right after the program wrote it.
struct InternalWriteStamp {
    WriteTimeNanoseconds modified_ns = 0;  ///< 0 for times before 1970
    std::uint64_t size_bytes = 0;
    bool operator==(const InternalWriteStamp&) const = default;
};

struct InternalWriteEntry {
    std::optional<InternalWriteStamp> stamp;  ///< absent while the write is under way
    std::chrono::steady_clock::time_point expires_at;
};

/// How long a registration keeps the watcher quiet about its path.
inline constexpr std::chrono::seconds INTERNAL_WRITE_LIFETIME{10};

/// The registry key of a path: absolute (a relative path is taken from the
/// current folder), its components joined by "/", with "/" and "\" both
/// separators and empty and "." components left out; case is kept and ".."
/// is not resolved.
std::string normalize_internal_write_path(std::string_view path);

/// The file's modification time and size, following links; none for a
/// folder or a path whose metadata cannot be read.
std::optional<InternalWriteStamp> read_internal_write_stamp(const std::string& path);

/// The stamp of a status the writer read from its own descriptor.
InternalWriteStamp internal_write_stamp_of(const struct stat& status);

/// Whose a modification is: the program's own, another program's, or not
/// known yet because the program's write is still under way.
enum class WriteOwner { Own, Outside, UnderWay };

/// The paths this program is writing or has just written, so that the
/// workspace watcher does not report its own writes as outside changes.
/// Every member takes `now`, so the expiry can be tested exactly; the free
/// functions below use the process-wide registry and the monotonic clock.
class InternalWrites {
public:
    using Clock = std::chrono::steady_clock;

    void register_write(std::string_view path, Clock::time_point now);
    /// `stamp` is what `read_internal_write_stamp` read after the write; none
    /// removes the entry.
    void register_stamp(std::string_view path,
                        const std::optional<InternalWriteStamp>& stamp,
                        Clock::time_point now);
    void forget(std::string_view path);
    /// Whose a modification of `path` showing `current` is: under way for a
    /// live entry without a stamp, own for one with this very stamp, outside
    /// otherwise. A differing stamp removes the entry. A poisoned lock
    /// answers outside.
    WriteOwner owner_of(std::string_view path,
                        const std::optional<InternalWriteStamp>& current,
                        Clock::time_point now);
    /// Whether the modification may be the program's own (own or under way).
    bool is_own_write(std::string_view path,
                      const std::optional<InternalWriteStamp>& current,
                      Clock::time_point now) {
        return owner_of(path, current, now) != WriteOwner::Outside;
    }
    /// The live entry of `path`, for tests and diagnostics.
    std::optional<InternalWriteEntry> find(std::string_view path, Clock::time_point now);

private:
    using Map = std::unordered_map<std::string, InternalWriteEntry>;
    static void prune(Map& entries, Clock::time_point now);

    Locked<Map> m_entries{"internal write registry"};
};

/// The process-wide registry.
InternalWrites& internal_writes();

/// Writers call this immediately before writing `path`.
void register_internal_write(const std::filesystem::path& path);
/// ...this after the write succeeded (it records the file's stamp)...
void register_internal_write_stamp(const std::filesystem::path& path);
/// ...or this, with the stamp the writer read from its descriptor right after
/// writing, which no later write by another program can have changed...
void register_internal_write_stamp(const std::filesystem::path& path,
                                   const InternalWriteStamp& stamp);
/// ...and this after it failed, so no entry hides a later outside change.
void forget_internal_write(const std::filesystem::path& path);

}  // namespace vellaris::workspace
