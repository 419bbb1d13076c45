#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "lib/json.hpp"
#include "lib/result.hpp"

namespace vellaris::host {

/// The file name of the interface's key-value store in the application data folder.
inline constexpr std::string_view STORE_FILE_NAME = ".store.dat";

/// One key-value store file, loaded once and shared by every window. A
/// malformed file loads as empty and is copied aside as
/// "<file>.corrupt-<unix seconds>" before its first overwrite.
class KeyValueStore {
public:
    explicit KeyValueStore(std::filesystem::path file) : m_file(std::move(file)) {}

    /// Reads the file on the first call; later calls keep the memory copy.
    Result<void> load();
    Result<std::optional<ordered_json>> get(const std::string& key);
    Result<void> set(const std::string& key, ordered_json value);
    /// Writes every key to the file atomically.
    Result<void> save();

    const std::filesystem::path& file() const { return m_file; }

private:
    Result<void> load_locked();

    std::mutex m_mutex;
    std::filesystem::path m_file;
    bool m_loaded = false;
    bool m_set_aside_pending = false;  // the file on disk is malformed and not yet copied
    ordered_json m_values = ordered_json::object();
};

}  // namespace vellaris::host
