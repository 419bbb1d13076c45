#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <unordered_map>

namespace vellaris::windows::gtk {

/// One asset of the interface's build output, Brotli-compressed at build time.
struct EmbeddedAsset {
    std::string_view path;  ///< "/index.html", "/assets/…"
    const unsigned char* data;
    std::size_t size;           ///< compressed bytes
    std::size_t original_size;  ///< bytes once decompressed
};

/// The asset table: a constant-time map by exact path over the embedded bytes
/// (nothing is copied).
class EmbeddedAssets {
public:
    explicit EmbeddedAssets(std::span<const EmbeddedAsset> assets);

    const EmbeddedAsset* find(std::string_view path) const;
    std::size_t size() const { return m_by_path.size(); }

private:
    std::unordered_map<std::string_view, const EmbeddedAsset*> m_by_path;
};

}  // namespace vellaris::windows::gtk
