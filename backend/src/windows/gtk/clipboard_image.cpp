#include "windows/gtk/clipboard_image.hpp"

#include <cstddef>

#include <gtk/gtk.h>

namespace vellaris::windows::gtk {

std::optional<ClipboardImage> read_clipboard_pixels() {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    // Waits in a nested main loop for the owner's answer, as GTK's own paste does.
    GdkPixbuf* pixbuf = gtk_clipboard_wait_for_image(clipboard);
    if (pixbuf == nullptr) {
        return std::nullopt;
    }
    const int width = gdk_pixbuf_get_width(pixbuf);
    const int height = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf) != FALSE;
    if (gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 ||
        gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB || channels != (alpha ? 4 : 3) ||
        width < 0 || height < 0) {
        g_object_unref(pixbuf);
        return std::nullopt;
    }
    ClipboardImage image;
    image.width = static_cast<std::uint32_t>(width);
    image.height = static_cast<std::uint32_t>(height);
    image.rgba.resize(static_cast<std::size_t>(width) * 4 * static_cast<std::size_t>(height));
    const auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf));
    const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
    // Rows may be padded, and a pixbuf without alpha has three bytes a pixel:
    // copy pixel by pixel into tight RGBA.
    char* out = image.rgba.data();
    for (std::size_t row = 0; row < image.height; ++row) {
        const guchar* in = pixels + row * stride;
        for (std::size_t column = 0; column < image.width; ++column) {
            *out++ = static_cast<char>(in[0]);
            *out++ = static_cast<char>(in[1]);
            *out++ = static_cast<char>(in[2]);
            *out++ = static_cast<char>(alpha ? in[3] : 0xFF);
            in += channels;
        }
    }
    g_object_unref(pixbuf);
    return image;
}

}  // namespace vellaris::windows::gtk
