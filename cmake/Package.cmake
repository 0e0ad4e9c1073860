# What `make install` and the Debian package (`make package`) carry besides the
# program and its bundler: shell completions and the manual page, both made by
# running the built program, and the README with the licence notices of
# everything the package ships.

set(QM_SHARE_DIR ${CMAKE_BINARY_DIR}/share)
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

set(QM_MAN_PAGE ${QM_SHARE_DIR}/man/man1/quillmere-cli.1)
# Debian wants manual pages compressed, and reproducibly (no name or time in
# the gzip header).
add_custom_command(
  OUTPUT ${QM_MAN_PAGE}.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${QM_SHARE_DIR}/man/man1
  COMMAND ${QM_RUN_PROGRAM} ${CMAKE_SOURCE_DIR}/packaging/make-manpage.sh
          ${QM_PROGRAM} ${PROJECT_VERSION} ${QM_SUMMARY} ${QM_MAN_PAGE}
  COMMAND gzip -9nf ${QM_MAN_PAGE}
  DEPENDS quillmere-cli ${CMAKE_SOURCE_DIR}/packaging/make-manpage.sh
  COMMENT "Writing the manual page from the help texts"
  VERBATIM)
list(APPEND QM_GENERATED_SHARE ${QM_MAN_PAGE}.gz)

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

install(DIRECTORY ${QM_SHARE_DIR}/ DESTINATION share)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION share/doc/quillmere-cli)

# The Debian package. Its dependencies are read from the binary by
# dpkg-shlibdeps (the SpiderMonkey library of the release it was built on, the
# C and C++ runtimes), so one recipe serves Debian 12 and 13; the release goes
# into the version, as the two packages are not interchangeable.
set(QM_DEBIAN_RELEASE "")
if(EXISTS /etc/os-release)
  file(STRINGS /etc/os-release os_id REGEX "^ID=")
  file(STRINGS /etc/os-release os_version REGEX "^VERSION_ID=")
  if(os_id STREQUAL "ID=debian" AND os_version MATCHES "^VERSION_ID=\"?([0-9]+)")
    set(QM_DEBIAN_RELEASE "~deb${CMAKE_MATCH_1}")
  endif()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillmere-cli)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "quillmere-cli developers <quillmere-cli@users.noreply.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE "1${QM_DEBIAN_RELEASE}")
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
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
