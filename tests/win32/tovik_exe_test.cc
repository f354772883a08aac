// tovik.exe as built: a GUI program that still prints to a redirected standard output,
// linked statically (no mingw DLL beside it), with its icon, manifest and version
// information, and the product's identity in them.
#include <gtest/gtest.h>
#include <windows.h>

#include <cctype>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/page/shell_description.h"
#include "platform/win32/handles.h"
#include "platform/win32/process_runner.h"
#include "platform/win32/wide.h"
#include "wine_support.h"

namespace tovik::win32 {
namespace {

// The program sits one folder up from the tests, in build-win/ (the fakes stay here).
std::wstring tovik_exe() {
  const std::wstring tests = testing::test_folder();
  return tests.substr(0, tests.find_last_of(L'\\')) + L"\\tovik.exe";
}

// tovik.exe mapped as an image (not run), to read its headers and resources.
class Image {
 public:
  Image()
      : module_(::LoadLibraryExW(tovik_exe().c_str(), nullptr,
                                 LOAD_LIBRARY_AS_IMAGE_RESOURCE | LOAD_LIBRARY_AS_DATAFILE)) {}
  ~Image() {
    if (module_) ::FreeLibrary(module_);
  }
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;
  HMODULE module() const { return module_; }
  const std::uint8_t* base() const {
    return reinterpret_cast<const std::uint8_t*>(reinterpret_cast<ULONG_PTR>(module_) &
                                                 ~ULONG_PTR{3});
  }
  const IMAGE_NT_HEADERS64* headers() const {
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base());
    return reinterpret_cast<const IMAGE_NT_HEADERS64*>(base() + dos->e_lfanew);
  }
  std::optional<std::string> resource(LPCWSTR type, LPCWSTR name) const {
    const HRSRC found = ::FindResourceW(module_, name, type);
    if (!found) return std::nullopt;
    const HGLOBAL loaded = ::LoadResource(module_, found);
    return std::string(static_cast<const char*>(::LockResource(loaded)),
                       ::SizeofResource(module_, found));
  }

 private:
  HMODULE module_;
};

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

TEST(TovikExe, AnswersItsArgumentsOnARedirectedOutput) {
  const AppIdentity& id = app_identity();
  const std::string version = std::string(id.product_name) + " " + std::string(id.version);
  const std::string settings = "%APPDATA%\\" + std::string(id.identifier) + "\\settings.json";
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::vector<std::string> printed;  // each found in standard output
  };
  const Case cases[] = {
      {{"--version"}, 0, {version}},
      {{"--help"}, 0, {version, "Usage: tovik.exe", settings}},
      {{"/?"}, 0, {"Usage: tovik.exe"}},
      {{"--bogus"}, 2, {}},
      {{"--version", "--help"}, 0, {"Usage: tovik.exe", "--save-clipboard"}},
      {{"--version", "--no-copy"}, 2, {}},
      {{"--no-copy"}, 2, {}},
      {{"--save-clipboard", "--format", "html"}, 2, {}},
  };
  Win32ProcessRunner runner;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    auto ran = runner.run({.program = narrow_lossy(tovik_exe()), .args = c.args});
    ASSERT_TRUE(ran) << ran.error();
    EXPECT_EQ(ran->exit_code, c.exit_code);
    if (c.printed.empty()) {
      EXPECT_EQ(ran->stdout_bytes, "");
    }
    for (const std::string& text : c.printed) {
      EXPECT_NE(ran->stdout_bytes.find(text), std::string::npos) << ran->stdout_bytes;
    }
  }
  // Standard output is in text mode, as Windows programs write it: CR LF line ends.
  EXPECT_EQ(runner.run({.program = narrow_lossy(tovik_exe()), .args = {"--version"}})->stdout_bytes,
            version + "\r\n");
}

