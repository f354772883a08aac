// The one set of fakes of the services the core relies on, for the core's tests.
// No fake touches the operating system: files live in memory, processes answer from
// a script, time is virtual. Every fake may be used from several threads.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/base/services.h"
#include "core/base/task_pool.h"
#include "core/capture/capture.h"
#include "core/capture/clipboard_watch.h"
#include "core/page/page_files.h"
#include "core/page/shell_description.h"

namespace tovik::testing {

using namespace std::chrono_literals;

// ---------------------------------------------------------------- page files

/// Page files held in memory, looked up by exact path.
class MemoryPage final : public EmbeddedFiles {
 public:
  std::map<std::string, EmbeddedFile, std::less<>> files;
  std::string icon;

  std::optional<EmbeddedFile> find(std::string_view path) const override {
    auto found = files.find(path);
    if (found == files.end()) return std::nullopt;
    return found->second;
  }
  std::string_view window_icon_rgba() const override { return icon; }
};

inline constexpr std::string_view kTestScriptHash = "'sha256-dGVzdCBzY3JpcHQ='";

/// A page shaped like the built one: markup that carries its module script's hash,
/// the script, a stylesheet and the icon; and a 32x32 window icon.
inline MemoryPage test_page() {
  MemoryPage page;
  page.files["/index.html"] = {
      "<!doctype html><script type=\"module\" src=\"/assets/index-T1.js\">",
      std::string(kTestScriptHash)};
  page.files["/assets/index-T1.js"] = {"console.log('hud');", ""};
  page.files["/assets/index-T1.css"] = {"body{}", ""};
  page.files["/brindex-icon.svg"] = {"<svg/>", ""};
  page.icon.resize(32 * 32 * 4);
  for (std::size_t i = 0; i < page.icon.size(); ++i) page.icon[i] = static_cast<char>(i % 251);
  return page;
}

// ---------------------------------------------------------------- journal

/// What the fakes were asked to do, in order, from any thread.
class Journal {
 public:
  void add(std::string entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
  }
  std::vector<std::string> entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> entries_;
};

// ---------------------------------------------------------------- environment

class FakeEnvironment final : public Environment {
 public:
  std::map<std::string, std::string> vars;
  std::expected<std::string, std::string> config = std::unexpected(std::string("no config dir"));
  LocalTime now{};

  std::optional<std::string> get(const std::string& name) const override {
    auto found = vars.find(name);
    if (found == vars.end()) return std::nullopt;
    return found->second;
  }
  std::expected<std::string, std::string> config_dir() const override { return config; }
  LocalTime local_now() const override { return now; }
};

// ---------------------------------------------------------------- files

/// Files and folders in memory, with the failures of a real file system (a file in
/// the way of a folder, a folder in the way of a file, a missing parent) and knobs
/// for the failures a test needs. Paths are split at '/' and '\'; a trailing
/// separator does not count.
class MemoryFileSystem final : public FileSystem {
 public:
  /// Another writer takes this name just before a file is moved to it.
  void appear_before_move(const std::string& path) {
    std::lock_guard lock(mutex_);
    appear_before_move_.insert(key(path));
  }
  /// The disk is full once its files hold this many bytes: a write stores what still
  /// fits and fails.
  void limit_bytes(std::size_t capacity) {
    std::lock_guard lock(mutex_);
    capacity_ = capacity;
  }
  /// move_new_file fails with this text (as a share that refuses renames does).
  void fail_moves(std::string error) {
    std::lock_guard lock(mutex_);
    move_error_ = std::move(error);
  }
  /// What lands instead of the bytes of every write_new_file.
  void store_instead(std::string bytes) {
    std::lock_guard lock(mutex_);
    stored_instead_ = std::move(bytes);
  }
  /// What lands of every write_new_file is `damage` of its bytes (a share that cuts a
  /// file short, or flips a bit on the way), while the write reports success.
  void damage_writes(std::function<std::string(std::string_view)> damage) {
    std::lock_guard lock(mutex_);
    damage_ = std::move(damage);
  }
  /// Calls of `operation` ("metadata", "create_directories", "write_new_file",
  /// "move_new_file", "read_file") stop answering, as a share whose distribution
  /// hangs does, until `answer_again` (or ten seconds, so a test cannot hang). A call
  /// that was stuck then does its work.
  void stop_answering(std::string operation) {
    std::lock_guard lock(stall_mutex_);
    stalled_.insert(std::move(operation));
  }
  void answer_again() {
    {
      std::lock_guard lock(stall_mutex_);
      stalled_.clear();
    }
    stall_changed_.notify_all();
  }
  /// Waits (bounded) until a call is stuck.
  bool wait_for_stuck_call() {
    std::unique_lock lock(stall_mutex_);
    return stall_changed_.wait_for(lock, 5s, [&] { return stuck_ > 0; });
  }
  /// Waits (bounded) until no call is inside this file system.
  bool wait_until_calls_end() {
    std::unique_lock lock(stall_mutex_);
    return stall_changed_.wait_for(lock, 5s, [&] { return in_flight_ == 0; });
  }
  /// create_directories fails with this text.
  void fail_directories(std::string error) {
    std::lock_guard lock(mutex_);
    directory_error_ = std::move(error);
  }
  /// metadata fails with this text for this path, whatever is there.
  void fail_metadata(const std::string& path, std::string error) {
    std::lock_guard lock(mutex_);
    metadata_errors_[key(path)] = std::move(error);
  }
  /// replace_file fails as a full disk does.
  std::atomic<bool> fail_replace{false};
  /// A pause after each replace_file, which lets concurrent writers interleave.
  std::atomic<bool> pause_after_replace{false};

