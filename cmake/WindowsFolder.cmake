# The folder a user copies to a Windows PC, as `cmake --install` lays it out
# (scripts/windows-dist.sh makes it, its zip and its installer): the programs
# of DAQ_INSTALLED_PROGRAMS (cmake/Programs.cmake), each with its icon and
# version resource, the simulated board's Voxtrel.dll, the run-time DLLs
# (cmake/WindowsRuntime.cmake), README.txt, and in licences\ the licences of
# what the folder carries besides our own: Qt's, with a notice of its version
# and where its source is, and the GCC and MinGW-w64 run-time's. The text
# files have CR LF line ends. Also the installer's list of Start-menu entries
# (windows/programs.nsh in the build folder).

find_program(DAQ_RSVG_CONVERT rsvg-convert)
find_program(DAQ_ICOTOOL icotool)
if(NOT DAQ_RSVG_CONVERT OR NOT DAQ_ICOTOOL)
    message(FATAL_ERROR "The programs' icons need rsvg-convert and icotool: "
        "scripts/deps.sh windows installs them")
endif()

set(daq_packaging ${PROJECT_SOURCE_DIR}/packaging)
set(daq_windows_out ${CMAKE_BINARY_DIR}/windows)
file(MAKE_DIRECTORY ${daq_windows_out}/licences)

# A text file with CR LF line ends, rewritten only when it changes.
function(daq_write_crlf destination text)
    string(REPLACE "\r\n" "\n" text "${text}")
    string(REPLACE "\n" "\r\n" text "${text}")
    if(EXISTS ${destination})
        file(READ ${destination} old)
        if(old STREQUAL text)
            return()
        endif()
    endif()
    file(WRITE ${destination} "${text}")
