#include "windows/window_routes.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>

#include "lib/url_text.hpp"

namespace vellaris::windows {

std::string note_window_key(std::string_view file_id) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(file_id.data(), file_id.size(), digest, &length, EVP_sha256(), nullptr);
    std::string key;
    key.reserve(32);
    for (unsigned int i = 0; i < 16; ++i) {
        key += fmt::format("{:02x}", digest[i]);
    }
    return key;
}

std::string workspace_window_label(std::string_view workspace_uuid) {
    return fmt::format("ws-{}", workspace_uuid);
}

std::string workspace_window_route(std::string_view workspace_uuid, std::string_view route) {
    return fmt::format("/workspace/{}/{}", workspace_uuid, route);
}

std::string note_window_label(std::string_view workspace_uuid, std::string_view file_id) {
    return fmt::format("note-{}-{}", workspace_uuid, note_window_key(file_id));
}

std::string note_window_route(std::string_view workspace_uuid, std::string_view file_id) {
    return fmt::format(
        "/popout/workspace/{}/note?file={}", workspace_uuid, percent_encode(file_id));
}

}  // namespace vellaris::windows