  void put_file(const std::string& path, std::string bytes) {
    std::lock_guard lock(mutex_);
    entries_[key(path)] = Entry{false, std::move(bytes), modify_time_};
  }
  /// Writes from now on are stamped with this time (a fixed instant by default).
  void set_modify_time(std::chrono::system_clock::time_point time) {
    std::lock_guard lock(mutex_);
    modify_time_ = time;
  }
  /// list_folder fails with this text.
  void fail_listing(std::string error) {
    std::lock_guard lock(mutex_);
    listing_error_ = std::move(error);
  }
  /// remove_file fails with this text for this path.
  void fail_removal(const std::string& path, std::string error) {
    std::lock_guard lock(mutex_);
    removal_errors_[key(path)] = std::move(error);
  }
  int listings() const { return listings_; }
  void put_directory(const std::string& path) {
    std::lock_guard lock(mutex_);
    entries_[key(path)] = Entry{true, {}, modify_time_};
  }
  void remove(const std::string& path) {
    std::lock_guard lock(mutex_);
    entries_.erase(key(path));
  }
  /// The file's bytes; nothing for a folder or a missing file.
  std::optional<std::string> contents(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(key(path));
    if (found == entries_.end() || found->second.directory) return std::nullopt;
    return found->second.bytes;
  }
  bool is_directory(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(key(path));
    return found != entries_.end() && found->second.directory;
  }
  /// The names directly inside a folder, sorted.
  std::vector<std::string> names_in(const std::string& folder) const {
    std::lock_guard lock(mutex_);
    const std::string prefix = key(folder);
    std::vector<std::string> names;
    for (const auto& [path, entry] : entries_) {
      if (path.size() > prefix.size() + 1 && path.starts_with(prefix) &&
          is_separator(path[prefix.size()]) &&
          path.find_first_of("/\\", prefix.size() + 1) == std::string::npos) {
        names.push_back(path.substr(prefix.size() + 1));
      }
    }
    return names;
  }
  int metadata_queries() const { return metadata_queries_; }
  int writes() const { return writes_; }

