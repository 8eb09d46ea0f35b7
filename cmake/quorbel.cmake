# Build conventions shared by every target of the project.

# Usage requirements every project target links privately: the language
# level and the warnings (errors, when QUORBEL_WARNINGS_AS_ERRORS is set).
add_library(quorbel_build_flags INTERFACE)
add_library(quorbel::build_flags ALIAS quorbel_build_flags)
target_compile_features(quorbel_build_flags INTERFACE cxx_std_23)
target_compile_options(quorbel_build_flags INTERFACE
  -Wall -Wextra -Wpedantic
  # Designated initializers leave members at their defaults on purpose.
  -Wno-missing-field-initializers
  $<$<BOOL:${QUORBEL_WARNINGS_AS_ERRORS}>:-Werror>)

# Sanitizers, e.g. "address,undefined" or "thread", for the whole build.
set(QUORBEL_SANITIZER "" CACHE STRING "Sanitizers to build with (-fsanitize=...), empty for none")
if(QUORBEL_SANITIZER)
  target_compile_options(quorbel_build_flags INTERFACE
    -fsanitize=${QUORBEL_SANITIZER} -fno-sanitize-recover=all -fno-omit-frame-pointer
    # g++ 12 reports this falsely on instrumented standard containers.
    -Wno-free-nonheap-object)
  target_link_options(quorbel_build_flags INTERFACE -fsanitize=${QUORBEL_SANITIZER})
endif()

# The smoke executable links statically where it can: a static program
# starts without the dynamic loader's work. Sanitizer runtimes need dynamic
# linking.
option(QUORBEL_STATIC_LINK "Link api_smoke_tests statically" ON)
if(QUORBEL_STATIC_LINK AND NOT QUORBEL_SANITIZER)
  set(QUORBEL_STATIC_LINK_OPTIONS -static)
endif()

# quorbel_library(NAME ALIAS SOURCES... [DEPENDS targets...])
# A static library whose `src` folder is its public include directory.
function(quorbel_library name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "ALIAS" "SOURCES;DEPENDS")
  add_library(${name} STATIC ${arg_SOURCES})
  add_library(${arg_ALIAS} ALIAS ${name})
  target_include_directories(${name} PUBLIC
    $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/src>)
  target_compile_features(${name} PUBLIC cxx_std_23)
  set_target_properties(${name} PROPERTIES CXX_EXTENSIONS OFF)
  target_link_libraries(${name} PUBLIC ${arg_DEPENDS} PRIVATE quorbel::build_flags)
endfunction()

# quorbel_test_executable(NAME SOURCES... [LIBRARIES targets...])
# An executable that runs under the project's harness, without CTest
# registration (used directly, e.g. fixtures that fail on purpose).
function(quorbel_test_executable name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;LIBRARIES")
  add_executable(${name} ${arg_SOURCES})
  set_target_properties(${name} PROPERTIES CXX_EXTENSIONS OFF)
  target_link_libraries(${name} PRIVATE quorbel::harness ${arg_LIBRARIES} quorbel::build_flags)
  # Check positions are reported relative to the repository root.
  target_compile_options(${name} PRIVATE "-fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=")
endfunction()

# quorbel_add_test(NAME SOURCES... [LIBRARIES targets...])
# A harness test executable whose every test becomes its own CTest test,
# found from the executable's listing after each build and run as
# `NAME --exact TEST`. Ignored tests show in CTest as not run (disabled).
function(quorbel_add_test name)
  quorbel_test_executable(${ARGV})
  if(NOT BUILD_TESTING)
    return()
  endif()
  set(discovered "${CMAKE_CURRENT_BINARY_DIR}/${name}_tests.cmake")
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND "${CMAKE_COMMAND}"
            -D "TEST_EXECUTABLE=$<TARGET_FILE:${name}>"
            -D "OUTPUT_FILE=${discovered}"
            -P "${PROJECT_SOURCE_DIR}/cmake/discover_tests.cmake"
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

# quorbel_add_junit_schema_test(NAME TARGET SCHEMAS... [ARGUMENTS args...])
# A CTest test that runs TARGET with ARGUMENTS and --junit-file and checks the
# document against each schema with xmllint (skipped, with a configure
# message, where xmllint is missing).
function(quorbel_add_junit_schema_test name target)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "SCHEMAS;ARGUMENTS")
  find_program(QUORBEL_XMLLINT xmllint)
  if(NOT QUORBEL_XMLLINT)
    message(STATUS "xmllint not found (Debian: libxml2-utils): ${name} is not registered")
    return()
  endif()
  add_test(NAME ${name}
    COMMAND "${CMAKE_COMMAND}"
            -D "PROGRAM=$<TARGET_FILE:${target}>"
            -D "ARGUMENTS=${arg_ARGUMENTS}"
            -D "XMLLINT=${QUORBEL_XMLLINT}"
            -D "SCHEMAS=${arg_SCHEMAS}"
            -D "OUTPUT=${CMAKE_CURRENT_BINARY_DIR}/${name}.xml"
            -P "${PROJECT_SOURCE_DIR}/cmake/validate_junit.cmake")
endfunction()
