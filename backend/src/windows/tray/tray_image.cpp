/*
 * Turns a PNG into the tray's picture: decoded to RGBA, shrunk if its longer side exceeds the
 * limit, then painted in one grey chosen by the theme. The shape survives only in the alpha
 * channel, since the colours are overwritten at the end. Resizing uses a triangle filter, one axis
 * after the other, with the weights for each axis worked out beforehand. Encoding is the reverse
 * of decoding and takes no part in building the icon.
 */
#include "windows/tray/tray_image.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include <fmt/format.h>
#include <png.h>

namespace vellaris::windows {
namespace {

// Each value is used for red, green and blue alike, giving a dark grey glyph on a light theme and
// a nearly white one on a dark theme.
constexpr std::uint8_t LIGHT_THEME_GLYPH = 0x20;
constexpr std::uint8_t DARK_THEME_GLYPH = 0xF2;
constexpr std::size_t CHANNELS = 4;

// `weights[k]` belongs to input pixel `first + k`; once triangle_taps is done, the weights of one
// tap add up to 1, apart from rounding.
struct Tap {
    std::size_t first = 0;
    std::vector<float> weights;
};

/// The input pixels and weights behind each output pixel along one axis.
std::vector<Tap> triangle_taps(std::uint32_t from, std::uint32_t to) {
    // `from` must be at least 1. Reducing 64 to 32 gives a ratio of 2; output 0 is centred at 1.0
    // and reads inputs 0 to 2 with raw weights 0.75, 0.75 and 0.25. Divided by their total of 1.75
    // they become about 0.43, 0.43 and 0.14.
    const double ratio = static_cast<double>(from) / static_cast<double>(to);
    // When enlarging, the ratio is below 1 but the radius stays at one input pixel, so
    // neighbouring pixels are still blended.
    const double scale = std::max(ratio, 1.0);
    const double support = scale;  // the triangle's radius of 1, widened by the reduction
    std::vector<Tap> taps(to);
    for (std::uint32_t out = 0; out < to; ++out) {
        const double centre = (out + 0.5) * ratio;
        const auto left = static_cast<std::int64_t>(std::floor(centre - support));
        const auto right = static_cast<std::int64_t>(std::ceil(centre + support));
        const std::int64_t first = std::clamp<std::int64_t>(left, 0, from - 1);
        // `last` is exclusive and at least one past `first`, so a tap has at least one weight and
        // `front()` below is valid.
        const std::int64_t last = std::clamp<std::int64_t>(right, first + 1, from);
        Tap& tap = taps[out];
        tap.first = static_cast<std::size_t>(first);
        double total = 0;
        for (std::int64_t in = first; in < last; ++in) {
            const double distance = std::abs((static_cast<double>(in) + 0.5 - centre) / scale);
            const double weight = std::max(0.0, 1.0 - distance);
            tap.weights.push_back(static_cast<float>(weight));
            total += weight;
        }
        if (total <= 0) {
            // Only when the output is wider than a reduction can reach: nearest pixel.
            std::fill(tap.weights.begin(), tap.weights.end(), 0.0F);
            tap.weights.front() = 1.0F;
            total = 1;
        }
        // Near an edge part of the triangle falls outside the picture; dividing by what remains
        // keeps the border from fading.
        for (float& weight : tap.weights) {
            weight = static_cast<float>(weight / total);
        }
    }
    return taps;
}

// Clamped before narrowing, because a rounded 256 would otherwise wrap round to 0.
std::uint8_t to_channel(float value) {
    return static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L));
}

}  // namespace

std::pair<std::uint32_t, std::uint32_t> tray_icon_size(std::uint32_t width, std::uint32_t height) {
    const std::uint32_t longer = std::max(width, height);
    // Pictures are never enlarged: one that already fits keeps its size.
    if (longer <= TRAY_ICON_SIDE) {
        return {width, height};
    }
    const double factor = static_cast<double>(TRAY_ICON_SIDE) / static_cast<double>(longer);
    const auto scaled = [factor](std::uint32_t side) {
        // Keeps a thin picture from vanishing: one pixel of height at a factor of 0.25 rounds to 0
        // and is raised to 1.
        return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(side * factor)));
    };
    return {scaled(width), scaled(height)};
}

