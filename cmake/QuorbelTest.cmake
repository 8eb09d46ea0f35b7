# The helper that registers a harness test executable with CTest. Used by
# this project and, installed beside the package config, by projects that
# find quorbel_service: it finds its discovery script next to itself.
#
#   quorbel_add_test(NAME SOURCES file.cpp... [LIBRARIES targets...]
#                    [LABELS label...] [PROPERTIES name value...] [TIMEOUT seconds]
#                    [TEST_PREFIX prefix] [EXTRA_ARGS argument...]
#                    [WORKING_DIRECTORY folder] [STATIC_RUNTIME])
#
# builds NAME, linked to quorbel::harness and LIBRARIES, and makes every
# test of it a CTest test, found from the executable's listing after each
# build and run as `NAME --exact --no-tests=fail --skipped-status 77
# --supervise EXTRA_ARGS... -- TEST` (through CMAKE_CROSSCOMPILING_EMULATOR
# when there is one), TEST with `*`, `?` and `\` escaped, so that it runs
# that test alone whatever its name. Each CTest test is named TEST_PREFIX
# followed by the test's name and carries the LABELS, the PROPERTIES,
# CTest's TIMEOUT (the harness's own --timeout is an EXTRA_ARGS matter) and
# the WORKING_DIRECTORY. An ignored test shows in CTest as disabled, a test
# that skips itself (QB_SKIP) as skipped (its exit status 77, CTest's
# SKIP_RETURN_CODE), and one that ends the process before the run finished
# (_exit(0)) as failed. Check positions are reported relative to the
# calling project's root. An unknown keyword stops the configuration with
# its name.

# Test executables are compiled and linked without PIE unless
# QUORBEL_TEST_PIE is ON: every pointer of constant data in a PIE is written
# by the loader, page by page, at every start, and CTest starts one process
# per test. Position-dependent code lets QB_REGISTER_TESTS keep its arrays
# as they are, read in place; code that may be a PIE keeps them in a
# compact form with fewer pointers, whose entries are made for the tests a
# run selects (see registration.hpp). A test executable is not installed,
# so it gives up no address randomisation that a deployed program relies on.
option(QUORBEL_TEST_PIE "Link harness test executables as position-independent executables" OFF)

# STATIC_RUNTIME (or QUORBEL_TEST_STATIC_RUNTIME for every test executable)
# links the C++ runtime (libstdc++, libgcc) into the executable: the loader
# then maps one library fewer at every start, which CTest pays once per test.
# Only for an executable whose C++ code is all linked in: a shared library
# that uses the C++ runtime itself (a quorbel library built shared, one of
# the project's own) would meet a second copy of it, and exceptions,
# iostreams and allocations across that boundary break.
option(QUORBEL_TEST_STATIC_RUNTIME "Link the C++ runtime statically into harness test executables"
       OFF)