  std::expected<void, std::string> create_directories(const std::string& path) override {
    const Call call(*this, "create_directories");
    std::lock_guard lock(mutex_);
    if (directory_error_) return std::unexpected(*directory_error_);
    const std::string target = key(path);
    if (target.empty()) return std::unexpected(kNoSuchFile);
    for (std::size_t at = 1; at <= target.size(); ++at) {
      if (at != target.size() && !is_separator(target[at])) continue;
      const std::string folder = target.substr(0, at);
      auto found = entries_.find(folder);
      if (found != entries_.end() && !found->second.directory) {
        return std::unexpected(kNotADirectory);
      }
      entries_[folder] = Entry{true, {}, modify_time_};
    }
    return {};
  }
  std::expected<FileInfo, std::string> metadata(const std::string& path) override {
    const Call call(*this, "metadata");
    std::lock_guard lock(mutex_);
    ++metadata_queries_;
    if (auto failing = metadata_errors_.find(key(path)); failing != metadata_errors_.end()) {
      return std::unexpected(failing->second);
    }
    auto found = entries_.find(key(path));
    if (found == entries_.end()) return std::unexpected(kNoSuchFile);
    return FileInfo{.is_directory = found->second.directory, .size = found->second.bytes.size()};
  }
  std::expected<void, std::string> write_file(const std::string& path,
                                              std::string_view bytes) override {
    std::lock_guard lock(mutex_);
    return write(key(path), bytes);
  }
  std::expected<void, Error> write_new_file(const std::string& path,
                                            std::string_view bytes) override {
    const Call call(*this, "write_new_file");
    std::lock_guard lock(mutex_);
    const std::string target = key(path);
    if (entries_.contains(target)) {
      return fail(ErrorKind::AlreadyExists, std::string(kAlreadyExists));
    }
    auto written =
        damage_ ? write(target, damage_(bytes))
                : write(target, stored_instead_ ? std::string_view(*stored_instead_) : bytes);
    if (!written) return fail(ErrorKind::Other, written.error());
    return {};
  }
  std::expected<void, Error> move_new_file(const std::string& from,
                                           const std::string& to) override {
    const Call call(*this, "move_new_file");
    std::lock_guard lock(mutex_);
    const std::string source = key(from), target = key(to);
    if (appear_before_move_.erase(target)) {
      entries_[target] = Entry{false, "someone else's", modify_time_};
    }
    if (move_error_) return fail(ErrorKind::Other, *move_error_);
    auto found = entries_.find(source);
    if (found == entries_.end()) return fail(ErrorKind::Other, kNoSuchFile);
    if (parent(source) != parent(target)) {
      return fail(ErrorKind::Other, "Invalid cross-device link");
    }
    if (entries_.contains(target)) {
      return fail(ErrorKind::AlreadyExists, std::string(kAlreadyExists));
    }
    entries_[target] = std::move(found->second);
    entries_.erase(source);
    return {};
  }
  std::expected<void, std::string> remove_file(const std::string& path) override {
    const Call call(*this, "remove_file");
    std::lock_guard lock(mutex_);
    if (auto failing = removal_errors_.find(key(path)); failing != removal_errors_.end()) {
      return std::unexpected(failing->second);
    }
    auto found = entries_.find(key(path));
    if (found == entries_.end()) return std::unexpected(kNoSuchFile);
    if (found->second.directory) return std::unexpected(kIsADirectory);
    entries_.erase(found);
    return {};
  }
  std::expected<void, std::string> replace_file(const std::string& path,
                                                std::string_view bytes) override {
    std::expected<void, std::string> written;
    {
      std::lock_guard lock(mutex_);
      if (fail_replace) return std::unexpected(std::string("No space left on device"));
      written = write(key(path), bytes);
    }
    if (pause_after_replace)
      std::this_thread::sleep_for(std::chrono::microseconds(50 * (writes_ % 4)));
    return written;
  }
  std::expected<std::string, std::string> read_file(const std::string& path) override {
    const Call call(*this, "read_file");
    std::lock_guard lock(mutex_);
    auto found = entries_.find(key(path));
    if (found == entries_.end()) return std::unexpected(kNoSuchFile);
    if (found->second.directory) return std::unexpected(kIsADirectory);
    return found->second.bytes;
  }
  std::expected<std::vector<FolderEntry>, std::string> list_folder(
      const std::string& path) override {
    std::lock_guard lock(mutex_);
    ++listings_;
    if (listing_error_) return std::unexpected(*listing_error_);
    const std::string folder = key(path);
    auto found = entries_.find(folder);
    if (found == entries_.end()) return std::unexpected(kNoSuchFile);
    if (!found->second.directory) return std::unexpected(kNotADirectory);
    std::vector<FolderEntry> listed;
    for (const auto& [name, entry] : entries_) {
      if (name == folder || parent(name) != folder) continue;
      const auto kind = entry.directory ? FolderEntry::Kind::Folder : FolderEntry::Kind::File;
      listed.push_back({.name = name.substr(name.find_last_of("/\\") + 1),
                        .kind = kind,
                        .modified = entry.modified});
    }
    return listed;
  }

 private:
  struct Entry {
    bool directory = false;
    std::string bytes;
    std::chrono::system_clock::time_point modified;
  };

