# Runs the reference build's log tool (REFERENCE_TOOL; REFERENCE names that
# build) and this build's (TOOL, through EMULATOR when set) into folders
# under WORK and fails unless both wrote the same files with the same bytes.
#   cmake -DREFERENCE_TOOL=... -DREFERENCE="64-bit build" -DTOOL=...
#         [-DEMULATOR="qemu-i386 -L /"] -DWORK=... -P compare.cmake
if(NOT DEFINED REFERENCE)
    set(REFERENCE "64-bit build")
endif()
if(NOT EXISTS "${REFERENCE_TOOL}")
    get_filename_component(tool_name "${REFERENCE_TOOL}" NAME)
    message(FATAL_ERROR "No ${tool_name} of the ${REFERENCE} at ${REFERENCE_TOOL}: build it "
                        "first (cmake --preset default && cmake --build --preset default "
                        "--target ${tool_name}; scripts/test.sh i386, win64 and win32 do).")
endif()
separate_arguments(emulator UNIX_COMMAND "${EMULATOR}")

file(REMOVE_RECURSE "${WORK}")
set(reference "${WORK}/reference")
set(own "${WORK}/this-build")

function(run_tool label)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
    message("${label}:\n${out}${err}")
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${label} failed (${result})")
    endif()
endfunction()
run_tool("${REFERENCE}" "${REFERENCE_TOOL}" "${reference}")
run_tool("this build" ${emulator} "${TOOL}" "${own}")

file(GLOB reference_files RELATIVE "${reference}" "${reference}/*")
file(GLOB own_files RELATIVE "${own}" "${own}/*")
list(SORT reference_files)
list(SORT own_files)
if(NOT reference_files STREQUAL own_files)
    message(FATAL_ERROR "Different files: ${REFERENCE}: ${reference_files}; this build: ${own_files}")
endif()
if(reference_files STREQUAL "")
    message(FATAL_ERROR "No files written")
endif()

set(differing "")
foreach(name IN LISTS reference_files)
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${reference}/${name}" "${own}/${name}"
        RESULT_VARIABLE same)
    if(same EQUAL 0)
        message("same: ${name}")
    else()
        file(SIZE "${reference}/${name}" size64)
        file(SIZE "${own}/${name}" size)
        execute_process(COMMAND cmp "${reference}/${name}" "${own}/${name}"
            OUTPUT_VARIABLE first ERROR_QUIET)
        message("DIFFERENT: ${name} (${REFERENCE} ${size64} bytes, this build ${size} bytes) ${first}")
        list(APPEND differing "${name}")
    endif()
endforeach()
if(differing)
    message(FATAL_ERROR "Files that differ from the ${REFERENCE}'s: ${differing} (kept in ${WORK})")
endif()
