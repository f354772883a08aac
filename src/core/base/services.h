// The operating-system services the core relies on, and nothing else.
// Each platform layer (gtk + posix on Linux, win32 on Windows) implements them;
// unit tests pass fakes. Paths are given in the form the product shows the user
// (Windows form for screenshots); the layer maps them to native paths.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.h"

namespace tovik {

// ---------------------------------------------------------------- processes

/// Whether a console program may open a console window (Windows only; CREATE_NO_WINDOW).
enum class Console { Visible, Hidden };

struct ProcessSpec {
  std::string program;            ///< bare name, found through the search path
  std::vector<std::string> args;  ///< each element reaches the program as one argument
  Console console = Console::Hidden;
  /// A child still running after this long is killed and the run fails.
  std::chrono::milliseconds timeout = std::chrono::seconds(30);
};

struct ProcessResult {
  int exit_code = -1;        ///< -1 when the child ended through a signal
  std::string stdout_bytes;  ///< everything it wrote to standard output, raw
  std::string stderr_bytes;  ///< everything it wrote to standard error, raw
};

class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  /// Runs the program and waits for it, collecting standard output and standard error
  /// apart and both at once, so a child that fills one pipe never blocks. Neither is
  /// decoded. Errors: the system's description of a failure to start, or of the
  /// time-out (the child is then killed).
  virtual std::expected<ProcessResult, std::string> run(const ProcessSpec& invocation) = 0;
  /// Starts the program and releases it at once; nothing is redirected.
  virtual std::expected<void, std::string> start_detached(const ProcessSpec& invocation) = 0;
  /// Whether a process whose program file is named `program` (any letter case, no
  /// folder) runs now, as far as this system can see; false where it cannot tell.
  virtual bool is_running(std::string_view program) {
    (void)program;
    return false;
  }
};

// ---------------------------------------------------------------- files

struct FileInfo {
  bool is_directory = false;
  std::uint64_t size = 0;
};

/// One name in a folder listing.
struct FolderEntry {
  enum class Kind { File, Folder, Other };  ///< Other: a link, a device, ...
  std::string name;
  Kind kind = Kind::File;
  std::chrono::system_clock::time_point modified;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  /// Succeeds when the directory exists already.
  virtual std::expected<void, std::string> create_directories(const std::string& path) = 0;
  /// Fails when nothing exists at the path.
  virtual std::expected<FileInfo, std::string> metadata(const std::string& path) = 0;
  /// Creates or truncates, then writes all bytes.
  virtual std::expected<void, std::string> write_file(const std::string& path,
                                                      std::string_view bytes) = 0;
  /// Creates the file only if nothing is at the path (the error's kind then is
  /// AlreadyExists), writes all bytes and flushes them to the device before it
  /// returns. A failed write may leave a partial file behind: callers remove it.
  virtual std::expected<void, Error> write_new_file(const std::string& path,
                                                    std::string_view bytes) = 0;
  /// Renames the file `from` to `to` in the same folder, in one step and without
  /// replacing anything: when anything is at `to` already (a file or a folder) the
  /// error's kind is AlreadyExists and both stay as they were.
  virtual std::expected<void, Error> move_new_file(const std::string& from,
                                                   const std::string& to) = 0;
  /// Removes a file (never a folder).
  virtual std::expected<void, std::string> remove_file(const std::string& path) = 0;
  /// Writes a temporary file beside the path and renames it over the path, so a
  /// reader (or a crash) never sees a half-written file.
  virtual std::expected<void, std::string> replace_file(const std::string& path,
                                                        std::string_view bytes) = 0;
  virtual std::expected<std::string, std::string> read_file(const std::string& path) = 0;
  /// The names directly inside a folder (not "." and ".."), in no particular order;
  /// a link is listed as itself, never followed. The default is for doubles that do
  /// not need it: listing fails.
  virtual std::expected<std::vector<FolderEntry>, std::string> list_folder(
      const std::string& path) {
    (void)path;
    return std::unexpected(std::string("listing a folder is not supported here"));
  }

  /// The text that comes with AlreadyExists (the system's own words for EEXIST).
  static constexpr std::string_view kAlreadyExists = "File exists";
};

// ---------------------------------------------------------------- clipboard

struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  ///< RGBA, 8 bits each, top row first
};
/// The picture the screen-clipping overlay leaves on the clipboard.
using ClipboardImage = RgbaImage;

/// The texts that come with the clipboard's failures on every desktop, shown to the
/// user as they are (only the kind is ever looked at).
inline constexpr std::string_view kClipboardEmptyText =
    "The clipboard contents were not available in the requested format or the clipboard is "
    "empty.";
inline constexpr std::string_view kClipboardNotConvertibleText =
    "The image or the text that was about the be transferred to/from the clipboard could not "
    "be converted to the appropriate format.";
inline constexpr std::string_view kClipboardHeldText =
    "The native clipboard is not accessible due to being held by another party.";

