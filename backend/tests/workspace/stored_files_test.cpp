/*
 * Sends a small RGBA buffer through the PNG encoder, reads it back with libpng and compares pixels
 * and size. The same buffer is then passed with sizes that do not fit it, to pin the message each
 * refusal carries.
 */
#include "workspace/notes/stored_files.hpp"

#include <png.h>

#include <gtest/gtest.h>

namespace vellaris::workspace {
namespace {

// The pixels of a PNG, decoded as 8-bit RGBA.
std::string decode_rgba(const std::string& png_bytes, std::uint32_t& width, std::uint32_t& height) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&image, png_bytes.data(), png_bytes.size()) == 0) {
        return {};
    }
    // PNG_IMAGE_SIZE depends on the format, so this comes before the allocation; a 3 × 2 image
    // then needs 24 bytes.
    image.format = PNG_FORMAT_RGBA;
    std::string pixels(PNG_IMAGE_SIZE(image), '\0');
    if (png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) == 0) {
        return {};
    }
    width = image.width;
    height = image.height;
    return pixels;
}

TEST(EncodeClipboardPng, RoundTripsThePixelsAndRefusesBadBuffers) {
    std::string rgba;
    for (int i = 0; i < 3 * 2; ++i) {
        // Alpha is i * 50, so the first pixel is fully transparent yet has colour, which must
        // survive too.
        rgba += {static_cast<char>(i * 40),
                 static_cast<char>(255 - i),
                 '\x10',
                 static_cast<char>(i * 50)};
    }
    // Bytes beyond width × 4 × height are ignored.
    auto png = encode_clipboard_png(rgba + "extra", 3, 2);
    ASSERT_TRUE(png) << png.error().message;
    EXPECT_EQ(png->substr(1, 3), "PNG");
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    EXPECT_EQ(decode_rgba(*png, width, height), rgba);
    EXPECT_EQ(width, 3U);
    EXPECT_EQ(height, 2U);

    // 23 bytes, one short of 3 × 2 × 4.
    EXPECT_EQ(encode_clipboard_png(rgba.substr(1), 3, 2).error().message,
              "Clipboard image contained invalid RGBA data");
    // The byte count would exceed 64 bits, so a wrapped product must not pass as a match.
    EXPECT_EQ(encode_clipboard_png(rgba, 0xFFFFFFFF, 0xFFFFFFFF).error().message,
              "Clipboard image contained invalid RGBA data");
    for (const auto& [w, h] : {std::pair{0U, 2U}, std::pair{3U, 0U}}) {
        auto refused = encode_clipboard_png(rgba, w, h);
        ASSERT_FALSE(refused);
        EXPECT_TRUE(refused.error().message.starts_with("Failed to encode clipboard image: "))
            << refused.error().message;
    }
}

}  // namespace
}  // namespace vellaris::workspace
