#include "base/ordered_lane.h"

#include <deque>

#include "base/logging.h"

namespace tovik {

// Only the event-loop thread touches `held`, `away`, `running` and `waiting`; workers reach
// the state through a weak reference and only to post back to the loop.
struct OrderedLane::State {
  std::function<void(Work)> post;
  std::function<void(Work)> submit;
  bool held = false;     // nothing runs until released
  bool away = false;     // a step is on a worker and its continuation has not run
  bool running = false;  // a handler is running now: later ones queue behind it
  std::deque<Work> waiting;
};

namespace {

// Handlers come from platform callbacks and posted work: nothing may escape them.
void run_guarded(const OrderedLane::Work& work) {
  try {
    work();
  } catch (...) {
    log_error("event.handler", std::nullopt, "an event handler failed");
  }
}

template <typename State>
void run_waiting(State& state) {
  if (state.running) return;
  state.running = true;
  while (!state.held && !state.away && !state.waiting.empty()) {
    OrderedLane::Work next = std::move(state.waiting.front());
    state.waiting.pop_front();
    run_guarded(next);
  }
  state.running = false;
}

}  // namespace

OrderedLane::OrderedLane(std::function<void(Work)> post, std::function<void(Work)> submit)
    : state_(std::make_shared<State>()) {
  state_->post = std::move(post);
  state_->submit = std::move(submit);
}

OrderedLane::~OrderedLane() = default;

void OrderedLane::in_order(Work handler) {
  state_->waiting.push_back(std::move(handler));
  run_waiting(*state_);
}

void OrderedLane::hold() { state_->held = true; }

void OrderedLane::release() {
  state_->held = false;
  run_waiting(*state_);
}

bool OrderedLane::held() const { return state_->held; }

bool OrderedLane::busy() const { return state_->away || !state_->waiting.empty(); }

void OrderedLane::hand_off_work(Work step, Work then) {
  state_->away = true;
  std::weak_ptr<State> weak = state_;
  state_->submit([weak, step = std::move(step), then = std::move(then)]() mutable {
    try {
      step();
    } catch (...) {
      log_error("event.handler", std::nullopt, "a background step failed");
    }
    auto state = weak.lock();
    if (!state) return;
    state->post([weak, then = std::move(then)] {
      auto state = weak.lock();
      if (!state) return;
      state->away = false;
      // Inside a handler the queue is already being run; otherwise start it here.
      const bool nested = state->running;
      state->running = true;
      run_guarded(then);
      state->running = nested;
      run_waiting(*state);
    });
  });
}

}  // namespace tovik