endfunction()
function(daq_copy_crlf source destination)
    if(NOT EXISTS ${source})
        message(FATAL_ERROR "${source} is missing: the Windows folder ships it")
    endif()
    file(READ ${source} text)
    daq_write_crlf(${destination} "${text}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
endfunction()

# --- The programs, their icons, version resources and application manifests,
# and their Start-menu entries.
set(rc_version_numbers ${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR})
foreach(part PATCH TWEAK)
    if(PROJECT_VERSION_${part} STREQUAL "")
        string(APPEND rc_version_numbers ",0")
    else()
        string(APPEND rc_version_numbers ",${PROJECT_VERSION_${part}}")
    endif()
endforeach()
string(REPLACE "," "." daq_version_dotted "${rc_version_numbers}")
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(rc_processor amd64)
else()
    set(rc_processor x86)
endif()
set(rc_publisher "${DAQ_PUBLISHER}")
set(rc_copyright "${DAQ_COPYRIGHT}")
set(rc_file_type VFT_APP)

set(daq_icons "")
set(nsis_entries "")
set(nsis_removals "")
set(nsis_programs "")
set(nsis_open_with "")
set(nsis_open_with_removals "")
set(DAQ_WINDOWS_PROGRAMS "")
# The first window program: its icon stands for the whole in the list of
# installed programs and on the installer.
set(daq_main_program "")
set(daq_main_icon "")
foreach(program IN LISTS DAQ_INSTALLED_PROGRAMS)
    if(NOT TARGET ${program})
        continue()
    endif()
    list(APPEND DAQ_WINDOWS_PROGRAMS ${program})
    string(TOLOWER ${program} entry)
    set(desktop ${daq_packaging}/${entry}.desktop)
    set(icon ${entry})
    set(menu_name "")
    if(EXISTS ${desktop})
        # A window program: named and started as its menu entry says.
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${desktop})
        file(STRINGS ${desktop} lines REGEX "^(Name|GenericName|Exec)=")
        set(generic_name "")
        set(arguments "")
        foreach(line IN LISTS lines)
            if(line MATCHES "^Name=(.*)$")
                set(menu_name "${CMAKE_MATCH_1}")
            elseif(line MATCHES "^GenericName=(.*)$")
                set(generic_name "${CMAKE_MATCH_1}")
            elseif(line MATCHES "^Exec=[^ ]+(.*)$")
                # Without the field codes (%f, %U, ...) of the desktop's
                # launcher.
                string(REGEX REPLACE " %[a-zA-Z]" "" arguments "${CMAKE_MATCH_1}")
                string(STRIP "${arguments}" arguments)
            endif()
        endforeach()
        if(menu_name STREQUAL "")
            message(FATAL_ERROR "${desktop} has no Name")
        endif()
        set(rc_description "${menu_name}")
        if(menu_name STREQUAL program AND NOT generic_name STREQUAL "")
            set(rc_description "${menu_name} (${generic_name})")
        endif()
    elseif(DEFINED DAQ_DESCRIPTION_${program})
        set(rc_description "${DAQ_DESCRIPTION_${program}}")
        if(DEFINED DAQ_ICON_${program})
            set(icon ${DAQ_ICON_${program}})
        endif()
    else()
        message(FATAL_ERROR "${program}: give it a menu entry (${desktop}) or "
            "DAQ_DESCRIPTION_${program} (cmake/Programs.cmake)")
    endif()

    # The icon, from the picture of the Linux menu entry, in the sizes
    # Explorer and the task bar use (256 pixels as PNG).
    set(svg ${daq_packaging}/icons/${icon}.svg)
    set(ico ${daq_windows_out}/icons/${icon}.ico)
    if(NOT ico IN_LIST daq_icons)
        list(APPEND daq_icons ${ico})
        set(pngs "")
        set(renders "")
        foreach(size 16 20 24 32 40 48 64 256)
            set(png ${daq_windows_out}/icons/${icon}-${size}.png)
            list(APPEND renders COMMAND ${DAQ_RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${svg})
            if(size EQUAL 256)
                list(APPEND pngs --raw=${png})
            else()
                list(APPEND pngs ${png})
            endif()
        endforeach()
        add_custom_command(OUTPUT ${ico}
            ${renders}
            COMMAND ${DAQ_ICOTOOL} --create --output=${ico} ${pngs}
            DEPENDS ${svg}
            COMMENT "The icon ${icon}.ico"
            VERBATIM)
    endif()

    # For the tests that read them back from the program.
    set(DAQ_WINDOWS_DESCRIPTION_${program} "${rc_description}")
    set(DAQ_WINDOWS_ICON_${program} ${ico})

    set(rc_icon ${ico})
    set(rc_name ${program})
    set(rc_file_name ${program}.exe)
    set(rc_manifest ${daq_windows_out}/${program}.manifest)
    configure_file(${daq_packaging}/windows/program.manifest.in ${rc_manifest} @ONLY)
    set(rc ${daq_windows_out}/${program}.rc)
    configure_file(${daq_packaging}/windows/program.rc.in ${rc} @ONLY)
    target_sources(${program} PRIVATE ${rc})
    set_source_files_properties(${rc} TARGET_DIRECTORY ${program}
        PROPERTIES OBJECT_DEPENDS "${ico};${rc_manifest}")
    install(TARGETS ${program} RUNTIME DESTINATION .)
    string(APPEND nsis_programs "  !insertmacro DAQ_CHECK_PROGRAM \"\${FOLDER}\" \"${program}.exe\"\n")
    if(DEFINED DAQ_OPENS_${program})
        # A file type's name for it, of letters and digits only, as Windows
        # names them.
        string(REGEX REPLACE "[^A-Za-z0-9]" "" type_name "${program}")
        string(APPEND nsis_open_with
            "  !insertmacro DAQ_OPEN_WITH \"${program}.exe\" \"${type_name}\" \"${rc_description}\"\n")
        string(APPEND nsis_open_with_removals "  !insertmacro DAQ_REMOVE_OPEN_WITH \"${type_name}\"\n")
        foreach(ending IN LISTS DAQ_OPENS_${program})
            string(APPEND nsis_open_with
                "  !insertmacro DAQ_OPEN_WITH_ENDING \"${type_name}\" \"${ending}\"\n")
            string(APPEND nsis_open_with_removals
                "  !insertmacro DAQ_REMOVE_OPEN_WITH_ENDING \"${type_name}\" \"${ending}\"\n")
        endforeach()
    endif()

    if(NOT menu_name STREQUAL "" AND daq_main_program STREQUAL "")
        set(daq_main_program ${program})
        set(daq_main_icon ${ico})
    endif()
    if(NOT menu_name STREQUAL "")
        # A file name holds no "/": the division slash looks the same.
        string(REPLACE "/" "∕" link "${menu_name}")
        string(APPEND nsis_entries "  CreateShortCut \"\${FOLDER}\\${link}.lnk\" "
            "\"$INSTDIR\\${program}.exe\" \"${arguments}\" \"$INSTDIR\\${program}.exe\" 0 "
            "SW_SHOWNORMAL \"\" \"${rc_description}\"\n")
        string(APPEND nsis_removals "  Delete \"\${FOLDER}\\${link}.lnk\"\n")
    endif()
endforeach()
add_custom_target(windows_icons DEPENDS ${daq_icons})
# Everything the folder holds (scripts/windows-dist.sh builds this).
add_custom_target(windows_folder)
add_dependencies(windows_folder ${DAQ_WINDOWS_PROGRAMS} Voxtrel windows_runtime)
foreach(program IN LISTS DAQ_WINDOWS_PROGRAMS)
    add_dependencies(${program} windows_icons)
endforeach()

file(CONFIGURE OUTPUT ${daq_windows_out}/programs.nsh CONTENT [[
; The programs' Start-menu entries and file types, from DAQ_INSTALLED_PROGRAMS
; and their menu entries (made by cmake/WindowsFolder.cmake).
!define DAQ_PRODUCT "@PROJECT_NAME@"
!define DAQ_VERSION "@PROJECT_VERSION@"
!define DAQ_VERSION_NUMBERS "@daq_version_dotted@"
!define DAQ_PUBLISHER "@DAQ_PUBLISHER@"
!define DAQ_COPYRIGHT "@DAQ_COPYRIGHT@"
!define DAQ_MAIN_PROGRAM "@daq_main_program@.exe"
!define DAQ_MAIN_ICON "@daq_main_icon@"
!macro DAQ_MENU_ENTRIES FOLDER
@nsis_entries@!macroend
!macro DAQ_REMOVE_MENU_ENTRIES FOLDER
@nsis_removals@!macroend
; Each program, for the check that none of them runs from a folder.
!macro DAQ_CHECK_PROGRAMS FOLDER
@nsis_programs@!macroend
; The programs offered under "Open with" for files of their endings.
!macro DAQ_OPEN_WITH_ENTRIES
@nsis_open_with@!macroend
!macro DAQ_REMOVE_OPEN_WITH_ENTRIES
@nsis_open_with_removals@!macroend
]] @ONLY)

# --- The board library, README.txt and the licences.
install(FILES $<TARGET_FILE:Voxtrel> DESTINATION .)

configure_file(${daq_packaging}/windows/README.txt ${daq_windows_out}/README.lf @ONLY)
file(READ ${daq_windows_out}/README.lf readme)
daq_write_crlf(${daq_windows_out}/README.txt "${readme}")
install(FILES ${daq_windows_out}/README.txt DESTINATION .)

# Qt: its licence (the LGPL, version 3, which adds to the GPL, version 3),
# Debian's record of what qt6-base holds under which licence, and a notice of
# the version shipped and where its source is.
set(daq_licences
    /usr/share/common-licenses/LGPL-3 LGPL-3.txt
    /usr/share/common-licenses/GPL-3 GPL-3.txt
    /usr/share/doc/libqt6core6/copyright Qt-copyright.txt
    /usr/share/doc/gcc-mingw-w64-base/copyright GCC-run-time-copyright.txt
    /usr/share/doc/mingw-w64-common/copyright MinGW-w64-copyright.txt)
set(licences ${daq_licences})
while(licences)
    list(POP_FRONT licences source name)
    daq_copy_crlf(${source} ${daq_windows_out}/licences/${name})
    install(FILES ${daq_windows_out}/licences/${name} DESTINATION licences)
endwhile()

# The Debian source package the Qt for Windows was built from, as
# scripts/qt-mingw.sh noted it beside Qt.
set(daq_qt_source "qt6-base ${Qt6Core_VERSION}")
if(DAQ_QT_MINGW_PREFIX AND EXISTS ${DAQ_QT_MINGW_PREFIX}/debian-source)
    file(STRINGS ${DAQ_QT_MINGW_PREFIX}/debian-source daq_qt_source LIMIT_COUNT 1)
endif()
string(REGEX REPLACE "^qt6-base " "" daq_qt_source_version "${daq_qt_source}")
string(REPLACE "+" "%2B" daq_qt_source_url_version "${daq_qt_source_version}")
set(daq_qt_version ${Qt6Core_VERSION})
# The GCC release of the run-time DLLs, from the Debian package that has them.
set(daq_gcc_version ${CMAKE_CXX_COMPILER_VERSION})
list(GET daq_mingw_dlls 0 daq_gcc_dll)
execute_process(COMMAND dpkg-query --search ${daq_gcc_dll}
    OUTPUT_VARIABLE owner ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
if(owner MATCHES "^([^:]+):")
    execute_process(COMMAND dpkg-query --show --showformat=\${Version} ${CMAKE_MATCH_1}
        OUTPUT_VARIABLE package_version ERROR_QUIET)
    if(package_version MATCHES "^([0-9.]+)")
        set(daq_gcc_version ${CMAKE_MATCH_1})
    endif()
endif()
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(daq_architecture "64-bit")
else()
    set(daq_architecture "32-bit")
endif()
configure_file(${daq_packaging}/windows/licences.txt ${daq_windows_out}/licences.lf @ONLY)
file(READ ${daq_windows_out}/licences.lf notice)
daq_write_crlf(${daq_windows_out}/licences/README.txt "${notice}")
install(FILES ${daq_windows_out}/licences/README.txt DESTINATION licences)
