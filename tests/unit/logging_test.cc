/*
 * Fixes the log format byte for byte and checks how level filter, colour setting, clock and writer
 * affect it. Some tests call format_line directly with every input given; the others emit through
 * the process-wide sink, which a LogCapture redirects into memory with a fixed time. Because that
 * sink is shared, each test or case installs its own capture before emitting and reads the text
 * afterwards. The last tests cover repeated set-up, a failing writer and many threads at once.
 */
#include "core/base/logging.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "log_capture.h"
#include "start_line.h"

namespace tovik {
namespace {

using logging_internal::format_line;
using logging_internal::LogTime;
using test::CaptureOptions;
using test::example_time;
using test::LogCapture;

// Builds a UTC time from calendar parts; the last argument is microseconds, so 4210 shows as
// .004210.
LogTime utc(int y, unsigned mo, unsigned d, int h, int mi, int s, int us) {
  using namespace std::chrono;
  return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s} +
         microseconds{us};
}

std::string strip_sgr(const std::string& text) {
  // Matches escape sequences of the form ESC [ digits or semicolons m, which set text style.
  // Static, so the pattern is compiled once.
  static const std::regex kSgr("\x1b\\[[0-9;]*m");
  return std::regex_replace(text, kSgr, "");
}

TEST(Logging, ExampleLinesAreWrittenByteForByte) {
  LogCapture capture;
  log_info("state.transition", 3, "capture operation started");
  // Changes the clock between two events, which proves that each line is stamped when it is
  // emitted.
  capture.set_time(utc(2025, 3, 14, 9, 27, 1, 4210));
  log_error("tray.icon.missing", std::nullopt, "Default window icon missing");

  EXPECT_EQ(capture.text(),
            "2025-03-14T09:26:53.589793Z  INFO capture operation started "
            "family=\"state.transition\" operation_id=3\n"
            "2025-03-14T09:27:01.004210Z ERROR Default window icon missing "
            "family=\"tray.icon.missing\" operation_id=0\n");
}

struct EventCase {
  const char* name;
  LogLevel level;
  // A std::string and not a C string, so that a case can hold a NUL byte by giving its length.
  std::string family;
  // An absent id is printed as 0, so it looks the same as an explicit 0.
  std::optional<std::uint64_t> operation_id;
  std::string message;
  std::string expected_after_time;  // everything after the timestamp
};

TEST(Logging, EventLines) {
  // The message goes out raw, even with a newline that splits the entry in two, while the family
  // is quoted and escaped. The control character literal is split after \x1b because the following
  // e would otherwise be read as another hex digit; its 10 bytes include the final \x7f.
  const std::vector<EventCase> cases = {
      {"absent id is zero", LogLevel::Info, "tray.ready", std::nullopt, "ready",
       "  INFO ready family=\"tray.ready\" operation_id=0\n"},
      {"id of capture 7", LogLevel::Info, "snip.start", 7, "starting capture flow",
       "  INFO starting capture flow family=\"snip.start\" operation_id=7\n"},
      {"largest id", LogLevel::Error, "pipeline.error", 18446744073709551615u, "x",
       " ERROR x family=\"pipeline.error\" operation_id=18446744073709551615\n"},
      {"empty message", LogLevel::Info, "save.start", 1, "",
       "  INFO  family=\"save.start\" operation_id=1\n"},
      {"newline in message unchanged", LogLevel::Error, "pipeline.error", 2, "first\nsecond",
       " ERROR first\nsecond family=\"pipeline.error\" operation_id=2\n"},
      {"message not quoted or escaped", LogLevel::Info, "a.b", 0, "say \"hi\" \\ \t",
       "  INFO say \"hi\" \\ \t family=\"a.b\" operation_id=0\n"},
      {"quote and backslash in family", LogLevel::Info, "we\"ird\\fam", 0, "m",
       "  INFO m family=\"we\\\"ird\\\\fam\" operation_id=0\n"},
      {"control characters in family", LogLevel::Info,
       std::string("a\nb\tc\rd\x1b"
                   "e\x7f",
                   10),
       0, "m", "  INFO m family=\"a\\nb\\tc\\rd\\u{1b}e\\u{7f}\" operation_id=0\n"},
      {"NUL in family", LogLevel::Info, std::string("a\0b", 3), 0, "m",
       "  INFO m family=\"a\\u{0}b\" operation_id=0\n"},
      {"UTF-8 passes unchanged", LogLevel::Info, "caf\xc3\xa9", 0, "\xe2\x9c\x93 done",
       "  INFO \xe2\x9c\x93 done family=\"caf\xc3\xa9\" operation_id=0\n"},
      {"same family at both levels", LogLevel::Error, "storage_mode.toggle", 0, "bad",
       " ERROR bad family=\"storage_mode.toggle\" operation_id=0\n"},
  };
  for (const EventCase& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture capture;
    // emit takes the level as an argument, so one loop covers all cases; the fresh capture per
    // case keeps earlier lines out of the comparison.
    logging_internal::emit(c.level, c.family, c.operation_id, c.message);
    EXPECT_EQ(capture.text(), "2025-03-14T09:26:53.589793Z" + c.expected_after_time);
  }
}

TEST(Logging, LevelColumnIsRightAlignedInFiveCharacters) {
  const std::vector<std::pair<LogLevel, std::string>> cases = {
      {LogLevel::Trace, "TRACE"}, {LogLevel::Debug, "DEBUG"}, {LogLevel::Info, " INFO"},
      {LogLevel::Warn, " WARN"},  {LogLevel::Error, "ERROR"},
  };
  for (const auto& [level, word] : cases) {
    EXPECT_EQ(format_line(level, example_time(), "m", "f", 0, false),
              "2025-03-14T09:26:53.589793Z " + word + " m family=\"f\" operation_id=0\n");
  }
}

TEST(Logging, Timestamps) {
  using namespace std::chrono;
  // Years 0 to 9999 fit the four-digit form; a time just outside them, or none at all, gives the
  // placeholder. One microsecond before the epoch must round down to the previous second and show
  // .999999, not a negative fraction.
  const std::vector<std::pair<std::optional<LogTime>, std::string>> cases = {
      {std::nullopt, "<unknown time>"},
      {utc(2025, 1, 2, 3, 4, 5, 6), "2025-01-02T03:04:05.000006Z"},
      {utc(1970, 1, 1, 0, 0, 0, 0), "1970-01-01T00:00:00.000000Z"},
      {LogTime{} - microseconds{1}, "1969-12-31T23:59:59.999999Z"},
      {utc(2024, 2, 29, 23, 59, 59, 999999), "2024-02-29T23:59:59.999999Z"},
      {utc(9999, 12, 31, 23, 59, 59, 999999), "9999-12-31T23:59:59.999999Z"},
      {utc(0, 1, 1, 0, 0, 0, 0), "0000-01-01T00:00:00.000000Z"},
      {LogTime{sys_days{year{10000} / 1 / 1}}, "<unknown time>"},
      {LogTime{sys_days{year{-1} / 12 / 31}}, "<unknown time>"},
  };
  for (const auto& [time, shown] : cases) {
    EXPECT_EQ(format_line(LogLevel::Info, time, "m", "f", 0, false),
              shown + "  INFO m family=\"f\" operation_id=0\n");
  }
}

TEST(Logging, UnreadableClockStandsInUnknownTime) {
  LogCapture capture;
  // Makes the clock itself return nothing, so the placeholder is checked through the whole sink
  // and not just in format_line.
  capture.set_time(std::nullopt);
  log_info("tray.ready", std::nullopt, "ready");
  EXPECT_EQ(capture.text(), "<unknown time>  INFO ready family=\"tray.ready\" operation_id=0\n");
}

TEST(Logging, ColourStylesEachPieceAndResetsAfterIt) {
  // Time and equals signs are dim, field names italic and the level green. The padding blank of
  // INFO lies inside the coloured part, and every style is reset before the next piece.
  EXPECT_EQ(format_line(LogLevel::Info, example_time(), "capture operation started",
                        "state.transition", 3, true),
            "\x1b[2m2025-03-14T09:26:53.589793Z\x1b[0m \x1b[32m INFO\x1b[0m capture operation "
            "started \x1b[3mfamily\x1b[0m\x1b[2m=\x1b[0m\"state.transition\" "
            "\x1b[3moperation_id\x1b[0m\x1b[2m=\x1b[0m3\n");

  const std::vector<std::pair<LogLevel, std::string>> level_styles = {
      {LogLevel::Trace, "\x1b[35mTRACE\x1b[0m"}, {LogLevel::Debug, "\x1b[34mDEBUG\x1b[0m"},
      {LogLevel::Info, "\x1b[32m INFO\x1b[0m"},  {LogLevel::Warn, "\x1b[33m WARN\x1b[0m"},
      {LogLevel::Error, "\x1b[31mERROR\x1b[0m"},
  };
  for (const auto& [level, styled] : level_styles) {
    const std::string coloured = format_line(level, example_time(), "m\n", "a\"b", 9, true);
    EXPECT_NE(coloured.find(" " + styled + " "), std::string::npos) << coloured;
    // Without its escape sequences a coloured line must equal the plain one, also when the message
    // holds a newline and the family an escaped quote.
    EXPECT_EQ(strip_sgr(coloured), format_line(level, example_time(), "m\n", "a\"b", 9, false));
  }
  // 22 characters are the 4-character dim sequence, the 14 of the placeholder and the 4-character
  // reset.
  EXPECT_EQ(format_line(LogLevel::Info, std::nullopt, "m", "f", 0, true).substr(0, 22),
            "\x1b[2m<unknown time>\x1b[0m");
}

TEST(Logging, NoColorTurnsColourOffOnlyWhenNotEmpty) {
  // Only presence and emptiness count, not the meaning of the value: "false" turns colour off just
  // as "1" does.
  const std::vector<std::pair<std::optional<std::string>, bool>> cases = {
      {std::nullopt, true}, {"", true}, {"1", false}, {"false", false}};
  for (const auto& [no_color, coloured] : cases) {
    SCOPED_TRACE(no_color.value_or("(unset)"));
    // The variable is given explicitly even when unset, because CaptureOptions would otherwise
    // default it to "1".
    LogCapture capture(CaptureOptions{.no_color = no_color});
    log_info("tray.ready", std::nullopt, "ready");
    EXPECT_EQ(capture.text(),
              format_line(LogLevel::Info, example_time(), "ready", "tray.ready", 0, coloured));
  }
}

TEST(Logging, FilterVariableSelectsTheLowestLevelShown) {
  const std::string all = "TRACE,DEBUG,INFO,WARN,ERROR";
  // Names match in either case but must match exactly: "errors" and " error" with its leading
  // blank are unknown, and unknown or empty values fall back to info.
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {std::nullopt, "INFO,WARN,ERROR"},
      {"trace", all},
      {"debug", "DEBUG,INFO,WARN,ERROR"},
      {"info", "INFO,WARN,ERROR"},
      {"warn", "WARN,ERROR"},
      {"error", "ERROR"},
      {"ERROR", "ERROR"},
      {"Warn", "WARN,ERROR"},
      {"off", ""},
      {"OFF", ""},
      {"", "INFO,WARN,ERROR"},
      {"garbage", "INFO,WARN,ERROR"},
      {"errors", "INFO,WARN,ERROR"},
      {" error", "INFO,WARN,ERROR"},
      {"\xff\xfe", "INFO,WARN,ERROR"},
  };
  const std::vector<std::pair<LogLevel, std::string>> levels = {
      {LogLevel::Trace, "TRACE"}, {LogLevel::Debug, "DEBUG"}, {LogLevel::Info, "INFO"},
      {LogLevel::Warn, "WARN"},   {LogLevel::Error, "ERROR"},
  };
  for (const auto& [filter, shown] : cases) {
    SCOPED_TRACE(filter.value_or("(unset)"));
    LogCapture capture(CaptureOptions{.tovik_log = filter});
    for (const auto& [level, word] : levels) logging_internal::emit(level, "f", 0, word);
    std::string seen;
    for (const std::string& line : capture.lines()) {
      // The timestamp takes 27 characters and a blank follows, so the level column starts at index
      // 28. ERROR begins right there; INFO is padded and begins at 29, hence the search for the
      // first non-blank. This relies on the capture's default of no colour.
      const std::size_t start = line.find_first_not_of(' ', 28);
      const std::string word = line.substr(start, line.find(' ', start) - start);
      // Joining the levels in emission order checks the order too; with "off" nothing is captured
      // and the string stays empty.
      seen += (seen.empty() ? "" : ",") + word;
    }
    EXPECT_EQ(seen, shown);
  }
}

