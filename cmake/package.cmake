# Packages (CPack): this build's install tree as archives named with the
# version and the platform, in <build>/packages (or QLN_PACKAGE_DIR):
#
#   quillon-1.0.0-Linux-x86_64.tar.gz    the host build (`package` target)
#   quillon_1.0.0-1_amd64.deb            the host build too, with QLN_DEB:
#                                        the install below /usr and the files
#                                        of cmake/debian.cmake
#   quillon-1.0.0-win64.zip              the Windows build (its `package` target)
#
# Target `packages`: all of them, the host's and, with QLN_WINDOWS, the
# Windows build's (make package). Packages are meant to come from a Release
# build.
set(CPACK_PACKAGE_NAME quillon)
set(CPACK_PACKAGE_VENDOR "Quillon")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "block image tools and boot stub for STM32F10x devices")
# Lines of at most 80 characters, as Debian wants them.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
    "blockpack packs a RAM flasher, the boot stub STM_QuillonMemoryFlash and an"
    "application, given as Intel HEX files, into one checksummed block image for"
    "the top of the flash of an STM32F10x low-density value line device"
    "(Cortex-M3). blockcheck tells whether an image will boot and places it for a"
    "programmer, blocksim runs it in an emulated device from power-on. With the"
    "boot stub, the example RAM flasher and the CMake package quillon, which packs"
    "an application from its own firmware project.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DIRECTORY ${QLN_PACKAGE_DIR})
if(WIN32)
    set(CPACK_GENERATOR ZIP)
    set(CPACK_SYSTEM_NAME win64)
else()
    set(CPACK_GENERATOR TGZ)
    set(CPACK_SYSTEM_NAME ${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR})
endif()
set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${CPACK_PACKAGE_VERSION}-${CPACK_SYSTEM_NAME})
# The packages' paths, for the tests (include(CPack) changes the name).
set(QLN_PACKAGE ${QLN_PACKAGE_DIR}/${CPACK_PACKAGE_FILE_NAME}.tar.gz)
set(QLN_WIN_PACKAGE ${QLN_PACKAGE_DIR}/${CPACK_PACKAGE_NAME}-${CPACK_PACKAGE_VERSION}-win64.zip)
if(QLN_DEB AND NOT WIN32)
    list(APPEND CPACK_GENERATOR DEB)
    set(CPACK_DEBIAN_FILE_NAME ${CPACK_PACKAGE_NAME}_${QLN_DEB_VERSION}_${QLN_DEB_ARCH}.deb)
    set(QLN_DEB_PACKAGE ${QLN_PACKAGE_DIR}/${CPACK_DEBIAN_FILE_NAME})
    set(CPACK_DEBIAN_PACKAGE_RELEASE ${QLN_DEB_RELEASE})
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${QLN_DEB_ARCH})
    set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${QLN_PACKAGE_CONTACT})
    set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
    set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
    # Depends from the programs' shared libraries (dpkg-shlibdeps): the C and
    # C++ libraries, and Unicorn for blocksim.
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    # The .deb installs the components Unspecified and deb (cmake/cpack-project.cmake).
    set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/cpack-project.cmake)
else()
    set(QLN_DEB_PACKAGE "")
endif()
# make package_source: the sources without git and build folders.
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/[.]git($|/)" "/build[^/]*/")
include(CPack)

set(packages_commands COMMAND ${CMAKE_CPACK_COMMAND} --config ${CMAKE_BINARY_DIR}/CPackConfig.cmake)
set(packages_depends ${QLN_INSTALLED_PROGRAMS})
if(QLN_FIRMWARE)
    list(APPEND packages_depends firmware examples)
endif()
if(QLN_DEB_PACKAGE)
    list(APPEND packages_depends deb_files)
endif()
if(QLN_WINDOWS)
    # $(MAKE) for a Makefile generator: the Windows build shares the jobserver.
    if(CMAKE_GENERATOR MATCHES "Makefiles")
        list(APPEND packages_commands COMMAND $(MAKE) -C ${QLN_WIN_DIR} package)
    else()
        list(APPEND packages_commands COMMAND ${CMAKE_COMMAND} --build ${QLN_WIN_DIR} --target package)
    endif()
    list(APPEND packages_depends blockpack_win)
endif()
if(NOT CMAKE_CROSSCOMPILING)
    add_custom_target(packages ${packages_commands} WORKING_DIRECTORY ${CMAKE_BINARY_DIR} VERBATIM)
    add_dependencies(packages ${packages_depends})
endif()
