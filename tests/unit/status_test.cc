/*
 * Checks the status record of the application and the guard that admits one capture at a time,
 * both held by AppState. An accepted change raises the version, is logged, goes to the publisher
 * as JSON and is then logged again as emitted; a refused one leaves the record, the page and the
 * log alone. FakePage receives the published events, LogCapture the log lines, and
 * AppStateTestPeer puts the record into a chosen phase before the operation under test. Later
 * tests cover a publisher that fails, a lock broken by an exception, and calls from many threads.
 */
#include "core/capture/status.h"

#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "log_capture.h"
#include "start_line.h"

namespace tovik {

// Reaches inside AppState where the public operations cannot: a phase that no
// operation enters, and a failure while the lock is held.
class AppStateTestPeer {
 public:
  // Replaces the record under the state's own mutex but past its rules: no transition check, no
  // new version, no event and no log line. The capture guard is not touched, so a test can combine
  // it with a phase freely.
  static void set_status(AppState& state, StatusSnapshot status) {
    MutexLock lock(state.mutex_);
    state.guarded_.status = std::move(status);
  }

  // Throws from inside the real locked section, as a failed allocation would.
  static void fail_while_locked(AppState& state) {
    // The catch stands outside locked(), so the exception has to pass through the locked section
    // before it gets here. The lambda names its return type because a body that only throws would
    // otherwise be deduced as void.
    try {
      state.locked([](AppState::Guarded&) -> int { throw std::runtime_error("interrupted"); });
      ADD_FAILURE() << "the failure did not travel on";
    } catch (const std::runtime_error&) {
    }
  }
};

namespace {

using test::LogCapture;

// 18446744073709551615, which does not fit a signed 64-bit number or a double exactly; the JSON
// test uses it to show that the version is written without loss.
constexpr std::uint64_t kMaxVersion = std::numeric_limits<std::uint64_t>::max();

// Stands in for the desktop shell: records every published event, or refuses.
class FakePage {
 public:
  // The returned function keeps a pointer to this page, so the page has to outlive the AppState
  // that calls it. The tests declare page before state for that reason: locals are destroyed in
  // reverse order.
  StatusPublisher publisher() {
    return [this](std::string_view event,
                  const std::string& payload) -> std::expected<void, std::string> {
      // Operations on several threads may publish at the same time, and events_ would be corrupted
      // without the lock.
      std::lock_guard lock(mutex_);
      if (refusal_) return std::unexpected(*refusal_);
      events_.emplace_back(std::string(event), payload);
      return {};
    };
  }
  // Takes no lock, so it has to be called before another thread can publish.
  void refuse_with(std::string error) { refusal_ = std::move(error); }
  // Hands out a copy made under the lock, so the caller can read it while further events arrive.
  std::vector<std::pair<std::string, std::string>> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::optional<std::string> refusal_;
  std::vector<std::pair<std::string, std::string>> events_;
};

// The order is part of the transition table below: its rows and columns are indexed by position in
// this list.
const std::vector<Phase> kPhases = {Phase::Idle, Phase::Snipping, Phase::Saving, Phase::Inserting,
                                    Phase::Error};

// A starting record whose version, message, path and error all differ from a fresh snapshot. That
// shows whether a change kept, replaced or cleared a field, and the next accepted change must
// carry version 6.
StatusSnapshot status_in(Phase phase) {
  return StatusSnapshot{.phase = phase,
                        .status_version = 5,
                        .message = "before",
                        .last_saved_path = "/home/me/screenshots/old.png",
                        .last_error = "old failure"};
}

// The two log lines of one published change, in the order they must appear. For Snipping and 1
// they are: phase=Snipping version=1 family="state.transition" operation_id=0, and the same with
// "state.emit".
std::vector<std::string> expected_pair(Phase phase, std::uint64_t version) {
  const std::string tail =
      std::string(phase_name(phase)) + " version=" + std::to_string(version) + " family=\"state.";
  return {"phase=" + tail + "transition\" operation_id=0",
          "phase=" + tail + "emit\" operation_id=0"};
}

// The log lines without their timestamp and level.
std::vector<std::string> messages(const LogCapture& capture) {
  std::vector<std::string> result;
  // The prefix is 34 characters: 27 up to the level and 7 for the level itself, as in "  INFO ". A
  // shorter line makes substr throw and so fails the test.
  for (const std::string& line : capture.lines()) result.push_back(line.substr(34));
  return result;
}

// The error text, or a marker that fails the comparison when there is none.
template <typename T>
std::string error_of(const std::expected<T, std::string>& result) {
  // Lets a test compare the error in one step; calling error() on a result that holds a value
  // would be undefined behaviour.
  return result ? std::string("<succeeded>") : result.error();
}

TEST(Phase, NamesAndJsonTexts) {
  const std::vector<std::tuple<Phase, std::string, std::string>> cases = {
      {Phase::Idle, "Idle", "idle"},       {Phase::Snipping, "Snipping", "snipping"},
      {Phase::Saving, "Saving", "saving"}, {Phase::Inserting, "Inserting", "inserting"},
      {Phase::Error, "Error", "error"},
  };
  for (const auto& [phase, name, json] : cases) {
    EXPECT_EQ(phase_name(phase), name);
    EXPECT_EQ(phase_json_text(phase), json);
  }
}

TEST(StatusSnapshot, JsonForm) {
  // An unset path or error is written as null and an empty one as "", a difference the card relies
  // on. Quotes, backslashes and control characters are escaped, valid UTF-8 passes unchanged, and
  // a byte that is not UTF-8 becomes the replacement character U+FFFD, EF BF BD.
  const std::vector<std::pair<StatusSnapshot, std::string>> cases = {
      {StatusSnapshot{},
       R"({"phase":"idle","status_version":0,"message":"Ready","last_saved_path":null,)"
       R"("last_error":null})"},
      {StatusSnapshot{.phase = Phase::Error,
                      .status_version = kMaxVersion,
                      .message = "boom",
                      .last_saved_path = "/home/me/a.png",
                      .last_error = "boom"},
       R"({"phase":"error","status_version":18446744073709551615,"message":"boom",)"
       R"("last_saved_path":"/home/me/a.png","last_error":"boom"})"},
      {StatusSnapshot{.phase = Phase::Inserting, .status_version = 2, .message = ""},
       R"({"phase":"inserting","status_version":2,"message":"","last_saved_path":null,)"
       R"("last_error":null})"},
      {StatusSnapshot{.phase = Phase::Saving,
                      .status_version = 1,
                      .message = "say \"hi\"\n\t\x01",
                      .last_saved_path = R"(C:\Users\me\shot.png)"},
       R"({"phase":"saving","status_version":1,"message":"say \"hi\"\n\t\u0001",)"
       R"("last_saved_path":"C:\\Users\\me\\shot.png","last_error":null})"},
      {StatusSnapshot{.phase = Phase::Snipping, .message = "caf\xc3\xa9", .last_error = ""},
       R"({"phase":"snipping","status_version":0,"message":"caf)"
       "\xc3\xa9"
       R"(","last_saved_path":null,"last_error":""})"},
      // A system error text that is not UTF-8 still reaches the page.
      {StatusSnapshot{.phase = Phase::Error, .message = "bad \xff byte", .last_error = "\xff"},
       R"({"phase":"error","status_version":0,"message":"bad )"
       "\xef\xbf\xbd"
       R"( byte","last_saved_path":null,"last_error":")"
       "\xef\xbf\xbd"
       R"("})"},
  };
  for (const auto& [snapshot, json] : cases) EXPECT_EQ(snapshot.to_json(), json);
}

