# 32-bit Windows build with Debian's MinGW-w64 (scripts/deps.sh windows);
# tests run under wine (wine32).
set(CMAKE_SYSTEM_PROCESSOR i686)
set(DAQ_MINGW_TRIPLET i686-w64-mingw32)
set(DAQ_WINE_ARCH win32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
