# What both programs answer before the desktop starts (--version, --help): one
# library for the Linux and the Windows build.
add_library(tovik_program_entry STATIC ${PROJECT_SOURCE_DIR}/src/program_entry.cc)
target_include_directories(tovik_program_entry PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(tovik_program_entry PUBLIC tovik_core)
