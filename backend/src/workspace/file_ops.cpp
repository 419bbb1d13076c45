/*
 * Moves, copies and creates files and folders through direct system calls, and splits and probes
 * names for them. A probe is only a snapshot, so the steps that change the disk rely on calls that
 * themselves refuse a taken name. The rename falls back to a hard link plus unlink where the
 * no-replace flag is not supported, and the copy falls back from an in-kernel copy to plain reads
 * and writes. Failures carry the system's error text, with errno saved before a clean-up call can
 * overwrite it.
 */
#include "workspace/file_ops.hpp"

#include <cctype>
#include <cerrno>

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>  // renameat2
#include <sys/stat.h>
#include <unistd.h>

#include "lib/file_io.hpp"
#include "lib/os_error.hpp"
#include "workspace/file_metadata.hpp"

namespace vellaris::workspace {
namespace {

Result<void> check_usable(const std::filesystem::path& path) {
    if (auto text = unusable_path_text(path); !text.empty()) {
        return fail(std::move(text));
    }
    return {};
}

// lstat compares the items themselves, so a symlink and its target count as two different files. A
// failed lookup on either side answers false.
bool same_file(const std::filesystem::path& first, const std::filesystem::path& second) {
    struct stat a {};
    struct stat b {};
    return ::lstat(first.c_str(), &a) == 0 && ::lstat(second.c_str(), &b) == 0 &&
           a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Only a cheap filter: two different accented letters of equal byte length pass as well, so the
// caller must confirm with same_file.
bool differ_in_case_only(std::string_view first, std::string_view second) {
    if (first.size() != second.size() || first == second) {
        return false;
    }
    for (std::size_t i = 0; i < first.size(); ++i) {
        const auto a = static_cast<unsigned char>(first[i]);
        const auto b = static_cast<unsigned char>(second[i]);
        if (a == b) {
            continue;
        }
        // Bytes of non-ASCII letters may differ too: the file system folds those.
        const bool ascii = a < 0x80 && b < 0x80;
        const bool non_ascii = a >= 0x80 && b >= 0x80;
        if (!non_ascii && !(ascii && std::tolower(a) == std::tolower(b))) {
            return false;
        }
    }
    return true;
}

// Some network and FUSE file systems refuse RENAME_NOREPLACE. A file can
// still move without replacing anything: the new link fails when the name is
// taken. A folder cannot be linked, so it is refused.
Result<void> move_by_link(const std::filesystem::path& from, const std::filesystem::path& to) {
    struct stat info {};
    if (::lstat(from.c_str(), &info) != 0) {
        return os_failure(errno);
    }
    if (S_ISDIR(info.st_mode)) {
        return fail("This file system cannot move a folder without the risk of replacing "
                    "another item");
    }
    if (::link(from.c_str(), to.c_str()) != 0) {
        return os_failure(errno);
    }
    // Until this unlink both names lead to the same file. If it fails, the new name is taken back
    // so that the item keeps just its old one.
    if (::unlink(from.c_str()) != 0) {
        const int error_number = errno;
        ::unlink(to.c_str());
        return os_failure(error_number);
    }
    return {};
}

Result<void> copy_content(int in, int out) {
    for (;;) {
        // Null offsets make the call advance both descriptors' own positions, so after a partial
        // copy the loop below carries on where this one stopped. Each call asks for at most 1 GiB
        // and may copy less; 0 means the end.
        const ssize_t copied = ::copy_file_range(in, nullptr, out, nullptr, 1U << 30U, 0);
        if (copied == 0) {
            return {};
        }
        if (copied > 0) {
            continue;
        }
        if (errno == EINTR) {
            continue;
        }
        // Across file systems on older kernels, or on special files: plain reads.
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
            return os_failure(errno);
        }
        break;
    }
    std::string buffer(1U << 16U, '\0');
    for (;;) {
        const ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return os_failure(errno);
        }
        if (got == 0) {
            return {};
        }
        auto written =
            write_all(out, std::string_view(buffer.data(), static_cast<std::size_t>(got)));
        if (!written) {
            return written;
        }
    }
}

}  // namespace

FileNameParts split_file_name(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    // "a.tar.gz" gives "a.tar" and "gz", and "notes." gives "notes" with an extension that is
    // present but empty.
    if (dot == std::string_view::npos || dot == 0 || name == "..") {
        return {std::string(name), std::nullopt};
    }
    return {std::string(name.substr(0, dot)), std::string(name.substr(dot + 1))};
}

