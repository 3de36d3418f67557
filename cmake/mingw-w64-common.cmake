# Shared part of the Windows cross builds (Debian's MinGW-w64, posix thread
# model). Included by mingw-w64-x86_64.cmake and mingw-w64-i686.cmake after
# they set DAQ_MINGW_TRIPLET and DAQ_WINE_ARCH.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${DAQ_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${DAQ_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${DAQ_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${DAQ_MINGW_TRIPLET})
# Qt for Windows (scripts/qt-mingw.sh puts it in build/qt-mingw/<arch>/qt6)
# is found there; its moc, rcc and uic are the host's (qt6-base-dev-tools).
if(DAQ_QT_MINGW_PREFIX)
    list(APPEND CMAKE_FIND_ROOT_PATH ${DAQ_QT_MINGW_PREFIX})
    set(QT_HOST_PATH /usr CACHE PATH "Qt of the build machine, whose tools run")
    set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH
        "CMake files of the build machine's Qt")
endif()
# The libraries of the exports (scripts/export-libs.sh puts them in
# build/export-libs/<arch>).
if(DAQ_EXPORT_LIBS_PREFIX)
    list(APPEND CMAKE_FIND_ROOT_PATH ${DAQ_EXPORT_LIBS_PREFIX})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# How the programs and Voxtrel.dll take the GCC run-time and the thread
# library (DAQ_MINGW_LINK_FLAGS of the architecture's file; by default
# inside each of them, -static).
if(NOT DEFINED DAQ_MINGW_LINK_FLAGS)
    set(DAQ_MINGW_LINK_FLAGS "-static")
endif()
set(CMAKE_EXE_LINKER_FLAGS_INIT "${DAQ_MINGW_LINK_FLAGS}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${DAQ_MINGW_LINK_FLAGS}")

# Programs run under wine, in a wine prefix of the build's own.
set(CMAKE_CROSSCOMPILING_EMULATOR
    ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh ${DAQ_WINE_ARCH})
