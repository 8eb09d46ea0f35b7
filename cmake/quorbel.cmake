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

# The smoke executable links statically where that works: a static program
# starts without the dynamic loader's work. Whether it does is probed with
# the flags in use (CMAKE_CXX_FLAGS, CMAKE_EXE_LINKER_FLAGS and the
# sanitizer), since sanitizer runtimes and toolchains without a static C
# library cannot.
option(QUORBEL_STATIC_LINK "Link api_smoke_tests statically where a static program links" ON)
set(QUORBEL_STATIC_LINK_OPTIONS "")
if(QUORBEL_STATIC_LINK)
  include(CheckCXXSourceCompiles)
  string(MD5 flags_key
    "${CMAKE_CXX_COMPILER};${CMAKE_CXX_FLAGS};${CMAKE_EXE_LINKER_FLAGS};${QUORBEL_SANITIZER}")
  set(CMAKE_REQUIRED_LINK_OPTIONS -static)
  if(QUORBEL_SANITIZER)
    set(CMAKE_REQUIRED_FLAGS "-fsanitize=${QUORBEL_SANITIZER}")
    list(APPEND CMAKE_REQUIRED_LINK_OPTIONS "-fsanitize=${QUORBEL_SANITIZER}")
  endif()
  set(CMAKE_REQUIRED_QUIET ON)
  check_cxx_source_compiles([[
    #include <string>
    #include <thread>
    int main(int argc, char**) {
      std::thread([] {}).join();
      return static_cast<int>(std::string(static_cast<std::size_t>(argc), 'x').size()) - argc;
    }]] QUORBEL_STATIC_LINK_WORKS_${flags_key})
  unset(CMAKE_REQUIRED_LINK_OPTIONS)
  unset(CMAKE_REQUIRED_FLAGS)
  unset(CMAKE_REQUIRED_QUIET)
  if(QUORBEL_STATIC_LINK_WORKS_${flags_key})
    set(QUORBEL_STATIC_LINK_OPTIONS -static)
  else()
    message(STATUS "api_smoke_tests is linked dynamically: a static program does not link "
                   "with the flags in use")
  endif()
endif()

# quorbel_library(NAME ALIAS quorbel::X SOURCES... [DEPENDS targets...])
# A static library whose `src` folder is its public include directory (the
# installed headers' root, once installed), exported as quorbel::X.
function(quorbel_library name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "ALIAS" "SOURCES;DEPENDS")
  add_library(${name} STATIC ${arg_SOURCES})
  add_library(${arg_ALIAS} ALIAS ${name})
  string(REPLACE "quorbel::" "" export_name "${arg_ALIAS}")
  target_include_directories(${name} PUBLIC
    $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/src>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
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
