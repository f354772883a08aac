#include "page_rest.h"

#include <algorithm>
#include <charconv>
#include <utility>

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

PageRest::PageRest(std::chrono::milliseconds delay, Hooks hooks)
    : delay_(delay), hooks_(std::move(hooks)) {}

void PageRest::set_visible(bool visible) {
  if (visible == visible_) return;
  visible_ = visible;
  if (visible) {
    ++hidden_count_;  // the pending timer, if any, is for a hiding that is over
    if (asleep_) wake_up();
    return;
  }
  const unsigned hiding = ++hidden_count_;
  // The timer may outlive this object (a backend going away): it then does nothing.
  hooks_.after(delay_, [alive = std::weak_ptr<int>(alive_), this, hiding] {
    if (alive.expired() || hiding != hidden_count_ || visible_ || asleep_) return;
    // Asleep already while the backend puts it to sleep: what it hears meanwhile (a
    // web process ending at once) is the sleep's own doing.
    asleep_ = true;
    asleep_ = hooks_.sleep();
  });
}

void PageRest::sleep_failed() {
  if (!asleep_) return;
  asleep_ = false;
  hand_over_kept();
}

void PageRest::wake_up() {
  asleep_ = false;
  hooks_.wake();
  hand_over_kept();
}

void PageRest::hand_over_kept() {
  const std::vector<std::string> order = std::exchange(kept_order_, {});
  auto kept = std::exchange(kept_, {});
  for (const std::string& event : order) hooks_.deliver(kept[event]);
}

bool PageRest::deliver_now(const std::string& event, std::string text) {
  if (!asleep_) return true;
  if (!kept_.contains(event)) kept_order_.push_back(event);
  kept_[event] = std::move(text);
  return false;
}

}  // namespace tovik
