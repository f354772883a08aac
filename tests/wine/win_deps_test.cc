// The Windows build's libraries, cross-built from Debian's sources, as tovik.exe will
// use them: run under Wine by tests/wine/run. A fault here (a wrong cross-build flag, a
// DLL the static link missed, an SDK header mingw cannot take) shows before any of the
// program is built on them.
#include <brotli/decode.h>
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <spng.h>
#include <windows.h>
// clang-format off: WebView2.h needs the COM declarations of <windows.h> first.
#include <WebView2.h>
// clang-format on

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// ---------------------------------------------------------------- libdeflate

TEST(Deflate, ZlibStreamOfScreenshotRowsRoundTrips) {
  Bytes rows(64 * 1024);
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<std::uint8_t>(i % 7 * 31);

  const std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> compressor(
      libdeflate_alloc_compressor(1), libdeflate_free_compressor);
  ASSERT_TRUE(compressor);
  Bytes packed(libdeflate_zlib_compress_bound(compressor.get(), rows.size()));
  const std::size_t packed_size = libdeflate_zlib_compress(
      compressor.get(), rows.data(), rows.size(), packed.data(), packed.size());
  ASSERT_GT(packed_size, 0u);
  EXPECT_LT(packed_size, rows.size() / 10);

  const std::unique_ptr<libdeflate_decompressor, decltype(&libdeflate_free_decompressor)>
      decompressor(libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
  Bytes back(rows.size());
  std::size_t back_size = 0;
  ASSERT_EQ(libdeflate_zlib_decompress(decompressor.get(), packed.data(), packed_size, back.data(),
                                       back.size(), &back_size),
            LIBDEFLATE_SUCCESS);
  EXPECT_EQ(back_size, rows.size());
  EXPECT_EQ(back, rows);
}

// ---------------------------------------------------------------- Brotli

// brotli -q 11 of "Alt+S stores the snip; " eight times.
constexpr std::array<std::uint8_t, 38> kBrotliText = {
    0x1f, 0xb7, 0x00, 0xf8, 0x1d, 0x09, 0x36, 0x4e, 0x71, 0x0f, 0x26, 0x59, 0x7c,
    0x0d, 0x12, 0x34, 0x35, 0xa7, 0xd9, 0xdc, 0xe0, 0xe8, 0xe4, 0xca, 0x4e, 0x5a,
    0xd1, 0x22, 0x5b, 0x99, 0xa0, 0x10, 0xb2, 0xa8, 0xb3, 0x6d, 0x2f, 0x00};

std::string brotli_decode(const std::uint8_t* data, std::size_t size, std::size_t capacity) {
  std::string out(capacity, '\0');
  std::size_t out_size = out.size();
  if (BrotliDecoderDecompress(size, data, &out_size, reinterpret_cast<std::uint8_t*>(out.data())) !=
      BROTLI_DECODER_RESULT_SUCCESS) {
    return "<failed>";
  }
  out.resize(out_size);
  return out;
}

TEST(Brotli, DecodesWhatTheBrotliToolCompressed) {
  std::string expected;
  for (int i = 0; i < 8; ++i) expected += "Alt+S stores the snip; ";
  EXPECT_EQ(brotli_decode(kBrotliText.data(), kBrotliText.size(), 1024), expected);
}

TEST(Brotli, TruncatedStreamFails) {
  EXPECT_EQ(brotli_decode(kBrotliText.data(), kBrotliText.size() - 4, 1024), "<failed>");
}

// ---------------------------------------------------------------- PNG decoder

struct DecodedPng {
  std::uint32_t width = 0, height = 0;
  Bytes rgba;
  std::string error;
};

// As the clipboard reader will: any valid PNG to 8-bit RGBA, tRNS applied.
DecodedPng decode_png(const Bytes& file) {
  DecodedPng out;
  const std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(0), spng_ctx_free);
  spng_ihdr ihdr{};
  std::size_t size = 0;
  int rc = spng_set_png_buffer(ctx.get(), file.data(), file.size());
  if (rc == 0) rc = spng_get_ihdr(ctx.get(), &ihdr);
  if (rc == 0) rc = spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size);
  if (rc == 0) {
    out.rgba.resize(size);
    rc = spng_decode_image(ctx.get(), out.rgba.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS);
  }
  // Reading on to IEND checks the last IDAT chunk's CRC, which the image decode skips.
  if (rc == 0) rc = spng_decode_chunks(ctx.get());
  if (rc != 0) return {.error = spng_strerror(rc)};
  out.width = ihdr.width;
  out.height = ihdr.height;
  return out;
}

