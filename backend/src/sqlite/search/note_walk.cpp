#include "sqlite/search/note_walk.hpp"

#include <cerrno>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/os_error.hpp"
#include "workspace/text.hpp"

namespace vellaris::sqlite::search {
namespace {

struct FolderId {
    dev_t device;
    ino_t inode;
};

struct Listed {
    std::string name;
    unsigned char type;
};

class Walk {
public:
    Walk(WalkErrors errors, const std::function<void(WalkedNote&&)>& visit)
        : m_errors(errors), m_visit(visit) {}

    Result<void> run(std::string_view folder) {
        struct stat info {};
        const std::string root(folder);
        if (::stat(root.c_str(), &info) != 0) {
            return report(root, errno);
        }
        if (S_ISDIR(info.st_mode)) {
            return descend(root, std::string());
        }
        if (S_ISREG(info.st_mode) && is_note_name(final_name(root))) {
            m_visit(WalkedNote{root, std::string()});
        }
        return {};
    }

private:
    static std::string_view final_name(std::string_view path) {
        while (path.size() > 1 && path.back() == '/') {
            path.remove_suffix(1);
        }
        const std::size_t slash = path.rfind('/');
        return slash == std::string_view::npos ? path : path.substr(slash + 1);
    }

    Result<void> report(const std::string& path, int error) {
        if (m_errors == WalkErrors::Skip) {
            return {};
        }
        return fail(fmt::format("Failed to walk {}: {}", path, os_error_text(error)));
    }

    static std::string join(const std::string& base, std::string_view name) {
        std::string out = base;
        if (!out.empty() && out.back() != '/') {
            out += '/';
        }
        out += name;
        return out;
    }

    Result<void> descend(const std::string& path, const std::string& relative) {
        const int descriptor = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (descriptor < 0) {
            return report(path, errno);
        }
        struct stat info {};
        if (::fstat(descriptor, &info) != 0) {
            const int error = errno;
            ::close(descriptor);
            return report(path, error);
        }
        for (const FolderId& ancestor : m_ancestors) {
            if (ancestor.device == info.st_dev && ancestor.inode == info.st_ino) {
                ::close(descriptor);
                if (m_errors == WalkErrors::Skip) {
                    return {};
                }
                return fail(fmt::format("Failed to walk {}: the link leads back into a folder "
                                        "that contains it",
                                        path));
            }
        }
        DIR* folder = ::fdopendir(descriptor);
        if (folder == nullptr) {
            const int error = errno;
            ::close(descriptor);
            return report(path, error);
        }
        // The whole listing first, so a deep tree keeps one folder open at a time.
        std::vector<Listed> entries;
        errno = 0;
        while (const dirent* entry = ::readdir(folder)) {
            const std::string_view name = entry->d_name;
            if (name != "." && name != "..") {
                entries.push_back({std::string(name), entry->d_type});
            }
            errno = 0;
        }
        const int read_error = errno;
        ::closedir(folder);
        if (read_error != 0) {
            if (auto reported = report(path, read_error); !reported) {
                return reported;
            }
        }
        m_ancestors.push_back({info.st_dev, info.st_ino});
        for (const Listed& entry : entries) {
            std::string child = join(path, entry.name);
            std::string child_relative = relative.empty() ? entry.name : join(relative, entry.name);
            bool is_folder = entry.type == DT_DIR;
            bool is_file = entry.type == DT_REG;
            if (!is_folder && !is_file) {
                // Links and unknown kinds: look through to the target.
                struct stat target {};
                if (::stat(child.c_str(), &target) != 0) {
                    if (auto reported = report(child, errno); !reported) {
                        m_ancestors.pop_back();
                        return reported;
                    }
                    continue;
                }
                is_folder = S_ISDIR(target.st_mode);
                is_file = S_ISREG(target.st_mode);
            }
            if (is_folder) {
                if (auto walked = descend(child, child_relative); !walked) {
                    m_ancestors.pop_back();
                    return walked;
                }
            } else if (is_file && is_note_name(entry.name)) {
                m_visit(WalkedNote{std::move(child), std::move(child_relative)});
            }
        }
        m_ancestors.pop_back();
        return {};
    }

    WalkErrors m_errors;
    const std::function<void(WalkedNote&&)>& m_visit;
    std::vector<FolderId> m_ancestors;
};

}  // namespace

bool is_note_name(std::string_view name) {
    return name.ends_with(".md") && workspace::is_valid_utf8(name);
}

Result<void> walk_notes(std::string_view folder,
                        WalkErrors errors,
                        const std::function<void(WalkedNote&&)>& visit) {
    return Walk(errors, visit).run(folder);
}

Result<std::vector<WalkedNote>> list_markdown_files(std::string_view folder) {
    std::vector<WalkedNote> notes;
    auto walked = walk_notes(
        folder, WalkErrors::Stop, [&](WalkedNote&& note) { notes.push_back(std::move(note)); });
    if (!walked) {
        return tl::make_unexpected(walked.error());
    }
    return notes;
}

}  // namespace vellaris::sqlite::search