TEST(AppState, StartsIdleAndReady) {
  FakePage page;
  AppState state(page.publisher());
  EXPECT_EQ(state.snapshot(), StatusSnapshot{});
  EXPECT_EQ(state.snapshot().message, "Ready");
  // Creating the state must not publish anything; only changes do.
  EXPECT_TRUE(page.events().empty());
}

TEST(AppState, TransitionTable) {
  // Rows: from; columns: to, in the order of kPhases. A move to the same phase is allowed.
  const bool allowed[5][5] = {
      /* Idle      */ {true, true, false, false, true},
      /* Snipping  */ {false, true, true, false, true},
      /* Saving    */ {true, false, true, false, true},
      /* Inserting */ {false, false, false, true, false},
      /* Error     */ {true, false, false, false, true},
  };
  for (std::size_t f = 0; f < kPhases.size(); ++f) {
    for (std::size_t t = 0; t < kPhases.size(); ++t) {
      // Example: f=2, t=0 is Saving -> Idle and allowed, while f=1, t=0 is Snipping -> Idle and
      // refused, so a snip cannot end in Idle without passing through Saving or Error.
      const Phase from = kPhases[f], to = kPhases[t];
      SCOPED_TRACE(std::string(phase_name(from)) + " -> " + std::string(phase_name(to)));
      // Page, state and log are new for each pair, so events and lines of one pair cannot count
      // for the next.
      FakePage page;
      AppState state(page.publisher());
      AppStateTestPeer::set_status(state, status_in(from));
      LogCapture log;

      const auto result = state.transition(to, "moved");

      // A refusal has to leave no trace: same record with version 5, no event, no log line.
      if (!allowed[f][t]) {
        EXPECT_EQ(error_of(result), "invalid state transition: " + std::string(phase_name(from)) +
                                        " -> " + std::string(phase_name(to)));
        EXPECT_EQ(state.snapshot(), status_in(from));
        EXPECT_TRUE(page.events().empty());
        EXPECT_TRUE(log.lines().empty());
        continue;
      }
      ASSERT_TRUE(result.has_value()) << result.error();
      // Starts from the old record because a transition carries the last path along, and the error
      // too unless the target is Idle.
      StatusSnapshot expected = status_in(from);
      expected.phase = to;
      expected.message = "moved";
      expected.status_version = 6;
      // Reaching Idle clears the error, even on a move from Idle to Idle.
      if (to == Phase::Idle) expected.last_error.reset();
      EXPECT_EQ(*result, expected);
      EXPECT_EQ(state.snapshot(), expected);
      EXPECT_EQ(
          page.events(),
          (std::vector<std::pair<std::string, std::string>>{{"state_emit", expected.to_json()}}));
      EXPECT_EQ(messages(log), expected_pair(to, 6));
    }
  }
}

