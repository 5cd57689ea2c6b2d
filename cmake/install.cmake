# Install: cmake --install <build> --prefix <dir> (make install PREFIX=<dir>).
# Nothing is written outside the prefix.
#
#   Linux                                        Windows (the .zip package)
#   bin/blockpack, bin/blockcheck, bin/blocksim  bin/blockpack.exe, bin/blockcheck.exe
#   bin/blocksend
#   share/quillon/firmware/                      firmware/
#     STM_QuillonMemoryFlash.{hex,bin,elf}         the boot stub
#     STM_QuillonMemoryStatic.{hex,bin}            the example RAM flasher
#   share/quillon/cmake/                         cmake/
#     the CMake package quillon (cmake/quillonConfig.cmake.in)
#   include/quillon/qln_example.h                include/quillon/qln_example.h
#   share/doc/quillon/README.md                  README.md
#   share/man/man1/blockpack.1, blockcheck.1, blocksim.1, blocksend.1
#
# The .deb holds the Linux files below /usr and, from the component deb
# (cmake/debian.cmake), the man pages compressed, the copyright file and
# the changelog. blocksim comes with QLN_SIMULATOR; it is a Linux program.
#
# The Windows build has no firmware build of its own: QLN_FIRMWARE_FILES_DIR
# and QLN_EXAMPLE_FILES_DIR name the folders of the host build's boot stub
# and example RAM flasher files that it installs.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

if(WIN32)
    set(QLN_INSTALL_FIRMWAREDIR firmware)
    set(QLN_INSTALL_CMAKEDIR cmake)
    set(QLN_INSTALL_DOCDIR .)
else()
    set(QLN_INSTALL_FIRMWAREDIR ${CMAKE_INSTALL_DATADIR}/quillon/firmware)
    set(QLN_INSTALL_CMAKEDIR ${CMAKE_INSTALL_DATADIR}/quillon/cmake)
    set(QLN_INSTALL_DOCDIR ${CMAKE_INSTALL_DOCDIR})
endif()
set(QLN_INSTALL_BINDIR ${CMAKE_INSTALL_BINDIR})
set(QLN_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/quillon)

set(QLN_INSTALLED_PROGRAMS blockpack blockcheck)
if(QLN_SIMULATOR)
    list(APPEND QLN_INSTALLED_PROGRAMS blocksim)
endif()
if(TARGET blocksend)
    list(APPEND QLN_INSTALLED_PROGRAMS blocksend)
endif()
# A man page for each program but blockpack.exe's and blockcheck.exe's.
list(TRANSFORM QLN_INSTALLED_PROGRAMS APPEND .1 OUTPUT_VARIABLE QLN_MAN_PAGES)
install(TARGETS ${QLN_INSTALLED_PROGRAMS} RUNTIME DESTINATION ${QLN_INSTALL_BINDIR})

if(QLN_FIRMWARE)
    set(QLN_FIRMWARE_FILES_DIR ${QLN_FIRMWARE_DIR})
    set(QLN_EXAMPLE_FILES_DIR ${QLN_EXAMPLES_DIR})
else()
    set(QLN_FIRMWARE_FILES_DIR "" CACHE PATH
        "Folder of a boot stub build (STM_QuillonMemoryFlash.hex, .bin, .elf) to install")
    set(QLN_EXAMPLE_FILES_DIR "" CACHE PATH
        "Folder of an examples build (STM_QuillonMemoryStatic.hex, .bin) to install")
endif()
if(NOT QLN_FIRMWARE_FILES_DIR STREQUAL "")
    install(FILES
        ${QLN_FIRMWARE_FILES_DIR}/STM_QuillonMemoryFlash.hex
        ${QLN_FIRMWARE_FILES_DIR}/STM_QuillonMemoryFlash.bin
        ${QLN_FIRMWARE_FILES_DIR}/STM_QuillonMemoryFlash.elf
        DESTINATION ${QLN_INSTALL_FIRMWAREDIR})
endif()
if(NOT QLN_EXAMPLE_FILES_DIR STREQUAL "")
    install(FILES
        ${QLN_EXAMPLE_FILES_DIR}/STM_QuillonMemoryStatic.hex
        ${QLN_EXAMPLE_FILES_DIR}/STM_QuillonMemoryStatic.bin
        DESTINATION ${QLN_INSTALL_FIRMWAREDIR})
endif()

# The record the example programs leave in SRAM, which blocksim shows; an
# application of one's own may write it too.
install(FILES ${PROJECT_SOURCE_DIR}/examples/include/qln_example.h
    DESTINATION ${QLN_INSTALL_INCLUDEDIR})

# find_package(quillon): the programs as imported targets, the installed
# stub and RAM flasher, quillon_add_block_image(). Independent of the
# architecture: the firmware projects that use it build for the Cortex-M3.
set(QLN_PROGRAM_SUFFIX ${CMAKE_EXECUTABLE_SUFFIX})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/quillonConfig.cmake.in
    ${CMAKE_BINARY_DIR}/package/quillonConfig.cmake
    INSTALL_DESTINATION ${QLN_INSTALL_CMAKEDIR}
    PATH_VARS QLN_INSTALL_BINDIR QLN_INSTALL_FIRMWAREDIR QLN_INSTALL_INCLUDEDIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/quillonConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES
    ${CMAKE_BINARY_DIR}/package/quillonConfig.cmake
    ${CMAKE_BINARY_DIR}/package/quillonConfigVersion.cmake
    ${CMAKE_CURRENT_LIST_DIR}/QuillonBlockImage.cmake
    ${CMAKE_CURRENT_LIST_DIR}/quillon_pack.cmake
    DESTINATION ${QLN_INSTALL_CMAKEDIR})

install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${QLN_INSTALL_DOCDIR})
if(NOT WIN32)
    list(TRANSFORM QLN_MAN_PAGES PREPEND ${PROJECT_SOURCE_DIR}/man/ OUTPUT_VARIABLE pages)
    install(FILES ${pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT man)
    include(${CMAKE_CURRENT_LIST_DIR}/debian.cmake)
endif()
