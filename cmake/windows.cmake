# The Windows console programs, cross-built with mingw-w64 by every host
# build (QLN_WINDOWS): this project configured with the mingw-w64 toolchain
# in <build>/win, which builds the programs alone (no tests, no firmware):
#
#   <build>/win/blockpack.exe   <build>/win/blockcheck.exe
include(ExternalProject)

qln_require_program(QLN_MINGW_CXX x86_64-w64-mingw32-g++ PACKAGE g++-mingw-w64-x86-64-win32
    OPTION QLN_WINDOWS)
qln_require_program(QLN_MINGW_OBJDUMP x86_64-w64-mingw32-objdump PACKAGE binutils-mingw-w64-x86-64
    OPTION QLN_WINDOWS)

# Release whatever the host build's type: what users get, and what the Wine
# tests run (mingw-w64 has no sanitizers).
set(QLN_WINDOWS_BUILD_TYPE Release CACHE STRING "Build type of the Windows programs")

set(QLN_WIN_DIR ${CMAKE_BINARY_DIR}/win)
set(QLN_WIN_EXE ${QLN_WIN_DIR}/blockpack.exe)
set(QLN_WIN_BLOCKCHECK ${QLN_WIN_DIR}/blockcheck.exe)

ExternalProject_Add(blockpack_win
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${QLN_WIN_DIR}
    CMAKE_ARGS
        -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/mingw-w64-x86_64.cmake
        -DCMAKE_BUILD_TYPE=${QLN_WINDOWS_BUILD_TYPE}
        -DQLN_TESTS=OFF
        -DQLN_FIRMWARE=OFF
        -DQLN_SIMULATOR=OFF
        -DQLN_WINDOWS=OFF
        -DQLN_SANITIZE=OFF
        -DQLN_WERROR=${QLN_WERROR}
        # Its package (cmake/package.cmake) holds the host build's boot stub
        # and example RAM flasher files.
        -DQLN_FIRMWARE_FILES_DIR=${QLN_FIRMWARE_DIR}
        -DQLN_EXAMPLE_FILES_DIR=${QLN_EXAMPLES_DIR}
        -DQLN_PACKAGE_DIR=${QLN_PACKAGE_DIR}
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS ${QLN_WIN_EXE} ${QLN_WIN_BLOCKCHECK}
)
