// Owners for Win32 handles: one type per kind of handle, each released the way its
// kind requires, none copyable.
#pragma once

#include <windows.h>

#include <memory>
#include <type_traits>
#include <utility>

namespace tovik::win32 {

/// Owns a handle of type `H` and releases it with `Release` unless it is one of the
/// two "no handle" values Win32 uses (null and INVALID_HANDLE_VALUE).
template <typename H, auto Release>
class Owned {
 public:
  Owned() = default;
  explicit Owned(H handle) : handle_(handle) {}
  Owned(Owned&& other) noexcept : handle_(std::exchange(other.handle_, H{})) {}
  Owned& operator=(Owned&& other) noexcept {
    if (this != &other) reset(std::exchange(other.handle_, H{}));
    return *this;
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() { reset(); }

  H get() const { return handle_; }
  explicit operator bool() const { return valid(handle_); }
  H release() { return std::exchange(handle_, H{}); }
  void reset(H handle = H{}) {
    if (valid(handle_)) Release(handle_);
    handle_ = handle;
  }

 private:
  static bool valid(H handle) {
    if constexpr (std::is_same_v<H, HANDLE>) {
      return handle != nullptr && handle != INVALID_HANDLE_VALUE;
    } else {
      return handle != nullptr;
    }
  }
  H handle_{};
};

inline void close_handle(HANDLE h) { ::CloseHandle(h); }
inline void destroy_window(HWND h) { ::DestroyWindow(h); }
inline void destroy_menu(HMENU h) { ::DestroyMenu(h); }
inline void destroy_icon(HICON h) { ::DestroyIcon(h); }
inline void delete_bitmap(HBITMAP h) { ::DeleteObject(h); }
inline void free_global(HGLOBAL h) { ::GlobalFree(h); }

using UniqueHandle = Owned<HANDLE, close_handle>;
using UniqueWindow = Owned<HWND, destroy_window>;
using UniqueMenu = Owned<HMENU, destroy_menu>;
using UniqueIcon = Owned<HICON, destroy_icon>;
using UniqueBitmap = Owned<HBITMAP, delete_bitmap>;
using UniqueGlobal = Owned<HGLOBAL, free_global>;

}  // namespace tovik::win32