std::optional<std::string> last_path_name(std::string_view path) {
    // Trailing separators and "." pieces are no names of their own.
    for (;;) {
        while (path.size() > 1 && path.ends_with('/')) {
            path.remove_suffix(1);
        }
        // "/a/b/./" loses its slash, then its "/.", and yields "b". The size test keeps "/."
        // whole, which then names nothing.
        if (path.size() > 2 && path.ends_with("/.")) {
            path.remove_suffix(2);
            continue;
        }
        break;
    }
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") {
        return std::nullopt;
    }
    return std::string(name);
}

Result<bool> path_exists(const std::filesystem::path& path) {
    auto usable = check_usable(path);
    if (!usable) {
        return tl::make_unexpected(usable.error());
    }
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        return true;
    }
    // Other errors leave the question open: a parent folder that may not be searched, or "a.md/b"
    // below a plain file, does not answer "free".
    if (errno == ENOENT) {
        return false;
    }
    return os_failure(errno);
}

Result<std::filesystem::path> first_free_path(const std::filesystem::path& folder,
                                              const std::function<std::string(std::uint64_t)>& name,
                                              ProbeFailure on_failure) {
    // The loop has no upper bound, so name must yield a fresh text for each n until one is free.
    // The answer can be outdated at once when another process takes the name.
    for (std::uint64_t n = 0;; ++n) {
        std::filesystem::path candidate = folder / name(n);
        auto exists = path_exists(candidate);
        if (!exists) {
            if (on_failure == ProbeFailure::Fails) {
                return tl::make_unexpected(exists.error());
            }
            return candidate;
        }
        if (!*exists) {
            return candidate;
        }
    }
}

Result<void> rename_without_replacing(const std::filesystem::path& from,
                                      const std::filesystem::path& to) {
    for (const auto* path : {&from, &to}) {
        auto usable = check_usable(*path);
        if (!usable) {
            return usable;
        }
    }
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return {};
    }
    const int error_number = errno;
    if (error_number == EINVAL || error_number == ENOSYS) {
        // EINVAL also means a folder moved into itself: that one must fail as it is.
        struct stat info {};
        const bool is_folder = ::lstat(from.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
        if (error_number == ENOSYS || !is_folder) {
            return move_by_link(from, to);
        }
        return os_failure(error_number);
    }
    // On a case-folding file system "Plan.md" and "plan.md" name one file:
    // the target "exists" only because it is the source itself.
    if (error_number == EEXIST && differ_in_case_only(from.native(), to.native()) &&
        same_file(from, to)) {
        if (::rename(from.c_str(), to.c_str()) != 0) {
            return os_failure(errno);
        }
        return {};
    }
    return os_failure(error_number);
}

Result<void> copy_file_new(const std::filesystem::path& from, const std::filesystem::path& to) {
    auto usable = check_usable(to);
    if (!usable) {
        return usable;
    }
    auto in = open_for_reading(from);
    if (!in) {
        return tl::make_unexpected(in.error());
    }
    struct stat info {};
    if (::fstat(in->get(), &info) != 0) {
        return os_failure(errno);
    }
    // O_EXCL makes a taken name fail here, so the unlink further down is reached only after this
    // call created the file. Mode 0600 keeps other users out until the copy is complete.
    UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!out.valid()) {
        return os_failure(errno);
    }
    auto copied = copy_content(in->get(), out.get());
    // Unlike the mode given to open, fchmod is not filtered by the umask: 0664 stays 0664 under
    // umask 022.
    if (copied && ::fchmod(out.get(), info.st_mode & 07777) != 0) {
        copied = os_failure(errno);
    }
    if (copied) {
        copied = out.close();
    }
    if (!copied) {
        out.reset();
        ::unlink(to.c_str());
    }
    return copied;
}

Result<void> create_new_folder(const std::filesystem::path& path) {
    auto usable = check_usable(path);
    if (!usable) {
        return usable;
    }
    // Makes one level only: a missing parent fails, as does an existing item. The umask takes its
    // share of 0777, so 022 leaves 0755.
    if (::mkdir(path.c_str(), 0777) != 0) {
        return os_failure(errno);
    }
    return {};
}

}  // namespace vellaris::workspace
