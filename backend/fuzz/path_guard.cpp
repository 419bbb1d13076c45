// The workspace path guard as a property: an id it resolves lies inside the
// workspace once every link on the way is followed, and an id it lets
// through by spelling never climbs out. The workspace holds links that lead
// out, back in, and round in a loop.

#include "workspace/path_guard.hpp"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <unistd.h>

#include "fuzz_input.hpp"

using namespace vellaris;
namespace fs = std::filesystem;

namespace {

struct Workspace {
    fs::path root;
    fs::path real_root;
};

const Workspace& made_workspace() {
    static const Workspace made = [] {
        std::string folder = (fs::temp_directory_path() / "vellaris-fuzz-guard-XXXXXX").string();
        if (::mkdtemp(folder.data()) == nullptr) {
            std::abort();
        }
        const fs::path base(folder);
        const fs::path root = base / "ws";
        fs::create_directories(root / "a" / "b");
        fs::create_directories(base / "outside");
        fs::create_symlink(base / "outside", root / "out");
        fs::create_symlink("../..", root / "a" / "up");
        fs::create_symlink("b", root / "a" / "in");
        fs::create_symlink("loop", root / "loop");
        fs::create_symlink("/", root / "top");
        return Workspace{root, fs::canonical(root)};
    }();
    return made;
}

bool inside(const fs::path& path, const fs::path& root) {
    auto at = path.begin();
    for (const auto& part : root) {
        if (at == path.end() || *at != part) {
            return false;
        }
        ++at;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzInput input(data, size);
    const std::string id(input.rest());
    const Workspace& ws = made_workspace();
    const bool spelled_well = workspace::check_workspace_id_spelling(id).has_value();
    if (spelled_well && !inside((ws.root / id).lexically_normal(), ws.root.lexically_normal())) {
        std::abort();
    }
    const auto resolved = workspace::resolve_workspace_path(ws.root, id);
    if (!resolved) {
        return 0;
    }
    if (!spelled_well) {
        std::abort();
    }
    // A path longer than the system can name leads nowhere, and the library's
    // canonical form of it costs time quadratic in its names.
    if (resolved->native().size() >= PATH_MAX) {
        return 0;
    }
    std::error_code error;
    const fs::path real = fs::weakly_canonical(*resolved, error);
    if (!error && !inside(real, ws.real_root)) {
        std::abort();
    }
    return 0;
}
