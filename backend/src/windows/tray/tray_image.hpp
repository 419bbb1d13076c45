#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "lib/result.hpp"

namespace vellaris::windows {

/// An 8-bit RGBA picture, rows top to bottom.
struct TrayImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
};

/// The main window's theme as far as it is known.
enum class TrayTheme { Light, Dark, Unknown };

/// The longest side an icon keeps.
inline constexpr std::uint32_t TRAY_ICON_SIDE = 48;

/// The size a picture is scaled to: longer side 48, the other rounded, at
/// least 1; a picture of 48 pixels or less keeps its size.
std::pair<std::uint32_t, std::uint32_t> tray_icon_size(std::uint32_t width, std::uint32_t height);

/// Decodes a PNG into 8-bit RGBA.
Result<TrayImage> decode_png(std::span<const std::uint8_t> bytes);

/// Encodes an RGBA picture as PNG.
Result<std::vector<std::uint8_t>> encode_png(const TrayImage& image);

/// Resamples with a triangle filter whose support widens with the reduction,
/// one pass per axis; channels are rounded and clamped.
TrayImage resize_triangle(const TrayImage& image, std::uint32_t width, std::uint32_t height);

/// The glyph in one colour (#202020 on a light theme, #F2F2F2 otherwise),
/// its alpha taken from `source` scaled by the size rule.
Result<TrayImage> build_tray_icon_image(std::span<const std::uint8_t> source, TrayTheme theme);

/// The application's own artwork: a 256 × 256 RGBA PNG whose alpha is the mark.
std::span<const std::uint8_t> tray_glyph_png();

}  // namespace vellaris::windows
