# Read by cpack once per generator (CPACK_PROJECT_CONFIG_FILE). The .deb
# installs the default component and deb (cmake/debian.cmake) in place of
# the whole install: the man pages compressed, with the copyright file and
# the changelog.
if(CPACK_GENERATOR STREQUAL "DEB")
    list(GET CPACK_INSTALL_CMAKE_PROJECTS 0 qln_build)
    list(GET CPACK_INSTALL_CMAKE_PROJECTS 1 qln_project)
    set(CPACK_INSTALL_CMAKE_PROJECTS
        ${qln_build} ${qln_project} Unspecified /
        ${qln_build} ${qln_project} deb /)
endif()
