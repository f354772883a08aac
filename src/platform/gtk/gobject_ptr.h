// Owners for GLib references, so that every one is released exactly once.
#pragma once

#include <glib-object.h>

#include <memory>

namespace tovik::gtk {

struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};
/// Holds one reference of a GObject.
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GFreeDeleter {
  void operator()(gpointer memory) const { g_free(memory); }
};
/// Holds a string or block allocated by GLib.
template <typename T>
using GMemoryPtr = std::unique_ptr<T, GFreeDeleter>;

struct GErrorFree {
  void operator()(GError* error) const {
    if (error) g_error_free(error);
  }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

}  // namespace tovik::gtk
