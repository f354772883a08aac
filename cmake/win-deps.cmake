# The Windows build's libraries as imported targets:
#   TovikWin::deflate    libdeflate
#   TovikWin::brotlidec  Brotli's decoder
#   TovikWin::pngdec     libspng, the decoder of the clipboard's "PNG" format
#   TovikWin::zlib       Debian's libz-mingw-w64-dev (static; libspng inflates with it)
#   TovikWin::fmt        fmt, header-only
#   TovikWin::json       nlohmann-json
#   TovikWin::webview2   WebView2's SDK header (COM interfaces, IID_ constants)
# and TOVIK_WEBVIEW2_LOADER_DLL, the x64 WebView2Loader.dll to place beside the program.
#
# scripts/build-win-deps builds the first three into TOVIK_WIN_DEPS_DIR (cached, so
# configuring again costs nothing); scripts/bootstrap restores the WebView2 package.

set(TOVIK_WIN_DEPS_DIR ${CMAKE_BINARY_DIR}/deps CACHE PATH "Cross-built libraries of the Windows build")
set(TOVIK_NUGET_DIR ${CMAKE_SOURCE_DIR}/build-win/nuget CACHE PATH "NuGet packages restored by scripts/bootstrap")

execute_process(COMMAND ${CMAKE_SOURCE_DIR}/scripts/build-win-deps ${TOVIK_WIN_DEPS_DIR}
                RESULT_VARIABLE deps_result)
if(NOT deps_result EQUAL 0)
  message(FATAL_ERROR "scripts/build-win-deps failed (see ${TOVIK_WIN_DEPS_DIR}/build.log)")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${CMAKE_SOURCE_DIR}/scripts/build-win-deps ${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)

function(tovik_win_static_lib name file)
  add_library(${name} STATIC IMPORTED GLOBAL)
  set_target_properties(${name} PROPERTIES
    IMPORTED_LOCATION ${file}
    INTERFACE_INCLUDE_DIRECTORIES ${TOVIK_WIN_DEPS_DIR}/include)
endfunction()

# The import library libz.dll.a sits beside libz.a and a plain find_library would
# prefer it, which would make the program need zlib1.dll.
find_library(TOVIK_WIN_ZLIB NAMES libz.a REQUIRED)
find_path(TOVIK_WIN_ZLIB_INCLUDE zlib.h REQUIRED)
add_library(TovikWin::zlib STATIC IMPORTED GLOBAL)
set_target_properties(TovikWin::zlib PROPERTIES
  IMPORTED_LOCATION ${TOVIK_WIN_ZLIB}
  INTERFACE_INCLUDE_DIRECTORIES ${TOVIK_WIN_ZLIB_INCLUDE})

tovik_win_static_lib(TovikWin::deflate ${TOVIK_WIN_DEPS_DIR}/lib/libdeflate.a)
tovik_win_static_lib(TovikWin::brotlicommon ${TOVIK_WIN_DEPS_DIR}/lib/libbrotlicommon-static.a)
tovik_win_static_lib(TovikWin::brotlidec ${TOVIK_WIN_DEPS_DIR}/lib/libbrotlidec-static.a)
set_property(TARGET TovikWin::brotlidec PROPERTY INTERFACE_LINK_LIBRARIES TovikWin::brotlicommon)
tovik_win_static_lib(TovikWin::pngdec ${TOVIK_WIN_DEPS_DIR}/lib/libspng.a)
set_target_properties(TovikWin::pngdec PROPERTIES
  INTERFACE_COMPILE_DEFINITIONS SPNG_STATIC
  INTERFACE_LINK_LIBRARIES TovikWin::zlib)

add_library(TovikWin::fmt INTERFACE IMPORTED GLOBAL)
set_target_properties(TovikWin::fmt PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${TOVIK_WIN_DEPS_DIR}/include
  INTERFACE_COMPILE_DEFINITIONS FMT_HEADER_ONLY)
add_library(TovikWin::json INTERFACE IMPORTED GLOBAL)
set_target_properties(TovikWin::json PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${TOVIK_WIN_DEPS_DIR}/include)

# WebView2: the version cmake/webview2/webview2.csproj pins. Its header compiles with
# mingw-w64 given the EventToken.h beside this file; __uuidof of its interfaces does
# not link there, so code uses the IID_ constants the header defines.
# WebView2EnvironmentOptions.h needs WRL, which mingw-w64 lacks: do not include it.
file(READ ${CMAKE_CURRENT_LIST_DIR}/webview2/webview2.csproj webview2_project)
string(REGEX MATCH "<TovikWebView2Version>([^<]+)<" _ "${webview2_project}")
set(TOVIK_WEBVIEW2_VERSION ${CMAKE_MATCH_1})
set(webview2_package ${TOVIK_NUGET_DIR}/microsoft.web.webview2/${TOVIK_WEBVIEW2_VERSION})
if(NOT EXISTS ${webview2_package}/build/native/include/WebView2.h)
  message(FATAL_ERROR "WebView2 SDK ${TOVIK_WEBVIEW2_VERSION} is not restored in ${TOVIK_NUGET_DIR}; "
                      "run scripts/bootstrap (with the .NET SDK, dotnet)")
endif()
add_library(TovikWin::webview2 INTERFACE IMPORTED GLOBAL)
set_target_properties(TovikWin::webview2 PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${CMAKE_CURRENT_LIST_DIR}/webview2;${webview2_package}/build/native/include")
set(TOVIK_WEBVIEW2_LOADER_DLL ${webview2_package}/runtimes/win-x64/native/WebView2Loader.dll)
