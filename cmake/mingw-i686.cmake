# Cross-compiling for 32-bit Windows with mingw-w64; programs run under Debian's 32-bit Wine loader
# (wine32:i386) where the kernel runs 32-bit code (tools/wine-run).
set(CMAKE_SYSTEM_PROCESSOR i686)
set(MD_WINE_BITS 32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
