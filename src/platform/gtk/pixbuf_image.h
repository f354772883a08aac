// Conversions between the core's RGBA pictures and GdkPixbuf.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <expected>
#include <string>
#include <string_view>

#include "core/base/services.h"
#include "gobject_ptr.h"

namespace tovik::gtk {

/// A copy of the pixbuf as RGBA top row first; alpha 255 when it has none.
std::expected<RgbaImage, std::string> rgba_from_pixbuf(GdkPixbuf* pixbuf);

/// A pixbuf holding a copy of the picture; fails when the byte count does not match.
std::expected<GObjectPtr<GdkPixbuf>, std::string> pixbuf_from_rgba(const RgbaImage& image);

/// Decodes encoded image bytes of the given media type.
std::expected<GObjectPtr<GdkPixbuf>, std::string> decode_image(std::string_view media_type,
                                                               std::string_view bytes);

/// Whether GdkPixbuf has a loader for this media type.
bool pixbuf_can_decode(std::string_view media_type);

}  // namespace tovik::gtk
