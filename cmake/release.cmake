# With the tests, the build holds a release configuration of this project in
# <build>/release (CMAKE_BUILD_TYPE Release, no sanitizers, no tests; the
# cross builds as in this build), built with its packages by target
# `release`. The release tests check its install and its packages; make run,
# make install and make package use it.
include(ExternalProject)

set(QLN_RELEASE_DIR ${CMAKE_BINARY_DIR}/release)
set(QLN_RELEASE_PACKAGE_DIR ${QLN_RELEASE_DIR}/packages)
# Its packages, named as this build's (cmake/package.cmake).
cmake_path(GET QLN_PACKAGE FILENAME name)
set(QLN_RELEASE_PACKAGE ${QLN_RELEASE_PACKAGE_DIR}/${name})
cmake_path(GET QLN_WIN_PACKAGE FILENAME name)
set(QLN_RELEASE_WIN_PACKAGE ${QLN_RELEASE_PACKAGE_DIR}/${name})
set(QLN_RELEASE_DEB_PACKAGE "")
if(QLN_DEB_PACKAGE)
    cmake_path(GET QLN_DEB_PACKAGE FILENAME name)
    set(QLN_RELEASE_DEB_PACKAGE ${QLN_RELEASE_PACKAGE_DIR}/${name})
endif()

ExternalProject_Add(release
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${QLN_RELEASE_DIR}
    CMAKE_ARGS
        -DCMAKE_BUILD_TYPE=Release
        -DCMAKE_C_COMPILER=${CMAKE_C_COMPILER}
        -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER}
        -DQLN_SANITIZE=OFF
        -DQLN_WERROR=${QLN_WERROR}
        -DQLN_TESTS=OFF
        -DQLN_FIRMWARE=${QLN_FIRMWARE}
        -DQLN_SIMULATOR=${QLN_SIMULATOR}
        -DQLN_WINDOWS=${QLN_WINDOWS}
        -DQLN_DEB=${QLN_DEB}
    CMAKE_CACHE_ARGS
        -DQLN_PACKAGE_CONTACT:STRING=${QLN_PACKAGE_CONTACT}
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS
        ${QLN_RELEASE_DIR}/bin/blockpack ${QLN_RELEASE_DIR}/bin/blockcheck
        ${QLN_RELEASE_PACKAGE} ${QLN_RELEASE_WIN_PACKAGE} ${QLN_RELEASE_DEB_PACKAGE})
# $(MAKE) for a Makefile generator: the step shares the build's jobserver.
if(CMAKE_GENERATOR MATCHES "Makefiles")
    set(build_packages $(MAKE) packages)
else()
    set(build_packages ${CMAKE_COMMAND} --build . --target packages)
endif()
ExternalProject_Add_Step(release packages
    COMMAND ${build_packages}
    WORKING_DIRECTORY <BINARY_DIR>
    COMMENT "Release packages in ${QLN_RELEASE_PACKAGE_DIR}"
    DEPENDEES build
    DEPENDERS install
    ALWAYS ON)
