# Windows builds: one self-contained exe per architecture. Everything is linked statically, so
# the program imports only KnownDLLs, which Windows loads from System32 alone
# (scripts/check-windows-imports).
add_link_options(-static -static-libgcc -static-libstdc++)
# The Win32 headers: Windows 7 API level (SendInput, ReplaceFileA), no min/max macros.
# GCC 12's -Wrestrict reports std::string copies in inlined libstdc++ code that do not overlap
# (GCC bug 105329); MinGW's compiler is that version.
add_compile_options(-Wno-restrict)
add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601 WINVER=0x0601)

# The core's tests run under 64-bit Wine on a Linux build machine. The 32-bit build is only
# built and checked: this machine runs no 32-bit code.
find_program(TOLVANE_WINE wine)
set(wine_default OFF)
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64" AND CMAKE_HOST_UNIX AND TOLVANE_WINE)
  set(wine_default ON)
endif()
option(TOLVANE_WINE_TESTS "Build the Windows tests and run them under Wine" ${wine_default})

if(TOLVANE_WINE_TESTS)
  # One Wine prefix per build folder, made by the build (not by a test) and kept there.
  set(TOLVANE_WINE_PREFIX ${PROJECT_BINARY_DIR}/wine-prefix)
  add_custom_command(
    OUTPUT ${TOLVANE_WINE_PREFIX}/.tolvane-prefix
    COMMAND ${PROJECT_SOURCE_DIR}/cmake/wine-prefix.sh ${TOLVANE_WINE_PREFIX}
    DEPENDS ${PROJECT_SOURCE_DIR}/cmake/wine-prefix.sh
    COMMENT "Creating the Wine prefix for the Windows tests"
    VERBATIM)
  add_custom_target(wine_prefix ALL DEPENDS ${TOLVANE_WINE_PREFIX}/.tolvane-prefix)
  # ctest and test discovery start every cross-built program through this.
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/cmake/wine-run.sh ${TOLVANE_WINE_PREFIX})
endif()
