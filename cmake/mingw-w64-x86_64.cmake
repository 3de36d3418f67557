# 64-bit Windows build with Debian's MinGW-w64 (scripts/deps.sh windows);
# tests run under wine.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(DAQ_MINGW_TRIPLET x86_64-w64-mingw32)
set(DAQ_WINE_ARCH win64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
