# What `make install` and the Debian package (`make package`) carry besides the
# program and its bundler: shell completions, made by running the built
# program, the manual page, and the README with the licence notices of
# everything the package ships.

set(QM_SHARE_DIR ${CMAKE_BINARY_DIR}/share)

# The Debian release this builds on: the package of one release does not
# install on the other, so the release goes into the version ("~deb12").
set(QM_DEBIAN_RELEASE "")
set(QM_DEBIAN_SUITE unstable)
if(EXISTS /etc/os-release)
  file(STRINGS /etc/os-release os_id REGEX "^ID=")
  file(STRINGS /etc/os-release os_version REGEX "^VERSION_ID=")
  file(STRINGS /etc/os-release os_codename REGEX "^VERSION_CODENAME=")
  if(os_id STREQUAL "ID=debian" AND os_version MATCHES "^VERSION_ID=\"?([0-9]+)")
    set(QM_DEBIAN_RELEASE "~deb${CMAKE_MATCH_1}")
    if(os_codename MATCHES "^VERSION_CODENAME=([a-z]+)")
      set(QM_DEBIAN_SUITE ${CMAKE_MATCH_1})
    endif()
  endif()
endif()
set(QM_PACKAGE_VERSION ${PROJECT_VERSION}-1${QM_DEBIAN_RELEASE})
set(QM_PACKAGE_MAINTAINER "quillmere-cli developers <quillmere-cli@users.noreply.invalid>"
  CACHE STRING "The Maintainer of the Debian package, \"Name <address>\"")
set(CPACK_PACKAGE_CONTACT ${QM_PACKAGE_MAINTAINER})
# The one-line description of the manual page and of the package.
set(QM_SUMMARY "builds and serves static extension repositories from TypeScript projects")
set(QM_PROGRAM $<TARGET_FILE:quillmere-cli>)
# Under the sanitizers the program's exit must not fail the build with a leak
# report; it leaks nothing that matters in these one-shot runs.
set(QM_RUN_PROGRAM ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0)

set(QM_COMPLETIONS
  bash ${QM_SHARE_DIR}/bash-completion/completions/quillmere-cli
  zsh ${QM_SHARE_DIR}/zsh/vendor-completions/_quillmere-cli
  fish ${QM_SHARE_DIR}/fish/vendor_completions.d/quillmere-cli.fish)
set(QM_GENERATED_SHARE)
while(QM_COMPLETIONS)
  list(POP_FRONT QM_COMPLETIONS shell path)
  get_filename_component(dir ${path} DIRECTORY)
  add_custom_command(
    OUTPUT ${path}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${QM_RUN_PROGRAM} sh -c "\"$1\" completion $2 > \"$3\"" sh ${QM_PROGRAM} ${shell} ${path}
    DEPENDS quillmere-cli
    COMMENT "Writing the ${shell} completion script"
    VERBATIM)
  list(APPEND QM_GENERATED_SHARE ${path})
endwhile()

# The manual page is kept by hand in packaging/ (the help texts are fixed
# placeholders, so they can't explain anything); the build fills in the
# version and summary. Debian wants manual pages compressed, and reproducibly
# (no name or time in the gzip header).
set(QM_MAN_SOURCE ${CMAKE_SOURCE_DIR}/packaging/quillmere-cli.1.in)
set(QM_MAN_PAGE ${QM_SHARE_DIR}/man/man1/quillmere-cli.1)
configure_file(${QM_MAN_SOURCE} ${CMAKE_BINARY_DIR}/quillmere-cli.1 @ONLY)
add_custom_command(
  OUTPUT ${QM_MAN_PAGE}.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${QM_SHARE_DIR}/man/man1
  COMMAND sh -c "gzip -9nc \"$1\" > \"$2\"" sh ${CMAKE_BINARY_DIR}/quillmere-cli.1 ${QM_MAN_PAGE}.gz
  DEPENDS ${CMAKE_BINARY_DIR}/quillmere-cli.1
  COMMENT "Compressing the manual page"
  VERBATIM)
list(APPEND QM_GENERATED_SHARE ${QM_MAN_PAGE}.gz)

