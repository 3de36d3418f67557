# 32-bit Windows build with Debian's MinGW-w64 (scripts/deps.sh windows);
# tests run under wine (wine32).
set(CMAKE_SYSTEM_PROCESSOR i686)
set(DAQ_MINGW_TRIPLET i686-w64-mingw32)
set(DAQ_WINE_ARCH win32)
# 32-bit MinGW unwinds C++ exceptions with DWARF-2 tables, which a module
# registers with the unwinder of libgcc_s_dw2-1.dll whenever that DLL is in
# the process (Qt's DLLs load it). A program with its own static unwinder
# then finds no handler for its own throw and ends. So every program and DLL
# of ours uses the DLL's unwinder too (-shared-libgcc; it loads
# libwinpthread-1.dll as Qt does); the C++ library stays inside.
set(DAQ_MINGW_LINK_FLAGS "-static-libstdc++ -shared-libgcc")
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
