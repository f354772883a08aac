/*
 * Tests the Win32 clipboard reader and writer against the live clipboard, which these tests share
 * with each other and with the processes they start. The fixture writes and lists formats through
 * the raw API, so the class under test is compared with what another program would put there or
 * see. Several later tests start a fake explorer.exe, steered by FAKE_SNIP variables that must be
 * set before the start, and then poll until its picture lands. Tests that count changes or wait
 * for one empty the clipboard first and only then read the counter, because emptying is itself a
 * change.
 */
#include "platform/win32/clipboard.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <future>
#include <thread>

#include "fixtures.h"
#include "loop_fixture.h"
#include "platform/win32/clipboard_changes.h"
#include "platform/win32/process_runner.h"
#include "platform/win32/wide.h"
#include "wine_support.h"

namespace tovik::win32 {
namespace {

using namespace std::chrono_literals;
using fixtures::Bytes;
using fixtures::DibLayout;
using testing::ScopedEnv;

// Registering the same name again gives back the same number, in this process or another, so this
// can be called freely and matches what the fake overlay registers.
UINT png_format() { return ::RegisterClipboardFormatW(L"PNG"); }

// Puts the given formats on the clipboard as another program would.
class ClipboardTest : public testing::LoopTest {
 protected:
  // Opening with the loop's window makes that window the owner once the clipboard is emptied. A
  // failed ASSERT in here ends only this helper, not the test that called it.
  void put(const std::vector<std::pair<UINT, Bytes>>& formats) {
    ASSERT_TRUE(::OpenClipboard(loop_->window()));
    ::EmptyClipboard();
    for (const auto& [format, bytes] : formats) {
      // SetClipboardData requires movable global memory, hence the lock and unlock around the
      // copy.
      const HGLOBAL memory = ::GlobalAlloc(GMEM_MOVEABLE, bytes.size());
      std::memcpy(::GlobalLock(memory), bytes.data(), bytes.size());
      ::GlobalUnlock(memory);
      // On success the system owns the memory, so it is not freed here.
      ASSERT_TRUE(::SetClipboardData(format, memory));
    }
    ::CloseClipboard();
  }
  // With no formats the loop in put does nothing, which leaves a clipboard that was opened,
  // emptied and closed.
  void clear() { put({}); }
  // Gives nullopt both when the clipboard will not open and when it holds no Unicode text.
  std::optional<std::wstring> unicode_text() {
    if (!::OpenClipboard(nullptr)) return std::nullopt;
    std::optional<std::wstring> text;
    if (const HANDLE data = ::GetClipboardData(CF_UNICODETEXT)) {
      // The handle still belongs to the clipboard, so the text is copied, up to its terminating
      // null, before the clipboard is closed.
      text = static_cast<const wchar_t*>(::GlobalLock(data));
      ::GlobalUnlock(data);
    }
    ::CloseClipboard();
    return text;
  }
  // Needs the clipboard open for the whole walk: 0 asks for the first format, each format asks for
  // the next, and 0 comes back at the end. An empty list can also mean that the clipboard would
  // not open.
  std::vector<std::wstring> registered_format_names() {
    std::vector<std::wstring> names;
    if (!::OpenClipboard(nullptr)) return names;
    for (UINT format = ::EnumClipboardFormats(0); format != 0;
         format = ::EnumClipboardFormats(format)) {
      wchar_t name[256];
      const int length = ::GetClipboardFormatNameW(format, name, 256);
      // Predefined formats such as CF_UNICODETEXT have no registered name and give length 0, so
      // they are left out.
      if (length > 0) names.emplace_back(name, length);
    }
    ::CloseClipboard();
    return names;
  }
};

TEST_F(ClipboardTest, ReadsEachPictureFormat) {
  // An odd width makes row padding matter: 13 pixels at 24 bits are 39 bytes, which a DIB pads to
  // 40. A reader that ignored the padding would shift each following row.
  const RgbaImage picture = fixtures::pattern(13, 7);
  const RgbaImage opaque = fixtures::pattern(13, 7, true);
  struct Case {
    const char* name;
    UINT format;
    Bytes bytes;
    // Refers to one of the two pictures above, which outlive the cases. The PNG and CF_DIBV5 cases
    // must keep alpha, while the CF_DIB ones must come back opaque.
    const RgbaImage& expected;
  };
  const std::vector<Case> cases = {
      {"PNG", png_format(), fixtures::png_from_rgba(picture), picture},
      {"CF_DIBV5 bottom-up", CF_DIBV5, fixtures::dib(picture, {.header_size = 124}), picture},
      {"CF_DIBV5 top-down", CF_DIBV5,
       fixtures::dib(picture, {.header_size = 124, .top_down = true}), picture},
      {"CF_DIBV5 BI_BITFIELDS", CF_DIBV5,
       fixtures::dib(picture, {.header_size = 124, .bitfields = true, .top_down = true}), picture},
      {"CF_DIB BI_BITFIELDS, masks after the header", CF_DIB,
       fixtures::dib(picture, {.bitfields = true}), opaque},
      {"CF_DIB 24-bit padded rows", CF_DIB, fixtures::dib(picture, {.bit_count = 24}), opaque},
      {"CF_DIB 32-bit, alpha zero everywhere", CF_DIB, fixtures::dib(opaque, {.alpha_mask = 0}),
       opaque},
  };
  Win32Clipboard clipboard(loop_->window());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    put({{c.format, c.bytes}});
    auto image = clipboard.get_image();
    ASSERT_TRUE(image) << image.error().text;
    EXPECT_EQ(image->width, 13u);
    EXPECT_EQ(image->height, 7u);
    EXPECT_EQ(image->pixels, c.expected.pixels);
  }
}

TEST_F(ClipboardTest, PrefersPngOverABitmap) {
  const RgbaImage in_png = fixtures::pattern(4, 4);
  const RgbaImage in_dib = fixtures::pattern(6, 2);
  // The bitmap goes on first, so taking the first format listed would fail. The sizes differ too,
  // so the pixels cannot match by chance: 4x4 is 64 bytes of RGBA, 6x2 only 48.
  put({{CF_DIBV5, fixtures::dib(in_dib, {.header_size = 124})},
       {png_format(), fixtures::png_from_rgba(in_png)}});
  auto image = Win32Clipboard(loop_->window()).get_image();
  ASSERT_TRUE(image) << image.error().text;
  EXPECT_EQ(image->pixels, in_png.pixels);
}

TEST_F(ClipboardTest, DataThatDoesNotDecodeIsNotConvertible) {
  Bytes png = fixtures::png_from_rgba(fixtures::pattern(32, 32));
  Bytes bad_crc = png;
  // A PNG ends with a 12-byte IEND chunk, so the 13th byte from the end is the last byte of the
  // CRC before it. The compressed data stays intact, so only checking the CRC can reveal the
  // damage.
  bad_crc[bad_crc.size() - 13] ^= 1;  // the last IDAT's CRC
  const Bytes truncated(png.begin(), png.begin() + png.size() / 2);
  Bytes lying = fixtures::dib(fixtures::pattern(8, 8), {.header_size = 124});
  // Offset 8 is the low byte of the header's height, which was 8. At 32 bits a pixel, 200 rows of
  // 8 pixels need 6400 bytes, but only 256 follow.
  lying[8] = 200;  // claims 200 rows
  // 30 bytes end inside even the smallest BITMAPINFOHEADER, which has 40.
  const Bytes short_header(lying.begin(), lying.begin() + 30);
  struct Case {
    const char* name;
    UINT format;
    Bytes bytes;
  };
  const std::vector<Case> cases = {
      {"PNG with a bad CRC in its last IDAT", png_format(), bad_crc},
      {"PNG cut in half", png_format(), truncated},
      {"CF_DIBV5 whose height lies", CF_DIBV5, lying},
      {"CF_DIB shorter than its header", CF_DIB, short_header},
  };
  Win32Clipboard clipboard(loop_->window());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    put({{c.format, c.bytes}});
    auto image = clipboard.get_image();
    ASSERT_FALSE(image);
    // Damaged data must be told apart from having no picture at all, which is
    // ErrorKind::NoPicture.
    EXPECT_EQ(image.error().kind, ErrorKind::NotConvertible);
    EXPECT_EQ(image.error().text, Win32Clipboard::kNotConvertible);
  }
}

