// PNG decoding for the window icon, and RGBA pictures as pixbufs, with
// GdkPixbuf (no toolkit start needed).
#include "desktop/gtk/icon_gtk.hpp"

#include "desktop/application.hpp"

namespace zarn::desktop {

namespace gtk {

// Wraps the bytes as an RGBA pixbuf with 8 bits per channel and a row stride of width*4. A size
// that does not match exactly gives nullptr; for example, 2x2 needs 16 bytes. The GBytes holds a
// copy of the data and the pixbuf keeps its own reference to it, so the local reference is
// released at once. The caller owns the returned pixbuf.
GdkPixbuf* pixbuf_from_rgba(const std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0 || rgba.size() != std::size_t(width) * height * 4) return nullptr;
  GBytes* bytes = g_bytes_new(rgba.data(), rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(width),
                                                static_cast<int>(height), static_cast<int>(width * 4));
  g_bytes_unref(bytes);
  return pixbuf;
}

}  // namespace gtk

// Feeds the whole buffer to a PNG-only loader and closes it to finish decoding. The loader owns
// the resulting pixbuf, so its pixels are copied out before the loader is released.
Result<config::Image> decode_png(const unsigned char* data, std::size_t size) {
  GError* error = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", &error);
  if (loader && gdk_pixbuf_loader_write(loader, data, size, &error) && gdk_pixbuf_loader_close(loader, &error)) {
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    config::Image image;
    if (pixbuf) {
      image.width = gdk_pixbuf_get_width(pixbuf);
      image.height = gdk_pixbuf_get_height(pixbuf);
      const int channels = gdk_pixbuf_get_n_channels(pixbuf);
      const int stride = gdk_pixbuf_get_rowstride(pixbuf);
      const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
      image.rgba.reserve(std::size_t(image.width) * image.height * 4);
      for (std::uint32_t y = 0; y < image.height; ++y)
        for (std::uint32_t x = 0; x < image.width; ++x) {
          // Rows are rowstride bytes apart, which can exceed width*channels. Images with three
          // channels get an opaque alpha of 255.
          const guchar* p = pixels + y * stride + x * channels;
          image.rgba.insert(image.rgba.end(), {p[0], p[1], p[2], channels == 4 ? p[3] : guchar(255)});
        }
    }
    g_object_unref(loader);
    if (!pixbuf) return fail("the icon holds no image");
    return image;
  }
  // On failure, the first error's message is kept; the loader is still closed (its new error
  // ignored) and released.
  std::string text = error ? error->message : "the icon could not be decoded";
  if (error) g_error_free(error);
  if (loader) {
    gdk_pixbuf_loader_close(loader, nullptr);
    g_object_unref(loader);
  }
  return fail(text, ErrorKind::invalid_data);
}

}  // namespace zarn::desktop