TEST(TovikExe, IsAGuiProgramThatImportsOnlyKnownSystemLibraries) {
  const Image image;
  ASSERT_TRUE(image.module()) << "cannot map tovik.exe";
  const IMAGE_NT_HEADERS64* nt = image.headers();
  EXPECT_EQ(nt->OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);

  const IMAGE_DATA_DIRECTORY& imports =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  ASSERT_NE(imports.VirtualAddress, 0u);
  std::set<std::string> dlls;
  for (auto* entry =
           reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(image.base() + imports.VirtualAddress);
       entry->Name != 0; ++entry) {
    dlls.insert(upper(reinterpret_cast<const char*>(image.base() + entry->Name)));
  }
  // libstdc++, libgcc and winpthread are linked in. Every import is one of Windows'
  // known DLLs (HKLM\System\CurrentControlSet\Control\Session Manager\KnownDLLs),
  // which always come from the system folder: a DLL of any other name dropped beside
  // tovik.exe (a downloads folder) would be loaded into it before main runs.
  const std::set<std::string> known = {
      "ADVAPI32.DLL", "CLBCATQ.DLL",  "COMBASE.DLL", "COMDLG32.DLL", "COML2.DLL",   "GDI32.DLL",
      "GDIPLUS.DLL",  "IMAGEHLP.DLL", "IMM32.DLL",   "KERNEL32.DLL", "MSCTF.DLL",   "MSVCRT.DLL",
      "NORMALIZ.DLL", "NSI.DLL",      "OLE32.DLL",   "OLEAUT32.DLL", "PSAPI.DLL",   "RPCRT4.DLL",
      "SECHOST.DLL",  "SETUPAPI.DLL", "SHCORE.DLL",  "SHELL32.DLL",  "SHLWAPI.DLL", "USER32.DLL",
      "WLDAP32.DLL",  "WS2_32.DLL"};
  for (const std::string& dll : dlls) EXPECT_TRUE(known.contains(dll)) << dll;
  EXPECT_TRUE(dlls.contains("KERNEL32.DLL"));
}

TEST(TovikExe, CarriesItsIconManifestAndVersionInformation) {
  const Image image;
  ASSERT_TRUE(image.module());
  EXPECT_TRUE(image.resource(RT_GROUP_ICON, MAKEINTRESOURCEW(1)));

  const auto manifest = image.resource(RT_MANIFEST, MAKEINTRESOURCEW(1));
  ASSERT_TRUE(manifest);
  for (const char* setting : {"<dpiAwareness", "PerMonitorV2", "Microsoft.Windows.Common-Controls",
                              "version=\"6.0.0.0\"", "level=\"asInvoker\""}) {
    EXPECT_NE(manifest->find(setting), std::string::npos) << setting;
  }

  const std::wstring path = tovik_exe();
  const DWORD size = ::GetFileVersionInfoSizeW(path.c_str(), nullptr);
  ASSERT_GT(size, 0u);
  std::vector<std::uint8_t> info(size);
  ASSERT_TRUE(::GetFileVersionInfoW(path.c_str(), 0, size, info.data()));
  auto value = [&](const wchar_t* name) {
    wchar_t* text = nullptr;
    UINT length = 0;
    const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    if (!::VerQueryValueW(info.data(), key.c_str(), reinterpret_cast<void**>(&text), &length)) {
      return std::string();
    }
    return narrow_lossy(std::wstring_view(text, length > 0 ? length - 1 : 0));
  };
  const AppIdentity& id = app_identity();
  EXPECT_EQ(value(L"ProductName"), id.product_name);
  EXPECT_EQ(value(L"ProductVersion"), id.version);
  EXPECT_EQ(value(L"FileVersion"), id.version);
  EXPECT_EQ(value(L"FileDescription"), id.description);
  EXPECT_EQ(value(L"CompanyName"), id.author);
  EXPECT_EQ(value(L"OriginalFilename"), "tovik.exe");
}

}  // namespace
}  // namespace tovik::win32
