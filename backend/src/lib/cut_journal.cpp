#include "lib/cut_journal.hpp"

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <unistd.h>

#include "lib/os_error.hpp"

namespace vellaris {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view RECORD_HEADER = "vellaris cut 1\n";
/// A record is a few lines and a path.
constexpr std::uint64_t RECORD_READ_LIMIT = 64ULL * 1024;

std::mutex g_mutex;
fs::path g_folder;  // empty: no journal

std::optional<fs::path> journal_folder() {
    const std::lock_guard lock(g_mutex);
    if (g_folder.empty()) {
        return std::nullopt;
    }
    return g_folder;
}

// FNV-1a: the records guard against an unrelated text, not an adversary,
// who could write the file anyway.
std::uint64_t text_hash(std::string_view bytes) {
    std::uint64_t hash = 14695981039346656037ULL;
    for (const char byte : bytes) {
        hash ^= static_cast<unsigned char>(byte);
        hash *= 1099511628211ULL;
    }
    return hash;
}

std::string record_name(const struct stat& status) {
    return fmt::format("{:x}-{:x}", status.st_dev, status.st_ino);
}

struct Record {
    std::uint64_t inode = 0;
    std::uint64_t from = 0;  ///< the old length: the mix's length too
    std::uint64_t to = 0;
    std::uint64_t head_hash = 0;  ///< of the new text
    std::uint64_t tail_hash = 0;  ///< of the old text beyond the new length
    std::string path;             ///< of the note when recorded
};

std::string record_text(const Record& record) {
    return fmt::format("{}inode {}\nfrom {}\nto {}\nhead {:016x}\ntail {:016x}\npath {}",
                       RECORD_HEADER,
                       record.inode,
                       record.from,
                       record.to,
                       record.head_hash,
                       record.tail_hash,
                       record.path);
}

// Takes "{key} {number}\n" off the front of `text`.
bool take_field(std::string_view& text, std::string_view key, std::uint64_t& value, int base) {
    if (!text.starts_with(key) || text.size() <= key.size() || text[key.size()] != ' ') {
        return false;
    }
    text.remove_prefix(key.size() + 1);
    const auto end = text.find('\n');
    if (end == std::string_view::npos) {
        return false;
    }
    const auto [rest, error] = std::from_chars(text.data(), text.data() + end, value, base);
    if (error != std::errc() || rest != text.data() + end) {
        return false;
    }
    text.remove_prefix(end + 1);
    return true;
}

std::optional<Record> parse_record(std::string_view text) {
    Record record;
    if (!text.starts_with(RECORD_HEADER)) {
        return std::nullopt;
    }
    text.remove_prefix(RECORD_HEADER.size());
    if (!take_field(text, "inode", record.inode, 10) ||
        !take_field(text, "from", record.from, 10) || !take_field(text, "to", record.to, 10) ||
        !take_field(text, "head", record.head_hash, 16) ||
        !take_field(text, "tail", record.tail_hash, 16) || !text.starts_with("path ") ||
        record.to >= record.from) {
        return std::nullopt;
    }
    record.path = text.substr(5);
    return record;
}

// Opens and locks the record at `path`. A record removed or replaced while
// this waited for its lock is opened again (when creating) or left alone.
// Without `create`, a missing record or one whose save still runs answers
// nothing.
std::optional<UniqueFd> open_locked(const fs::path& path, bool create, int* error_number) {
    for (;;) {
        UniqueFd fd(
            ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0), 0600));
        if (!fd.valid()) {
            *error_number = errno;
            return std::nullopt;
        }
        if (::flock(fd.get(), LOCK_EX | (create ? 0 : LOCK_NB)) != 0) {
            if (errno == EINTR) {
                continue;
            }
            *error_number = errno;
            return std::nullopt;
        }
        struct stat held {};
        struct stat named {};
        if (::fstat(fd.get(), &held) == 0 && held.st_nlink > 0 &&
            ::lstat(path.c_str(), &named) == 0 && named.st_ino == held.st_ino &&
            named.st_dev == held.st_dev) {
            return fd;
        }
        if (!create) {
            *error_number = ENOENT;
            return std::nullopt;
        }
    }
}