TEST(AppState, CompleteCaptureEndsInIdleWithThePath) {
  // The same answers as the Idle column of the transition table: complete_capture() gets no way
  // around the phase rules.
  const std::vector<std::pair<Phase, bool>> cases = {
      {Phase::Idle, true},       {Phase::Snipping, false}, {Phase::Saving, true},
      {Phase::Inserting, false}, {Phase::Error, true},
  };
  for (const auto& [from, allowed] : cases) {
    SCOPED_TRACE(phase_name(from));
    FakePage page;
    AppState state(page.publisher());
    AppStateTestPeer::set_status(state, status_in(from));

    const auto result =
        state.complete_capture("/home/me/new.png", "Capture complete. Path copied.");

    if (!allowed) {
      EXPECT_EQ(error_of(result),
                "invalid state transition: " + std::string(phase_name(from)) + " -> Idle");
      EXPECT_EQ(state.snapshot(), status_in(from));
      EXPECT_TRUE(page.events().empty());
      continue;
    }
    // The new path replaces the old one and the old error goes, all in one change: the version
    // rises by one and there is a single event.
    const StatusSnapshot expected{.phase = Phase::Idle,
                                  .status_version = 6,
                                  .message = "Capture complete. Path copied.",
                                  .last_saved_path = "/home/me/new.png",
                                  .last_error = std::nullopt};
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(*result, expected);
    EXPECT_EQ(state.snapshot(), expected);
    ASSERT_EQ(page.events().size(), 1u);
    EXPECT_EQ(page.events()[0].second, expected.to_json());
  }
}

TEST(AppState, FailCaptureEndsInErrorFromEveryPhaseButInserting) {
  for (const Phase from : kPhases) {
    SCOPED_TRACE(phase_name(from));
    FakePage page;
    AppState state(page.publisher());
    AppStateTestPeer::set_status(state, status_in(from));

    const auto result = state.fail_capture("screen clipping timed out");

    if (from == Phase::Inserting) {
      EXPECT_EQ(error_of(result), "invalid state transition: Inserting -> Error");
      EXPECT_EQ(state.snapshot(), status_in(from));
      EXPECT_TRUE(page.events().empty());
      continue;
    }
    // The text becomes both the message and the error, and the path of the last good capture is
    // kept. A second failure while already in Error is accepted and replaces the first.
    const StatusSnapshot expected{.phase = Phase::Error,
                                  .status_version = 6,
                                  .message = "screen clipping timed out",
                                  .last_saved_path = "/home/me/screenshots/old.png",
                                  .last_error = "screen clipping timed out"};
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(*result, expected);
    EXPECT_EQ(state.snapshot(), expected);
    ASSERT_EQ(page.events().size(), 1u);
  }
}