class ClipboardService {
 public:
  virtual ~ClipboardService() = default;
  /// The picture on the clipboard, or why there is none: NoPicture (nothing that is
  /// a picture), NotConvertible (a picture whose data did not come or did not
  /// decode; no partial picture), Busy (another program holds the clipboard), Other.
  virtual std::expected<RgbaImage, Error> get_image() = 0;
  /// Puts `utf8` on the clipboard as its text, or says why not: Busy when another
  /// program holds the clipboard (a later try may work), Other otherwise.
  virtual std::expected<void, Error> set_text(const std::string& utf8) = 0;
  /// The clipboard's text as UTF-8, or why there is none (the same texts as
  /// `get_image`): Busy when another program holds the clipboard, Other otherwise.
  /// The default is for doubles that do not need it: reading fails.
  virtual std::expected<std::string, Error> get_text() {
    return fail(ErrorKind::Other, "reading text is not supported here");
  }
  /// The pictures on the clipboard in formats that `get_image` does not read, by the
  /// names the system gives them ("JFIF", "CF_ENHMETAFILE", "image/webp"), so that a
  /// user told there is no picture learns which one is there. Empty when there is none,
  /// or when the clipboard could not be asked; the default is for doubles without it.
  virtual std::vector<std::string> unreadable_picture_formats() { return {}; }
  /// Counts clipboard content changes; 0 when the system offers no counter.
  virtual std::uint32_t change_count() = 0;
  /// Blocks until `change_count()` is no longer `seen`, or until `max_wait` has
  /// passed, and says whether it changed; returns at once when it differs already.
  /// A layer that hears of changes from the system (X11 owner-change notices,
  /// WM_CLIPBOARDUPDATE) wakes on them; without notices this simply waits
  /// `max_wait`. Never call it on the thread that delivers the notices: it would
  /// always wait the whole `max_wait` there.
  virtual bool wait_for_change(std::uint32_t seen, std::chrono::milliseconds max_wait) {
    std::this_thread::sleep_for(max_wait);
    return change_count() != seen;
  }
};

// ---------------------------------------------------------------- environment

struct LocalTime {
  int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  int millisecond = 0;  ///< truncated, 0..999
};

class Environment {
 public:
  virtual ~Environment() = default;
  /// The variable's value; absent when unset or not valid Unicode (UTF-8 here).
  virtual std::optional<std::string> get(const std::string& name) const = 0;
  /// The per-user configuration folder of the application (created by callers).
  virtual std::expected<std::string, std::string> config_dir() const = 0;
  virtual LocalTime local_now() const = 0;
};

// ---------------------------------------------------------------- desktop shell

/// The answer to one page command: a JSON value, or an error text that the page's
/// promise is rejected with. May be called from any thread, at most once.
using CommandReply = std::function<void(std::expected<std::string, std::string> json_or_error)>;
/// Receives every page command (name, JSON arguments) on the event-loop thread.
/// The reply may come later and from another thread; a reply dropped without being
/// called rejects the page's promise.
using CommandHandler =
    std::function<void(const std::string& name, const std::string& args_json, CommandReply reply)>;

/// What becomes of a close request on the HUD window: Close lets it close (the
/// loop then ends with 0); KeepOpen cancels it, and the handler hides the window
/// itself if it wants it out of sight.
enum class CloseAction { Close, KeepOpen };

/// The HUD window and the event loop. Window requests are fire-and-forget from
/// worker threads: the layer posts them to the event loop.
class Shell {
 public:
  virtual ~Shell() = default;
  /// Runs `work` on the event-loop thread, soon; callable from any thread.
  virtual void post(std::function<void()> work) = 0;
  /// Ends the event loop; `run` then returns `exit_code`. Callable from any thread.
  virtual void quit(int exit_code) = 0;

  /// Both handlers run on the event-loop thread. Set them before `run`.
  virtual void set_command_handler(CommandHandler handler) = 0;
  /// Without a handler a close request closes the window, which ends the loop with 0.
  virtual void set_close_handler(std::function<CloseAction()> handler) = 0;
  /// Runs the event loop. `setup` runs first, on the loop, before any page command is
  /// delivered; its error ends the loop at once and is returned. Otherwise returns the
  /// exit code given to `quit` (0 when the window closed).
  virtual std::expected<int, std::string> run(
      std::function<std::expected<void, std::string>()> setup) = 0;

  virtual std::expected<void, std::string> show() = 0;
  virtual std::expected<void, std::string> hide() = 0;
  virtual std::expected<void, std::string> unminimize() = 0;
  virtual std::expected<void, std::string> set_focus() = 0;
  virtual std::expected<void, std::string> set_always_on_top(bool on) = 0;
  virtual std::expected<void, std::string> set_skip_taskbar(bool skip) = 0;
  /// Starts the window manager's move of the window from the pointer's position, as
  /// if the primary button had been pressed on a title bar.
  virtual std::expected<void, std::string> start_drag() = 0;

  /// Sends an event with a JSON payload to every page that listens. Success means
  /// the event was handed to the page, not that a listener ran.
  virtual std::expected<void, std::string> publish(const std::string& event,
                                                   const std::string& json_payload) = 0;
  virtual std::string version() const = 0;

  /// Opens a file with the desktop's default application; started and released.
  virtual std::expected<void, std::string> open_path(const std::string& path) = 0;
};

// ---------------------------------------------------------------- hotkey and tray

enum class KeyState { Pressed, Released };

class HotkeyService {
 public:
  virtual ~HotkeyService() = default;
  virtual std::expected<void, std::string> unregister_all() = 0;
  /// Registers Alt+S; `on_event` runs on the event-loop thread.
  virtual std::expected<void, std::string> register_alt_s(
      std::function<void(KeyState)> on_event) = 0;
};

struct TrayMenuItem {
  std::string id;
  std::string text;
};

enum class TrayClick { LeftUp, LeftDown, Right, Other };

class TrayService {
 public:
  virtual ~TrayService() = default;
  /// Builds the icon with its menu; handlers run on the event-loop thread. An `icon`
  /// of width 0 means no image; an empty `tooltip` means none. Fails when the desktop
  /// has nowhere to show the icon.
  virtual std::expected<void, std::string> create(
      const std::string& id, const std::vector<TrayMenuItem>& items, const RgbaImage& icon,
      const std::string& tooltip, std::function<void(const std::string& menu_id)> on_menu,
      std::function<void(TrayClick)> on_click) = 0;
};

}  // namespace tovik
