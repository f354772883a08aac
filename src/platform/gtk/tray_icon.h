// The tray icon: a GtkStatusIcon, which reaches the notification area through the
// XEmbed system-tray protocol on X11.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "core/base/services.h"

typedef struct _GtkStatusIcon GtkStatusIcon;
typedef struct _GtkWidget GtkWidget;

namespace tovik::gtk {

/// Left button release is TrayClick::LeftUp, its press LeftDown; a right click is
/// TrayClick::Right and opens the menu. Construct and destroy on the GTK thread.
class GtkTray final : public TrayService {
 public:
  explicit GtkTray(std::chrono::milliseconds embed_wait = std::chrono::seconds(3));
  ~GtkTray() override;
  GtkTray(const GtkTray&) = delete;
  GtkTray& operator=(const GtkTray&) = delete;

  /// Fails when no notification area runs on the screen, or when it does not take
  /// the icon within the embed wait; then nothing is left behind.
  std::expected<void, std::string> create(const std::string& id,
                                          const std::vector<TrayMenuItem>& items,
                                          const RgbaImage& icon, const std::string& tooltip,
                                          std::function<void(const std::string& menu_id)> on_menu,
                                          std::function<void(TrayClick)> on_click) override;

  /// The X window of the icon inside the notification area; 0 before create.
  unsigned long x11_window() const;
  /// The menu; for tests that check it opened.
  GtkWidget* menu() const { return menu_; }

 private:
  friend struct GtkTraySignals;
  std::expected<void, std::string> build(const std::string& id,
                                         const std::vector<TrayMenuItem>& items,
                                         const RgbaImage& icon, const std::string& tooltip);
  void destroy();

  std::chrono::milliseconds embed_wait_;
  GtkStatusIcon* icon_ = nullptr;
  GtkWidget* menu_ = nullptr;
  std::function<void(const std::string&)> on_menu_;
  std::function<void(TrayClick)> on_click_;
};

}  // namespace tovik::gtk