TEST(AppState, AFailureOutsideACaptureShowsOnlyWhileNoCaptureRuns) {
  struct Case {
    Phase from;
    bool admitted;  ///< a capture holds the guard
    bool shown;
  };
  // Admitted in Idle is the moment before the capture's move to Snipping, which an
  // Error would refuse.
  const Case cases[] = {
      {Phase::Idle, false, true},       {Phase::Error, false, true},
      {Phase::Idle, true, false},       {Phase::Snipping, true, false},
      {Phase::Saving, true, false},     {Phase::Snipping, false, false},
      {Phase::Inserting, false, false}, {Phase::Error, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(phase_name(c.from)) + (c.admitted ? ", admitted" : ""));
    FakePage page;
    AppState state(page.publisher());
    // The guard is set first through the public call, and set_status() then changes only the
    // phase. That builds pairs such as Error with a running capture.
    if (c.admitted) {
      ASSERT_EQ(state.begin_capture(), 1u);
    }
    AppStateTestPeer::set_status(state, status_in(c.from));

    const auto result = state.fail_outside_capture("failed to parse settings file");

    // Either sign of a capture is enough to refuse. Snipping without the guard is refused for its
    // phase, Error with the guard for the guard, and both give the same text.
    if (!c.shown) {
      EXPECT_EQ(error_of(result), "a capture is running");
      EXPECT_EQ(state.snapshot(), status_in(c.from));
      EXPECT_TRUE(page.events().empty());
      continue;
    }
    const StatusSnapshot expected{.phase = Phase::Error,
                                  .status_version = 6,
                                  .message = "failed to parse settings file",
                                  .last_saved_path = "/home/me/screenshots/old.png",
                                  .last_error = "failed to parse settings file"};
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(state.snapshot(), expected);
    EXPECT_EQ(page.events().size(), 1u);
  }
}

// Walks one capture through success, a later failure and the way back, and compares the whole log,
// so a missing, extra or swapped line is noticed.
TEST(AppState, CaptureCycleLogsEachChangeInOrder) {
  FakePage page;
  AppState state(page.publisher());
  LogCapture log;
  ASSERT_TRUE(state.transition(Phase::Snipping, "Open snipping and capture an area"));
  ASSERT_TRUE(state.transition(Phase::Saving, "Saving screenshot in output directory"));
  ASSERT_TRUE(state.complete_capture("/home/me/a.png", "Capture complete. Path copied."));
  ASSERT_TRUE(state.fail_capture("later failure"));
  ASSERT_TRUE(state.transition(Phase::Idle, "Ready"));

  std::vector<std::string> expected;
  const std::vector<Phase> path = {Phase::Snipping, Phase::Saving, Phase::Idle, Phase::Error,
                                   Phase::Idle};
  // A new state has version 0, so the change at index i carries i + 1: Snipping 1, Saving 2, Idle
  // 3, Error 4, Idle 5.
  for (std::size_t i = 0; i < path.size(); ++i) {
    for (std::string& line : expected_pair(path[i], i + 1)) expected.push_back(line);
  }
  EXPECT_EQ(messages(log), expected);
  for (const std::string& line : log.lines()) EXPECT_EQ(line.substr(27, 7), "  INFO ");

  // The path survived the failure that followed it, while the return to Idle cleared the error.
  const StatusSnapshot last = state.snapshot();
  EXPECT_EQ(last.last_saved_path, "/home/me/a.png");
  EXPECT_EQ(last.last_error, std::nullopt);
  EXPECT_EQ(page.events().back().second,
            R"({"phase":"idle","status_version":5,"message":"Ready",)"
            R"("last_saved_path":"/home/me/a.png","last_error":null})");
}

TEST(AppState, VersionStopsAtTheMaximum) {
  FakePage page;
  AppState state(page.publisher());
  StatusSnapshot start;
  // One below the limit, so the first change reaches it and the next two would pass it. An
  // unsigned counter would wrap to 0 there and newer records would look older than earlier ones.
  start.status_version = kMaxVersion - 1;
  AppStateTestPeer::set_status(state, start);
  LogCapture log;

  EXPECT_EQ(state.transition(Phase::Idle, "a").value().status_version, kMaxVersion);
  EXPECT_EQ(state.transition(Phase::Snipping, "b").value().status_version, kMaxVersion);
  EXPECT_EQ(state.fail_capture("c").value().status_version, kMaxVersion);
  EXPECT_EQ(state.snapshot().status_version, kMaxVersion);
  // A change at the limit is still applied, published and logged; only its number stands still.
  EXPECT_EQ(messages(log).back(), expected_pair(Phase::Error, kMaxVersion).back());
}

