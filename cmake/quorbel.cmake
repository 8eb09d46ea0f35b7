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
    -fsanitize=${QUORBEL_SANITIZER} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(quorbel_build_flags INTERFACE -fsanitize=${QUORBEL_SANITIZER})
endif()
# g++ 12 reports these falsely on standard strings, containers and optionals
# that its sanitizers instrument, whether the sanitizer comes from
# QUORBEL_SANITIZER or from flags passed the usual way (CMAKE_CXX_FLAGS).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND (QUORBEL_SANITIZER OR CMAKE_CXX_FLAGS MATCHES "-fsanitize="))
  target_compile_options(quorbel_build_flags INTERFACE
    -Wno-free-nonheap-object -Wno-restrict -Wno-maybe-uninitialized)
endif()

# quorbel_library(NAME ALIAS quorbel::X [STATIC] SOURCES... [DEPENDS targets...])
# A library whose `src` folder is its public include directory (installed
# under include/quorbel, the root of the installed headers), exported as
# quorbel::X. Static, or shared with BUILD_SHARED_LIBS=ON, as a distribution
# would package it; STATIC whatever BUILD_SHARED_LIBS says.
function(quorbel_library name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "STATIC" "ALIAS" "SOURCES;DEPENDS")
  if(arg_STATIC)
    add_library(${name} STATIC ${arg_SOURCES})
  else()
    add_library(${name} ${arg_SOURCES})
  endif()
  add_library(${arg_ALIAS} ALIAS ${name})
  string(REPLACE "quorbel::" "" export_name "${arg_ALIAS}")
  target_include_directories(${name} PUBLIC
    $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/src>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/quorbel>)
  target_compile_features(${name} PUBLIC cxx_std_23)
  set_target_properties(${name} PROPERTIES CXX_EXTENSIONS OFF EXPORT_NAME ${export_name})
  target_link_libraries(${name} PUBLIC ${arg_DEPENDS}
                                PRIVATE $<BUILD_INTERFACE:quorbel::build_flags>)
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/QuorbelTest.cmake)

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
