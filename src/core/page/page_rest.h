// How the HUD page rests while its window is hidden, and what becomes of it when its
// renderer ends, the same for every web view: once the window has stayed hidden for
// a while the page is put to sleep (it frees memory and runs nothing); shown again,
// it wakes before it is seen. An event published while a sleeping page keeps its
// document is kept, the latest of each, and reaches the page when it wakes, so the
// card is never stale; a page whose renderer was ended loads again and asks for the
// status itself. A renderer that ends by itself is replaced a few times, and then the
// page is given up for the backend's fallback. The rules are here; a backend gives
// the primitives.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "page/shell_description.h"

namespace tovik {

/// How often a renderer that ends by itself is replaced by a new one before the page is
/// given up: one that keeps ending would otherwise reload for ever.
inline constexpr int kMaxRendererReloads = 3;
/// How often a hiding tries to put the page to sleep when the web view refuses.
inline constexpr int kSleepAttempts = 3;

/// The delay set by TOVIK_PAGE_REST_MS (whole milliseconds, at most a day); the
/// default for anything else.
std::chrono::milliseconds page_rest_delay(const std::optional<std::string>& variable);

/// What a backend's "sleep the page" did.
enum class SleepStart {
  /// The web view has no means to sleep: the page stays awake, and it is not tried again.
  Unsupported,
  /// Refused now (no page yet, or the web view said no): tried again later.
  Refused,
  /// Under way: the outcome comes through PageRest::slept; the document is kept.
  Started,
  /// Done by ending the renderer: the document is gone, and waking loads it again.
  EndedRenderer,
};

/// What became of a renderer that ended.
enum class RendererVerdict { Reloaded, GaveUp, Ignored };

/// The line the fallback shows when the page is given up after `exits` renderer ends.
std::string renderer_failed_notice(int exits);

class PageRest {
 public:
  struct Hooks {
    /// Runs `work` once, `delay` from now, on the loop thread.
    std::function<void(std::chrono::milliseconds delay, std::function<void()> work)> after;
    /// Puts the hidden page to sleep.
    std::function<SleepStart()> sleep;
    /// Wakes a page that was put to sleep with its document kept.
    std::function<void()> wake;
    /// Loads the page again, in a new renderer.
    std::function<void()> reload;
    /// The page is given up: the backend shows its fallback with `notice`.
    std::function<void(const std::string& notice)> give_up;
    /// Hands a kept text to the awake page.
    std::function<void(const std::string& text)> deliver;
  };

  PageRest(std::chrono::milliseconds delay, Hooks hooks);

  /// The window was shown (true), or hidden or minimised (false); repeats are ignored.
  void set_visible(bool visible);
  /// The outcome of a sleep that was Started: asleep, or refused after all (the page is
  /// awake again, gets what it missed, and the sleep is tried again).
  void slept(bool asleep);
  /// The page's renderer ended without being asked to: loaded again while the limit
  /// lasts (and put back to sleep after the rest time when hidden), given up after.
  RendererVerdict renderer_gone();
  /// The page's document started loading again, or did not load: what was kept was
  /// for a document that is gone, and the new one asks for the status itself.
  void document_changed();

  bool asleep() const { return state_ == State::Falling || state_ == State::Asleep; }
  bool given_up() const { return given_up_; }
  /// A text for the page of the event `event`: true when it is to be posted now; false
  /// while the page sleeps, and the text is kept in place of any earlier one of `event`.
  bool deliver_now(const std::string& event, std::string text);

 private:
  enum class State { Awake, Falling, Asleep, Ended };

  void start_timer();
  void try_sleep(unsigned hiding);
  void refused(unsigned hiding);
  void hand_over_kept();
  void drop_kept();

  std::chrono::milliseconds delay_;
  Hooks hooks_;
  bool visible_ = true;
  State state_ = State::Awake;
  bool given_up_ = false;
  int reloads_ = 0;
  /// The sleep attempts of the current hiding.
  int attempts_ = 0;
  /// Which hiding a pending timer belongs to: one from before the last show is stale.
  unsigned hidden_count_ = 0;
  std::map<std::string, std::string> kept_;
  std::vector<std::string> kept_order_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace tovik
