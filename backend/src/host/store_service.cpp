/*
 * Keeps a JSON object in memory as a string-keyed store and writes it back to one file. Each
 * operation here takes the mutex and then runs the lazy load, so the first call, of whichever
 * kind, reads the file and later ones work on memory. Changes reach the disk only through a save,
 * which writes the whole object. A file that could not be parsed is remembered in a flag, which
 * the next save acts on before it writes.
 */
#include "host/store_service.hpp"

#include <chrono>
#include <cstdio>

#include <fmt/format.h>

#include "lib/file_io.hpp"
#include "lib/os_error.hpp"

namespace vellaris::host {
namespace {

// Copies instead of renaming, so the original stays in place until its replacement is written.
Result<void> copy_aside(const std::filesystem::path& file) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
    std::filesystem::path target = file;
    target += fmt::format(".corrupt-{}", seconds);
    // A name already taken gets a counter: ".corrupt-1700000000" is tried first, then
    // ".corrupt-1700000000-1", then "-2". The target is rebuilt from `file` each time, or the
    // suffixes would pile up.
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

// The caller must hold m_mutex. It is not recursive, so the other methods call this and not
// load(). A failed read leaves m_loaded false, and the next operation tries again.
Result<void> KeyValueStore::load_locked() {
    if (m_loaded) {
        return {};
    }
    // Only a missing file is a fresh store; any other failure must not lead
    // to the file being overwritten.
    auto text = read_file_if_present(m_file, NO_SIZE_LIMIT);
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
    // Also set after a malformed file, so a later call cannot load again over values set in the
    // meantime.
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
    // A missing key gives an empty optional, which stays distinct from a key whose stored value is
    // JSON null.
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
    // The copy must succeed before the file is replaced. If it fails, the flag stays set and the
    // next save tries again; once it has succeeded, a failed write below does not cause a second
    // copy.
    if (m_set_aside_pending) {
        if (auto copied = copy_aside(m_file); !copied) {
            return copied;
        }
        m_set_aside_pending = false;
    }
    // With the default handler, dump throws on a string that is not valid UTF-8; this one writes a
    // replacement character instead.
    const std::string text =
        m_values.dump(2, ' ', false, ordered_json::error_handler_t::replace) + "\n";
    if (auto written = replace_file_atomically(m_file, text); !written) {
        return fail(fmt::format("Failed to save {}: {}", m_file.string(), written.error().message));
    }
    return {};
}

}  // namespace vellaris::host