TEST(AppState, BeginAndEndCaptureHandOutIdsOneAtATime) {
  FakePage page;
  AppState state(page.publisher());
  LogCapture log;

  EXPECT_EQ(state.begin_capture(), 1u);
  // A refused call uses up no id: the next admitted capture gets 2, not 3.
  EXPECT_EQ(error_of(state.begin_capture()), "capture already in progress");
  state.end_capture();
  EXPECT_EQ(state.begin_capture(), 2u);
  state.end_capture();
  state.end_capture();  // a second end is harmless
  EXPECT_EQ(state.begin_capture(), 3u);

  // Admission is not a status change: nothing is versioned, published or logged.
  EXPECT_EQ(state.snapshot(), StatusSnapshot{});
  EXPECT_TRUE(page.events().empty());
  EXPECT_TRUE(log.lines().empty());
}

TEST(AppState, GuardAndPhaseAreIndependent) {
  FakePage page;
  AppState state(page.publisher());
  // The guard is held through the move to Snipping and released while that phase still stands, so
  // the phase alone does not keep it set.
  ASSERT_EQ(state.begin_capture(), 1u);
  ASSERT_TRUE(state.transition(Phase::Snipping, "s"));
  state.end_capture();
  ASSERT_TRUE(state.fail_capture("failed"));
  // The phase is Error here and the guard admits a capture all the same; moving on from Error is
  // left to transition().
  EXPECT_EQ(state.begin_capture(), 2u);  // the guard was cleared before the failure
  EXPECT_EQ(state.snapshot().phase, Phase::Error);
}

TEST(AppState, PublishFailureKeepsTheChangeAndSkipsTheEmitLine) {
  using Operation = std::function<std::expected<StatusSnapshot, std::string>(AppState&)>;
  // The three operations are legal from a fresh Idle state, so the only thing that can fail is the
  // publisher.
  const std::vector<std::tuple<std::string, Operation, Phase>> cases = {
      {"transition", [](AppState& s) { return s.transition(Phase::Snipping, "m"); },
       Phase::Snipping},
      {"complete_capture", [](AppState& s) { return s.complete_capture("/p.png", "m"); },
       Phase::Idle},
      {"fail_capture", [](AppState& s) { return s.fail_capture("m"); }, Phase::Error},
  };
  for (const auto& [name, operation, phase] : cases) {
    SCOPED_TRACE(name);
    FakePage page;
    // Set before the state exists, so its first publish already meets the refusal.
    page.refuse_with("webview is gone");
    AppState state(page.publisher());
    LogCapture log;

    const auto result = operation(state);

    // An error result does not mean that nothing happened. The new phase, message and version 1
    // stay in the record, so a caller must not repeat the change on the strength of this error.
    EXPECT_EQ(error_of(result), "failed to emit state event: webview is gone");
    EXPECT_EQ(state.snapshot().phase, phase);
    EXPECT_EQ(state.snapshot().status_version, 1u);
    EXPECT_EQ(state.snapshot().message, "m");
    // Only the first line of the pair is there, because the emit line stands for an event that was
    // delivered.
    EXPECT_EQ(messages(log), std::vector<std::string>{expected_pair(phase, 1).front()});
  }
}

