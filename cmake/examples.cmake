# Example inputs of blockpack, cross-built as an external project, and the
# example workspace in the build tree that `make run` packs:
#
#   ${QLN_EXAMPLE_WORKSPACE}/Quillon/QuillonMemoryStatic/STM_QuillonMemoryStatic.hex
#   ${QLN_EXAMPLE_WORKSPACE}/Quillon/QuillonMemoryFlash/STM_QuillonMemoryFlash.hex
#   ${QLN_EXAMPLE_WORKSPACE}/STM_TESSARO/STM_TESSARO.hex
#   ${QLN_EXAMPLE_WORKSPACE}/STM_TESSARO/STM_TESSARO_v1.hex    its versions with the
#   ${QLN_EXAMPLE_WORKSPACE}/STM_TESSARO/STM_TESSARO_v2.hex    update agent, which the
#   ${QLN_EXAMPLE_WORKSPACE}/STM_TESSARO/STM_TESSARO_v3.hex    field update sends
#   ${QLN_EXAMPLE_WORKSPACE}/Quillon/blockpack/out      blockpack's current directory
#
# Built with the boot stub's toolchain (QLN_FIRMWARE, cmake/firmware.cmake).
include(ExternalProject)

set(QLN_EXAMPLES_DIR ${CMAKE_BINARY_DIR}/examples/build)
set(QLN_EXAMPLE_FLASHER_ELF ${QLN_EXAMPLES_DIR}/STM_QuillonMemoryStatic.elf)
set(QLN_EXAMPLE_FLASHER_HEX ${QLN_EXAMPLES_DIR}/STM_QuillonMemoryStatic.hex)
set(QLN_EXAMPLE_FLASHER_BIN ${QLN_EXAMPLES_DIR}/STM_QuillonMemoryStatic.bin)
set(QLN_EXAMPLE_APP_ELF ${QLN_EXAMPLES_DIR}/STM_TESSARO.elf)
set(QLN_EXAMPLE_APP_HEX ${QLN_EXAMPLES_DIR}/STM_TESSARO.hex)
set(QLN_EXAMPLE_APP_BIN ${QLN_EXAMPLES_DIR}/STM_TESSARO.bin)
set(QLN_EXAMPLE_APP_V1_ELF ${QLN_EXAMPLES_DIR}/STM_TESSARO_v1.elf)
set(QLN_EXAMPLE_APP_V1_HEX ${QLN_EXAMPLES_DIR}/STM_TESSARO_v1.hex)
set(QLN_EXAMPLE_APP_V2_ELF ${QLN_EXAMPLES_DIR}/STM_TESSARO_v2.elf)
set(QLN_EXAMPLE_APP_V2_HEX ${QLN_EXAMPLES_DIR}/STM_TESSARO_v2.hex)
set(QLN_EXAMPLE_APP_V3_ELF ${QLN_EXAMPLES_DIR}/STM_TESSARO_v3.elf)
set(QLN_EXAMPLE_APP_V3_HEX ${QLN_EXAMPLES_DIR}/STM_TESSARO_v3.hex)
set(QLN_EXAMPLE_APP_INCLUDE_DIR ${PROJECT_SOURCE_DIR}/examples/application)
set(QLN_EXAMPLE_WORKSPACE ${CMAKE_BINARY_DIR}/examples/workspace)
set(QLN_EXAMPLE_INCLUDE_DIR ${PROJECT_SOURCE_DIR}/examples/include)

# Target `examples`: the programs as .elf, .hex, .bin and .map.
ExternalProject_Add(examples
    SOURCE_DIR ${PROJECT_SOURCE_DIR}/examples
    BINARY_DIR ${QLN_EXAMPLES_DIR}
    CMAKE_ARGS
        -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/arm-none-eabi.cmake
        -DCMAKE_BUILD_TYPE=MinSizeRel
        -DQLN_WERROR=${QLN_WERROR}
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS
        ${QLN_EXAMPLE_FLASHER_ELF} ${QLN_EXAMPLE_FLASHER_HEX} ${QLN_EXAMPLE_FLASHER_BIN}
        ${QLN_EXAMPLE_APP_ELF} ${QLN_EXAMPLE_APP_HEX} ${QLN_EXAMPLE_APP_BIN}
        ${QLN_EXAMPLE_APP_V1_ELF} ${QLN_EXAMPLE_APP_V1_HEX}
        ${QLN_EXAMPLE_APP_V2_ELF} ${QLN_EXAMPLE_APP_V2_HEX}
        ${QLN_EXAMPLE_APP_V3_ELF} ${QLN_EXAMPLE_APP_V3_HEX})

# Target `example_workspace`: the three inputs and the application's later
# versions copied into the workspace.
set(ws ${QLN_EXAMPLE_WORKSPACE})
add_custom_target(example_workspace ALL
    COMMAND ${CMAKE_COMMAND} -E make_directory ${ws}/Quillon/blockpack/out
            ${ws}/Quillon/QuillonMemoryStatic ${ws}/Quillon/QuillonMemoryFlash
            ${ws}/STM_TESSARO
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${QLN_EXAMPLE_FLASHER_HEX}
            ${ws}/Quillon/QuillonMemoryStatic/STM_QuillonMemoryStatic.hex
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${QLN_FIRMWARE_HEX}
            ${ws}/Quillon/QuillonMemoryFlash/STM_QuillonMemoryFlash.hex
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${QLN_EXAMPLE_APP_HEX}
            ${ws}/STM_TESSARO/STM_TESSARO.hex
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${QLN_EXAMPLE_APP_V1_HEX}
            ${QLN_EXAMPLE_APP_V2_HEX} ${QLN_EXAMPLE_APP_V3_HEX} ${ws}/STM_TESSARO
    COMMENT "Example workspace in ${ws}"
    VERBATIM)
add_dependencies(example_workspace examples firmware)
