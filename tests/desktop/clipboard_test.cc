/*
 * Checks GtkClipboardService against the X clipboard, with xclip as the other client. Pictures
 * come from sample_image, are encoded by GdkPixbuf or by hand, offered through xclip or, for
 * several types at once, by MultiTypeOffer, and read back to compare exact pixels or the error's
 * kind and text. Several tests make the same call on the GTK thread and on a worker, for which
 * from_worker keeps the loop turning. The clipboard's contents can outlast a test, so a test that
 * reads a picture first arranges what is there.
 */
#include "platform/gtk/clipboard.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>

#include "desktop_env.h"
#include "platform/gtk/pixbuf_image.h"

namespace tovik::gtk {
namespace {

using namespace testing;

// The colours follow from the position, so swapped channels or shifted rows change the pixels:
// x=1, y=2 gives 43, 145, 75 and, with alpha, 255-30-22=203. Values outside 0 to 255 wrap in the
// cast.
RgbaImage sample_image(std::uint32_t width, std::uint32_t height, bool with_alpha) {
  RgbaImage image{width, height, {}};
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      image.pixels.push_back(static_cast<std::uint8_t>(x * 40 + 3));
      image.pixels.push_back(static_cast<std::uint8_t>(y * 70 + 5));
      image.pixels.push_back(static_cast<std::uint8_t>((x + y) * 25));
      image.pixels.push_back(with_alpha ? static_cast<std::uint8_t>(255 - x * 30 - y * 11) : 255);
    }
  }
  return image;
}

// Encodes with GdkPixbuf's own savers; RGB-only formats get the picture without
// its alpha channel (the sample is opaque then).
std::string encode(const RgbaImage& image, const char* format, bool keep_alpha) {
  GObjectPtr<GdkPixbuf> pixbuf;
  if (keep_alpha) {
    pixbuf = std::move(*pixbuf_from_rgba(image));
  } else {
    std::string rgb;
    for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
      rgb.append(reinterpret_cast<const char*>(&image.pixels[i]), 3);
    }
    GBytes* bytes = g_bytes_new(rgb.data(), rgb.size());
    // Rows are packed without padding, so the stride is width*3: 21 bytes for a width of 7.
    pixbuf.reset(gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, FALSE, 8, image.width,
                                           image.height, image.width * 3));
    // Gives up only our own reference; the pixbuf holds one for as long as it needs the bytes.
    g_bytes_unref(bytes);
  }
  gchar* buffer = nullptr;
  gsize size = 0;
  EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf.get(), &buffer, &size, format, nullptr, nullptr));
  // An encoded picture may contain zero bytes, so the length is passed. The buffer is ours to free
  // once copied.
  std::string encoded(buffer, size);
  g_free(buffer);
  return encoded;
}

std::string write_temp(const std::string& name, const std::string& bytes) {
  auto path = std::filesystem::temp_directory_path() / ("tovik-desktop-" + name);
  // The stream is a temporary: it is flushed and closed at the end of this statement, before
  // another program is given the path. An earlier file of the same name is overwritten.
  std::ofstream(path, std::ios::binary) << bytes;
  return path.string();
}

// Another X client puts data on the clipboard and serves it in the background.
// xclip takes the clipboard in a child it leaves running, possibly after the
// command has returned, so the offer counts as made once the type is listed.
void offer_with_xclip(const std::string& type, const std::string& bytes) {
  const std::string file = write_temp("offer", bytes);
  // The background xclip must not hold our pipe open.
  run_command("xclip -selection clipboard -t '" + type + "' -i '" + file + "' >/dev/null 2>&1");
  EXPECT_TRUE(pump_until([&] {
    // xclip prints one type a line; the newline in the search keeps a longer type name that starts
    // alike from matching.
    const std::string targets = run_command("xclip -o -selection clipboard -t TARGETS 2>/dev/null");
    return targets.find(type + "\n") != std::string::npos;
  })) << "xclip did not take the clipboard";
}

