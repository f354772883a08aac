// One tovik per user, display and settings folder: a second start asks the running one
// to show its HUD and ends, as tovik.exe does on Windows.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>

namespace tovik::gtk {

class SingleInstance {
 public:
  /// The running tovik for `key` (the display and the settings folder) answers a local
  /// socket in the user's runtime folder. Returns null when this process is the first,
  /// now listening; otherwise the running one has been asked to show its HUD.
  static std::unique_ptr<SingleInstance> claim(const std::string& key, bool& another_runs);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  /// What a request from a second start does, on the GTK thread.
  void on_show_request(std::function<void()> handler) { handler_ = std::move(handler); }

 private:
  SingleInstance(GSocketService* service, std::string path);
  static gboolean on_incoming(GSocketService*, GSocketConnection*, GObject*, gpointer self);

  GSocketService* service_;
  std::string path_;
  std::function<void()> handler_;
};

}  // namespace tovik::gtk
