# Install rules, laid out as on any Linux system: the programs in bin (on the
# PATH) with a manual page each, the platform library and the simulated board
# library in a private folder, a menu entry and an icon per window program.
#
# The programs find the two libraries through their run path, relative to
# where they are ($ORIGIN/../lib/<multiarch>/daq-tools). It is a RUNPATH,
# which the loader consults after LD_LIBRARY_PATH, so the board maker's
# libVoxtrel.so put first on LD_LIBRARY_PATH takes the simulated board's place
# without a rebuild.
include(GNUInstallDirs)

# The private folder: lib/<multiarch>/daq-tools, where Debian keeps the
# private libraries of a program (no ldconfig, no other program links them).
if(CMAKE_LIBRARY_ARCHITECTURE)
    set(DAQ_INSTALL_PRIVATE_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE}/daq-tools)
else()
    set(DAQ_INSTALL_PRIVATE_LIBDIR ${CMAKE_INSTALL_LIBDIR}/daq-tools)
endif()
file(RELATIVE_PATH daq_bin_to_private_libs
    /${CMAKE_INSTALL_BINDIR} /${DAQ_INSTALL_PRIVATE_LIBDIR})

# The installed programs (DAQ_INSTALLED_PROGRAMS, cmake/Programs.cmake): each
# one that this build has. A window program (one with a
# packaging/<name>.desktop, lower-case name) also gets its menu entry and its
# icon, packaging/icons/<name>.svg; one with a packaging/<name>.xml also the
# file types it opens (a shared-mime-info file: the desktop's database and
# "Open with" take it up through the triggers of shared-mime-info and
# desktop-file-utils, so the package needs no scripts of its own). A manual
# page's NAME line comes from DAQ_MAN_NAME_<program>.
set(DAQ_INSTALLED_LIBRARIES daqplatform Voxtrel)
set(DAQ_MAN_NAME_Scrivane "A/D Logging Demo, log a data-acquisition board's analog inputs to a file")
set(DAQ_MAN_NAME_Quenmore "voltmeter for the analog inputs of a data-acquisition board")
set(DAQ_MAN_NAME_Pellotan "Digital I/O, show and set the digital lines of a data-acquisition board")
set(DAQ_MAN_NAME_scrivane-cli "the A/D logger's command-line companion: list boards, convert and check raw logs")
set(DAQ_MAN_NAME_scrivane-view "Log Viewer, show the A/D logger's logs, measure and follow them")

# Manual pages are made from each program's --help and --version by help2man
# (scripts/deps.sh package installs it) in the builds that install, the
# default preset's; without help2man there are none.
option(DAQ_MAN_PAGES "Make the programs' manual pages with help2man" OFF)
set(daq_man_pages OFF)
if(DAQ_MAN_PAGES)
    find_program(DAQ_HELP2MAN help2man)
    if(DAQ_HELP2MAN AND NOT CMAKE_CROSSCOMPILING)
        set(daq_man_pages ON)
    else()
        message(STATUS "Manual pages: none, help2man is missing (scripts/deps.sh package)")
    endif()
endif()

set(daq_packaging ${PROJECT_SOURCE_DIR}/packaging)
set(daq_man_folder ${CMAKE_BINARY_DIR}/man)
set(daq_man_targets "")
foreach(program IN LISTS DAQ_INSTALLED_PROGRAMS)
    if(NOT TARGET ${program})
        continue()
    endif()
    set_target_properties(${program} PROPERTIES
        INSTALL_RPATH "$ORIGIN/${daq_bin_to_private_libs}")
    target_link_options(${program} PRIVATE LINKER:--enable-new-dtags)
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

    string(TOLOWER ${program} entry)
    if(EXISTS ${daq_packaging}/${entry}.desktop)
        install(FILES ${daq_packaging}/${entry}.desktop
            DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
        install(FILES ${daq_packaging}/icons/${entry}.svg
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
    endif()
    if(EXISTS ${daq_packaging}/${entry}.xml)
        install(FILES ${daq_packaging}/${entry}.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages)
    endif()

    if(daq_man_pages)
        set(page ${daq_man_folder}/${program}.1)
        set(name_option "")
        if(DEFINED DAQ_MAN_NAME_${program})
            set(name_option "--name=${DAQ_MAN_NAME_${program}}")
        endif()
        # Run without a display, as help2man would on a build machine.
        add_custom_command(OUTPUT ${page}.gz
            COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY
                --unset=QT_QPA_PLATFORM
                ${DAQ_HELP2MAN} --no-info --section=1 ${name_option}
                "--include=${daq_packaging}/manpage.h2m" --output=${page}
                $<TARGET_FILE:${program}>
            COMMAND gzip -9nf ${page}
            DEPENDS ${program} ${daq_packaging}/manpage.h2m
            COMMENT "Making the manual page of ${program}"
            VERBATIM)
        list(APPEND daq_man_targets ${page}.gz)
        install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    endif()
endforeach()
if(daq_man_targets)
    add_custom_target(daq_man_pages ALL DEPENDS ${daq_man_targets})
endif()

foreach(library IN LISTS DAQ_INSTALLED_LIBRARIES)
    # The board library finds the platform library beside itself.
    set_target_properties(${library} PROPERTIES INSTALL_RPATH "$ORIGIN")
    target_link_options(${library} PRIVATE LINKER:--enable-new-dtags)
    install(TARGETS ${library} LIBRARY DESTINATION ${DAQ_INSTALL_PRIVATE_LIBDIR})
endforeach()

# The Python module, in the system's Python (Debian's dist-packages), finding
# the platform and board libraries in the private folder.
if(TARGET daqtools)
    set(DAQ_INSTALL_PYTHONDIR lib/python3/dist-packages)
    file(RELATIVE_PATH daq_python_to_private_libs
        /${DAQ_INSTALL_PYTHONDIR} /${DAQ_INSTALL_PRIVATE_LIBDIR})
    set_target_properties(daqtools PROPERTIES
        INSTALL_RPATH "$ORIGIN/${daq_python_to_private_libs}")
    target_link_options(daqtools PRIVATE LINKER:--enable-new-dtags)
    install(TARGETS daqtools LIBRARY DESTINATION ${DAQ_INSTALL_PYTHONDIR})
endif()
