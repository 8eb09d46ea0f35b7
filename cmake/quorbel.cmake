# Build conventions shared by every target of the project.

# Usage requirements every project target links privately: the warnings
# (errors, when QUORBEL_WARNINGS_AS_ERRORS is set) and the sanitizers. The
# libraries carry their language level themselves (quorbel_library); the
# project's executables get C++23 from quorbel::build_flags.
add_library(quorbel_warnings INTERFACE)
add_library(quorbel::warnings ALIAS quorbel_warnings)
target_compile_options(quorbel_warnings INTERFACE
  -Wall -Wextra -Wpedantic
  # Designated initializers leave members at their defaults on purpose.
  -Wno-missing-field-initializers
  $<$<BOOL:${QUORBEL_WARNINGS_AS_ERRORS}>:-Werror>)

# Sanitizers, e.g. "address,undefined" or "thread", for the whole build.
set(QUORBEL_SANITIZER "" CACHE STRING "Sanitizers to build with (-fsanitize=...), empty for none")
if(QUORBEL_SANITIZER)
  target_compile_options(quorbel_warnings INTERFACE
    -fsanitize=${QUORBEL_SANITIZER} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(quorbel_warnings INTERFACE -fsanitize=${QUORBEL_SANITIZER})
endif()
# g++ 12 reports these falsely on standard strings, containers and optionals
# that its sanitizers instrument, whether the sanitizer comes from
# QUORBEL_SANITIZER or from flags passed the usual way (CMAKE_CXX_FLAGS).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND (QUORBEL_SANITIZER OR CMAKE_CXX_FLAGS MATCHES "-fsanitize="))
  target_compile_options(quorbel_warnings INTERFACE
    -Wno-free-nonheap-object -Wno-restrict -Wno-maybe-uninitialized)
endif()

# What the project's own executables (tests, benchmarks, fuzzers) build with.
add_library(quorbel_build_flags INTERFACE)
add_library(quorbel::build_flags ALIAS quorbel_build_flags)
target_compile_features(quorbel_build_flags INTERFACE cxx_std_23)
target_link_libraries(quorbel_build_flags INTERFACE quorbel::warnings)

# quorbel_library(NAME ALIAS quorbel::X [STATIC] SOURCES... [DEPENDS targets...]
#                 [INCLUDE_PREFIX quorbel/X])
# A library exported as quorbel::X. Its public headers are those under its
# `include` folder (each under `quorbel/`), and `src` is its own; or, with
# INCLUDE_PREFIX, the headers beside its sources are public under that
# prefix; or, with neither, `src` is public (test support, never installed).
# Installed headers sit under include/quorbel and include each other by
# their quorbel/ names, so a consumer's include path gains only the folder
# that holds quorbel/. Static, or shared with BUILD_SHARED_LIBS=ON, as a
# distribution would package it; STATIC whatever BUILD_SHARED_LIBS says.
function(quorbel_library name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "STATIC" "ALIAS;INCLUDE_PREFIX" "SOURCES;DEPENDS")
  if(arg_STATIC)
    add_library(${name} STATIC ${arg_SOURCES})
  else()
    add_library(${name} ${arg_SOURCES})
  endif()
  add_library(${arg_ALIAS} ALIAS ${name})
  string(REPLACE "quorbel::" "" export_name "${arg_ALIAS}")
  set(source_dir "${CMAKE_CURRENT_SOURCE_DIR}/src")
  if(IS_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}/include")
    set(public_dir "${CMAKE_CURRENT_SOURCE_DIR}/include")
    target_include_directories(${name} PRIVATE "${source_dir}")
  elseif(arg_INCLUDE_PREFIX)
    # The build tree sees the sources' folder under its installed name.
    set(public_dir "${CMAKE_CURRENT_BINARY_DIR}/include")
    cmake_path(GET arg_INCLUDE_PREFIX PARENT_PATH prefix_parent)
    file(MAKE_DIRECTORY "${public_dir}/${prefix_parent}")
    file(CREATE_LINK "${source_dir}" "${public_dir}/${arg_INCLUDE_PREFIX}" SYMBOLIC)
  else()
    set(public_dir "${source_dir}")
  endif()
  target_include_directories(${name} PUBLIC
    $<BUILD_INTERFACE:${public_dir}>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  # The level the library is written for, which a consumer's code needs
  # too: a consumer's own global setting, if higher, raises it; lower, it
  # does not break the library. The service adds C++23 itself.
  target_compile_features(${name} PUBLIC cxx_std_20)
  # Installed shared, a library finds the quorbel libraries it needs beside
  # itself, whatever its consumer's own search path holds.
  set_target_properties(${name} PROPERTIES CXX_EXTENSIONS OFF EXPORT_NAME ${export_name}
                                           INSTALL_RPATH "\$ORIGIN")
  target_link_libraries(${name} PUBLIC ${arg_DEPENDS}
                                PRIVATE $<BUILD_INTERFACE:quorbel::warnings>)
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
