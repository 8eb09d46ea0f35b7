# Writes the CTest registration of every test of TEST_EXECUTABLE to
# OUTPUT_FILE, with the settings quorbel_add_test wrote to SETTINGS_FILE
# (emulator, name prefix, extra arguments, properties). Reads only the
# executable's JSON listing (the format is described in
# crates/harness/FORMATS.md), never its human-readable output.
#   cmake -D TEST_EXECUTABLE=... -D SETTINGS_FILE=... -D OUTPUT_FILE=... -P discover_tests.cmake

set(DISCOVERY_emulator "")
set(DISCOVERY_prefix "")
set(DISCOVERY_extra_args "")
set(DISCOVERY_properties "")
if(DEFINED SETTINGS_FILE)
  include("${SETTINGS_FILE}")
endif()

execute_process(
  COMMAND ${DISCOVERY_emulator} "${TEST_EXECUTABLE}" --list --format json
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE errors
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "Listing the tests of ${TEST_EXECUTABLE} failed (${status}): ${errors}")
endif()

# Each word bracketed, so that any text reaches CTest as it is.
function(bracketed out)
  set(words "")
  foreach(word IN LISTS ARGN)
    string(APPEND words " [==[${word}]==]")
  endforeach()
  set(${out} "${words}" PARENT_SCOPE)
endfunction()
bracketed(emulator ${DISCOVERY_emulator})
bracketed(extra_args ${DISCOVERY_extra_args})
# Properties: names as they are, each value bracketed (a list value, such as
# LABELS, stays one argument).
set(properties "")
set(labels "")
set(at_value FALSE)
foreach(word IN LISTS DISCOVERY_properties)
  if(at_value)
    string(APPEND properties " [==[${word}]==]")
    if(property STREQUAL "LABELS")
      set(labels "${word}")
    endif()
    set(at_value FALSE)
  else()
    string(APPEND properties " ${word}")
    set(property "${word}")
    set(at_value TRUE)
  endif()
endforeach()

set(script "")
# Walk the listing line by line; string(JSON) reads each object.
while(NOT listing STREQUAL "")
  string(FIND "${listing}" "\n" end)
  if(end EQUAL -1)
    set(line "${listing}")
    set(listing "")
  else()
    string(SUBSTRING "${listing}" 0 ${end} line)
    math(EXPR rest "${end} + 1")
    string(SUBSTRING "${listing}" ${rest} -1 listing)
  endif()
  if(line STREQUAL "")
    continue()
  endif()
  string(JSON event ERROR_VARIABLE no_event GET "${line}" event)
  if(no_event OR NOT event STREQUAL "discovered")
    continue()
  endif()
  string(JSON name GET "${line}" name)
  string(JSON ignored GET "${line}" ignore)
  set(test "${DISCOVERY_prefix}${name}")
  # A discovered test that no longer matches fails (--no-tests=fail).
  string(APPEND script
    "add_test([==[${test}]==]${emulator} [==[${TEST_EXECUTABLE}]==] --exact [==[${name}]==] "
    "--no-tests=fail${extra_args})\n")
  # A test that skips itself (QB_SKIP) is the run's one ignored test and
  # nothing failed: CTest shows it skipped. (No ';' in the expression: CTest
  # would take it as a list of expressions.)
  string(APPEND script
    "set_tests_properties([==[${test}]==] PROPERTIES SKIP_REGULAR_EXPRESSION "
    "[==[test result: ok\\. 0 passed. 0 failed. 1 ignored.]==]${properties})\n")
  # A test's tags (QB_TAGS) are CTest labels too, after the helper's own.
  string(JSON tag_count ERROR_VARIABLE no_tags LENGTH "${line}" tags)
  if(NOT no_tags AND tag_count GREATER 0)
    set(test_labels "${labels}")
    math(EXPR last "${tag_count} - 1")
    foreach(index RANGE ${last})
      string(JSON tag GET "${line}" tags ${index})
      list(APPEND test_labels "${tag}")
    endforeach()
    string(APPEND script
      "set_tests_properties([==[${test}]==] PROPERTIES LABELS [==[${test_labels}]==])\n")
  endif()
  if(ignored)
    # CTest lists an ignored test as not run, as the harness would.
    string(APPEND script "set_tests_properties([==[${test}]==] PROPERTIES DISABLED TRUE)\n")
  endif()
endwhile()

file(WRITE "${OUTPUT_FILE}" "${script}")
