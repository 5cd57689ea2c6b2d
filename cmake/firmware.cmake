# Boot stub STM_QuillonMemoryFlash, cross-built for the Cortex-M3 as an
# external project (QLN_FIRMWARE). Its directory reader for the host is
# cmake/bootreader.cmake.
include(ExternalProject)

qln_require_program(QLN_ARM_GXX arm-none-eabi-g++ PACKAGE gcc-arm-none-eabi OPTION QLN_FIRMWARE)
qln_require_program(QLN_ARM_GCC arm-none-eabi-gcc PACKAGE gcc-arm-none-eabi OPTION QLN_FIRMWARE)
qln_require_program(QLN_ARM_OBJCOPY arm-none-eabi-objcopy PACKAGE binutils-arm-none-eabi
    OPTION QLN_FIRMWARE)
qln_require_program(QLN_ARM_SIZE arm-none-eabi-size PACKAGE binutils-arm-none-eabi
    OPTION QLN_FIRMWARE)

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
        -DQLN_WERROR=${QLN_WERROR}
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS ${QLN_FIRMWARE_ELF} ${QLN_FIRMWARE_HEX} ${QLN_FIRMWARE_BIN} ${QLN_FIRMWARE_MAP})