// Calls from a worker thread while this (the GTK) thread keeps the loop turning,
// as the capture pipeline does.
template <typename T>
T from_worker(std::function<T()> call) {
  // T cannot be deduced from a lambda, so callers name it. The loop is turned until the result is
  // ready, because calling get() straight away would block the GTK thread that the worker's call
  // may depend on.
  auto future = std::async(std::launch::async, std::move(call));
  pump_until([&] { return future.wait_for(0s) == std::future_status::ready; }, 10s);
  return future.get();
}

// type is the name offered on the clipboard, format that of GdkPixbuf's saver. name ends up in the
// test's name, which GoogleTest limits to letters, digits and underscores.
struct ImageCase {
  const char* name;
  const char* type;
  const char* format;
  bool alpha;
};

class ClipboardImageTest : public ::testing::TestWithParam<ImageCase> {};

TEST_P(ClipboardImageTest, DeliversTheExactPixelsOnBothThreads) {
  const ImageCase& c = GetParam();
  GtkClipboardService clipboard;
  const RgbaImage image = sample_image(7, 5, c.alpha);
  offer_with_xclip(c.type, encode(image, c.format, c.alpha));

  auto on_loop = clipboard.get_image();
  ASSERT_TRUE(on_loop.has_value()) << on_loop.error().text;
  EXPECT_EQ(on_loop->width, 7u);
  EXPECT_EQ(on_loop->height, 5u);
  // This holds for the pictures saved without alpha too: sample_image sets 255 there, which is how
  // an opaque picture must read back.
  EXPECT_EQ(on_loop->pixels, image.pixels);

  auto on_worker =
      from_worker<std::expected<RgbaImage, Error>>([&] { return clipboard.get_image(); });
  ASSERT_TRUE(on_worker.has_value()) << on_worker.error().text;
  EXPECT_EQ(on_worker->pixels, image.pixels);
}

