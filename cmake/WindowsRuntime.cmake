# What a Windows program of ours needs beside it: the MinGW-w64 run-time
# DLLs, which Qt's DLLs are linked with and which the 32-bit programs and
# Voxtrel.dll use for their exceptions (mingw-w64-i686.cmake), and with Qt
# its DLLs, its windows platform plugin and its native style. Target
# windows_runtime copies them into the build's bin folder, so the programs
# and their tests run from there as from an installed folder; the install
# rules put them beside the programs (scripts/windows-dist.sh).

if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(daq_gcc_runtime libgcc_s_seh-1.dll) # 64-bit: SEH unwinding
else()
    set(daq_gcc_runtime libgcc_s_dw2-1.dll) # 32-bit: DWARF-2 unwinding
    # A tree configured when the 32-bit programs still took the GCC run-time
    # inside keeps -static in its cache, and would build programs that end on
    # their first exception.
    if(" ${CMAKE_EXE_LINKER_FLAGS} ${CMAKE_SHARED_LINKER_FLAGS} " MATCHES " -static ")
        message(FATAL_ERROR "${CMAKE_BINARY_DIR} links the GCC run-time statically "
            "(CMAKE_EXE_LINKER_FLAGS '${CMAKE_EXE_LINKER_FLAGS}'): configure it anew, "
            "after deleting ${CMAKE_BINARY_DIR}/CMakeCache.txt")
    endif()
endif()
set(daq_mingw_dlls "")
foreach(dll ${daq_gcc_runtime} libstdc++-6.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
        OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
        message(FATAL_ERROR "${CMAKE_CXX_COMPILER} has no ${dll}, which the programs need")
    endif()
    get_filename_component(path "${path}" REALPATH)
    list(APPEND daq_mingw_dlls "${path}")
endforeach()

set(bin ${CMAKE_BINARY_DIR}/bin)
set(copies "")
foreach(dll ${daq_mingw_dlls})
    list(APPEND copies COMMAND ${CMAKE_COMMAND} -E copy_if_different ${dll} ${bin})
endforeach()
set(daq_qt_dlls "")
set(daq_qt_plugins "")
if(DAQ_WITH_QT)
    set(daq_qt_dlls Qt6::Core Qt6::Gui Qt6::Widgets)
    # Plugins by their folder under the program's: Qt looks for them there.
    set(daq_qt_plugins platforms Qt6::QWindowsIntegrationPlugin
                       styles Qt6::QWindowsVistaStylePlugin)
    # Qt's test library too, for the tests; it is not installed.
    foreach(target ${daq_qt_dlls} Qt6::Test)
        list(APPEND copies COMMAND ${CMAKE_COMMAND} -E copy_if_different
            $<TARGET_FILE:${target}> ${bin})
    endforeach()
    set(plugins ${daq_qt_plugins})
    while(plugins)
        list(POP_FRONT plugins folder target)
        list(APPEND copies
            COMMAND ${CMAKE_COMMAND} -E make_directory ${bin}/${folder}
            COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:${target}> ${bin}/${folder})
    endwhile()
endif()
add_custom_target(windows_runtime ALL ${copies}
    COMMENT "Qt's and the MinGW-w64 run-time's DLLs into bin")

# Installed: the DLLs above (the programs and the board library are
# installed where they are made).
install(FILES ${daq_mingw_dlls} DESTINATION .)
foreach(target ${daq_qt_dlls})
    install(FILES $<TARGET_FILE:${target}> DESTINATION .)
endforeach()
set(plugins ${daq_qt_plugins})
while(plugins)
    list(POP_FRONT plugins folder target)
    install(FILES $<TARGET_FILE:${target}> DESTINATION ${folder})
endwhile()