struct PngCase {
  const char* name;
  Bytes file;
  std::uint32_t width, height;
  Bytes rgba;
};

// Small files written by hand (zlib + CRC per chunk), each showing one feature a
// screenshot tool may use; ImageMagick decodes them to the same pixels.
const std::vector<PngCase>& png_cases() {
  static const std::vector<PngCase> cases = {
      {"3x3 palette, 2 bits, tRNS, Adam7 interlace",
       {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44,
        0x52, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x03, 0x02, 0x03, 0x00, 0x00, 0x01, 0x5c,
        0x41, 0x6d, 0xba, 0x00, 0x00, 0x00, 0x0c, 0x50, 0x4c, 0x54, 0x45, 0xff, 0x00, 0x00, 0x00,
        0xff, 0x00, 0x00, 0x00, 0xff, 0x0a, 0x14, 0x1e, 0x22, 0x88, 0x29, 0x04, 0x00, 0x00, 0x00,
        0x03, 0x74, 0x52, 0x4e, 0x53, 0xff, 0x80, 0x00, 0x7f, 0x6d, 0x68, 0x78, 0x00, 0x00, 0x00,
        0x12, 0x49, 0x44, 0x41, 0x54, 0x78, 0xda, 0x63, 0x60, 0x60, 0x68, 0x00, 0x42, 0x07, 0x86,
        0x03, 0x0c, 0x47, 0x00, 0x0c, 0x50, 0x02, 0xc5, 0x86, 0x2a, 0xa0, 0xa9, 0x00, 0x00, 0x00,
        0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82},
       3,
       3,
       {255, 0,   0, 255, 0, 255, 0, 128, 0,   0, 255, 0,  10, 20,  30,  255, 255, 0,
        0,   255, 0, 255, 0, 128, 0, 0,   255, 0, 10,  20, 30, 255, 255, 0,   0,   255}},
      // 16-bit channels become their high byte, as libpng's png_set_strip_16 does.
      {"2x2 RGB, 16 bits",
       {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
        0x44, 0x52, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x02, 0x10, 0x02, 0x00, 0x00,
        0x00, 0xad, 0x44, 0x46, 0x30, 0x00, 0x00, 0x00, 0x23, 0x49, 0x44, 0x41, 0x54, 0x78,
        0xda, 0x63, 0x10, 0x32, 0x59, 0x7d, 0xf6, 0xff, 0x01, 0x06, 0xc6, 0x06, 0x86, 0xff,
        0xff, 0x18, 0xea, 0xeb, 0x19, 0x18, 0xfe, 0xff, 0x67, 0x64, 0x62, 0x66, 0x61, 0x65,
        0x03, 0x00, 0x8b, 0x9b, 0x09, 0x0d, 0x3d, 0x2e, 0x4a, 0x8e, 0x00, 0x00, 0x00, 0x00,
        0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82},
       2,
       2,
       {0x12, 0xab, 0xff, 255, 0x00, 0x80, 0xff, 255, 0x7f, 0x00, 0xff, 255, 0x01, 0x03, 0x05,
        255}},
      {"9x1 grey, 1 bit, tRNS",
       {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
        0x44, 0x52, 0x00, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00,
        0x00, 0x24, 0xb9, 0xb9, 0xd0, 0x00, 0x00, 0x00, 0x02, 0x74, 0x52, 0x4e, 0x53, 0x00,
        0x01, 0x01, 0x94, 0xfd, 0xae, 0x00, 0x00, 0x00, 0x0b, 0x49, 0x44, 0x41, 0x54, 0x78,
        0xda, 0x63, 0xd8, 0xd4, 0x00, 0x00, 0x01, 0xe7, 0x01, 0x33, 0x3d, 0xbb, 0x94, 0xfd,
        0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82},
       9,
       1,
       {255, 255, 255, 0, 0, 0,   0,   255, 255, 255, 255, 0, 255, 255, 255, 0,   0,   0,
        0,   255, 0,   0, 0, 255, 255, 255, 255, 0,   0,   0, 0,   255, 255, 255, 255, 0}},
  };
  return cases;
}

TEST(PngDecoder, DecodesEachFeatureToRgba) {
  for (const PngCase& c : png_cases()) {
    SCOPED_TRACE(c.name);
    const DecodedPng png = decode_png(c.file);
    ASSERT_EQ(png.error, "");
    EXPECT_EQ(png.width, c.width);
    EXPECT_EQ(png.height, c.height);
    EXPECT_EQ(png.rgba, c.rgba);
  }
}

