# The helper that registers a harness test executable with CTest. Used by
# this project and, installed beside the package config, by projects that
# find quorbel_service: it finds its discovery script next to itself.
#
#   quorbel_add_test(NAME SOURCES file.cpp... [LIBRARIES targets...])
#
# builds NAME, linked to quorbel::harness and LIBRARIES, and makes every
# test of it a CTest test of the same name, found from the executable's
# listing after each build and run as `NAME --exact TEST`. Ignored tests show
# in CTest as not run (disabled). Check positions are reported relative to
# the calling project's root.

# quorbel_test_executable(NAME SOURCES... [LIBRARIES targets...])
# An executable that runs under the harness, without CTest registration
# (used directly, e.g. fixtures that fail on purpose).
function(quorbel_test_executable name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;LIBRARIES")
  add_executable(${name} ${arg_SOURCES})
  set_target_properties(${name} PROPERTIES CXX_EXTENSIONS OFF)
  target_link_libraries(${name} PRIVATE quorbel::harness ${arg_LIBRARIES})
  # This project's warnings for its own tests only: a consumer's tests get
  # the consumer's flags.
  if(TARGET quorbel::build_flags AND PROJECT_NAME STREQUAL "quorbel_service")
    target_link_libraries(${name} PRIVATE quorbel::build_flags)
  endif()
  target_compile_options(${name} PRIVATE "-fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=")
endfunction()

function(quorbel_add_test name)
  quorbel_test_executable(${ARGV})
  if(DEFINED BUILD_TESTING AND NOT BUILD_TESTING)
    return()
  endif()
  set(discovered "${CMAKE_CURRENT_BINARY_DIR}/${name}_tests.cmake")
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND "${CMAKE_COMMAND}"
            -D "TEST_EXECUTABLE=$<TARGET_FILE:${name}>"
            -D "OUTPUT_FILE=${discovered}"
            -P "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/discover_tests.cmake"
    BYPRODUCTS "${discovered}"
    VERBATIM)
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_include.cmake")
  file(WRITE "${include_file}"
    "if(EXISTS \"${discovered}\")\n"
    "  include(\"${discovered}\")\n"
    "else()\n"
    "  add_test(${name}_NOT_BUILT ${name}_NOT_BUILT)\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