  // One call inside the file system: it waits while its operation is stopped.
  class Call {
   public:
    Call(MemoryFileSystem& files, const std::string& operation) : files_(files) {
      std::unique_lock lock(files_.stall_mutex_);
      ++files_.in_flight_;
      if (!files_.stalled_.contains(operation)) return;
      ++files_.stuck_;
      files_.stall_changed_.notify_all();
      files_.stall_changed_.wait_for(lock, 10s,
                                     [&] { return !files_.stalled_.contains(operation); });
      --files_.stuck_;
    }
    ~Call() {
      {
        std::lock_guard lock(files_.stall_mutex_);
        --files_.in_flight_;
      }
      files_.stall_changed_.notify_all();
    }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

   private:
    MemoryFileSystem& files_;
  };

  static constexpr char kNoSuchFile[] = "No such file or directory";
  static constexpr char kNotADirectory[] = "Not a directory";
  static constexpr char kIsADirectory[] = "Is a directory";

  static bool is_separator(char c) { return c == '/' || c == '\\'; }
  static std::string key(std::string path) {
    while (path.size() > 1 && is_separator(path.back())) path.pop_back();
    return path;
  }
  static std::string parent(const std::string& path) {
    const std::size_t at = path.find_last_of("/\\");
    return at == std::string::npos ? std::string() : path.substr(0, at == 0 ? 1 : at);
  }

  // Under the lock.
  std::expected<void, std::string> write(const std::string& target, std::string_view bytes) {
    if (auto found = entries_.find(target); found != entries_.end() && found->second.directory) {
      return std::unexpected(kIsADirectory);
    }
    // A relative name's folder, and the root, always exist.
    if (const std::string folder = parent(target); !folder.empty() && folder != "/") {
      auto found = entries_.find(folder);
      if (found == entries_.end()) return std::unexpected(kNoSuchFile);
      if (!found->second.directory) return std::unexpected(kNotADirectory);
    }
    entries_[target] = Entry{false, {}, modify_time_};
    ++writes_;
    std::size_t used = 0;
    for (const auto& [path, entry] : entries_) used += entry.bytes.size();
    const std::size_t room = capacity_ > used ? capacity_ - used : 0;
    entries_[target].bytes = bytes.substr(0, room);
    if (bytes.size() > room) return std::unexpected(std::string("No space left on device"));
    return {};
  }

  mutable std::mutex mutex_;
  std::map<std::string, Entry> entries_;
  std::set<std::string> appear_before_move_;
  std::optional<std::string> stored_instead_;
  std::function<std::string(std::string_view)> damage_;
  std::mutex stall_mutex_;
  std::condition_variable stall_changed_;
  std::set<std::string> stalled_;
  int stuck_ = 0;
  int in_flight_ = 0;
  std::optional<std::string> move_error_;
  std::size_t capacity_ = std::numeric_limits<std::size_t>::max();
  std::optional<std::string> directory_error_;
  std::map<std::string, std::string> metadata_errors_;
  std::map<std::string, std::string> removal_errors_;
  std::optional<std::string> listing_error_;
  std::chrono::system_clock::time_point modify_time_ =
      std::chrono::sys_days(std::chrono::year(2025) / 1 / 14) + std::chrono::hours(9);
  std::atomic<int> metadata_queries_{0};
  std::atomic<int> listings_{0};
  std::atomic<int> writes_{0};
};

// ---------------------------------------------------------------- processes

/// Answers every run from a function and records every invocation; programs
/// started and released succeed unless `start_error` is set.
class ScriptedRunner final : public ProcessRunner {
 public:
  using Script = std::function<std::expected<ProcessResult, std::string>(const ProcessSpec&)>;
  explicit ScriptedRunner(Script script = {}) : script_(std::move(script)) {}

  std::optional<std::string> start_error;

  std::expected<ProcessResult, std::string> run(const ProcessSpec& invocation) override {
    {
      std::lock_guard lock(mutex_);
      specs_.push_back(invocation);
    }
    if (!script_) return std::unexpected("unexpected program " + invocation.program);
    return script_(invocation);
  }
  std::expected<void, std::string> start_detached(const ProcessSpec& invocation) override {
    std::lock_guard lock(mutex_);
    specs_.push_back(invocation);
    if (start_error) return std::unexpected(*start_error);
    return {};
  }
  std::vector<ProcessSpec> specs() const {
    std::lock_guard lock(mutex_);
    return specs_;
  }

