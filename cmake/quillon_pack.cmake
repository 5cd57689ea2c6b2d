# cmake -P quillon_pack.cmake: the build step of quillon_add_block_image()
# (QuillonBlockImage.cmake). Given
#
#   QUILLON_APPLICATION, QUILLON_RAM_FLASHER, QUILLON_STUB
#                               Intel HEX files (*.hex), or ELF files made
#                               into Intel HEX with QUILLON_OBJCOPY
#   QUILLON_FLASH_KIB           the device's flash size
#   QUILLON_BLOCKPACK, QUILLON_BLOCKCHECK
#   QUILLON_OUTPUT_DIRECTORY
#
# it lays out blockpack's workspace in QUILLON_OUTPUT_DIRECTORY/workspace,
#
#   Quillon/QuillonMemoryStatic/STM_QuillonMemoryStatic.hex   the RAM flasher
#   Quillon/QuillonMemoryFlash/STM_QuillonMemoryFlash.hex     the boot stub
#   STM_TESSARO/STM_TESSARO.hex                               the application
#   Quillon/blockpack/out                                     blockpack's folder
#
# runs blockpack there as a user does (found on PATH, so that it writes into
# its current folder), then blockcheck on ALL.BLK, and leaves ALL.BLK,
# ALL.TXT, device.hex, device.svg and blockcheck.txt in the output folder.
# Any failure stops with the reason; the results of an earlier run are gone
# by then.
cmake_minimum_required(VERSION 3.25)

foreach(var QUILLON_APPLICATION QUILLON_RAM_FLASHER QUILLON_STUB QUILLON_FLASH_KIB
        QUILLON_BLOCKPACK QUILLON_BLOCKCHECK QUILLON_OUTPUT_DIRECTORY)
    if("${${var}}" STREQUAL "")
        message(FATAL_ERROR "quillon: ${var} is not set")
    endif()
endforeach()

set(out "${QUILLON_OUTPUT_DIRECTORY}")
set(ws "${out}/workspace")
set(cwd "${ws}/Quillon/blockpack/out")
set(results ALL.BLK ALL.TXT device.hex device.svg blockcheck.txt)
list(TRANSFORM results PREPEND "${out}/" OUTPUT_VARIABLE result_paths)
file(REMOVE ${result_paths})
file(REMOVE_RECURSE "${ws}")
file(MAKE_DIRECTORY "${cwd}")

# from as Intel HEX at to.
function(quillon_hex from to)
    get_filename_component(dir "${to}" DIRECTORY)
    file(MAKE_DIRECTORY "${dir}")
    if(from MATCHES "\\.[hH][eE][xX]$")
        file(COPY_FILE "${from}" "${to}" RESULT rc)
        set(err "${rc}")
    else()
        execute_process(COMMAND "${QUILLON_OBJCOPY}" -O ihex "${from}" "${to}"
            RESULT_VARIABLE rc ERROR_VARIABLE err)
    endif()
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "quillon: cannot make ${to} from ${from}: ${err}")
    endif()
endfunction()
quillon_hex("${QUILLON_RAM_FLASHER}" "${ws}/Quillon/QuillonMemoryStatic/STM_QuillonMemoryStatic.hex")
quillon_hex("${QUILLON_STUB}" "${ws}/Quillon/QuillonMemoryFlash/STM_QuillonMemoryFlash.hex")
quillon_hex("${QUILLON_APPLICATION}" "${ws}/STM_TESSARO/STM_TESSARO.hex")

# Lines of text as a list, and back: a semicolon in them stands in as the
# unit separator meanwhile. Message lines are indented, which keeps CMake
# from wrapping them.
string(ASCII 31 quillon_us)
function(quillon_lines var text)
    string(REPLACE "\r" "" text "${text}")
    string(REGEX REPLACE "\n$" "" text "${text}")
    string(REPLACE ";" "${quillon_us}" text "${text}")
    string(REPLACE "\n" ";" lines "${text}")
    set(${var} "${lines}" PARENT_SCOPE)
endfunction()
function(quillon_message var lines)
    list(TRANSFORM lines PREPEND "  ")
    list(JOIN lines "\n" text)
    string(REPLACE "${quillon_us}" ";" text "${text}")
    set(${var} "${text}" PARENT_SCOPE)
endfunction()

# The last n lines of text, for a message.
function(quillon_tail var text n)
    quillon_lines(lines "${text}")
    list(LENGTH lines count)
    if(count GREATER n)
        math(EXPR first "${count} - ${n}")
        list(SUBLIST lines ${first} ${n} lines)
    endif()
    quillon_message(text "${lines}")
    set(${var} "${text}" PARENT_SCOPE)
endfunction()

get_filename_component(bindir "${QUILLON_BLOCKPACK}" DIRECTORY)
get_filename_component(blockpack "${QUILLON_BLOCKPACK}" NAME)
if(CMAKE_HOST_WIN32)
    set(ENV{PATH} "${bindir};$ENV{PATH}")
else()
    set(ENV{PATH} "${bindir}:$ENV{PATH}")
endif()
set(ENV{NO_COLOR} 1)
execute_process(COMMAND "${blockpack}" WORKING_DIRECTORY "${cwd}"
    RESULT_VARIABLE rc OUTPUT_VARIABLE trace ERROR_VARIABLE trace)
file(WRITE "${cwd}/blockpack.txt" "${trace}")
if(NOT rc EQUAL 0)
    quillon_tail(last "${trace}" 4)
    message(FATAL_ERROR "quillon: blockpack stopped (exit code ${rc}) in ${cwd}:\n${last}\n"
                        "Its whole output: ${cwd}/blockpack.txt")
endif()
quillon_lines(lines "${trace}")
list(FILTER lines INCLUDE REGEX "^Warning:")
if(lines)
    quillon_message(warnings "${lines}")
    message(WARNING "quillon: blockpack warns about ${cwd}/ALL.BLK:\n${warnings}")
endif()

execute_process(COMMAND "${QUILLON_BLOCKCHECK}" --flash-kib "${QUILLON_FLASH_KIB}"
        --stub "${QUILLON_STUB}" --hex-out "${out}/device.hex" --map "${out}/device.svg"
        "${cwd}/ALL.BLK"
    RESULT_VARIABLE rc OUTPUT_VARIABLE report ERROR_VARIABLE report)
file(WRITE "${out}/blockcheck.txt" "${report}")
if(NOT rc EQUAL 0)
    file(REMOVE "${out}/device.hex" "${out}/device.svg")
    if(rc EQUAL 1)
        set(what "the boot stub would not start the image's RAM flasher")
    elseif(rc EQUAL 2)
        set(what "the image or its placement is invalid")
    else()
        set(what "blockcheck could not check it")
    endif()
    # Its faults and its verdict, else the end of the report.
    quillon_lines(lines "${report}")
    list(FILTER lines INCLUDE REGEX "FAULT|Boot stub:|blockcheck:")
    if(lines)
        quillon_message(reason "${lines}")
    else()
        quillon_tail(reason "${report}" 8)
    endif()
    message(FATAL_ERROR "quillon: blockcheck exit code ${rc}: ${what}\n${reason}\n"
                        "The whole report: ${out}/blockcheck.txt")
endif()

file(COPY_FILE "${cwd}/ALL.BLK" "${out}/ALL.BLK")
file(COPY_FILE "${cwd}/ALL.TXT" "${out}/ALL.TXT")
