/*
 * Copies pixels between pixbufs and tightly packed RGBA buffers, and turns encoded image bytes
 * into pixbufs through a GdkPixbufLoader picked by media type. Failures come back as text in the
 * expected. Each returned picture or pixbuf stands on its own, independent of the input it was
 * made from.
 */
#include "pixbuf_image.h"

#include <cstring>

namespace tovik::gtk {

std::expected<RgbaImage, std::string> rgba_from_pixbuf(GdkPixbuf* pixbuf) {
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  // With 8-bit samples a pixel takes exactly `channels` bytes, which the copying below relies on.
  if (gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB ||
      gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 || (channels != 3 && channels != 4)) {
    return std::unexpected("unsupported pixel layout");
  }
  const int width = gdk_pixbuf_get_width(pixbuf);
  const int height = gdk_pixbuf_get_height(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guint8* source = gdk_pixbuf_read_pixels(pixbuf);

  RgbaImage image;
  image.width = static_cast<std::uint32_t>(width);
  image.height = static_cast<std::uint32_t>(height);
  // The cast comes first so the product is computed in size_t and not in int; 2x3 pixels give 24
  // bytes.
  image.pixels.resize(static_cast<std::size_t>(width) * height * 4);
  std::uint8_t* out = image.pixels.data();
  for (int y = 0; y < height; ++y) {
    // Only `width * channels` bytes of a row are pixels; the last row may even stop
    // there, so the stride is never read past.
    const guint8* row = source + static_cast<std::size_t>(y) * stride;
    // Source rows may be padded and output rows are not: three RGB pixels fill 9 bytes of a
    // 12-byte stride, so row 1 is read from offset 12.
    if (channels == 4) {
      std::memcpy(out, row, static_cast<std::size_t>(width) * 4);
      out += static_cast<std::size_t>(width) * 4;
      continue;
    }
    for (int x = 0; x < width; ++x) {
      *out++ = row[x * 3];
      *out++ = row[x * 3 + 1];
      *out++ = row[x * 3 + 2];
      *out++ = 255;
    }
  }
  return image;
}

std::expected<GObjectPtr<GdkPixbuf>, std::string> pixbuf_from_rgba(const RgbaImage& image) {
  const std::size_t expected = static_cast<std::size_t>(image.width) * image.height * 4;
  // A zero side is refused separately, because an empty buffer would match its expected size of 0.
  if (image.width == 0 || image.height == 0 || image.pixels.size() != expected) {
    return std::unexpected("the picture is not " + std::to_string(image.width) + "x" +
                           std::to_string(image.height) + " RGBA pixels");
  }
  // g_bytes_new copies the pixels and the pixbuf keeps its own reference to the bytes, so `image`
  // may go away afterwards.
  GBytes* bytes = g_bytes_new(image.pixels.data(), image.pixels.size());
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                                static_cast<int>(image.height), static_cast<int>(image.width) * 4);
  g_bytes_unref(bytes);
  return GObjectPtr<GdkPixbuf>(pixbuf);
}

std::expected<GObjectPtr<GdkPixbuf>, std::string> decode_image(std::string_view media_type,
                                                               std::string_view bytes) {
  GError* error = nullptr;
  const std::string type(media_type);
  GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_mime_type(type.c_str(), &error));
  if (!loader) {
    GErrorPtr owned(error);
    return std::unexpected(std::string("no decoder for ") + type);
  }
  // A failed write has already set error, and a GError must not be set twice, so the close then
  // gets null instead.
  const bool written = gdk_pixbuf_loader_write(
      loader.get(), reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), &error);
  // Closing is required even after a failed write, or the loader complains when it
  // is finalised.
  const bool closed = gdk_pixbuf_loader_close(loader.get(), written ? &error : nullptr);
  GErrorPtr owned(error);
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (!written || !closed || !pixbuf) {
    return std::unexpected(owned ? std::string(owned->message) : std::string("undecodable image"));
  }
  // The loader owns this pixbuf; the extra reference keeps it alive when the loader is released on
  // return.
  return GObjectPtr<GdkPixbuf>(GDK_PIXBUF(g_object_ref(pixbuf)));
}

bool pixbuf_can_decode(std::string_view media_type) {
  GSList* formats = gdk_pixbuf_get_formats();
  bool found = false;
  for (GSList* item = formats; item && !found; item = item->next) {
    auto* format = static_cast<GdkPixbufFormat*>(item->data);
    gchar** types = gdk_pixbuf_format_get_mime_types(format);
    // The comparison is exact and case-sensitive: "image/PNG" does not match "image/png".
    for (gchar** type = types; type && *type && !found; ++type) found = media_type == *type;
    g_strfreev(types);
  }
  // Frees the list nodes only, as the formats themselves belong to GdkPixbuf.
  g_slist_free(formats);
  return found;
}

}  // namespace tovik::gtk