TEST(AppState, BrokenLockRefusesChangesAndShowsTheStartRecord) {
  FakePage page;
  AppState state(page.publisher());
  ASSERT_EQ(state.begin_capture(), 1u);
  // The record is moved away from its defaults so that the fresh snapshot expected below cannot be
  // mistaken for the stored one.
  AppStateTestPeer::set_status(state, status_in(Phase::Saving));
  // The exception leaves the locked section half done as far as the state can tell, and from here
  // on it no longer trusts its record: reads give a default snapshot and changes are refused.
  AppStateTestPeer::fail_while_locked(state);
  LogCapture log;

  EXPECT_EQ(state.snapshot(), StatusSnapshot{});
  EXPECT_EQ(state.snapshot().to_json(),
            R"({"phase":"idle","status_version":0,"message":"Ready","last_saved_path":null,)"
            R"("last_error":null})");
  EXPECT_EQ(error_of(state.transition(Phase::Idle, "Ready")), "failed to lock app state");
  // Inserting is not reachable from Saving or Idle, yet the lock is the error reported: it is
  // checked before the transition.
  EXPECT_EQ(error_of(state.transition(Phase::Inserting, "x")), "failed to lock app state");
  EXPECT_EQ(error_of(state.complete_capture("/p.png", "done")), "failed to lock app state");
  EXPECT_EQ(error_of(state.fail_capture("boom")), "failed to lock app state");
  EXPECT_EQ(error_of(state.fail_outside_capture("boom")), "failed to lock app state");
  EXPECT_EQ(error_of(state.begin_capture()), "failed to lock app state");
  // Has no result to report the broken lock with, so it has to return quietly. It does not repair
  // the state either, as the next call shows.
  state.end_capture();
  EXPECT_EQ(error_of(state.begin_capture()), "failed to lock app state");

  EXPECT_TRUE(page.events().empty());
  EXPECT_TRUE(log.lines().empty());
}

TEST(AppState, ConcurrentBeginCaptureAdmitsExactlyOne) {
  constexpr int kThreads = 32;
  FakePage page;
  AppState state(page.publisher());
  testing::StartLine start(kThreads);
  // One slot per thread, sized beforehand, so the threads write without a lock. An unwritten slot
  // would hold the value 0 and fail the comparison with id 1.
  std::vector<std::expected<std::uint64_t, std::string>> results(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // i is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      results[i] = state.begin_capture();
    });
  }
  // The slots may be read only after the joins, which order the writes before the reads.
  for (std::thread& thread : threads) thread.join();

  int admitted = 0;
  for (const auto& result : results) {
    if (result) {
      ++admitted;
      EXPECT_EQ(*result, 1u);
    } else {
      EXPECT_EQ(error_of(result), "capture already in progress");
    }
  }
  EXPECT_EQ(admitted, 1);
  state.end_capture();
  // The 31 refused calls took no id, so the next one is 2.
  EXPECT_EQ(state.begin_capture(), 2u);
}

TEST(AppState, ConcurrentTransitionsGetUniqueVersions) {
  constexpr int kThreads = 16;
  constexpr int kEach = 50;
  FakePage page;
  AppState state(page.publisher());
  LogCapture log;
  testing::StartLine start(kThreads);
  // One list per thread, again so that no lock is needed for collecting.
  std::vector<std::vector<std::uint64_t>> versions(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      for (int k = 0; k < kEach; ++k) {
        // Idle -> Idle and Error -> Error are always allowed, so every call applies.
        const auto result = i % 2 == 0 ? state.transition(Phase::Idle, "t" + std::to_string(i))
                                       : state.fail_capture("f" + std::to_string(i));
        if (result) versions[i].push_back(result->status_version);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  // Idle <-> Error moves both ways, so none is refused whatever the interleaving.
  std::set<std::uint64_t> all;
  // Every thread must have had its 50 changes accepted. Merging the lists into a set would hide a
  // version handed out twice, which is why the set's size is compared next.
  for (const auto& list : versions) {
    EXPECT_EQ(list.size(), static_cast<std::size_t>(kEach));
    all.insert(list.begin(), list.end());
  }
  constexpr std::uint64_t kTotal = kThreads * kEach;
  EXPECT_EQ(all.size(), kTotal);
  // 800 different numbers with 1 as the smallest and 800 as the largest leave no gap.
  EXPECT_EQ(*all.begin(), 1u);
  EXPECT_EQ(*all.rbegin(), kTotal);
  EXPECT_EQ(state.snapshot().status_version, kTotal);

  // Sets are compared, so this asks that each version reached the page and says nothing about the
  // order of arrival.
  std::set<std::uint64_t> published;
  for (const auto& [event, payload] : page.events()) {
    published.insert(nlohmann::json::parse(payload).at("status_version").get<std::uint64_t>());
  }
  EXPECT_EQ(published, all);
  // Two lines for each change, 1600 in all.
  EXPECT_EQ(log.lines().size(), 2 * kTotal);
}

}  // namespace
}  // namespace tovik