// Acts on the locked record at `path`: cuts the note when it holds exactly
// the recorded mix, and removes the record unless it could not be acted on
// now. `note` is an open handle on the note, or -1 to open the recorded path.
void settle(const fs::path& path, UniqueFd record_fd, int note) {
    const auto text = read_to_end(record_fd.get(), RECORD_READ_LIMIT);
    const auto record = text ? parse_record(*text) : std::nullopt;
    if (!record) {
        ::unlink(path.c_str());
        return;
    }
    const std::string reopened = fmt::format("/proc/self/fd/{}", note);
    const char* target = note >= 0 ? reopened.c_str() : record->path.c_str();
    // The handle's own file, wherever it was renamed; by the recorded path,
    // never through a link put in its place.
    UniqueFd writable(
        ::open(target, O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (note >= 0 ? 0 : O_NOFOLLOW)));
    if (!writable.valid()) {
        // Gone, or another file in its place: nothing of this save is left
        // to finish. A note that cannot be written now may be later.
        if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) {
            ::unlink(path.c_str());
        }
        return;
    }
    struct stat status {};
    if (::fstat(writable.get(), &status) != 0) {
        return;
    }
    if (S_ISREG(status.st_mode) && status.st_ino == record->inode &&
        static_cast<std::uint64_t>(status.st_size) == record->from) {
        // A note that grew meanwhile is not the recorded mix: read as too large.
        const auto now = read_to_end(writable.get(), record->from, record->from);
        if (!now) {
            return;
        }
        const std::string_view bytes(*now);
        const auto to = static_cast<std::size_t>(record->to);
        if (bytes.size() == record->from && text_hash(bytes.substr(0, to)) == record->head_hash &&
            text_hash(bytes.substr(to)) == record->tail_hash) {
            if (::ftruncate(writable.get(), static_cast<off_t>(record->to)) != 0 ||
                ::fdatasync(writable.get()) != 0) {
                return;
            }
        }
    }
    ::unlink(path.c_str());
}

}  // namespace

Result<void> use_cut_journal(const fs::path& folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) {
        return fail(os_error_text(error));
    }
    {
        const std::lock_guard lock(g_mutex);
        g_folder = folder;
    }
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        int error_number = 0;
        if (auto record = open_locked(entry.path(), false, &error_number)) {
            settle(entry.path(), std::move(*record), -1);
        }
    }
    return {};
}

void stop_using_cut_journal(const fs::path& folder) {
    const std::lock_guard lock(g_mutex);
    if (g_folder == folder) {
        g_folder.clear();
    }
}

bool cut_journal_holds_records() {
    const auto folder = journal_folder();
    if (!folder) {
        return false;
    }
    std::error_code error;
    const fs::directory_iterator first(*folder, error);
    // An unreadable journal may hold records.
    return error || first != fs::directory_iterator();
}

void finish_interrupted_cut(int fd) {
    const auto folder = journal_folder();
    struct stat status {};
    if (!folder || ::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        return;
    }
    const fs::path path = *folder / record_name(status);
    int error_number = 0;
    if (auto record = open_locked(path, false, &error_number)) {
        settle(path, std::move(*record), fd);
    }
}

Result<CutRecord> CutRecord::begin(int fd,
                                   const struct stat& status,
                                   std::string_view old_text,
                                   std::string_view new_text) {
    const auto folder = journal_folder();
    if (!folder) {
        return CutRecord();
    }
    Record record;
    record.inode = status.st_ino;
    record.from = old_text.size();
    record.to = new_text.size();
    record.head_hash = text_hash(new_text);
    record.tail_hash = text_hash(old_text.substr(new_text.size()));
    std::error_code error;
    record.path = fs::read_symlink(fmt::format("/proc/self/fd/{}", fd), error).string();
    if (error) {
        return fail(os_error_text(error));
    }
    CutRecord cut;
    cut.m_path = *folder / record_name(status);
    int error_number = 0;
    auto locked = open_locked(cut.m_path, true, &error_number);
    if (!locked) {
        return os_failure(error_number);
    }
    cut.m_fd = std::move(*locked);
    // Durable, name included, before the note's first byte is overwritten.
    const std::string text = record_text(record);
    if (::ftruncate(cut.m_fd.get(), 0) != 0) {
        return os_failure(errno);
    }
    auto written = write_all(cut.m_fd.get(), text);
    if (written && ::fsync(cut.m_fd.get()) != 0) {
        written = os_failure(errno);
    }
    if (written) {
        written = sync_folder(*folder);
    }
    if (!written) {
        return tl::make_unexpected(written.error());
    }
    return cut;
}

CutRecord::~CutRecord() {
    if (m_fd.valid()) {
        ::unlink(m_path.c_str());
    }
}

}  // namespace vellaris
