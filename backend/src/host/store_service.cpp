#include "host/store_service.hpp"

#include <cerrno>
#include <chrono>
#include <cstdio>

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include "lib/atomic_file.hpp"
#include "lib/os_error.hpp"

namespace vellaris::host {
namespace {

Result<std::optional<std::string>> read_whole(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // Only a missing file is a fresh store; any other failure must not
        // lead to the file being overwritten.
        if (errno == ENOENT) {
            return std::optional<std::string>();
        }
        return fail(os_error_text(errno));
    }
    std::string content;
    char buffer[65536];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            const int error = errno;
            ::close(fd);
            return fail(os_error_text(error));
        }
        if (count == 0) {
            break;
        }
        content.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(fd);
    return std::optional<std::string>(std::move(content));
}

Result<void> copy_aside(const std::filesystem::path& file) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
    std::filesystem::path target = file;
    target += fmt::format(".corrupt-{}", seconds);
    for (int attempt = 1; std::filesystem::exists(target); ++attempt) {
        target = file;
        target += fmt::format(".corrupt-{}-{}", seconds, attempt);
    }
    std::error_code error;
    std::filesystem::copy_file(file, target, std::filesystem::copy_options::none, error);
    if (error) {
        return fail(
            fmt::format("Failed to set the unreadable store file aside: {}", os_error_text(error)));
    }
    return {};
}

}  // namespace

Result<void> KeyValueStore::load_locked() {
    if (m_loaded) {
        return {};
    }
    auto text = read_whole(m_file);
    if (!text) {
        return fail(fmt::format("Failed to read {}: {}", m_file.string(), text.error().message));
    }
    if (*text) {
        auto parsed = parse_json(**text);
        if (parsed && parsed->root.is_object()) {
            m_values = to_ordered(parsed->root);
        } else {
            const std::string reason =
                parsed ? std::string("the top level is not an object") : parsed.error().message;
            std::fprintf(stderr,
                         "[vellaris] store: %s is malformed (%s); starting empty, the file is "
                         "copied aside before it is next written\n",
                         m_file.string().c_str(),
                         reason.c_str());
            m_set_aside_pending = true;
        }
    }
    m_loaded = true;
    return {};
}

Result<void> KeyValueStore::load() {
    std::lock_guard lock(m_mutex);
    return load_locked();
}

Result<std::optional<ordered_json>> KeyValueStore::get(const std::string& key) {
    std::lock_guard lock(m_mutex);
    if (auto loaded = load_locked(); !loaded) {
        return tl::make_unexpected(loaded.error());
    }
    const auto it = m_values.find(key);
    if (it == m_values.end()) {
        return std::optional<ordered_json>();
    }
    return std::optional<ordered_json>(*it);
}

Result<void> KeyValueStore::set(const std::string& key, ordered_json value) {
    std::lock_guard lock(m_mutex);
    if (auto loaded = load_locked(); !loaded) {
        return loaded;
    }
    m_values[key] = std::move(value);
    return {};
}

Result<void> KeyValueStore::save() {
    std::lock_guard lock(m_mutex);
    if (auto loaded = load_locked(); !loaded) {
        return loaded;
    }
    if (m_set_aside_pending) {
        if (auto copied = copy_aside(m_file); !copied) {
            return copied;
        }
        m_set_aside_pending = false;
    }
    const std::string text =
        m_values.dump(2, ' ', false, ordered_json::error_handler_t::replace) + "\n";
    if (auto written = replace_file_atomically(m_file, text); !written) {
        return fail(fmt::format("Failed to save {}: {}", m_file.string(), written.error().message));
    }
    return {};
}

}  // namespace vellaris::host
