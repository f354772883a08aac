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
add_library(PkgConfig::SPNG ALIAS TovikWin::pngdec)
set(TOVIK_BENCH OFF)
add_subdirectory(src/png)                   # tovik_png
add_subdirectory(src/core)                  # tovik_core
add_subdirectory(tests/unit)                # tovik_unit_tests.exe, run under Wine

# The Win32 services (src/platform/win32): tovik_win32_portable, tovik_win32.
add_subdirectory(src/platform/win32)

# ---------------------------------------------------------------- the program
# The HUD page, packed as in the Linux build, with the cross-built Brotli decoder.
add_library(PkgConfig::BROTLIDEC ALIAS TovikWin::brotlidec)
add_subdirectory(src/packed_page)            # tovik_packed_page

include(${CMAKE_CURRENT_LIST_DIR}/program-entry.cmake)

# build-win/tovik.exe: a GUI-subsystem program with a wide entry point, its icon,
# manifest and version information linked in through windres.
set(TOVIK_FILE_VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0)
string(REPLACE "." "," TOVIK_FILE_VERSION_COMMAS ${TOVIK_FILE_VERSION})
set(TOVIK_ICON ${PROJECT_SOURCE_DIR}/icons/icon.ico)
set(TOVIK_MANIFEST ${CMAKE_BINARY_DIR}/tovik.manifest)
configure_file(src/platform/win32/tovik.manifest ${TOVIK_MANIFEST} @ONLY)
configure_file(src/platform/win32/tovik.rc.in ${CMAKE_BINARY_DIR}/tovik.rc @ONLY)
set_property(SOURCE ${CMAKE_BINARY_DIR}/tovik.rc APPEND PROPERTY OBJECT_DEPENDS
             ${TOVIK_ICON} ${TOVIK_MANIFEST})

add_library(tovik_windows_program STATIC src/windows_program.cc src/windows_save_clipboard.cc)
target_link_libraries(tovik_windows_program PUBLIC
  tovik_win32 tovik_packed_page tovik_program_entry)
# large_blocks.cc replaces operator new and delete: a source of the program itself.
add_executable(tovik WIN32 src/windows_main.cc src/platform/win32/large_blocks.cc
  ${CMAKE_BINARY_DIR}/tovik.rc)
target_link_libraries(tovik PRIVATE tovik_windows_program)
target_link_options(tovik PRIVATE -municode)
set_target_properties(tovik PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
# The debug information goes to tovik.exe.debug beside the program, which gdb finds
# through the debug link: under Wine, a start of the program with its DWARF sections
# inside took some 30 ms longer (73 against 45 ms for --version), every time, and
# `tovik.exe --save-clipboard` is started once per picture.
find_program(TOVIK_OBJCOPY NAMES x86_64-w64-mingw32-objcopy REQUIRED)
add_custom_command(TARGET tovik POST_BUILD
  COMMAND ${TOVIK_OBJCOPY} --only-keep-debug $<TARGET_FILE:tovik> $<TARGET_FILE:tovik>.debug
  COMMAND ${TOVIK_OBJCOPY} --strip-debug --add-gnu-debuglink=$<TARGET_FILE:tovik>.debug
          $<TARGET_FILE:tovik>
  VERBATIM)

# ---------------------------------------------------------------- Windows test programs
add_subdirectory(tests/wine)
add_subdirectory(tests/win32)
