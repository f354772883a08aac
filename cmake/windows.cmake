# The Windows build: -DTOVIK_PLATFORM=win32 with -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake,
# into build-win/ (scripts/build-windows). Included from the top-level CMakeLists.txt,
# which stops after it: nothing of the Linux build's package lookups applies here.
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Windows")
  message(FATAL_ERROR "TOVIK_PLATFORM=win32 needs -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/mingw-w64.cmake")
endif()

include(${CMAKE_CURRENT_LIST_DIR}/win-deps.cmake)
find_package(Threads REQUIRED)
enable_testing()

# GoogleTest from Debian's source copy (googletest package), built with the cross compiler.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

# ---------------------------------------------------------------- the portable parts
# The same CMakeLists files as the Linux build, under the library names they use.
add_library(fmt::fmt ALIAS TovikWin::fmt)
add_library(nlohmann_json::nlohmann_json ALIAS TovikWin::json)
add_library(PkgConfig::LIBDEFLATE ALIAS TovikWin::deflate)
set(TOVIK_BENCH OFF)
add_subdirectory(src/png)                   # tovik_png
add_subdirectory(src/core)                  # tovik_core
add_subdirectory(tests/unit)                # tovik_unit_tests.exe, run under Wine

# ---------------------------------------------------------------- the program
# To come here, each linking the TovikWin:: targets it needs:
#   tovik_web_assets  src/web_assets (TovikWin::brotlidec), the packed page
#   tovik_win32  src/platform/win32 (TovikWin::webview2, TovikWin::pngdec)
#   tovik.exe    with ${TOVIK_WEBVIEW2_LOADER_DLL} copied beside it
# Their Windows test programs join tests/wine, whose run script starts them under Wine.

# The Win32 services (src/platform/win32): tovik_win32_portable, tovik_win32.
add_subdirectory(src/platform/win32)

# ---------------------------------------------------------------- Windows test programs
add_subdirectory(tests/wine)
add_subdirectory(tests/win32)