# The package's own changelog; Debian wants one beside the copyright file of
# every package that is not native to it, compressed like the manual page.
set(QM_CHANGELOG ${QM_SHARE_DIR}/doc/quillmere-cli/changelog.Debian)
configure_file(${CMAKE_SOURCE_DIR}/packaging/changelog.Debian.in
               ${CMAKE_BINARY_DIR}/changelog.Debian @ONLY)
add_custom_command(
  OUTPUT ${QM_CHANGELOG}.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${QM_SHARE_DIR}/doc/quillmere-cli
  COMMAND sh -c "gzip -9nc \"$1\" > \"$2\"" sh ${CMAKE_BINARY_DIR}/changelog.Debian ${QM_CHANGELOG}.gz
  DEPENDS ${CMAKE_BINARY_DIR}/changelog.Debian
  COMMENT "Compressing the package changelog"
  VERBATIM)
list(APPEND QM_GENERATED_SHARE ${QM_CHANGELOG}.gz)

# The copyright file in Debian's machine-readable form: the program's own
# part, the Buffer package the shim module embedded in the program is made
# from, and the bundler binary, each with the licence text its npm package
# ships.
set(QM_COPYRIGHT ${QM_SHARE_DIR}/doc/quillmere-cli/copyright)
add_custom_command(
  OUTPUT ${QM_COPYRIGHT}
  COMMAND ${CMAKE_COMMAND}
          -DOUTPUT=${QM_COPYRIGHT}
          -DTEMPLATE=${CMAKE_SOURCE_DIR}/packaging/copyright.in
          -DESBUILD_LICENSE_FILE=${QM_NODE_MODULES}/esbuild/LICENSE.md
          -DESBUILD_VERSION=${QM_ESBUILD_VERSION}
          -DBUFFER_DIR=${QM_NODE_MODULES}/buffer
          -P ${CMAKE_SOURCE_DIR}/cmake/Copyright.cmake
  DEPENDS ${CMAKE_SOURCE_DIR}/packaging/copyright.in ${CMAKE_SOURCE_DIR}/cmake/Copyright.cmake
          ${QM_NODE_MODULES}/esbuild/LICENSE.md ${QM_NODE_MODULES}/buffer/LICENSE
          ${QM_NODE_MODULES}/buffer/package.json
  COMMENT "Writing the copyright file"
  VERBATIM)
list(APPEND QM_GENERATED_SHARE ${QM_COPYRIGHT})
add_custom_target(qm_share ALL DEPENDS ${QM_GENERATED_SHARE})

# A stripped install (the package's) also drops the compiler's notes, as
# Debian strips its own binaries: `strip` alone leaves .comment and .note.
install(CODE [[
  if(CMAKE_INSTALL_DO_STRIP)
    execute_process(
      COMMAND objcopy --remove-section=.comment --remove-section=.note
              "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/bin/quillmere-cli"
      COMMAND_ERROR_IS_FATAL ANY)
  endif()
]])

install(DIRECTORY ${QM_SHARE_DIR}/ DESTINATION share)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION share/doc/quillmere-cli)
# The lintian tags the package carries on purpose, each with its reason.
install(FILES ${CMAKE_SOURCE_DIR}/packaging/lintian-overrides
        DESTINATION share/lintian/overrides RENAME quillmere-cli)

# The Debian package. Its dependencies are read from the binary by
# dpkg-shlibdeps (the SpiderMonkey library of the release it was built on, the
# C and C++ runtimes), so one recipe serves Debian 12 and 13; the release goes
# into the version, as the two packages are not interchangeable (see
# QM_DEBIAN_RELEASE above).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillmere-cli)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE "1${QM_DEBIAN_RELEASE}")
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The product the repositories are for; the tool has no site of its own.
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://quillmere.app)
# The completions need bash-completion to be loaded; the manual page, man.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS bash-completion)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS man-db)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Folders as Debian has them whatever the umask of the build.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# CPack puts the summary first; this is the long description below it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Builds a static extension repository for the Quillmere reader app from a\n\
TypeScript project: one bundled script per source, its metadata, an index\n\
and a landing page. It can also serve the repository over HTTP and rebuild\n\
it on every save. The bundler (esbuild) is installed with it; no Node.js is\n\
needed at run time.")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${QM_SUMMARY})
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/package)
include(CPack)
