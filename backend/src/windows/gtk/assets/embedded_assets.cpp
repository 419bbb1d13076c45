/*
 * Looks up embedded assets by exact path; keys and values point into the caller's table, which
 * must outlive the map. A repeated path keeps its first entry.
 */
#include "windows/gtk/assets/embedded_assets.hpp"

namespace vellaris::windows::gtk {

EmbeddedAssets::EmbeddedAssets(std::span<const EmbeddedAsset> assets) {
    m_by_path.reserve(assets.size());
    for (const EmbeddedAsset& asset : assets) {
        m_by_path.emplace(asset.path, &asset);
    }
}

const EmbeddedAsset* EmbeddedAssets::find(std::string_view path) const {
    const auto it = m_by_path.find(path);
    return it == m_by_path.end() ? nullptr : it->second;
}

}  // namespace vellaris::windows::gtk
