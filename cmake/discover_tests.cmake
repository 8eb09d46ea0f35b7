# Writes the CTest registration of every test of TEST_EXECUTABLE to
# OUTPUT_FILE, with the settings quorbel_add_test wrote to SETTINGS_FILE
# (emulator, name prefix, extra arguments, properties). Reads only the
# executable's JSON listing (the format is described in
# crates/harness/FORMATS.md), never its human-readable output.
#   cmake -D TEST_EXECUTABLE=... -D SETTINGS_FILE=... -D OUTPUT_FILE=... -P discover_tests.cmake
#
# Each test runs as `EXE --exact --no-tests=fail --skipped-status 77 --supervise EXTRA_ARGS --
# NAME`, its name escaped for the filter (`\*`, `\?`, `\\`), so that it picks that test and no
# other; a test that skipped itself exits 77 (SKIP_RETURN_CODE), and one that ended the process
# before the run finished (an _exit(0)) fails. The work is linear in the listing: it is split
# into lines once.
cmake_minimum_required(VERSION 3.25)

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

set(skipped_status 77)

# Every text reaches CTest as a bracket argument, whose `=` run is longer
# than any run of `=` in what it holds, so that no text closes it early (a
# name such as `end]==]x`). A test's name is the prefix and the listed name
# together, whose runs may add up.
function(longest_equals_run out text)
  set(equals "")
  while(TRUE)
    string(FIND "${text}" "${equals}=" at)
    if(at EQUAL -1)
      break()
    endif()
    string(APPEND equals "=")
  endwhile()
  string(LENGTH "${equals}" length)
  set(${out} ${length} PARENT_SCOPE)
endfunction()
longest_equals_run(prefix_run "${DISCOVERY_prefix}")
longest_equals_run(text_run "${listing}${TEST_EXECUTABLE}${DISCOVERY_emulator}\
${DISCOVERY_extra_args}${DISCOVERY_properties}")
math(EXPR level "${prefix_run} + ${text_run} + 1")
string(REPEAT "=" ${level} equals)
set(open "[${equals}[")
set(close "]${equals}]")

# TEXT as one argument of the script: bracketed, as it is; or quoted, with
# escapes, when it holds a carriage return (which CMake drops before a line
# feed as it reads a file) or starts with a line break (which a bracket
# argument drops).
function(bracketed out text)
  if(text MATCHES "^\n|\r")
    string(REPLACE "\\" "\\\\" text "${text}")
    string(REPLACE "\"" "\\\"" text "${text}")
    string(REPLACE "$" "\\$" text "${text}")
    string(REPLACE "\r" "\\r" text "${text}")
    string(REPLACE "\n" "\\n" text "${text}")
    set(${out} "\"${text}\"" PARENT_SCOPE)
  else()
    set(${out} "${open}${text}${close}" PARENT_SCOPE)
  endif()
endfunction()
# Each word of a list as an argument of its own.
function(bracketed_words out)
  set(words "")
  foreach(word IN LISTS ARGN)
    bracketed(word "${word}")
    string(APPEND words " ${word}")
  endforeach()
  set(${out} "${words}" PARENT_SCOPE)
endfunction()
bracketed_words(emulator ${DISCOVERY_emulator})
bracketed(executable "${TEST_EXECUTABLE}")
string(PREPEND executable " ")
bracketed_words(extra_args ${DISCOVERY_extra_args})
# Properties: names as they are, each value bracketed (a list value, such as
# LABELS, stays one argument).
set(properties "")
set(labels "")
set(at_value FALSE)
foreach(word IN LISTS DISCOVERY_properties)
  if(at_value)
    bracketed(value "${word}")
    string(APPEND properties " ${value}")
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

# Each name is looked at for a line break or a carriage return, and for a
# wildcard or a backslash, only when the listing holds any.
string(REGEX MATCH "\\\\[nr]" name_breaks "${listing}")
if(DISCOVERY_prefix MATCHES "^\n|\r")
  set(name_breaks TRUE)