# quorbel_test_executable(NAME SOURCES... [LIBRARIES targets...])
# An executable that runs under the harness, without CTest registration
# (used directly, e.g. fixtures that fail on purpose).
function(quorbel_test_executable name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "STATIC_RUNTIME" "" "SOURCES;LIBRARIES")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "quorbel_test_executable(${name}): unknown arguments "
                        "${arg_UNPARSED_ARGUMENTS} (it takes SOURCES, LIBRARIES and STATIC_RUNTIME)")
  endif()
  add_executable(${name} ${arg_SOURCES})
  set_target_properties(${name} PROPERTIES CXX_EXTENSIONS OFF)
  target_link_libraries(${name} PRIVATE quorbel::harness ${arg_LIBRARIES})
  # This project's warnings for its own tests only: a consumer's tests get
  # the consumer's flags.
  if(TARGET quorbel::build_flags AND PROJECT_NAME STREQUAL "quorbel_service")
    target_link_libraries(${name} PRIVATE quorbel::build_flags)
  endif()
  target_compile_options(${name} PRIVATE "-fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=")
  if(NOT QUORBEL_TEST_PIE AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(${name} PRIVATE -fno-pie)
    target_link_options(${name} PRIVATE -no-pie)
  endif()
  if((arg_STATIC_RUNTIME OR QUORBEL_TEST_STATIC_RUNTIME) AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_link_options(${name} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
endfunction()

function(quorbel_add_test name)
  set(one_value TIMEOUT TEST_PREFIX WORKING_DIRECTORY)
  set(many_values SOURCES LIBRARIES LABELS PROPERTIES EXTRA_ARGS)
  cmake_parse_arguments(PARSE_ARGV 1 arg "STATIC_RUNTIME" "${one_value}" "${many_values}")
  if(arg_UNPARSED_ARGUMENTS)
    list(JOIN one_value ", " one_text)
    list(JOIN many_values ", " many_text)
    message(FATAL_ERROR "quorbel_add_test(${name}): unknown arguments ${arg_UNPARSED_ARGUMENTS} "
                        "(it takes ${many_text}, ${one_text}, STATIC_RUNTIME)")
  endif()
  # A misspelt keyword after SOURCES or LIBRARIES would be taken as one of
  # their values (and fail at link time as -lLABLES): a word in capitals
  # that names no target is refused as the unknown keyword it must be.
  foreach(word IN LISTS arg_SOURCES arg_LIBRARIES)
    if(word MATCHES "^[A-Z][A-Z0-9_]+$" AND NOT TARGET "${word}")
      list(JOIN many_values ", " many_text)
      message(FATAL_ERROR "quorbel_add_test(${name}): unknown keyword ${word} "
                          "(it takes ${many_text}, TIMEOUT, TEST_PREFIX, WORKING_DIRECTORY)")
    endif()
  endforeach()
  list(LENGTH arg_PROPERTIES property_words)
  math(EXPR odd "${property_words} % 2")
  if(odd)
    message(FATAL_ERROR "quorbel_add_test(${name}): PROPERTIES takes names and values in pairs")
  endif()
  set(static_runtime "")
  if(arg_STATIC_RUNTIME)
    set(static_runtime STATIC_RUNTIME)
  endif()
  quorbel_test_executable(${name} SOURCES ${arg_SOURCES} LIBRARIES ${arg_LIBRARIES}
                          ${static_runtime})
  if(DEFINED BUILD_TESTING AND NOT BUILD_TESTING)
    return()
  endif()
  # What discovery needs, written once at configure time (lists survive a
  # file better than a command line).
  get_target_property(emulator ${name} CROSSCOMPILING_EMULATOR)
  if(NOT emulator)
    set(emulator "")
  endif()
  set(properties ${arg_PROPERTIES})
  if(arg_LABELS)
    # One value, a list: its ';' escaped so that it stays one element.
    string(REPLACE ";" "\\;" labels "${arg_LABELS}")
    list(APPEND properties LABELS "${labels}")
  endif()
  if(DEFINED arg_TIMEOUT)
    list(APPEND properties TIMEOUT "${arg_TIMEOUT}")
  endif()
  if(DEFINED arg_WORKING_DIRECTORY)
    list(APPEND properties WORKING_DIRECTORY "${arg_WORKING_DIRECTORY}")
  endif()
  set(settings "${CMAKE_CURRENT_BINARY_DIR}/${name}_discovery_settings.cmake")
  set(prefix "${arg_TEST_PREFIX}")
  set(extra_args "${arg_EXTRA_ARGS}")
  set(text "")
  foreach(variable IN ITEMS emulator properties prefix extra_args)
    # Bracketed with a longer run of `=` than the value holds, so that no
    # value ends it early; the line break after the opening bracket is
    # dropped, and one that starts the value kept.
    set(equals "=")
    string(FIND "${${variable}}" "${equals}" at)
    while(NOT at EQUAL -1)
      string(APPEND equals "=")
      string(FIND "${${variable}}" "${equals}" at)
    endwhile()
    string(APPEND text "set(DISCOVERY_${variable} [${equals}[\n${${variable}}]${equals}])\n")
  endforeach()
  file(WRITE "${settings}" "${text}")
  set(discovered "${CMAKE_CURRENT_BINARY_DIR}/${name}_tests.cmake")
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND "${CMAKE_COMMAND}"
            -D "TEST_EXECUTABLE=$<TARGET_FILE:${name}>"
            -D "SETTINGS_FILE=${settings}"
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