 private:
  Script script_;
  mutable std::mutex mutex_;
  std::vector<ProcessSpec> specs_;
};

/// The answer of a program that wrote `out` and ended with `exit_code`.
inline std::expected<ProcessResult, std::string> ran(std::string out, int exit_code = 0) {
  return ProcessResult{exit_code, std::move(out)};
}

/// `text` as UTF-16LE, as wsl.exe writes its listing.
inline std::string utf16le(std::string_view ascii) {
  std::string out;
  for (char c : ascii) out += {c, '\0'};
  return out;
}

// ---------------------------------------------------------------- clipboard

/// A small picture whose every byte is `seed`.
inline ClipboardImage test_picture(std::uint8_t seed) {
  return ClipboardImage{4, 4, std::vector<std::uint8_t>(64, seed)};
}

inline constexpr char kClipboardEmpty[] =
    "The clipboard contents were not available in the requested format or the clipboard is "
    "empty.";

/// A clipboard shared by the capture thread and the test: the fake overlay puts a
/// picture there, the capture puts the path.
class FakeClipboard final : public ClipboardService {
 public:
  std::expected<ClipboardImage, Error> get_image() override {
    std::lock_guard lock(mutex_);
    if (failure_) return std::unexpected(*failure_);
    if (!image_) return fail(ErrorKind::NoPicture, kClipboardEmpty);
    return *image_;
  }
  std::expected<void, Error> set_text(const std::string& utf8) override {
    std::lock_guard lock(mutex_);
    if (refuse_text_) {
      return fail(ErrorKind::Other, "Could not place the specified text to the clipboard");
    }
    image_.reset();
    unreadable_.clear();
    text_ = utf8;
    ++sequence_;
    changed_.notify_all();
    return {};
  }
  std::expected<std::string, Error> get_text() override {
    std::lock_guard lock(mutex_);
    if (image_ || text_.empty()) return fail(ErrorKind::Other, kClipboardEmpty);
    return text_;
  }
  std::vector<std::string> unreadable_picture_formats() override {
    std::lock_guard lock(mutex_);
    return image_ ? std::vector<std::string>{} : unreadable_;
  }
  std::uint32_t change_count() override {
    std::lock_guard lock(mutex_);
    return sequence_;
  }
  bool wait_for_change(std::uint32_t seen, std::chrono::milliseconds max_wait) override {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, max_wait, [&] { return sequence_ != seen; });
  }

  /// Only pictures in these formats, which no read takes.
  void put_unreadable(std::vector<std::string> formats) {
    std::lock_guard lock(mutex_);
    image_.reset();
    unreadable_ = std::move(formats);
    ++sequence_;
    changed_.notify_all();
  }
  void put_image(ClipboardImage image) {
    std::lock_guard lock(mutex_);
    image_ = std::move(image);
    ++sequence_;
    changed_.notify_all();
  }
  /// Every read fails with this text and kind from now on.
  void fail_with(std::string text, ErrorKind kind = ErrorKind::Other) {
    std::lock_guard lock(mutex_);
    failure_ = Error{kind, std::move(text)};
  }
  void refuse_text() {
    std::lock_guard lock(mutex_);
    refuse_text_ = true;
  }
  /// Empty again, reads working.
  void reset() {
    std::lock_guard lock(mutex_);
    image_.reset();
    unreadable_.clear();
    failure_.reset();
  }
  std::string text() {
    std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<ClipboardImage> image_;
  std::optional<Error> failure_;
  std::vector<std::string> unreadable_;
  std::string text_;
  std::uint32_t sequence_ = 1;
  bool refuse_text_ = false;
};

/// A clipboard that answers from scripts: each read takes the next answer and each
/// counter query the next value; the last of each repeats.
class ScriptedClipboard final : public ClipboardService {
 public:
  std::deque<std::expected<ClipboardImage, Error>> reads;
  std::deque<std::uint32_t> counts;  ///< none: 0, no counter
  std::vector<std::string> texts;
  std::optional<Error> text_error;
  int reads_made = 0;

  std::expected<ClipboardImage, Error> get_image() override {
    ++reads_made;
    auto answer = reads.front();
    if (reads.size() > 1) reads.pop_front();
    return answer;
  }
  std::expected<void, Error> set_text(const std::string& utf8) override {
    if (text_error) return std::unexpected(*text_error);
    texts.push_back(utf8);
    return {};
  }
  std::uint32_t change_count() override {
    auto value = counts.empty() ? 0u : counts.front();
    if (counts.size() > 1) counts.pop_front();
    return value;
  }
};

// ---------------------------------------------------------------- the Windows side

/// wsl.exe and whoami as for distribution Ubuntu with user alice; explorer.exe plays
/// the screen-clipping overlay, which puts a new picture (test_picture(n) for the
/// n-th opening) on the clipboard unless told otherwise.
class FakeSystem final : public ProcessRunner {
 public:
  explicit FakeSystem(FakeClipboard& clipboard, Journal* journal = nullptr)
      : clipboard_(clipboard), journal_(journal) {}

