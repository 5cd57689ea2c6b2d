# Install: cmake --install <build> --prefix <dir> (make install PREFIX=<dir>).
# Nothing is written outside the prefix.
#
#   Linux                                        Windows (the .zip package)
#   bin/blockpack, bin/blockcheck                bin/blockpack.exe, bin/blockcheck.exe
#   bin/blocksend
#   share/quillon/firmware/STM_QuillonMemoryFlash.{hex,bin,elf}
#                                                firmware/STM_QuillonMemoryFlash.{hex,bin,elf}
#   share/doc/quillon/README.md                  README.md
#   share/man/man1/blockpack.1, blockcheck.1, blocksend.1
#
# The Windows build has no firmware build of its own: QLN_FIRMWARE_FILES_DIR
# names the folder of the host build's boot stub files that it installs.
include(GNUInstallDirs)

if(WIN32)
    set(QLN_INSTALL_FIRMWAREDIR firmware)
    set(QLN_INSTALL_DOCDIR .)
else()
    set(QLN_INSTALL_FIRMWAREDIR ${CMAKE_INSTALL_DATADIR}/quillon/firmware)
    set(QLN_INSTALL_DOCDIR ${CMAKE_INSTALL_DOCDIR})
endif()

install(TARGETS blockpack blockcheck RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET blocksend)
    install(TARGETS blocksend RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

if(QLN_FIRMWARE)
    set(QLN_FIRMWARE_FILES_DIR ${QLN_FIRMWARE_DIR})
else()
    set(QLN_FIRMWARE_FILES_DIR "" CACHE PATH
        "Folder of a boot stub build (STM_QuillonMemoryFlash.hex, .bin, .elf) to install")
endif()
if(NOT QLN_FIRMWARE_FILES_DIR STREQUAL "")
    install(FILES
        ${QLN_FIRMWARE_FILES_DIR}/STM_QuillonMemoryFlash.hex
        ${QLN_FIRMWARE_FILES_DIR}/STM_QuillonMemoryFlash.bin
        ${QLN_FIRMWARE_FILES_DIR}/STM_QuillonMemoryFlash.elf
        DESTINATION ${QLN_INSTALL_FIRMWAREDIR})
endif()

install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${QLN_INSTALL_DOCDIR})
if(NOT WIN32)
    install(FILES ${PROJECT_SOURCE_DIR}/man/blockpack.1 ${PROJECT_SOURCE_DIR}/man/blockcheck.1
        ${PROJECT_SOURCE_DIR}/man/blocksend.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
