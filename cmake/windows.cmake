# The Windows console build of blockpack, cross-built with mingw-w64 into
# <build>/win/blockpack.exe by every host build.
include(ExternalProject)

set(QLN_WIN_DIR ${CMAKE_BINARY_DIR}/win)
set(QLN_WIN_EXE ${QLN_WIN_DIR}/blockpack.exe)

ExternalProject_Add(blockpack_win
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${QLN_WIN_DIR}
    CMAKE_ARGS
        -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/mingw-w64-x86_64.cmake
        -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
        -DQLN_TESTS=OFF
        -DQLN_SANITIZE=OFF
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS ${QLN_WIN_EXE}
)