  /// Replaces what the overlay does when it opens.
  std::function<void()> on_overlay;
  std::optional<std::string> launch_error;
  std::atomic<int> mkdir_exit{0};
  /// Runs first in every waited-for run, on the caller's thread (a hung wsl.exe, say).
  std::function<void(const ProcessSpec&)> on_run;
  /// Waited-for runs made on the thread that built the fake: the test's event loop.
  std::atomic<int> runs_on_loop{0};
  /// What whoami prints inside the distribution; set it before the capture starts.
  std::string wsl_user = "alice";
  /// The programs that run beside tovik, by file name, as `is_running` sees them.
  std::vector<std::string> running;

  bool is_running(std::string_view program) override {
    return std::ranges::find(running, program) != running.end();
  }

  std::expected<ProcessResult, std::string> run(const ProcessSpec& invocation) override {
    if (std::this_thread::get_id() == loop_thread_) ++runs_on_loop;
    if (on_run) on_run(invocation);
    const auto& args = invocation.args;
    if (args == std::vector<std::string>{"-l", "-q"}) return ran("Ubuntu\r\n");
    if (args.size() == 4 && args[3] == "whoami") return ran(wsl_user + "\n");
    if (args.size() == 6 && args[3] == "mkdir") return ran("", mkdir_exit);
    return std::unexpected("unexpected program " + invocation.program);
  }
  std::expected<void, std::string> start_detached(const ProcessSpec& invocation) override {
    if (journal_) journal_->add("start " + invocation.program);
    if (invocation.program != "explorer.exe") return std::unexpected("unexpected program");
    if (launch_error) return std::unexpected(*launch_error);
    int seed = 0;
    {
      std::lock_guard lock(mutex_);
      seed = ++overlays_;
      opened_.notify_all();
      if (hold_overlay_) {
        // The picture lands later, when the test lets the "user" finish.
        pending_ = true;
        return {};
      }
    }
    if (on_overlay) {
      on_overlay();
    } else {
      clipboard_.put_image(test_picture(static_cast<std::uint8_t>(seed)));
    }
    return {};
  }

  /// From now on the overlay's picture waits for `release_overlay`.
  void hold_overlay() {
    std::lock_guard lock(mutex_);
    hold_overlay_ = true;
  }
  void release_overlay() {
    bool pending = false;
    {
      std::lock_guard lock(mutex_);
      hold_overlay_ = false;
      pending = std::exchange(pending_, false);
    }
    if (pending) clipboard_.put_image(test_picture(99));
  }
  int overlays() {
    std::lock_guard lock(mutex_);
    return overlays_;
  }
  /// The overlay is open and held: the user has not clipped yet.
  bool overlay_held() {
    std::lock_guard lock(mutex_);
    return pending_;
  }
  /// Waits (bounded) until the overlay has been opened `count` times.
  bool wait_for_overlays(int count) {
    std::unique_lock lock(mutex_);
    return opened_.wait_for(lock, 5s, [&] { return overlays_ >= count; });
  }

 private:
  FakeClipboard& clipboard_;
  Journal* journal_;
  const std::thread::id loop_thread_ = std::this_thread::get_id();
  std::mutex mutex_;
  std::condition_variable opened_;
  int overlays_ = 0;
  bool hold_overlay_ = false;
  bool pending_ = false;
};

/// A door that threads wait at until the test opens it (ten seconds at most, so a
/// test that forgets cannot hang).
class Gate {
 public:
  void close() {
    std::lock_guard lock(mutex_);
    open_ = false;
  }
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }
  void pass() {
    std::unique_lock lock(mutex_);
    ++waiting_;
    changed_.notify_all();
    changed_.wait_for(lock, 10s, [&] { return open_; });
    --waiting_;
  }
  /// Waits (bounded) until a thread stands at the closed gate.
  bool wait_for_arrival() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 5s, [&] { return waiting_ > 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = true;
  int waiting_ = 0;
};

// ---------------------------------------------------------------- time

/// Virtual time for the clipboard wait: a pause moves it on at once. While
/// `hold_while` says so (the user is still clipping, say) a pause waits in real time
/// instead, for at most ten seconds, so a capture cannot time out while a test looks
/// at it. `on_pause` sees each pause, numbered from 1, before it passes.
class VirtualClock final : public WaitClock {
 public:
  std::function<bool()> hold_while;
  std::function<void(int pause)> on_pause;