Result<TrayImage> decode_png(std::span<const std::uint8_t> bytes) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) == 0) {
        return fail(fmt::format("Failed to decode the tray picture: {}", image.message));
    }
    // Must be set before PNG_IMAGE_SIZE, which works out the buffer from it. libpng converts other
    // colour types to these four bytes per pixel.
    image.format = PNG_FORMAT_RGBA;
    TrayImage decoded;
    decoded.width = image.width;
    decoded.height = image.height;
    decoded.rgba.resize(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, decoded.rgba.data(), 0, nullptr) == 0) {
        const std::string reason = image.message;
        png_image_free(&image);
        return fail(fmt::format("Failed to decode the tray picture: {}", reason));
    }
    return decoded;
}

Result<std::vector<std::uint8_t>> encode_png(const TrayImage& source) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = source.width;
    image.height = source.height;
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // With a null buffer libpng only reports the size needed, so the picture is encoded twice:
    // once to measure, once to write.
    if (png_image_write_to_memory(&image, nullptr, &size, 0, source.rgba.data(), 0, nullptr) == 0) {
        return fail(fmt::format("Failed to encode the tray picture: {}", image.message));
    }
    std::vector<std::uint8_t> bytes(size);
    if (png_image_write_to_memory(&image, bytes.data(), &size, 0, source.rgba.data(), 0, nullptr) ==
        0) {
        return fail(fmt::format("Failed to encode the tray picture: {}", image.message));
    }
    // The second call puts the number of bytes really written into `size`, so the vector is cut to
    // that.
    bytes.resize(size);
    return bytes;
}

// The picture must not be empty. Channels are filtered independently, alpha included; the icon
// builder replaces the colours afterwards, so only the blended alpha shows there.
TrayImage resize_triangle(const TrayImage& image, std::uint32_t width, std::uint32_t height) {
    // Across first, into floats; then down, rounding once at the end.
    const std::vector<Tap> across = triangle_taps(image.width, width);
    // Holds the new width at the old height: going from 64×64 to 32×32 needs 32 × 64 × 4 = 8192
    // floats. Keeping fractions here avoids rounding twice.
    std::vector<float> wide(static_cast<std::size_t>(width) * image.height * CHANNELS);
    for (std::size_t row = 0; row < image.height; ++row) {
        for (std::size_t out = 0; out < width; ++out) {
            const Tap& tap = across[out];
            for (std::size_t channel = 0; channel < CHANNELS; ++channel) {
                float sum = 0;
                for (std::size_t k = 0; k < tap.weights.size(); ++k) {
                    sum +=
                        tap.weights[k] *
                        static_cast<float>(
                            image.rgba[(row * image.width + tap.first + k) * CHANNELS + channel]);
                }
                wide[(row * width + out) * CHANNELS + channel] = sum;
            }
        }
    }
    const std::vector<Tap> down = triangle_taps(image.height, height);
    TrayImage result;
    result.width = width;
    result.height = height;
    result.rgba.resize(static_cast<std::size_t>(width) * height * CHANNELS);
    for (std::size_t out = 0; out < height; ++out) {
        const Tap& tap = down[out];
        for (std::size_t column = 0; column < width; ++column) {
            for (std::size_t channel = 0; channel < CHANNELS; ++channel) {
                float sum = 0;
                for (std::size_t k = 0; k < tap.weights.size(); ++k) {
                    // Here a tap selects rows of `wide`, so the stride is the new width and not
                    // the source's.
                    sum += tap.weights[k] *
                           wide[((tap.first + k) * width + column) * CHANNELS + channel];
                }
                result.rgba[(out * width + column) * CHANNELS + channel] = to_channel(sum);
            }
        }
    }
    return result;
}

Result<TrayImage> build_tray_icon_image(std::span<const std::uint8_t> source, TrayTheme theme) {
    auto decoded = decode_png(source);
    if (!decoded) {
        return tl::make_unexpected(decoded.error());
    }
    const std::uint8_t glyph = theme == TrayTheme::Light ? LIGHT_THEME_GLYPH : DARK_THEME_GLYPH;
    const auto [width, height] = tray_icon_size(decoded->width, decoded->height);
    TrayImage image = (width == decoded->width && height == decoded->height)
                          ? std::move(*decoded)
                          : resize_triangle(*decoded, width, height);
    // Steps one pixel at a time and leaves the fourth byte alone, so soft edges stay soft. A
    // source without transparency would come out as a solid block.
    for (std::size_t at = 0; at < image.rgba.size(); at += CHANNELS) {
        image.rgba[at] = glyph;
        image.rgba[at + 1] = glyph;
        image.rgba[at + 2] = glyph;
    }
    return image;
}

}  // namespace vellaris::windows
