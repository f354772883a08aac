// One tovik per user, display and settings folder: a second start asks the running one
// to show its HUD and ends, as tovik.exe does on Windows.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>

namespace tovik::gtk {

class SingleInstance;

/// What a start learnt about the running tovik for its key.
struct InstanceClaim {
  enum class Outcome {
    First,        ///< this process is the one that runs: `instance` listens
    AnotherRuns,  ///< another runs; `shown`: it was asked to show its HUD
    Unavailable,  ///< nobody can tell (`why`): this process runs without it
  };
  Outcome outcome = Outcome::Unavailable;
  std::unique_ptr<SingleInstance> instance;
  bool shown = false;
  std::string why;
};

class SingleInstance {
 public:
  /// The running tovik for `key` (the display and the settings folder) holds a Unix
  /// socket name of the abstract namespace made from the user and the key: binding it is
  /// the one atomic decision, no file is involved (so no runtime folder is needed and
  /// nothing is left behind), and the name goes with the last descriptor, however the
  /// process ended. A holder of another user is not asked, and not answered.
  static InstanceClaim claim(const std::string& key);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  /// What a request from a second start does, on the GTK thread.
  void on_show_request(std::function<void()> handler) { handler_ = std::move(handler); }

  /// The abstract name (without its leading zero byte) that `key` is claimed by.
  static std::string name_for(const std::string& key);

 private:
  explicit SingleInstance(GSocketService* service);
  static gboolean on_incoming(GSocketService*, GSocketConnection*, GObject*, gpointer self);

  GSocketService* service_;
  std::function<void()> handler_;
};

}  // namespace tovik::gtk
