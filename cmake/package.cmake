# The manual page and the completion scripts, written at build time from the
# command tree by korvel-docs; the install layout Debian expects; and the .deb.
include(GNUInstallDirs)

find_program(GZIP_PROGRAM gzip REQUIRED)

add_executable(korvel-docs ${CMAKE_SOURCE_DIR}/tools/korvel-docs.cpp)
target_link_libraries(korvel-docs PRIVATE korvel_core)

set(KORVEL_DOCS_DIR ${CMAKE_BINARY_DIR}/docs)
set(KORVEL_MAN_PAGE ${KORVEL_DOCS_DIR}/korvel.1)
set(KORVEL_BASH_COMPLETION ${KORVEL_DOCS_DIR}/korvel.bash)
set(KORVEL_ZSH_COMPLETION ${KORVEL_DOCS_DIR}/_korvel)
set(KORVEL_FISH_COMPLETION ${KORVEL_DOCS_DIR}/korvel.fish)
set(KORVEL_PACKAGING_DIR ${CMAKE_SOURCE_DIR}/packaging)

add_custom_command(
  OUTPUT ${KORVEL_MAN_PAGE} ${KORVEL_MAN_PAGE}.gz ${KORVEL_BASH_COMPLETION}
         ${KORVEL_ZSH_COMPLETION} ${KORVEL_FISH_COMPLETION} ${KORVEL_DOCS_DIR}/changelog.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${KORVEL_DOCS_DIR}
  COMMAND korvel-docs man ${KORVEL_MAN_PAGE}
  COMMAND korvel-docs bash ${KORVEL_BASH_COMPLETION}
  COMMAND korvel-docs zsh ${KORVEL_ZSH_COMPLETION}
  COMMAND korvel-docs fish ${KORVEL_FISH_COMPLETION}
  COMMAND ${GZIP_PROGRAM} -9 -n -f -k ${KORVEL_MAN_PAGE}
  COMMAND ${GZIP_PROGRAM} -9 -n -c ${KORVEL_PACKAGING_DIR}/changelog > ${KORVEL_DOCS_DIR}/changelog.gz
  DEPENDS korvel-docs ${KORVEL_PACKAGING_DIR}/changelog
  COMMENT "Writing the manual page and the completion scripts"
  VERBATIM)
add_custom_target(korvel-docs-files ALL
  DEPENDS ${KORVEL_MAN_PAGE}.gz ${KORVEL_BASH_COMPLETION} ${KORVEL_ZSH_COMPLETION}
          ${KORVEL_FISH_COMPLETION} ${KORVEL_DOCS_DIR}/changelog.gz)

install(TARGETS korvel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET korvel-sandbox)
  set(KORVEL_SANDBOX_MAN_PAGE ${KORVEL_DOCS_DIR}/korvel-sandbox.1)
  add_custom_command(
    OUTPUT ${KORVEL_SANDBOX_MAN_PAGE}.gz
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:korvel-sandbox> -DNAME=korvel-sandbox
            "-DSUMMARY=local server speaking the Stavora, Ovento and Wardline interfaces"
            -DVERSION=${PROJECT_VERSION} -DOUTPUT=${KORVEL_SANDBOX_MAN_PAGE}
            -P ${CMAKE_SOURCE_DIR}/cmake/help-to-man.cmake
    COMMAND ${GZIP_PROGRAM} -9 -n -f -k ${KORVEL_SANDBOX_MAN_PAGE}
    DEPENDS korvel-sandbox ${CMAKE_SOURCE_DIR}/cmake/help-to-man.cmake
    COMMENT "Writing the manual page of korvel-sandbox"
    VERBATIM)
  add_custom_target(korvel-sandbox-man ALL DEPENDS ${KORVEL_SANDBOX_MAN_PAGE}.gz)
  install(TARGETS korvel-sandbox RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${KORVEL_SANDBOX_MAN_PAGE}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
install(FILES ${KORVEL_MAN_PAGE}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${KORVEL_BASH_COMPLETION} RENAME korvel
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES ${KORVEL_ZSH_COMPLETION} DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
install(FILES ${KORVEL_FISH_COMPLETION}
        DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)
install(FILES ${KORVEL_PACKAGING_DIR}/copyright ${KORVEL_DOCS_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME korvel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "korvel developers <dev@korvel.dev>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "command-line client for the Stavora, Ovento and Wardline services")
set(CPACK_PACKAGE_DESCRIPTION_FILE ${KORVEL_PACKAGING_DIR}/description)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://korvel.dev)
# The completion script for bash loads only through bash-completion.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS bash-completion)
# Depends from the shared libraries the binaries link (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
