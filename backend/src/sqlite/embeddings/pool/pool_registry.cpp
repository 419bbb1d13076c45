/*
 * Hands out pooled SQLite connections by database path. The first request for a path creates its
 * folder, registers the vector extension and builds the pool, all under the lock of the pool map,
 * so two threads cannot build two pools for one key. The borrow comes after that lock is released,
 * so a caller waiting for a connection does not hold up the other paths.
 */
#include "sqlite/embeddings/pool/pool_registry.hpp"

#include <mutex>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <sqlite3.h>

#include "lib/diagnostics.hpp"
#include "lib/os_error.hpp"
#include "platform/shared_library.hpp"

namespace vellaris::sqlite::embeddings {

// A failed load also uses up the once flag, because the lambda returns normally: later calls
// neither retry nor report again, and connections then open without the extension.
void register_vector_extension() {
    static std::once_flag registered;
    std::call_once(registered, [] {
        auto entry = platform::load_symbol_beside_executable("vec0.so", "sqlite3_vec_init");
        if (!entry) {
            write_diagnostic(DiagnosticStream::Err,
                             fmt::format("[embeddings] sqlite-vec could not be loaded: {}",
                                         entry.error().message));
            return;
        }
        // SQL's load_extension() stays off: only this one library is loaded, by us.
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): dlsym gives an object
        // pointer
        sqlite3_auto_extension(reinterpret_cast<void (*)()>(*entry));
    });
}

PoolRegistry::PoolRegistry(PoolSettings settings)
    : m_settings(settings), m_pools("connection pools") {}

Result<PooledConnection> PoolRegistry::get_pool(const std::filesystem::path& path) {
    std::shared_ptr<ConnectionPool> pool;
    {
        auto pools = m_pools.lock();
        if (!pools) {
            return fail(fmt::format("Failed to lock connection pools: {}", pools.error().message));
        }
        // The path's bytes as they are: a name that is not UTF-8 still keys its own pool.
        const std::string key = path.string();
        if (const auto found = (*pools)->find(key); found != (*pools)->end()) {
            pool = found->second;
        } else {
            // A bare name such as "notes.db" has no parent, and creating an empty path would be an
            // error.
            if (path.has_parent_path()) {
                std::error_code error;
                std::filesystem::create_directories(path.parent_path(), error);
                if (error) {
                    return fail(fmt::format("Failed to create app data directory: {}",
                                            os_error_text(error)));
                }
            }
            // Must come before the pool exists: SQLite runs automatic extensions when a connection
            // opens, so one opened earlier would lack it.
            register_vector_extension();
            auto built = ConnectionPool::create(path, m_settings);
            if (!built) {
                return fail(
                    fmt::format("Failed to create connection pool: {}", built.error().message));
            }
            // Stored only after a successful build, so after a failure the next call starts
            // afresh.
            pool = std::move(*built);
            (**pools)[key] = pool;
        }
    }
    return pool->borrow();
}

std::size_t PoolRegistry::open_connections(const std::filesystem::path& path) {
    std::shared_ptr<ConnectionPool> pool;
    {
        auto pools = m_pools.lock();
        if (!pools) {
            return 0;
        }
        const auto found = (*pools)->find(path.string());
        if (found == (*pools)->end()) {
            return 0;
        }
        pool = found->second;
    }
    return pool->open_count();
}

Result<PooledConnection> get_pool(const std::filesystem::path& path) {
    // Never destroyed: pools live until the process ends, and a static
    // destructor would join workers after other statics are gone.
    static auto* const registry = new PoolRegistry();
    return registry->get_pool(path);
}

}  // namespace vellaris::sqlite::embeddings
