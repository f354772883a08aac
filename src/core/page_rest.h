// How the HUD page rests while its window is hidden: once the window has stayed
// hidden for a while the backend puts the web view to sleep (it frees memory and
// runs nothing); shown again, the page wakes before it is seen. An event published
// while it sleeps is kept, the latest of each, and reaches the page when it wakes, so
// the card is never stale. The rule is here; a backend gives the primitives.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tovik {

/// How long a hidden page stays awake by default.
inline constexpr std::chrono::milliseconds kPageRestDelay{10000};

/// The delay set by TOVIK_PAGE_REST_MS (whole milliseconds, at most a day); the
/// default for anything else.
std::chrono::milliseconds page_rest_delay(const std::optional<std::string>& variable);

class PageRest {
 public:
  struct Hooks {
    /// Runs `work` once, `delay` from now, on the loop thread.
    std::function<void(std::chrono::milliseconds delay, std::function<void()> work)> after;
    /// Puts the page to sleep; false when this web view cannot (the page stays awake).
    std::function<bool()> sleep;
    /// Wakes the page.
    std::function<void()> wake;
    /// Hands a kept text to the awake page.
    std::function<void(const std::string& text)> deliver;
  };

  PageRest(std::chrono::milliseconds delay, Hooks hooks);

  /// The window was shown (true), or hidden or minimised (false); repeats are ignored.
  void set_visible(bool visible);
  /// The web view could not sleep after all: the page is awake, and gets what it missed.
  void sleep_failed();
  bool asleep() const { return asleep_; }
  /// A text for the page of the event `event`: true when it is to be posted now; false
  /// while the page sleeps, and the text is kept in place of any earlier one of `event`.
  bool deliver_now(const std::string& event, std::string text);

 private:
  void wake_up();
  void hand_over_kept();

  std::chrono::milliseconds delay_;
  Hooks hooks_;
  bool visible_ = true;
  bool asleep_ = false;
  /// Which hiding a pending timer belongs to: one from before the last show is stale.
  unsigned hidden_count_ = 0;
  std::map<std::string, std::string> kept_;
  std::vector<std::string> kept_order_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace tovik
