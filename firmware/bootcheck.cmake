# The boot check (qln_bootcheck.h): the directory reader, the boot decision
# and the hand-overs. The boot stub compiles these sources into itself; an
# application links them as the library qln_bootcheck and places it in page 0
# with the linker-script fragment qln_bootcheck.ld, which matches the
# archive by its name, libqln_bootcheck.a. Included by the firmware and
# examples projects after cmake/qln_arm.cmake.
set(QLN_BOOTCHECK_DIR ${CMAKE_CURRENT_LIST_DIR})
set(QLN_BOOTCHECK_SOURCES
    ${QLN_BOOTCHECK_DIR}/qln_boot_reader.cpp
    ${QLN_BOOTCHECK_DIR}/qln_boot.cpp
    ${QLN_BOOTCHECK_DIR}/qln_handover.cpp
    ${QLN_BOOTCHECK_DIR}/qln_bootcheck.cpp)
set(QLN_BOOTCHECK_LD ${QLN_BOOTCHECK_DIR}/qln_bootcheck.ld)

# Target qln_bootcheck, once per project.
function(qln_bootcheck_library)
    qln_arm_library(qln_bootcheck SOURCES ${QLN_BOOTCHECK_SOURCES})
    target_include_directories(qln_bootcheck PUBLIC ${QLN_BOOTCHECK_DIR}
        ${QLN_BOOTCHECK_DIR}/../common)
endfunction()