INSTANTIATE_TEST_SUITE_P(Formats, ClipboardImageTest,
                         ::testing::Values(ImageCase{"png_with_alpha", "image/png", "png", true},
                                           ImageCase{"png_opaque", "image/png", "png", false},
                                           ImageCase{"bmp_only", "image/bmp", "bmp", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Offers several types at once, each with its own bytes, from this process.
class MultiTypeOffer {
 public:
  explicit MultiTypeOffer(std::vector<std::pair<std::string, std::string>> offers)
      : offers_(std::move(offers)) {
    std::vector<GtkTargetEntry> targets;
    for (std::size_t i = 0; i < offers_.size(); ++i) {
      // The entry points into the strings of offers_, and i comes back as index when a reader asks
      // for this type.
      targets.push_back({offers_[i].first.data(), 0, static_cast<guint>(i)});
    }
    // GTK keeps this as user data and calls get later, when a reader asks. The object must
    // therefore stay in place until its destructor has cleared the clipboard.
    gtk_clipboard_set_with_data(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), targets.data(),
                                targets.size(), &MultiTypeOffer::get, nullptr, this);
  }
  ~MultiTypeOffer() { clear_clipboard(); }

 private:
  static void get(GtkClipboard*, GtkSelectionData* data, guint index, gpointer self) {
    const auto& [type, bytes] = static_cast<MultiTypeOffer*>(self)->offers_[index];
    gtk_selection_data_set(data, gdk_atom_intern(type.c_str(), FALSE), 8,
                           reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  }
  std::vector<std::pair<std::string, std::string>> offers_;
};

TEST(ClipboardTest, PrefersPngWhenSeveralImageTypesAreOffered) {
  GtkClipboardService clipboard;
  const RgbaImage wanted = sample_image(4, 3, true);
  const RgbaImage other = sample_image(6, 2, false);
  // PNG is listed second, so taking the first type offered would fail; the pictures differ in
  // size, 4x3 against 6x2, so a wrong choice shows.
  MultiTypeOffer offer(
      {{"image/bmp", encode(other, "bmp", false)}, {"image/png", encode(wanted, "png", true)}});
  auto got = clipboard.get_image();
  ASSERT_TRUE(got.has_value()) << got.error().text;
  EXPECT_EQ(got->width, 4u);
  EXPECT_EQ(got->pixels, wanted.pixels);
}

TEST(ClipboardTest, ReportsNoImageWithItsKindAndText) {
  GtkClipboardService clipboard;
  // Text alone counts as no picture, the same as an empty clipboard. NotConvertible is for a
  // picture that is offered but cannot be decoded.
  const Error empty{ErrorKind::NoPicture, std::string(GtkClipboardService::kEmpty)};
  const Error not_convertible{ErrorKind::NotConvertible,
                              std::string(GtkClipboardService::kNotConvertible)};
  struct Case {
    const char* name;
    std::function<void()> arrange;
    Error expected;
  } cases[] = {
      {"nobody owns the clipboard", clear_clipboard, empty},
      {"text only", [] { offer_with_xclip("UTF8_STRING", "just text"); }, empty},
      {"broken png", [] { offer_with_xclip("image/png", "\x89PNG\r\n\x1a\nnot really"); },
       not_convertible},
      {"png cut short before its end chunk",
       [] {
         const std::string whole = encode(sample_image(7, 5, true), "png", true);
         // The last 12 bytes are the IEND chunk: 4 of length, 4 of type, no data, 4 of checksum.
         // The pixel data is whole, and the picture must be refused all the same.
         offer_with_xclip("image/png", whole.substr(0, whole.size() - 12));
       },
       not_convertible},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    auto got = clipboard.get_image();
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind, c.expected.kind);
    EXPECT_EQ(got.error().text, c.expected.text);
  }
}

// PNG files made by hand, so that each can be broken in one chosen way while its
// chunks still carry correct checksums.
std::string png_chunk(std::string_view type, std::string_view data) {
  std::string out;
  // PNG stores numbers with the highest byte first: 13 becomes 00 00 00 0d.
  auto be32 = [&out](std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xff);
  };
  be32(static_cast<std::uint32_t>(data.size()));
  out += type;
  out += data;
  uLong crc = crc32(0, nullptr, 0);
  crc = crc32(crc, reinterpret_cast<const Bytef*>(type.data()), 4);
  // The checksum covers type and data but not the length. For IEND the data is empty but its
  // pointer is not null, so the value stays as it is; zlib would start afresh on a null pointer.
  crc = crc32(crc, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
  be32(static_cast<std::uint32_t>(crc));
  return out;
}

struct PngFaults {
  std::uint32_t rows_compressed = UINT32_MAX;  ///< fewer than the height: rows missing
  bool flip_compressed_byte = false;           ///< corrupt data under a correct CRC
};

std::string handmade_png(const RgbaImage& image, PngFaults faults = {}) {
  std::string raw;
  const std::size_t row_bytes = std::size_t{image.width} * 4;
  // The header still names the full height when fewer rows are packed: 20 of 40 rows of 6 pixels
  // inflate to 500 bytes instead of 1000. The default, UINT32_MAX, leaves the height as the limit.
  for (std::uint32_t y = 0; y < std::min(image.height, faults.rows_compressed); ++y) {
    raw += '\0';  // filter type None
    raw.append(reinterpret_cast<const char*>(&image.pixels[y * row_bytes]), row_bytes);
  }
  std::string compressed(compressBound(raw.size()), '\0');
  uLongf size = compressed.size();
  EXPECT_EQ(compress(reinterpret_cast<Bytef*>(compressed.data()), &size,
                     reinterpret_cast<const Bytef*>(raw.data()), raw.size()),
            Z_OK);
  compressed.resize(size);
  // Done before png_chunk computes the checksum, so that the chunk looks sound and only
  // decompression can show the damage.
  if (faults.flip_compressed_byte) compressed[compressed.size() / 2] ^= 0x55;
  std::string header;
  for (std::uint32_t value : {image.width, image.height}) {
    for (int shift = 24; shift >= 0; shift -= 8)
      header += static_cast<char>((value >> shift) & 0xff);
  }
  // The length is given because the literal contains zero bytes: without it the string would end
  // after two. With width and height the header has its 13 bytes.
  header += std::string("\x08\x06\x00\x00\x00", 5);  // 8-bit RGBA, not interlaced
  return "\x89PNG\r\n\x1a\n" + png_chunk("IHDR", header) + png_chunk("IDAT", compressed) +
         png_chunk("IEND", "");
}

// The overlay's picture may reach the clipboard cut short or damaged. A picture that
// does not decode completely must never be delivered (it would be stored with
// made-up rows and reported as a success): it is the could-not-be-converted case,
// and the watch keeps polling. Whatever decodes the clipboard's PNG must pass this.
TEST(ClipboardTest, PngThatDoesNotDecodeCompletelyIsNotAPicture) {
  GtkClipboardService clipboard;
  const RgbaImage image = sample_image(6, 40, true);
  const std::string whole = handmade_png(image);
  // The unbroken file goes first: if it did not decode, the broken ones made from it would be
  // refused for the wrong reason.
  offer_with_xclip("image/png", whole);
  auto sound = clipboard.get_image();
  ASSERT_TRUE(sound.has_value()) << "the hand-made PNG itself must decode: " << sound.error().text;
  EXPECT_EQ(sound->pixels, image.pixels);

  const std::string encoded = encode(sample_image(60, 50, true), "png", true);
  std::string bad_crc = whole;
  // Counted from the end: 12 bytes of IEND, 4 of IDAT's checksum, then the byte wanted. The
  // checksum itself is left alone, so it no longer agrees.
  bad_crc[bad_crc.size() - 12 - 5] ^= 0x01;  // the last byte of IDAT's data
  // The cuts follow the chunk layout: 12+3 bytes take away IEND and three bytes of the checksum
  // before it, while 8+25 bytes keep the signature and the whole IHDR chunk, 4+4+13+4.
  const std::pair<const char*, std::string> cases[] = {
      {"cut in half", encoded.substr(0, encoded.size() / 2)},
      {"cut just before the end chunk", encoded.substr(0, encoded.size() - 12 - 3)},
      {"cut after the header", encoded.substr(0, 8 + 25)},
      {"rows missing from a well-formed file", handmade_png(image, {.rows_compressed = 20})},
      {"corrupt compressed data", handmade_png(image, {.flip_compressed_byte = true})},
      {"checksum mismatch", bad_crc},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    offer_with_xclip("image/png", bytes);
    auto got = clipboard.get_image();
    ASSERT_FALSE(got.has_value()) << got->width << "x" << got->height;
    EXPECT_EQ(got.error().kind, ErrorKind::NotConvertible);
    EXPECT_EQ(got.error().text, GtkClipboardService::kNotConvertible);
    auto on_worker =
        from_worker<std::expected<RgbaImage, Error>>([&] { return clipboard.get_image(); });
    ASSERT_FALSE(on_worker.has_value());
    EXPECT_EQ(on_worker.error().text, GtkClipboardService::kNotConvertible);
  }
}

TEST(ClipboardTest, SetTextIsReadByOtherClients) {
  GtkClipboardService clipboard;
  const std::string text = "/home/dev/screenshots/20250114-093005-042.png ✓";
  ASSERT_TRUE(clipboard.set_text(text).has_value());
  // xclip gets the text from this process, which owns the clipboard now and answers from its GTK
  // loop. The tick mark covers text beyond ASCII.
  EXPECT_EQ(run_command("xclip -o -selection clipboard"), text);

  const std::string second = "C:\\Users\\dev\\Pictures\\Screenshots\\b.png";
  auto stored = from_worker<std::expected<void, Error>>([&] { return clipboard.set_text(second); });
  ASSERT_TRUE(stored.has_value()) << stored.error().text;
  EXPECT_EQ(run_command("xclip -o -selection clipboard"), second);
}

TEST(ClipboardTest, RejectsTextThatIsNotUtf8) {
  GtkClipboardService clipboard;
  auto stored = clipboard.set_text("bad \xff byte");
  ASSERT_FALSE(stored.has_value());
  // The text is the one used for a failed picture, but the kind is Other: NotConvertible stays
  // with pictures.
  EXPECT_EQ(stored.error().kind, ErrorKind::Other);
  EXPECT_EQ(stored.error().text, GtkClipboardService::kNotConvertible);
}

TEST(ClipboardTest, ChangeCountGrowsWhenAnotherClientTakesTheClipboard) {
  GtkClipboardService clipboard;
  const std::uint32_t before = clipboard.change_count();
  ASSERT_NE(before, 0u) << "the X server reports no selection changes";
  offer_with_xclip("UTF8_STRING", "first");
  // A change of owner is reported by an X event, so the count gets time to follow the offer.
  ASSERT_TRUE(pump_until([&] { return clipboard.change_count() > before; }));
  const std::uint32_t middle = clipboard.change_count();
  offer_with_xclip("UTF8_STRING", "second");
  EXPECT_TRUE(pump_until([&] { return clipboard.change_count() > middle; }));
}

TEST(ClipboardTest, WaitForChangeWakesOnAnotherClientsOfferElseWaitsItsBound) {
  GtkClipboardService clipboard;
  const std::uint32_t seen = clipboard.change_count();
  ASSERT_NE(seen, 0u) << "the X server reports no selection changes";

  auto start = std::chrono::steady_clock::now();
  // seen is still current and nothing new is offered, so the wait must run its full 300 ms and
  // return false.
  EXPECT_FALSE(from_worker<bool>([&] { return clipboard.wait_for_change(seen, 300ms); }));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);

  start = std::chrono::steady_clock::now();
  // The 60 s bound is far above the 10 s allowed below, so a return in time must come from the
  // offer. Should the offer land before the worker starts to wait, the count already differs from
  // seen.
  auto waiting =
      std::async(std::launch::async, [&] { return clipboard.wait_for_change(seen, 60s); });
  offer_with_xclip("UTF8_STRING", "wake up");
  ASSERT_TRUE(pump_until([&] { return waiting.wait_for(0s) == std::future_status::ready; }, 10s));
  EXPECT_TRUE(waiting.get());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  // Already changed: no wait at all.
  EXPECT_TRUE(clipboard.wait_for_change(seen, 60s));
}

// An owner that never answers must not hold the caller longer than the bound.
TEST(ClipboardTest, StuckOwnerTimesOutAsHeldByAnotherParty) {
  auto stuck = std::make_unique<StuckClipboardOwner>();
  // Each of the two reads may use up the 300 ms bound, 0.6 s in all; the 5 s checked at the end
  // leave room for a slow machine.
  GtkClipboardService clipboard(300ms);
  const auto start = std::chrono::steady_clock::now();
  auto on_loop = clipboard.get_image();
  auto on_worker =
      from_worker<std::expected<RgbaImage, Error>>([&] { return clipboard.get_image(); });
  const auto took = std::chrono::steady_clock::now() - start;
  stuck.reset();

  ASSERT_FALSE(on_loop.has_value());
  // Busy, not NoPicture: the owner did not answer, so nothing is known of what it holds.
  EXPECT_EQ(on_loop.error().kind, ErrorKind::Busy);
  EXPECT_EQ(on_loop.error().text, GtkClipboardService::kHeld);
  ASSERT_FALSE(on_worker.has_value());
  EXPECT_EQ(on_worker.error().kind, ErrorKind::Busy);
  EXPECT_EQ(on_worker.error().text, GtkClipboardService::kHeld);
  EXPECT_LT(took, 5s);
}

}  // namespace
}  // namespace tovik::gtk
