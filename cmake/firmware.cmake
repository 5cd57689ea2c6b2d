# Boot stub STM_QuillonMemoryFlash: cross-built for the Cortex-M3 as an
# external project, and its directory reader built for the host.
include(ExternalProject)

set(QLN_FIRMWARE_DIR ${CMAKE_BINARY_DIR}/firmware)
set(QLN_FIRMWARE_ELF ${QLN_FIRMWARE_DIR}/STM_QuillonMemoryFlash.elf)
set(QLN_FIRMWARE_HEX ${QLN_FIRMWARE_DIR}/STM_QuillonMemoryFlash.hex)
set(QLN_FIRMWARE_BIN ${QLN_FIRMWARE_DIR}/STM_QuillonMemoryFlash.bin)
set(QLN_FIRMWARE_MAP ${QLN_FIRMWARE_DIR}/STM_QuillonMemoryFlash.map)

# Target `firmware`: builds the .elf, .hex (the converter's second input),
# .bin and .map, and prints flash and RAM use.
ExternalProject_Add(firmware
    SOURCE_DIR ${PROJECT_SOURCE_DIR}/firmware
    BINARY_DIR ${QLN_FIRMWARE_DIR}
    CMAKE_ARGS
        -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/arm-none-eabi.cmake
        -DCMAKE_BUILD_TYPE=MinSizeRel
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS ${QLN_FIRMWARE_ELF} ${QLN_FIRMWARE_HEX} ${QLN_FIRMWARE_BIN} ${QLN_FIRMWARE_MAP})

# qln_bootreader_host: the directory reader and boot decision of the stub,
# compiled for the host from the same sources; API in firmware/qln_host.h.
add_library(qln_bootreader_host STATIC
    ${PROJECT_SOURCE_DIR}/firmware/qln_boot_reader.cpp
    ${PROJECT_SOURCE_DIR}/firmware/qln_boot.cpp
    ${PROJECT_SOURCE_DIR}/firmware/qln_host.cpp)
target_compile_definitions(qln_bootreader_host PUBLIC QLN_HOST)
target_include_directories(qln_bootreader_host PUBLIC ${PROJECT_SOURCE_DIR}/firmware)
target_link_libraries(qln_bootreader_host PUBLIC qln_common)
