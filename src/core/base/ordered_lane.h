// The event loop's handlers (page commands, tray events, hotkey presses) run one at
// a time, in the order they arrive. A handler whose work would wait on a child
// process (reading settings.json runs wsl.exe) hands that step to a worker: the
// loop stays free to paint and move the window, and the lane holds every handler
// that arrives meanwhile until the step's continuation has run on the loop.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace tovik {

class OrderedLane {
 public:
  using Work = std::function<void()>;

  /// `post` runs work on the event-loop thread soon, from any thread; `submit` runs
  /// it on a worker. Both must outlive every step handed off.
  OrderedLane(std::function<void(Work)> post, std::function<void(Work)> submit);
  /// A continuation that comes after this finds the lane gone and does nothing.
  ~OrderedLane();
  OrderedLane(const OrderedLane&) = delete;
  OrderedLane& operator=(const OrderedLane&) = delete;

  /// Event-loop thread. Runs `handler` now, or, while a step is away, once it and
  /// every handler that came before have run. A handler that throws is logged and
  /// the next one runs.
  void in_order(Work handler);

  /// Event-loop thread, usually inside a handler: runs `step` on a worker, then
  /// `then` with its result on the loop; handlers that arrive meanwhile wait. When
  /// `step` throws, `then` is dropped (with what it holds) and the lane goes on.
  template <typename Result>
  void hand_off(std::function<Result()> step, std::function<void(Result)> then) {
    auto result = std::make_shared<std::optional<Result>>();
    hand_off_work([step = std::move(step), result] { result->emplace(Made<Result>{step}); },
                  [then = std::move(then), result] {
                    if (*result) then(std::move(**result));
                  });
  }

  /// Event-loop thread. Handlers wait from now on, whatever is away, until `release`.
  void hold();
  /// Event-loop thread. Handlers that waited run now, in the order they came (after
  /// a step still away, if there is one).
  void release();

  /// Event-loop thread: `hold` was called and `release` has not been since.
  bool held() const;
  /// Event-loop thread: a step is away, or handlers wait for their turn.
  bool busy() const;

 private:
  // Builds the result in its place: no moved-from temporary is left to destroy
  // (GCC 12 warns falsely about freeing one that holds a unique_ptr).
  template <typename Result>
  struct Made {
    const std::function<Result()>& make;
    operator Result() const { return make(); }
  };

  struct State;
  void hand_off_work(Work step, Work then);

  std::shared_ptr<State> state_;
};

}  // namespace tovik
