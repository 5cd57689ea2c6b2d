# quillon_add_block_image(<name> APPLICATION <target>
#                         [RAM_FLASHER <target or file>] [STUB <file.hex>]
#                         [FLASH_KIB <KiB>] [OUTPUT_DIRECTORY <dir>])
#
# Target <name> (built by default): the block image of the application
# <target>, an executable of this firmware project linked for 0x08000000.
# At build time (quillon_pack.cmake) it lays out the workspace that
# blockpack's fixed input paths expect in <dir>/workspace, runs blockpack
# there, then blockcheck with the flash size and the stub; a fault of the
# image fails the build with blockcheck's reason. It leaves in <dir>
# (default: <current binary dir>/<name>):
#
#   ALL.BLK, ALL.TXT   the block image and its text form, from blockpack
#   device.hex         the boot stub and the image placed on the flash
#   device.svg         the memory map
#   blockcheck.txt     blockcheck's whole report
#
# RAM_FLASHER: an executable target, an Intel HEX file or an ELF file;
# default the installed example RAM flasher (QUILLON_RAM_FLASHER_HEX). STUB:
# the boot stub's Intel HEX file, default the installed one
# (QUILLON_STUB_HEX). FLASH_KIB: the device's flash size, default 32.
# APPLICATION may also name an Intel HEX or ELF file. ELF files become
# Intel HEX with this project's CMAKE_OBJCOPY.
# The file a program argument names, and what the build step waits for.
function(_quillon_input var arg)
    if(TARGET ${arg})
        set(${var} "$<TARGET_FILE:${arg}>" PARENT_SCOPE)
        set(${var}_DEPENDS ${arg} "$<TARGET_FILE:${arg}>" PARENT_SCOPE)
    else()
        get_filename_component(file "${arg}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
        set(${var} "${file}" PARENT_SCOPE)
        set(${var}_DEPENDS "${file}" PARENT_SCOPE)
    endif()
endfunction()

function(quillon_add_block_image name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "APPLICATION;RAM_FLASHER;STUB;FLASH_KIB;OUTPUT_DIRECTORY"
        "")
    if(arg_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "quillon_add_block_image(${name}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
    endif()
    if(NOT arg_APPLICATION)
        message(FATAL_ERROR "quillon_add_block_image(${name}): APPLICATION <target> is missing")
    endif()
    if(NOT arg_RAM_FLASHER)
        set(arg_RAM_FLASHER "${QUILLON_RAM_FLASHER_HEX}")
    endif()
    if(NOT arg_STUB)
        set(arg_STUB "${QUILLON_STUB_HEX}")
    endif()
    if(NOT arg_RAM_FLASHER OR NOT arg_STUB)
        message(FATAL_ERROR "quillon_add_block_image(${name}): this quillon install holds no boot stub "
                            "or RAM flasher: give STUB and RAM_FLASHER")
    endif()
    if(NOT arg_FLASH_KIB)
        set(arg_FLASH_KIB 32)
    endif()
    if(NOT arg_OUTPUT_DIRECTORY)
        set(arg_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}/${name}")
    endif()
    get_filename_component(out "${arg_OUTPUT_DIRECTORY}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
    if(NOT CMAKE_OBJCOPY)
        message(FATAL_ERROR "quillon_add_block_image(${name}): no CMAKE_OBJCOPY to turn ELF files into "
                            "Intel HEX: set it in the toolchain file")
    endif()

    set(script "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/quillon_pack.cmake")
    _quillon_input(app "${arg_APPLICATION}")
    _quillon_input(flasher "${arg_RAM_FLASHER}")
    _quillon_input(stub "${arg_STUB}")
    set(outputs "${out}/ALL.BLK" "${out}/ALL.TXT" "${out}/device.hex" "${out}/device.svg")
    # The inputs and options, written only when they change: a new flash size
    # or stub makes the image again.
    set(options "${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/quillon_${name}.options")
    file(GENERATE OUTPUT "${options}"
        CONTENT "${app}\n${flasher}\n${stub}\n${arg_FLASH_KIB}\n${out}\n")
    add_custom_command(OUTPUT ${outputs}
        COMMAND "${CMAKE_COMMAND}"
            "-DQUILLON_OBJCOPY=${CMAKE_OBJCOPY}"
            "-DQUILLON_APPLICATION=${app}"
            "-DQUILLON_RAM_FLASHER=${flasher}"
            "-DQUILLON_STUB=${stub}"
            "-DQUILLON_FLASH_KIB=${arg_FLASH_KIB}"
            "-DQUILLON_BLOCKPACK=$<TARGET_FILE:quillon::blockpack>"
            "-DQUILLON_BLOCKCHECK=$<TARGET_FILE:quillon::blockcheck>"
            "-DQUILLON_OUTPUT_DIRECTORY=${out}"
            -P "${script}"
        DEPENDS ${app_DEPENDS} ${flasher_DEPENDS} ${stub_DEPENDS} "${script}" "${options}"
            "$<TARGET_FILE:quillon::blockpack>" "$<TARGET_FILE:quillon::blockcheck>"
        BYPRODUCTS "${out}/blockcheck.txt"
        COMMENT "Block image ${name} in ${out}: blockpack, blockcheck on ${arg_FLASH_KIB} KiB"
        VERBATIM)
    add_custom_target(${name} ALL DEPENDS ${outputs})
endfunction()
