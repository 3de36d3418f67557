# 32-bit (i386) build on an x86-64 Debian machine: the system compilers with
# -m32 (g++-multilib) and Debian's i386 multiarch packages of Qt 6,
# GoogleTest and Google Benchmark (scripts/deps.sh i386). The amd64 moc and
# uic serve this build too.
#
# Programs built here run natively wherever the kernel runs i386 programs;
# where it cannot, ctest and GoogleTest's test discovery run them through
# qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_C_FLAGS_INIT -m32)
set(CMAKE_CXX_FLAGS_INIT -m32)
set(CMAKE_EXE_LINKER_FLAGS_INIT -m32)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -m32)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -m32)

# Libraries and package configurations of the i386 multiarch folders only.
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
list(APPEND CMAKE_PREFIX_PATH /usr/lib/i386-linux-gnu/cmake)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig)

# The i386 loader runs as a program of its own: if the kernel starts it, it
# starts the build's programs too, and they run directly.
execute_process(COMMAND /lib/ld-linux.so.2 --version
    RESULT_VARIABLE daq_i386_native OUTPUT_QUIET ERROR_QUIET)
if(NOT daq_i386_native EQUAL 0)
    find_program(DAQ_QEMU_I386 qemu-i386)
    if(NOT DAQ_QEMU_I386)
        message(FATAL_ERROR "This kernel cannot run i386 programs and qemu-i386 is missing "
                            "(scripts/deps.sh i386 installs it).")
    endif()
    # -L /: the i386 loader and libraries of the multiarch folders.
    set(CMAKE_CROSSCOMPILING_EMULATOR ${DAQ_QEMU_I386} -L /)
endif()
