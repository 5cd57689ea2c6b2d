# qln_arm_program(<name> <linker script> [LTO] SOURCES <source>...)
#
# A freestanding Cortex-M3 program of the boot stub's toolchain
# (cmake/arm-none-eabi.cmake): no libc, no start-up files, warnings as errors
# with QLN_WERROR, unused sections dropped, linked with <linker script>, written out as
# <name>.elf, .hex, .bin and .map in the current binary folder, its size
# printed. LTO also links with link-time optimisation. Included by the
# firmware and examples projects.
#
# qln_arm_library(<name> SOURCES <source>...)
#
# A static library compiled as those programs are, without LTO, so that a
# linker script can place its sections by the archive's name.
set(QLN_ARM_CPU -mcpu=cortex-m3 -mthumb)

function(qln_arm_compile name lto)
    set_target_properties(${name} PROPERTIES
        C_STANDARD 11
        C_STANDARD_REQUIRED ON
        C_EXTENSIONS OFF
        CXX_STANDARD 20
        CXX_STANDARD_REQUIRED ON
        CXX_EXTENSIONS OFF)
    set(werror "")
    if(QLN_WERROR)
        set(werror -Werror)
    endif()
    target_compile_options(${name} PRIVATE
        ${QLN_ARM_CPU} -Os -g -Wall -Wextra ${werror} -ffreestanding
        -ffunction-sections -fdata-sections -fmerge-constants ${lto}
        $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti -fno-threadsafe-statics
            -fno-unwind-tables -fno-asynchronous-unwind-tables -fno-use-cxa-atexit>)
endfunction()

function(qln_arm_library name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES")
    add_library(${name} STATIC ${arg_SOURCES})
    qln_arm_compile(${name} "")
endfunction()

function(qln_arm_program name script)
    cmake_parse_arguments(PARSE_ARGV 2 arg "LTO" "" "SOURCES")
    add_executable(${name} ${arg_SOURCES})
    set_target_properties(${name} PROPERTIES SUFFIX .elf LINK_DEPENDS ${script})
    set(lto "")
    if(arg_LTO)
        set(lto -flto)
    endif()
    qln_arm_compile(${name} "${lto}")
    target_link_options(${name} PRIVATE
        ${QLN_ARM_CPU} -Os ${lto} -nostdlib -nostartfiles -T${script} -Wl,--gc-sections
        -Wl,-Map=$<TARGET_FILE_DIR:${name}>/${name}.map -Wl,--no-warn-rwx-segments)
    add_custom_command(TARGET ${name} POST_BUILD
        COMMAND ${CMAKE_OBJCOPY} -O ihex $<TARGET_FILE:${name}> ${name}.hex
        COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:${name}> ${name}.bin
        COMMAND ${CMAKE_SIZE} $<TARGET_FILE:${name}>
        WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
        BYPRODUCTS ${name}.hex ${name}.bin ${name}.map
        VERBATIM)
endfunction()
