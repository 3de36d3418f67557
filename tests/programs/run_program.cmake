# Runs one command line of a program and checks what it did:
#   -DPROGRAM=<file> [-DEMULATOR=<command>] -DARGS=<arguments, separated by |>
#   -DSTATUS=<exit status> [-DOUT=<regex>] [-DERR=<regex>] [-DRUNS_FOR=<seconds>]
# OUT and ERR must match the whole standard output and error. RUNS_FOR: the
# program is ended after that many seconds, and STATUS "running" expects it
# to be running still then (a window program that started).
string(REPLACE "|" ";" arguments "${ARGS}")
separate_arguments(emulator UNIX_COMMAND "${EMULATOR}")
if(NOT DEFINED RUNS_FOR)
    set(RUNS_FOR 60)
endif()
execute_process(COMMAND ${emulator} ${PROGRAM} ${arguments}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT ${RUNS_FOR})
if(status MATCHES "timeout")
    set(status running)
endif()
set(failures "")
if(NOT status STREQUAL STATUS)
    string(APPEND failures "exit status ${status}, expected ${STATUS}\n")
endif()
if(DEFINED OUT AND NOT out MATCHES "^${OUT}$")
    string(APPEND failures "standard output does not match ${OUT}\n")
endif()
if(DEFINED ERR AND NOT err MATCHES "^${ERR}$")
    string(APPEND failures "standard error does not match ${ERR}\n")
endif()
if(failures)
    message(FATAL_ERROR "${PROGRAM} ${arguments}:\n${failures}"
                        "--- standard output:\n${out}--- standard error:\n${err}")
endif()
