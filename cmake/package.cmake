# Packages (CPack): this build's install tree as one archive, named with the
# version and the platform, in <build>/packages (or QLN_PACKAGE_DIR):
#
#   quillon-1.0.0-Linux-x86_64.tar.gz    the host build (`package` target)
#   quillon-1.0.0-win64.zip              the Windows build (its `package` target)
#
# Target `packages`: both, the host's and, with QLN_WINDOWS, the Windows
# build's (make package). Packages are meant to come from a Release build.
set(CPACK_PACKAGE_NAME quillon)
set(CPACK_PACKAGE_VENDOR "Quillon")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Quillon block image tools: blockpack, blockcheck and the boot stub STM_QuillonMemoryFlash")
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
# The two archives' paths, for the tests (include(CPack) changes the name).
set(QLN_PACKAGE ${QLN_PACKAGE_DIR}/${CPACK_PACKAGE_FILE_NAME}.tar.gz)
set(QLN_WIN_PACKAGE ${QLN_PACKAGE_DIR}/${CPACK_PACKAGE_NAME}-${CPACK_PACKAGE_VERSION}-win64.zip)
# make package_source: the sources without git and build folders.
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/[.]git($|/)" "/build[^/]*/")
include(CPack)

set(packages_commands COMMAND ${CMAKE_CPACK_COMMAND} --config ${CMAKE_BINARY_DIR}/CPackConfig.cmake)
set(packages_depends blockpack blockcheck)
if(QLN_FIRMWARE)
    list(APPEND packages_depends firmware)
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