TEST(Logging, PublicEmittersFollowTheFilter) {
  LogCapture capture(CaptureOptions{.tovik_log = "error"});
  log_debug("process.slow", std::nullopt, "hidden too");
  log_info("tray.ready", std::nullopt, "hidden");
  log_error("tray.setup", std::nullopt, "shown");
  const auto lines = capture.lines();
  // Must stop the test on a mismatch, since lines[0] is read next.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("ERROR shown"), std::string::npos);
}

TEST(Logging, DebugLinesShareTheLineFormatAndShowOnlyWhenAskedFor) {
  {
    // The inner scope ends this capture before the next one is installed. Its destructor installs
    // a writer that drops lines, so running it later would silence the second capture.
    LogCapture capture;  // the default filter is info
    log_debug("process.slow", 7, "not shown");
    EXPECT_EQ(capture.text(), "");
  }
  LogCapture capture(CaptureOptions{.tovik_log = "debug"});
  log_debug("process.slow", 7, "wsl.exe -l -q took 2.5 s");
  EXPECT_EQ(capture.text(), format_line(LogLevel::Debug, example_time(), "wsl.exe -l -q took 2.5 s",
                                        "process.slow", 7, false));
}

TEST(Logging, SecondInitChangesNothing) {
  LogCapture capture;  // installed, filter info, colour off
  // Set up again, the sink would write to standard output with the process's own
  // variables: the line would be missing here.
  init_logging();
  log_info("tray.ready", std::nullopt, "still here");
  EXPECT_EQ(capture.text(),
            "2025-03-14T09:26:53.589793Z  INFO still here family=\"tray.ready\" operation_id=0\n");
}