TEST(PngDecoder, RejectsDamagedFiles) {
  const Bytes& good = png_cases()[1].file;
  const std::size_t idat_crc_end = good.size() - 12;  // IEND is the last 12 bytes
  struct Damage {
    const char* name;
    Bytes file;
  };
  std::vector<Damage> damages = {
      {"a compressed byte flipped", good},
      {"only the image data's CRC wrong", good},
      {"cut inside the image data", Bytes(good.begin(), good.begin() + 50)},
  };
  damages[0].file[50] ^= 0x01;
  damages[1].file[idat_crc_end - 1] ^= 0x01;
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.name);
    EXPECT_NE(decode_png(d.file).error, "");
  }
}

// ---------------------------------------------------------------- fmt, nlohmann-json

TEST(HeaderOnly, FmtAndJsonWork) {
  EXPECT_EQ(fmt::format("{}x{} {:.1f} MB", 3840, 2160, 4.26), "3840x2160 4.3 MB");
  const auto settings = nlohmann::json::parse(R"({"storageMode":"wsl","distro":"Ubuntu"})");
  EXPECT_EQ(settings.at("distro").get<std::string>(), "Ubuntu");
  EXPECT_FALSE(nlohmann::json::accept(R"({"storageMode":)"));
}

// ---------------------------------------------------------------- WebView2

// The SDK's own IID constants link with mingw (its __uuidof does not).
TEST(WebView2, InterfaceIdsLink) {
  const IID& id = IID_ICoreWebView2Environment;
  EXPECT_EQ(id.Data1, 0xb96d755eu);
  EXPECT_FALSE(IsEqualIID(IID_ICoreWebView2, IID_ICoreWebView2Controller));
}

// WebView2Loader.dll is loaded from the program's own folder, as tovik.exe will load it;
// Wine has no WebView2 Runtime, so asking for its version fails.
TEST(WebView2, LoaderBesideTheProgramLoadsAndFindsNoRuntime) {
  std::wstring path(MAX_PATH, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  path = path.substr(0, path.find_last_of(L'\\') + 1) + L"WebView2Loader.dll";
  const std::unique_ptr<std::remove_pointer_t<HMODULE>, decltype(&FreeLibrary)> loader(
      LoadLibraryW(path.c_str()), FreeLibrary);
  ASSERT_TRUE(loader) << "LoadLibraryW failed: " << GetLastError();

  EXPECT_NE(GetProcAddress(loader.get(), "CreateCoreWebView2EnvironmentWithOptions"), nullptr);
  using VersionFn = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);
  // Through void(*)(): the one function type GCC lets any function pointer become.
  const auto version_of = reinterpret_cast<VersionFn>(reinterpret_cast<void (*)()>(
      GetProcAddress(loader.get(), "GetAvailableCoreWebView2BrowserVersionString")));
  ASSERT_NE(version_of, nullptr);
  LPWSTR version = nullptr;
  const HRESULT hr = version_of(nullptr, &version);
  EXPECT_TRUE(FAILED(hr) || version == nullptr) << fmt::format("hr=0x{:08x}", unsigned(hr));
  if (version) CoTaskMemFree(version);
}

// ---------------------------------------------------------------- the Wine runner

// tests/wine/run maps \\wsl$\<TOVIK_WINE_WSL_DISTRO> to a folder of its own, as later
// suites will map the distribution tovik.exe stores screenshots in.
TEST(WineRunner, WslShareReachesTheMappedFolder) {
  const char* distro = std::getenv("TOVIK_WINE_WSL_DISTRO");
  if (!distro) GTEST_SKIP() << "not run by tests/wine/run";
  const std::string folder = std::string("\\\\wsl$\\") + distro + "\\shots";
  ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS)
      << GetLastError();
  const std::string file = folder + "\\probe.txt";
  const HANDLE out = CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(out, INVALID_HANDLE_VALUE) << GetLastError();
  DWORD written = 0;
  EXPECT_TRUE(WriteFile(out, "snip", 4, &written, nullptr));
  CloseHandle(out);
  WIN32_FILE_ATTRIBUTE_DATA data{};
  ASSERT_TRUE(GetFileAttributesExA(file.c_str(), GetFileExInfoStandard, &data));
  EXPECT_EQ(data.nFileSizeLow, 4u);

  // A distribution nobody mapped is a server that does not exist.
  EXPECT_EQ(GetFileAttributesA("\\\\wsl$\\NoSuchDistro\\x.png"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

}  // namespace
