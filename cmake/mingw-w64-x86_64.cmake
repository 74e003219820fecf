# Cross build for 64-bit Windows with Debian's MinGW-w64 (the -posix variant: std::thread and
# std::mutex work; its threading library is linked statically like the rest).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TOLVANE_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
