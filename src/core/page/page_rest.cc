#include "page/page_rest.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include "base/logging.h"

namespace tovik {

std::chrono::milliseconds page_rest_delay(const std::optional<std::string>& variable) {
  if (!variable || variable->empty()) return kPageRestDelay;
  long long value = 0;
  const char* end = variable->data() + variable->size();
  const auto [stop, error] = std::from_chars(variable->data(), end, value);
  constexpr long long kDay = 24LL * 60 * 60 * 1000;
  if (error != std::errc() || stop != end || value < 0 || value > kDay) return kPageRestDelay;
  return std::chrono::milliseconds(value);
}

std::string renderer_failed_notice(int exits) {
  return "HUD page unavailable: the page's renderer ended " + std::to_string(exits) + " times";
}

PageRest::PageRest(std::chrono::milliseconds delay, Hooks hooks)
    : delay_(delay), hooks_(std::move(hooks)) {}

void PageRest::set_visible(bool visible) {
  if (visible == visible_) return;
  visible_ = visible;
  ++hidden_count_;  // a pending timer is for a hiding, or a showing, that is over
  if (given_up_) return;
  if (!visible) {
    attempts_ = 0;
    return start_timer();
  }
  switch (std::exchange(state_, State::Awake)) {
    case State::Awake:
      return;
    case State::Ended:
      log_debug("webview.sleep", std::nullopt, "loading the page again");
      return hooks_.reload();
    case State::Falling:
    case State::Asleep:
      log_debug("webview.sleep", std::nullopt, "the page wakes");
      hooks_.wake();
      return hand_over_kept();
  }
}

void PageRest::start_timer() {
  // The timer may outlive this object (a backend going away): it then does nothing.
  hooks_.after(delay_, [alive = std::weak_ptr<int>(alive_), this, hiding = hidden_count_] {
    if (!alive.expired()) try_sleep(hiding);
  });
}

void PageRest::try_sleep(unsigned hiding) {
  if (hiding != hidden_count_ || visible_ || given_up_ || state_ != State::Awake) return;
  ++attempts_;
  // Asleep already while the backend puts it to sleep: what it hears meanwhile is the
  // sleep's own doing, and an event published meanwhile is kept.
  state_ = State::Falling;
  switch (hooks_.sleep()) {
    case SleepStart::Started:
      return;
    case SleepStart::EndedRenderer:
      log_debug("webview.sleep", std::nullopt, "the hidden page's renderer was ended");
      state_ = State::Ended;
      return drop_kept();
    case SleepStart::Unsupported:
      log_debug("webview.sleep", std::nullopt, "this web view cannot sleep; the page stays awake");
      state_ = State::Awake;
      return hand_over_kept();
    case SleepStart::Refused:
      state_ = State::Awake;
      hand_over_kept();
      return refused(hiding);
  }
}

void PageRest::refused(unsigned hiding) {
  if (attempts_ >= kSleepAttempts) {
    log_info("webview.sleep", std::nullopt,
             "the hidden page could not be put to sleep " + std::to_string(attempts_) +
                 " times; it stays awake until shown");
    return;
  }
  log_info("webview.sleep", std::nullopt,
           "the hidden page could not be put to sleep (" + std::to_string(attempts_) + " of " +
               std::to_string(kSleepAttempts) + "); trying again in " +
               std::to_string(delay_.count()) + " ms");
  if (hiding == hidden_count_) start_timer();
}

void PageRest::slept(bool asleep) {
  if (state_ != State::Falling) return;  // woken, reloaded or ended meanwhile
  if (asleep) {
    state_ = State::Asleep;
    log_debug("webview.sleep", std::nullopt, "the hidden page is asleep");
    return;
  }
  state_ = State::Awake;
  hand_over_kept();
  refused(hidden_count_);
}

RendererVerdict PageRest::renderer_gone() {
  // Ended for the rest, or after the page was given up: nothing was lost.
  if (given_up_ || state_ == State::Ended) return RendererVerdict::Ignored;
  drop_kept();
  if (reloads_ == kMaxRendererReloads) {
    given_up_ = true;
    state_ = State::Awake;
    hooks_.give_up(renderer_failed_notice(reloads_ + 1));
    return RendererVerdict::GaveUp;
  }
  // A new renderer loads the page again, and the page asks for the status itself.
  ++reloads_;
  log_info("webview.reload", std::nullopt,
           "the page's renderer ended; loading the page again (" + std::to_string(reloads_) +
               " of " + std::to_string(kMaxRendererReloads) + ")");
  const bool was_asleep = state_ != State::Awake;
  state_ = State::Awake;
  hooks_.reload();
  if (!visible_) {
    // A page loaded again while hidden rests again after the rest time, as a new hiding.
    ++hidden_count_;
    attempts_ = 0;
    if (was_asleep) {
      log_debug("webview.sleep", std::nullopt,
                "the sleeping page's renderer ended; it sleeps again after the rest time");
    }
    start_timer();
  }
  return RendererVerdict::Reloaded;
}

void PageRest::document_changed() { drop_kept(); }

void PageRest::hand_over_kept() {
  const std::vector<std::string> order = std::exchange(kept_order_, {});
  auto kept = std::exchange(kept_, {});
  for (const std::string& event : order) hooks_.deliver(kept[event]);
}

void PageRest::drop_kept() {
  kept_order_.clear();
  kept_.clear();
}

bool PageRest::deliver_now(const std::string& event, std::string text) {
  if (!asleep()) return true;
  if (!kept_.contains(event)) kept_order_.push_back(event);
  kept_[event] = std::move(text);
  return false;
}

}  // namespace tovik
