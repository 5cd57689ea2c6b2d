# qln_version: the programs' version as a generated header, for any target
# that links it:
#
#   #include "qln_version.h"    // qln_Version, qln_VersionGit, qln_VersionText
#
# The header (<build>/version/qln_version.h, its form in cmake/qln_version.h.in)
# is written again at every build from PROJECT_VERSION and the git commit of
# the source tree, and only when that changes.
set(QLN_VERSION_DIR ${CMAKE_BINARY_DIR}/version)
set(QLN_VERSION_HEADER ${QLN_VERSION_DIR}/qln_version.h)
set(qln_version_args
    -DQLN_VERSION=${PROJECT_VERSION}
    -DQLN_SOURCE_DIR=${PROJECT_SOURCE_DIR}
    -DQLN_VERSION_HEADER=${QLN_VERSION_HEADER}
    -P ${CMAKE_CURRENT_LIST_DIR}/version-header.cmake)

# At configure time too, so that the header exists before the first build.
execute_process(COMMAND ${CMAKE_COMMAND} ${qln_version_args} COMMAND_ERROR_IS_FATAL ANY)
add_custom_target(qln_version_header
    COMMAND ${CMAKE_COMMAND} ${qln_version_args}
    BYPRODUCTS ${QLN_VERSION_HEADER}
    VERBATIM)

add_library(qln_version INTERFACE)
target_include_directories(qln_version INTERFACE ${QLN_VERSION_DIR})
add_dependencies(qln_version qln_version_header)
