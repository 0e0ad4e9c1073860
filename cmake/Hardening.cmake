# The hardening flags Debian builds its packages with, as dpkg-buildflags
# gives them on this release (stack protector, fortified functions, format
# checks, full RELRO with immediate binding), so that the program in the
# package is built like one of the archive's. Optimisation and debug info stay
# the build type's, and file paths stay as they are (tests find the source
# tree through them). Without dpkg-buildflags (not a Debian system) the build
# goes on without them. A Debug build goes without them too: fortified
# functions need optimisation.
find_program(QM_DPKG_BUILDFLAGS dpkg-buildflags)
if(QM_DPKG_BUILDFLAGS AND NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
  foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
              ${QM_DPKG_BUILDFLAGS} --get ${kind}
      OUTPUT_VARIABLE flags
      OUTPUT_STRIP_TRAILING_WHITESPACE
      COMMAND_ERROR_IS_FATAL ANY)
    separate_arguments(flags UNIX_COMMAND "${flags}")
    list(FILTER flags EXCLUDE REGEX "^-(O.*|g.*|ffile-prefix-map=.*)$")
    if(kind STREQUAL "LDFLAGS")
      add_link_options(${flags})
    else()
      add_compile_options(${flags})
    endif()
  endforeach()
endif()
