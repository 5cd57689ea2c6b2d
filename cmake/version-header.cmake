# Writes the version header (cmake/version.cmake):
#   cmake -DQLN_VERSION=x.y.z -DQLN_SOURCE_DIR=<source> -DQLN_VERSION_HEADER=<file>
#         -P version-header.cmake
# The commit is taken only from a git work tree whose top is the source tree
# itself (not from a repository the sources happen to lie in); without one,
# qln_VersionGit is empty.
set(QLN_GIT "")
find_program(git git)
if(git)
    execute_process(COMMAND ${git} -C ${QLN_SOURCE_DIR} rev-parse --show-toplevel
        RESULT_VARIABLE rc OUTPUT_VARIABLE top ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
    file(REAL_PATH "${QLN_SOURCE_DIR}" source)
    if(rc EQUAL 0)
        file(REAL_PATH "${top}" top)
    endif()
    if(rc EQUAL 0 AND top STREQUAL source)
        execute_process(COMMAND ${git} -C ${QLN_SOURCE_DIR} rev-parse --short=7 HEAD
            RESULT_VARIABLE rc OUTPUT_VARIABLE commit ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
        if(rc EQUAL 0 AND commit MATCHES "^[0-9a-f]+$")
            set(QLN_GIT ${commit})
            # Tracked files changed since the commit; without taking git's locks.
            execute_process(
                COMMAND ${git} --no-optional-locks -C ${QLN_SOURCE_DIR}
                        status --porcelain --untracked-files=no
                RESULT_VARIABLE rc OUTPUT_VARIABLE changes ERROR_QUIET)
            if(NOT rc EQUAL 0 OR NOT changes STREQUAL "")
                string(APPEND QLN_GIT "-dirty")
            endif()
        endif()
    endif()
endif()

if(QLN_GIT STREQUAL "")
    set(QLN_VERSION_TEXT "${QLN_VERSION}")
else()
    set(QLN_VERSION_TEXT "${QLN_VERSION} (git ${QLN_GIT})")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/qln_version.h.in ${QLN_VERSION_HEADER} @ONLY)
