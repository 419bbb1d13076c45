/*
 * Derives the labels and page routes of workspace and note windows from their ids; the same input
 * gives the same text, which lets a label serve to find an open window.
 */
#include "windows/window_routes.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>

namespace vellaris::windows {

std::string note_window_key(std::string_view file_id) {
    // Sized for the largest digest; SHA-256 writes 32 bytes, so the 16 read below are filled.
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

std::string percent_encode_component(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // Without the cast, bytes from 0x80 up could be negative and format wrongly. "a b/é"
        // becomes "a%20b%2F%C3%A9".
        const auto byte = static_cast<unsigned char>(c);
        const bool kept = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                          (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' ||
                          byte == '_' || byte == '~';
        if (kept) {
            out += c;
        } else {
            out += fmt::format("%{:02X}", byte);
        }
    }
    return out;
}

std::string workspace_window_label(std::string_view workspace_uuid) {
    return fmt::format("ws-{}", workspace_uuid);
}

std::string workspace_window_route(std::string_view workspace_uuid, std::string_view route) {
    return fmt::format("/workspace/{}/{}", workspace_uuid, route);
}

std::string note_window_label(std::string_view workspace_uuid, std::string_view file_id) {
    // Hashing gives the file part a fixed 32 characters from 0-9 and a-f, whatever the file id
    // contains.
    return fmt::format("note-{}-{}", workspace_uuid, note_window_key(file_id));
}

std::string note_window_route(std::string_view workspace_uuid, std::string_view file_id) {
    // Only the file id is encoded; the workspace id goes into the path as it is.
    return fmt::format(
        "/popout/workspace/{}/note?file={}", workspace_uuid, percent_encode_component(file_id));
}

}  // namespace vellaris::windows
