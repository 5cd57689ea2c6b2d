# qln_require_program(<var> <program> PACKAGE <debian package>
#                     [OPTION <option that leaves the part out>] [PATHS <dir>... NO_DEFAULT_PATH])
#
# Finds a program the configured build needs and stores its path in <var>.
# Without it, configuring stops with the Debian package to install
# (scripts/install-deps installs all of them) and, for an optional part, the
# option that leaves the part out.
function(qln_require_program var program)
    cmake_parse_arguments(PARSE_ARGV 2 arg "NO_DEFAULT_PATH" "PACKAGE;OPTION" "PATHS")
    if(arg_NO_DEFAULT_PATH)
        find_program(${var} ${program} PATHS ${arg_PATHS} NO_DEFAULT_PATH)
    else()
        find_program(${var} ${program} PATHS ${arg_PATHS})
    endif()
    if(NOT ${var})
        set(why "${program} not found: install the Debian package ${arg_PACKAGE} (scripts/install-deps)")
        if(arg_OPTION)
            string(APPEND why ", or configure with -D${arg_OPTION}=OFF")
        endif()
        message(FATAL_ERROR "${why}")
    endif()
endfunction()
