# Install rules, laid out as on any Linux system: the programs in bin (on the
# PATH), the platform library and the simulated board library in a private
# folder of their own, a menu entry and an icon per window program.
#
# The programs find the two libraries through their run path, relative to
# where they are ($ORIGIN/../lib/daq-tools). It is a RUNPATH, which the loader
# consults after LD_LIBRARY_PATH, so the board maker's libVoxtrel.so put first
# on LD_LIBRARY_PATH takes the simulated board's place without a rebuild.
include(GNUInstallDirs)

set(DAQ_INSTALL_PRIVATE_LIBDIR ${CMAKE_INSTALL_LIBDIR}/daq-tools)
file(RELATIVE_PATH daq_bin_to_private_libs
    /${CMAKE_INSTALL_BINDIR} /${DAQ_INSTALL_PRIVATE_LIBDIR})

# The installed programs: each one that this build has. A window program
# (one with a packaging/<name>.desktop, lower-case name) also gets its menu
# entry and its icon, packaging/icons/<name>.svg.
set(DAQ_INSTALLED_PROGRAMS Scrivane Quenmore Pellotan scrivane-cli)
set(DAQ_INSTALLED_LIBRARIES daqplatform Voxtrel)

set(daq_packaging ${PROJECT_SOURCE_DIR}/packaging)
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
endforeach()

foreach(library IN LISTS DAQ_INSTALLED_LIBRARIES)
    # The board library finds the platform library beside itself.
    set_target_properties(${library} PROPERTIES INSTALL_RPATH "$ORIGIN")
    target_link_options(${library} PRIVATE LINKER:--enable-new-dtags)
    install(TARGETS ${library} LIBRARY DESTINATION ${DAQ_INSTALL_PRIVATE_LIBDIR})
endforeach()
