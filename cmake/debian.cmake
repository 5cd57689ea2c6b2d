# What only the Debian package holds (install component deb, left out of a
# plain install and the .tar.gz), as Debian policy and lintian ask:
#
#   share/man/man1/<program>.1.gz   the man pages, gzip -9n
#   share/doc/quillon/copyright                      debian/copyright.in
#   share/doc/quillon/changelog.Debian.gz            debian/changelog.in
#   share/lintian/overrides/quillon                  debian/lintian-overrides
#
# Target deb_files makes them; cmake/package.cmake puts them into the .deb.
option(QLN_DEB "Make the Debian package (.deb) beside the .tar.gz (dpkg-dev)" ON)
set(QLN_PACKAGE_CONTACT "Quillon maintainers <maintainers@quillon.example>" CACHE STRING
    "Maintainer of the Debian package: name <address>")
set(QLN_DEB_RELEASE 1)
set(QLN_DEB_VERSION ${PROJECT_VERSION}-${QLN_DEB_RELEASE})
if(NOT QLN_DEB)
    return()
endif()

qln_require_program(QLN_DPKG dpkg PACKAGE dpkg OPTION QLN_DEB)
qln_require_program(QLN_DPKG_SHLIBDEPS dpkg-shlibdeps PACKAGE dpkg-dev OPTION QLN_DEB)
qln_require_program(QLN_GZIP gzip PACKAGE gzip OPTION QLN_DEB)
execute_process(COMMAND ${QLN_DPKG} --print-architecture
    OUTPUT_VARIABLE QLN_DEB_ARCH OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)

set(debdir ${CMAKE_BINARY_DIR}/debian)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/copyright.in ${debdir}/copyright @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${debdir}/changelog.Debian @ONLY)

set(deb_files ${debdir}/changelog.Debian.gz)
add_custom_command(OUTPUT ${debdir}/changelog.Debian.gz
    COMMAND ${QLN_GZIP} -9nkf changelog.Debian
    DEPENDS ${debdir}/changelog.Debian
    WORKING_DIRECTORY ${debdir}
    VERBATIM)
foreach(page ${QLN_MAN_PAGES})
    add_custom_command(OUTPUT ${debdir}/man/${page}.gz
        COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/man/${page} ${page}
        COMMAND ${QLN_GZIP} -9nf ${page}
        DEPENDS ${PROJECT_SOURCE_DIR}/man/${page}
        WORKING_DIRECTORY ${debdir}/man
        VERBATIM)
    list(APPEND deb_files ${debdir}/man/${page}.gz)
    install(FILES ${debdir}/man/${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
        COMPONENT deb EXCLUDE_FROM_ALL)
endforeach()
file(MAKE_DIRECTORY ${debdir}/man)
add_custom_target(deb_files ALL DEPENDS ${deb_files})

install(FILES ${debdir}/copyright ${debdir}/changelog.Debian.gz
    DESTINATION ${QLN_INSTALL_DOCDIR} COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/lintian-overrides
    DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME quillon
    COMPONENT deb EXCLUDE_FROM_ALL)
