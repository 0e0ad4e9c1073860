# Writes the package's copyright file from packaging/copyright.in, filling in
# the versions and licence texts of the third-party works the package ships,
# as their npm packages carry them. Run with cmake -P; see Package.cmake.

# A licence text as the body of a copyright-format field: every line indented
# by one space, blank lines written as " .".
function(as_field input out_var)
  file(READ ${input} body)
  string(STRIP "${body}" body)
  string(REPLACE "\n" ";" lines "${body}")
  set(result "")
  foreach(line IN LISTS lines)
    if(line STREQUAL "")
      string(APPEND result " .\n")
    else()
      string(APPEND result " ${line}\n")
    endif()
  endforeach()
  set(${out_var} "${result}" PARENT_SCOPE)
endfunction()

file(READ ${BUFFER_DIR}/package.json buffer_package)
string(JSON BUFFER_VERSION GET "${buffer_package}" version)
as_field(${ESBUILD_LICENSE_FILE} ESBUILD_LICENSE)
as_field(${BUFFER_DIR}/LICENSE BUFFER_LICENSE)
configure_file(${TEMPLATE} ${OUTPUT} @ONLY)