  std::chrono::steady_clock::time_point now() override {
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(virtual_ms_.load()));
  }
  void sleep(std::chrono::milliseconds d) override {
    const int pause = ++sleeps_;
    if (on_pause) on_pause(pause);
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    while (hold_while && hold_while() && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(1ms);
    }
    virtual_ms_ += d.count();
    std::this_thread::yield();
  }
  std::chrono::milliseconds slept() const { return std::chrono::milliseconds(virtual_ms_.load()); }
  int sleeps() const { return sleeps_; }

 private:
  std::atomic<std::int64_t> virtual_ms_{0};
  std::atomic<int> sleeps_{0};
};

// ---------------------------------------------------------------- background work

/// The task runtime run by hand: submitted work waits until the test runs it on its
/// own thread, so a test can tell what was asked for and what ran, and something
/// that should not start shows as nothing queued, however slow it would have been.
class ManualExecutor final : public Executor {
 public:
  void submit(std::function<void()> work) override {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
    ++submitted_;
  }
  /// Runs the queued work in order, and what it submits in turn, until none is left;
  /// returns how much ran.
  int run_all() {
    int ran = 0;
    while (run_next()) ++ran;
    return ran;
  }
  /// Runs the oldest queued work; false when none waits.
  bool run_next() {
    std::function<void()> work;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) return false;
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    try {
      work();
    } catch (...) {
      // As the pool does: an escaping exception ends only that work.
    }
    return true;
  }
  std::size_t pending() {
    std::lock_guard lock(mutex_);
    return queue_.size();
  }
  int submitted() {
    std::lock_guard lock(mutex_);
    return submitted_;
  }

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  int submitted_ = 0;
};

// ---------------------------------------------------------------- desktop