TEST_F(ClipboardTest, NoPictureIsTheEmptyText) {
  Win32Clipboard clipboard(loop_->window());
  clear();
  // An emptied clipboard and one that holds only text must give the very same error, kind and
  // text.
  const Error empty{ErrorKind::NoPicture, std::string(Win32Clipboard::kEmpty)};
  EXPECT_EQ(clipboard.get_image().error(), empty);
  ASSERT_TRUE(clipboard.set_text("just text"));
  EXPECT_EQ(clipboard.get_image().error(), empty);
}

// What browsers and office programs copy: no picture get_image reads, and each one
// named; text and files are not pictures, and a readable picture is not listed.
TEST_F(ClipboardTest, NamesThePicturesItDoesNotRead) {
  const Bytes some_bytes = {0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J', 'F', 'I', 'F'};
  const UINT jfif = ::RegisterClipboardFormatW(L"JFIF");
  const UINT gif = ::RegisterClipboardFormatW(L"GIF");
  const UINT jpeg_type = ::RegisterClipboardFormatW(L"image/jpeg");
  const UINT html = ::RegisterClipboardFormatW(L"HTML Format");
  Win32Clipboard clipboard(loop_->window());

  // Both formats carry the same bytes, yet only JFIF may be listed, so the format's name decides
  // and not its content.
  put({{jfif, some_bytes}, {html, some_bytes}});
  EXPECT_EQ(clipboard.get_image().error().kind, ErrorKind::NoPicture);
  EXPECT_EQ(clipboard.unreadable_picture_formats(), std::vector<std::string>{"JFIF"});

  put({{gif, some_bytes}, {jpeg_type, some_bytes}});
  // The whole list is compared, so the order counts as well: the formats come back as they were
  // put.
  EXPECT_EQ(clipboard.unreadable_picture_formats(),
            (std::vector<std::string>{"GIF", "image/jpeg"}));

  // This cannot go through put, because CF_ENHMETAFILE takes a metafile handle instead of global
  // memory.
  ASSERT_TRUE(::OpenClipboard(loop_->window()));
  ::EmptyClipboard();
  // With no file name the metafile is recorded in memory. Closing the recorder at once gives an
  // empty but valid one, which the clipboard then owns.
  const HDC recorder = ::CreateEnhMetaFileW(nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(recorder);
  ASSERT_TRUE(::SetClipboardData(CF_ENHMETAFILE, ::CloseEnhMetaFile(recorder)));
  ::CloseClipboard();
  EXPECT_EQ(clipboard.get_image().error().kind, ErrorKind::NoPicture);
  const std::vector<std::string> metafile = clipboard.unreadable_picture_formats();
  // Searched for instead of compared whole, because the system can offer CF_METAFILEPICT converted
  // from the same data.
  EXPECT_NE(std::ranges::find(metafile, "CF_ENHMETAFILE"), metafile.end())
      << ::testing::PrintToString(metafile);

  put({{png_format(), fixtures::png_from_rgba(fixtures::pattern(3, 3))}});
  EXPECT_EQ(clipboard.unreadable_picture_formats(), std::vector<std::string>{});
  ASSERT_TRUE(clipboard.set_text("just text"));
  EXPECT_EQ(clipboard.unreadable_picture_formats(), std::vector<std::string>{});
}

TEST_F(ClipboardTest, SetTextStoresUnicodeTextAndNothingThatHidesIt) {
  Win32Clipboard clipboard(loop_->window());
  // The spaces, umlauts and Japanese characters show that the UTF-8 is converted, not widened byte
  // by byte.
  const std::string path = "/home/alice/screenshots/20250114-093005-042.png Grüße 日本";
  ASSERT_TRUE(clipboard.set_text(path));
  EXPECT_EQ(unicode_text(), widen(path));
  // Programs add these formats to keep an entry out of clipboard history, cloud sync or monitors;
  // the path must stay visible to all of them.
  for (const std::wstring& name : registered_format_names()) {
    EXPECT_NE(name, L"ExcludeClipboardContentFromMonitorProcessing");
    EXPECT_NE(name, L"CanIncludeInClipboardHistory");
    EXPECT_NE(name, L"CanUploadToCloudClipboard");
  }
  // The byte 0xFF never occurs in valid UTF-8. The error has the same text as an undecodable
  // picture, but its kind is Other.
  EXPECT_EQ(clipboard.set_text("bad \xff utf-8").error(),
            (Error{ErrorKind::Other, std::string(Win32Clipboard::kNotConvertible)}));
}

// Wine shares its clipboard with X: what tovik sets is what a Linux program pastes.
TEST_F(ClipboardTest, TextReachesTheXClipboard) {
  Win32Clipboard clipboard(loop_->window());
  const std::string path = "/home/alice/shots/ü 1.png";
  ASSERT_TRUE(clipboard.set_text(path));
  // Kept outside the poll so that the last thing xclip printed appears in the failure message.
  std::optional<std::string> seen;
  testing::wait_until(
      [&] {
        seen = testing::run_linux("xclip -selection clipboard -o -t UTF8_STRING");
        return seen == path;
      },
      10s);
  EXPECT_EQ(seen, path);
}

TEST_F(ClipboardTest, TheCounterChangesWithTheContentOnly) {
  Win32Clipboard clipboard(loop_->window());
  const std::uint32_t before = clipboard.change_count();
  EXPECT_NE(before, 0u);
  EXPECT_EQ(clipboard.change_count(), before);
  (void)clipboard.get_image();
  EXPECT_EQ(clipboard.change_count(), before) << "reading is no change";
  ASSERT_TRUE(clipboard.set_text("changed"));
  EXPECT_NE(clipboard.change_count(), before);  // Wine counts more than one per change
}

TEST_F(ClipboardTest, WaitsBrieflyForAnotherHolderThenSaysHeld) {
  put({{png_format(), fixtures::png_from_rgba(fixtures::pattern(2, 2))}});
  // holding tells the test that the clipboard really is taken; release tells the holder to let go.
  // Without the wait for holding, the first read could get in before the holder.
  std::atomic<bool> holding{false}, release{false};
  std::thread holder([&] {
    if (!::OpenClipboard(nullptr)) return;
    holding = true;
    while (!release) ::Sleep(5);
    ::CloseClipboard();
  });
  while (!holding) ::Sleep(1);
  // The second argument bounds the retries: 100 ms runs out while the holder still has the
  // clipboard, whereas the 3 s further down outlast its release after 150 ms.
  Win32Clipboard impatient(loop_->window(), 100ms);
  EXPECT_EQ(impatient.get_image().error(),
            (Error{ErrorKind::Busy, std::string(Win32Clipboard::kHeld)}));
  EXPECT_EQ(impatient.set_text("x").error(),
            (Error{ErrorKind::Busy, std::string(Win32Clipboard::kHeld)}));

  // Let go while a patient reader is still retrying: it gets the picture.
  std::thread([&] {
    ::Sleep(150);
    release = true;
  }).detach();
  Win32Clipboard patient(loop_->window(), 3s);
  auto image = patient.get_image();
  // The holder ends only once release is set, which is the detached thread's last use of this
  // function's variables. The join also has to come before the ASSERT, since returning with a
  // joinable thread would terminate the program.
  holder.join();
  ASSERT_TRUE(image) << image.error().text;
  EXPECT_EQ(image->width, 2u);
}

// Readers without a window, as copies of --save-clipboard started together are: under
// Wine one may take the clipboard over while another is reading it. Each read still
// gets what is there, never a failure of the data.
TEST_F(ClipboardTest, AReadThatAnotherOpenerBreaksIntoIsDoneAgain) {
  const RgbaImage picture = fixtures::pattern(8, 6);
  const struct {
    const char* name;
    std::vector<std::pair<UINT, Bytes>> formats;
  } cases[] = {
      {"PNG", {{png_format(), fixtures::png_from_rgba(picture)}}},
      {"CF_DIB", {{CF_DIB, fixtures::dib(picture, DibLayout{})}}},
      {"text", {{CF_UNICODETEXT, Bytes{'h', 0, 'i', 0, 0, 0}}}},
  };
  Win32Clipboard reader(nullptr, 5s);
  // What a read found, as one comparable text.
  auto read = [&](bool text) -> std::string {
    if (text) {
      auto got = reader.get_text();
      return got ? "text " + *got : "failed: " + got.error().text;
    }
    auto got = reader.get_image();
    if (!got) return "failed: " + got.error().text;
    // The pixels are part of the text, so a read that gets the right size but one wrong byte still
    // counts as different.
    return fmt::format("{}x{} {}", got->width, got->height,
                       std::string(got->pixels.begin(), got->pixels.end()));
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool text = std::string_view(c.name) == "text";
    put(c.formats);
    const std::string alone = read(text);
    // Without this check, a read that failed the same way every time would match its own baseline
    // and pass.
    ASSERT_FALSE(alone.starts_with("failed: ")) << alone;
    std::atomic<bool> stop{false};
    // Another copy's reads: short ones, one after the other.
    std::thread other([&] {
      while (!stop) {
        if (::OpenClipboard(nullptr)) ::CloseClipboard();
        ::Sleep(1);
      }
    });
    int differed = 0;
    std::string last;
    for (int i = 0; i < 300; ++i) {
      const std::string found = read(text);
      if (found != alone) {
        ++differed;
        // Cut short because the text holds raw pixels: 192 bytes for the 8x6 picture.
        last = found.substr(0, 120);
      }
    }
    // The thread is stopped and joined before anything is judged, and the loop above only counts,
    // so no early return can leave it running.
    stop = true;
    other.join();
    EXPECT_EQ(differed, 0) << last;
  }
}

// The fake overlay, a separate process, lands its picture as the real one would.
TEST_F(ClipboardTest, APictureFromAnotherProcessInEachFormatSet) {
  testing::TempFolder folder;
  const RgbaImage picture = fixtures::pattern(40, 30);
  const Bytes png = fixtures::png_from_rgba(picture);
  ASSERT_TRUE(testing::write_whole(folder / L"snip.png", std::string(png.begin(), png.end())));
  const ScopedEnv file(L"FAKE_SNIP_FILE", folder / L"snip.png");
  // The variables reach the lander by inheritance, from the fake explorer.exe and then to the copy
  // it starts of itself.
  const ScopedEnv delay(L"FAKE_SNIP_DELAY", L"0.2");
  Win32Clipboard clipboard(loop_->window());
  Win32ProcessRunner runner;
  for (const wchar_t* formats : {L"png", L"dibv5", L"png,dibv5"}) {
    SCOPED_TRACE(narrow_lossy(formats));
    const ScopedEnv which(L"FAKE_SNIP_FORMATS", formats);
    // Each round lands the same picture, so a leftover from the round before would satisfy the
    // wait at once. Emptying also takes ownership away from the previous lander, which then
    // leaves.
    clear();
    const std::uint32_t before = clipboard.change_count();
    ASSERT_TRUE(runner.start_detached(
        {.program = "explorer.exe", .args = {"ms-screenclip:"}, .console = Console::Visible}));
    // A placeholder that the first poll overwrites; afterwards it holds the latest error for the
    // failure message.
    std::expected<RgbaImage, Error> image = std::unexpected(Error{});
    ASSERT_TRUE(
        testing::wait_until([&] { return (image = clipboard.get_image()).has_value(); }, 10s))
        << image.error().text;
    EXPECT_NE(clipboard.change_count(), before);
    // "PNG" keeps alpha; the bitmap the fake writes is a BI_RGB one whose fourth byte
    // is alpha as well.
    EXPECT_EQ(image->pixels, picture.pixels);
  }
}

// Under Wine a large picture goes with the process that put it there, so the overlay's
// lander must outlive its picture, and not much longer.
TEST_F(ClipboardTest, TheOverlaysLanderStaysUntilItsPictureIsReplaced) {
  testing::TempFolder folder;
  const ScopedEnv log(L"FAKE_SNIP_LOG", folder / L"snip.log");
  const ScopedEnv delay(L"FAKE_SNIP_DELAY", L"0");
  // Well beyond the 20 s allowed below, so a lander that goes within that time left because its
  // picture was replaced, not because its stay ran out.
  const ScopedEnv stay(L"FAKE_SNIP_STAY", L"60");
  clear();
  Win32Clipboard clipboard(loop_->window());
  // Looks through the whole log each time, and a log that does not exist yet counts as empty. The
  // newline in the searched text makes sure that the line is complete.
  const auto logged = [&](std::string_view line) {
    return testing::read_whole(folder / L"snip.log").value_or("").find(line) != std::string::npos;
  };
  ASSERT_TRUE(Win32ProcessRunner().start_detached(
      {.program = "explorer.exe", .args = {"ms-screenclip:"}, .console = Console::Visible}));
  ASSERT_TRUE(testing::wait_until([&] { return logged("landed\n"); }, 10s));
  ::Sleep(500);
  // The lander checks about every millisecond whether it still owns the clipboard, so half a
  // second is ample for a premature exit to show.
  EXPECT_FALSE(logged("gone\n")) << "left while its picture was still there";
  ASSERT_TRUE(clipboard.set_text("/home/user/shot.png"));
  EXPECT_TRUE(testing::wait_until([&] { return logged("gone\n"); }, 20s))
      << "still there long after its picture was replaced";
}

TEST_F(ClipboardTest, ACancelledSnipLandsNothing) {
  const ScopedEnv cancel(L"FAKE_SNIP", L"cancel");
  // If the cancel were ignored, the picture would land after about 0.1 s, well within the
  // one-second sleep before the check.
  const ScopedEnv delay(L"FAKE_SNIP_DELAY", L"0.1");
  clear();
  Win32Clipboard clipboard(loop_->window());
  Win32ProcessRunner runner;
  ASSERT_TRUE(runner.start_detached(
      {.program = "explorer.exe", .args = {"ms-screenclip:"}, .console = Console::Visible}));
  ::Sleep(1000);
  EXPECT_EQ(clipboard.get_image().error().text, Win32Clipboard::kEmpty);
}

// The waiter sleeps on another thread while this one pumps the loop's messages, as the
// program's capture worker waits while its event loop runs.
struct TimedWait {
  bool changed = false;
  std::chrono::steady_clock::duration took{};
};

TimedWait wait_while_pumping(EventLoop& loop, Win32Clipboard& clipboard, std::uint32_t seen,
                             std::chrono::milliseconds max_wait) {
  // Capturing by reference is sound because get() below waits for this task before the function
  // returns.
  auto waited = std::async(std::launch::async, [&] {
    const auto start = std::chrono::steady_clock::now();
    const bool changed = clipboard.wait_for_change(seen, max_wait);
    return TimedWait{changed, std::chrono::steady_clock::now() - start};
  });
  // The limit lies 30 s past the waiter's own, so the waiter normally gives up first and its
  // result is what gets judged.
  loop.pump_until([&] { return waited.wait_for(0s) == std::future_status::ready; }, max_wait + 30s);
  return waited.get();
}

TEST_F(ClipboardTest, AChangeByAnotherProgramWakesTheWaiterEarly) {
  auto changes = ClipboardChanges::listen(*loop_);
  ASSERT_TRUE(changes) << changes.error();
  // Declared after changes, so it is destroyed first and its pointer to the listener stays valid
  // throughout its life.
  Win32Clipboard clipboard(loop_->window(), 200ms, changes->get());
  const ScopedEnv delay(L"FAKE_SNIP_DELAY", L"0.5");
  clear();
  // Read after clear, so that emptying does not count as the change, and before the overlay
  // starts, so that even a quick landing is noticed.
  const std::uint32_t seen = clipboard.change_count();
  Win32ProcessRunner runner;
  ASSERT_TRUE(runner.start_detached(
      {.program = "explorer.exe", .args = {"ms-screenclip:"}, .console = Console::Visible}));
  // Far longer than the picture takes to land: only a notice ends the wait this early.
  const TimedWait result = wait_while_pumping(*loop_, clipboard, seen, 60s);
  EXPECT_TRUE(result.changed);
  // Leaves a slow machine plenty of room for a picture due after 0.5 s, yet stays below the 60 s
  // bound, so a wait that merely ran out cannot pass.
  EXPECT_LT(result.took, 40s);
  // The fake empties and fills the clipboard within one opening, so a reader woken by the emptying
  // finds it held and must retry until the picture is complete.
  EXPECT_TRUE(clipboard.get_image()) << "woken before the picture was there";
}

TEST_F(ClipboardTest, WithoutAChangeTheWaiterWaitsTheWholeBound) {
  auto changes = ClipboardChanges::listen(*loop_);
  ASSERT_TRUE(changes) << changes.error();
  Win32Clipboard clipboard(loop_->window(), 200ms, changes->get());
  const TimedWait result = wait_while_pumping(*loop_, clipboard, clipboard.change_count(), 700ms);
  EXPECT_FALSE(result.changed);
  // 50 ms less than the bound, to allow for timers that fire slightly early.
  EXPECT_GE(result.took, 650ms);
  // A counter that differs already returns at once, whatever the bound.
  const TimedWait stale = wait_while_pumping(*loop_, clipboard, clipboard.change_count() - 1, 60s);
  EXPECT_TRUE(stale.changed);
  EXPECT_LT(stale.took, 40s);
}

}  // namespace
}  // namespace tovik::win32