TEST(Logging, FailedWriteDropsTheLineReportsItAndKeepsGoing) {
  // Needed for its destructor only: it replaces the writer installed below, which refers to the
  // local counter, when the test ends.
  LogCapture capture;
  int refused = 0;
  logging_internal::reconfigure_for_testing(
      [&](std::string_view) {
        ++refused;
        // False tells the sink that the write failed.
        return false;
      },
      [] { return example_time(); }, {});
  ::testing::internal::CaptureStderr();
  log_error("pipeline.error", 1, "lost");
  log_error("pipeline.error", 2, "lost too");
  const std::string errors = ::testing::internal::GetCapturedStderr();
  // Two refusals show that the sink still tries the second line after losing the first. The text
  // check only asks for one report on standard error and leaves their number open.
  EXPECT_EQ(refused, 2);
  EXPECT_NE(errors.find("could not be written"), std::string::npos) << errors;
}

TEST(Logging, ConcurrentEmittersNeverInterleaveLines) {
  constexpr int kThreads = 16;
  constexpr int kLinesEach = 200;
  LogCapture capture;
  // Holds the threads back until all 16 have arrived, so that they emit at the same time and not
  // one after another.
  testing::StartLine start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is copied because the loop changes it; start can be a reference because the threads are
    // joined before it goes out of scope.
    threads.emplace_back([t, &start] {
      // Long lines, so a torn write would show.
      const std::string padding(300, static_cast<char>('a' + t));
      start.arrive_and_wait();
      for (int i = 0; i < kLinesEach; ++i) {
        const std::string message = std::to_string(t) + ":" + std::to_string(i) + ":" + padding;
        // Alternating levels makes both emitters compete for the same sink.
        if (i % 2 == 0) {
          log_info("concurrent.test", t, message);
        } else {
          log_error("concurrent.test", t, message);
        }
      }
    });
  }
  // All threads must be done before the text is read, or the count below could miss lines.
  for (std::thread& thread : threads) thread.join();

  // The whole line must match, so a fragment of another line anywhere in it fails. Groups are
  // level, thread, index, padding and operation id.
  static const std::regex kLine(
      "2025-03-14T09:26:53\\.589793Z ( INFO|ERROR) (\\d+):(\\d+):([a-z]+) "
      "family=\"concurrent\\.test\" operation_id=(\\d+)");
  std::set<std::pair<int, int>> seen;
  const auto lines = capture.lines();
  // 16 * 200 = 3200 lines; together with the duplicate check below this shows that none was lost
  // or written twice.
  EXPECT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLinesEach));
  for (const std::string& line : lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, kLine)) << line.substr(0, 80);
    const int t = std::stoi(m[2]);
    // The thread number appears three times, as message prefix, operation id and padding letter
    // (thread 2 writes 300 times c), so parts mixed from two threads would disagree.
    EXPECT_EQ(std::stoi(m[5]), t);
    EXPECT_EQ(m[4].str(), std::string(300, static_cast<char>('a' + t)));
    EXPECT_TRUE(seen.emplace(t, std::stoi(m[3])).second) << "duplicate " << line.substr(0, 60);
  }
}

}  // namespace
}  // namespace tovik