/// The HUD window as a capture sees it: every request noted in order.
class RecordingWindow final : public CaptureWindow {
 public:
  void raise() override { record("raise"); }
  void hide() override { record("hide"); }
  void release_on_top() override { record("release_on_top"); }
  void show() override { record("show"); }
  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  void record(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

/// The desktop shell with the test's own thread as its event loop: work posted to it
/// waits in a queue until the test drains it.
class FakeShell final : public Shell {
 public:
  explicit FakeShell(Journal& journal) : journal_(journal) {}

  /// Requests that fail, by name ("show", "skip_taskbar", "drag", ...), with the text.
  std::map<std::string, std::string> failures;
  std::optional<std::string> open_error;
  /// Runs inside `run` after a successful setup, as if events arrived.
  std::function<void(FakeShell&)> while_running;

  CommandHandler command_handler;
  std::function<CloseAction()> close_handler;
  std::optional<int> quit_code;

  void post(std::function<void()> work) override {
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(work));
  }
  /// Runs posted work on the calling thread until none is left; returns how much ran.
  int drain() {
    int ran = 0;
    for (;;) {
      std::function<void()> work;
      {
        std::lock_guard lock(mutex_);
        if (posted_.empty()) return ran;
        work = std::move(posted_.front());
        posted_.pop_front();
      }
      work();
      ++ran;
    }
  }
  std::size_t pending() {
    std::lock_guard lock(mutex_);
    return posted_.size();
  }
  /// Runs posted work, as a loop would while work is away on workers, until `done`
  /// holds or `timeout` passes; true when it held.
  bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
    const auto give_up = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      drain();
      if (done()) return true;
      if (std::chrono::steady_clock::now() >= give_up) return false;
      std::this_thread::sleep_for(1ms);
    }
  }
  /// Inside `run`, after the setup hook: posted work runs until this holds (10 s at
  /// most), as events come only once the start-up has finished.
  std::function<bool()> ready;

  void quit(int exit_code) override {
    journal_.add("quit " + std::to_string(exit_code));
    quit_code = exit_code;
  }
  void set_command_handler(CommandHandler handler) override {
    command_handler = std::move(handler);
  }
  void set_close_handler(std::function<CloseAction()> handler) override {
    close_handler = std::move(handler);
  }
  std::expected<int, std::string> run(
      std::function<std::expected<void, std::string>()> setup) override {
    loop_thread = std::this_thread::get_id();
    if (auto done = setup(); !done) return std::unexpected(done.error());
    if (ready) pump_until(ready);
    drain();
    if (while_running) while_running(*this);
    drain();
    return quit_code.value_or(0);
  }

  std::expected<void, std::string> show() override { return request("show"); }
  std::expected<void, std::string> hide() override { return request("hide"); }
  std::expected<void, std::string> unminimize() override { return request("unminimize"); }
  std::expected<void, std::string> set_focus() override { return request("focus"); }
  std::expected<void, std::string> set_always_on_top(bool on) override {
    return request(on ? "on_top" : "not_on_top");
  }
  std::expected<void, std::string> set_skip_taskbar(bool skip) override {
    return request(skip ? "skip_taskbar" : "show_in_taskbar");
  }
  std::expected<void, std::string> start_drag() override { return request("drag"); }

  std::expected<void, std::string> publish(const std::string& event,
                                           const std::string& payload) override {
    std::lock_guard lock(mutex_);
    published_.push_back(event + " " + payload);
    return {};
  }
  std::vector<std::string> published() {
    std::lock_guard lock(mutex_);
    return published_;
  }
  std::string version() const override { return std::string(app_identity().version); }
  std::expected<void, std::string> open_path(const std::string& path) override {
    journal_.add("open " + path);
    if (open_error) return std::unexpected(*open_error);
    return {};
  }

  /// Window requests made off the event-loop thread, and so posted to it.
  int requests_handed_over() const { return handed_over_.load(); }
  std::thread::id loop_thread = std::this_thread::get_id();

 private:
  // As a page shell does: on the loop a request is made at once; from elsewhere it
  // is posted there and counts as handed over.
  std::expected<void, std::string> request(const std::string& name) {
    if (std::this_thread::get_id() != loop_thread) {
      ++handed_over_;
      post([this, name] { (void)request(name); });
      return {};
    }
    journal_.add("window " + name);
    if (auto failure = failures.find(name); failure != failures.end()) {
      return std::unexpected(failure->second);
    }
    return {};
  }

  Journal& journal_;
  std::mutex mutex_;
  std::deque<std::function<void()>> posted_;
  std::vector<std::string> published_;
  std::atomic<int> handed_over_ = 0;
};

class FakeHotkey final : public HotkeyService {
 public:
  explicit FakeHotkey(Journal& journal) : journal_(journal) {}
  std::optional<std::string> unregister_error;
  std::optional<std::string> register_error;
  std::function<void(KeyState)> handler;
  bool registered = false;
  /// Runs inside a successful registration.
  std::function<void()> on_register;

  std::expected<void, std::string> unregister_all() override {
    journal_.add("hotkey unregister_all");
    if (unregister_error) return std::unexpected(*unregister_error);
    registered = false;
    handler = nullptr;
    return {};
  }
  std::expected<void, std::string> register_alt_s(std::function<void(KeyState)> on_event) override {
    journal_.add("hotkey register Alt+S");
    if (register_error) return std::unexpected(*register_error);
    registered = true;
    handler = std::move(on_event);
    if (on_register) on_register();
    return {};
  }

 private:
  Journal& journal_;
};

class FakeTray final : public TrayService {
 public:
  explicit FakeTray(Journal& journal) : journal_(journal) {}
  std::optional<std::string> error;

  std::string id;
  std::vector<TrayMenuItem> items;
  RgbaImage icon;
  std::string tooltip = "unset";
  std::function<void(const std::string&)> on_menu;
  std::function<void(TrayClick)> on_click;

  std::expected<void, std::string> create(const std::string& tray_id,
                                          const std::vector<TrayMenuItem>& menu_items,
                                          const RgbaImage& image, const std::string& tip,
                                          std::function<void(const std::string&)> menu_handler,
                                          std::function<void(TrayClick)> click_handler) override {
    journal_.add("tray create");
    if (error) return std::unexpected(*error);
    id = tray_id;
    items = menu_items;
    icon = image;
    tooltip = tip;
    on_menu = std::move(menu_handler);
    on_click = std::move(click_handler);
    return {};
  }

 private:
  Journal& journal_;
};

}  // namespace tovik::testing