endif()
string(REGEX MATCH "[*?]|\\\\\\\\" name_escapes "${listing}")

# The listing as a CMake list of its lines, made in one pass: its `;` kept
# in their lines, and its brackets (which would hold a `;` between them
# together) replaced by two control characters, which the JSON listing
# never holds raw, until each line is read.
string(ASCII 1 open_mark)
string(ASCII 2 close_mark)
string(FIND "${listing}" "${open_mark}" open_mark_at)
string(FIND "${listing}" "${close_mark}" close_mark_at)
if(NOT open_mark_at EQUAL -1 OR NOT close_mark_at EQUAL -1)
  message(FATAL_ERROR "The listing of ${TEST_EXECUTABLE} holds control characters")
endif()
string(FIND "${listing}" "[" open_at)
string(FIND "${listing}" "]" close_at)
set(has_brackets FALSE)
if(NOT open_at EQUAL -1 OR NOT close_at EQUAL -1)
  set(has_brackets TRUE)
  string(REPLACE "[" "${open_mark}" listing "${listing}")
  string(REPLACE "]" "${close_mark}" listing "${listing}")
endif()
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(listing "")

# The script goes out to a file of its own every few hundred tests (a
# variable that grows is copied whole by each append) and takes its name
# when whole.
set(part "${OUTPUT_FILE}.part")
file(WRITE "${part}" "")
set(script "")
set(pending 0)
foreach(line IN LISTS lines)
  if(has_brackets)
    string(REPLACE "${open_mark}" "[" line "${line}")
    string(REPLACE "${close_mark}" "]" line "${line}")
  endif()
  string(JSON event ERROR_VARIABLE no_event GET "${line}" event)
  if(no_event OR NOT event STREQUAL "discovered")
    continue()
  endif()
  string(JSON name GET "${line}" name)
  string(JSON ignored GET "${line}" ignore)
  set(test "${DISCOVERY_prefix}${name}")
  set(filter "${name}")
  if(name_escapes)
    # The filter's escapes: the name itself, wildcards and all.
    string(REGEX REPLACE "([*?\\\\])" "\\\\\\1" filter "${name}")
  endif()
  if(name_breaks)
    bracketed(test "${test}")
    bracketed(filter "${filter}")
  else()
    set(test "${open}${test}${close}")
    set(filter "${open}${filter}${close}")
  endif()
  # A discovered test that no longer matches fails (--no-tests=fail).
  string(APPEND script
    "add_test(${test}${emulator}${executable} --exact --no-tests=fail --skipped-status "
    "${skipped_status} --supervise${extra_args} -- ${filter})\n"
    "set_tests_properties(${test} PROPERTIES SKIP_RETURN_CODE ${skipped_status}${properties}")
  # A test's tags (QB_TAGS) are CTest labels too, after the helper's own.
  string(FIND "${line}" "\"tags\"" tags_at)
  if(NOT tags_at EQUAL -1)
    string(JSON tag_count ERROR_VARIABLE no_tags LENGTH "${line}" tags)
    if(NOT no_tags AND tag_count GREATER 0)
      set(test_labels "${labels}")
      math(EXPR last "${tag_count} - 1")
      foreach(index RANGE ${last})
        string(JSON tag GET "${line}" tags ${index})
        list(APPEND test_labels "${tag}")
      endforeach()
      string(APPEND script " LABELS ${open}${test_labels}${close}")
    endif()
  endif()
  if(ignored)
    # CTest lists an ignored test as not run, as the harness would.
    string(APPEND script " DISABLED TRUE")
  endif()
  string(APPEND script ")\n")
  math(EXPR pending "${pending} + 1")
  if(pending EQUAL 200)
    file(APPEND "${part}" "${script}")
    set(script "")
    set(pending 0)
  endif()
endforeach()
file(APPEND "${part}" "${script}")
file(RENAME "${part}" "${OUTPUT_FILE}")
