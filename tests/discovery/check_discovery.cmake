# CTest discovery on a listing of names that CMake's syntax and the
# harness's filters both give meaning to (hostile_listing.json): a stand-in
# executable prints the listing, discover_tests.cmake writes its script with
# settings as awkward (a prefix, an emulator, extra arguments, properties),
# and CTest's own view of the tests must hold each test once, named exactly,
# run with its name escaped for --exact, with its properties.
#   cmake -D DISCOVER_SCRIPT=... -D LISTING=... -D WORK_DIR=... -D CTEST=... -P check_discovery.cmake
cmake_minimum_required(VERSION 3.25)

function(fail)
  string(JOIN "" message ${ARGV})
  message(FATAL_ERROR "${message}")
endfunction()

# Paths and settings with brackets, `=` and spaces of their own (balanced:
# a CMake list cannot hold a lone bracket, and settings are lists).
set(folder "${WORK_DIR}/a [[x]==] folder")
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${folder}")
set(executable "${folder}/stand-in tests")
file(WRITE "${executable}" "cat '${LISTING}'\n")
set(prefix "p]=")
set(emulator /bin/sh -e)
set(extra_args --color never "--junit-file=[[r]=] report.xml")
set(environment "A=[[b]==]c")
set(settings "${folder}/settings.cmake")
file(WRITE "${settings}"
  "set(DISCOVERY_emulator [=====[/bin/sh;-e]=====])\n"
  "set(DISCOVERY_properties [=====[LABELS;unit\\;fast;ENVIRONMENT;${environment};TIMEOUT;7]=====])\n"
  "set(DISCOVERY_prefix [=====[${prefix}]=====])\n"
  "set(DISCOVERY_extra_args [=====[--color;never;--junit-file=[[r]=] report.xml]=====])\n")

set(script "${folder}/tests.cmake")
execute_process(
  COMMAND "${CMAKE_COMMAND}" -D "TEST_EXECUTABLE=${executable}" -D "SETTINGS_FILE=${settings}"
          -D "OUTPUT_FILE=${script}" -P "${DISCOVER_SCRIPT}"
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0 OR NOT err STREQUAL "")
  fail("discovery failed (${status}):\n${out}\n${err}")
endif()
file(WRITE "${folder}/CTestTestfile.cmake" "include(\"${script}\")\n")
execute_process(
  COMMAND "${CTEST}" --test-dir "${folder}" --show-only=json-v1
  RESULT_VARIABLE status OUTPUT_VARIABLE shown ERROR_VARIABLE err)
if(NOT status EQUAL 0 OR NOT err STREQUAL "")
  file(READ "${script}" text)
  fail("CTest could not read the script (${status}):\n${err}\n${text}")
endif()

# What the listing names, decoded by CMake's own JSON reader, line by line
# (its lines hold `;` and brackets, which a CMake list would read).
file(READ "${LISTING}" listing)
set(count 0)
while(NOT listing STREQUAL "")
  string(FIND "${listing}" "\n" end)
  string(SUBSTRING "${listing}" 0 ${end} line)
  math(EXPR end "${end} + 1")
  string(SUBSTRING "${listing}" ${end} -1 listing)
  string(JSON event GET "${line}" event)
  if(event STREQUAL "discovered")
    set(test_${count} "${line}")
    math(EXPR count "${count} + 1")
  endif()
endwhile()
string(JSON shown_count LENGTH "${shown}" tests)
if(NOT shown_count EQUAL count)
  fail("CTest shows ${shown_count} tests of the listing's ${count}:\n${shown}")
endif()

# A few names written out here, not decoded: the listing says what it is
# meant to. (Each in a variable of its own: a CMake list cannot hold a lone
# bracket.)
set(literal_0 [=[p]=rows/end]==]x]=])
set(literal_1 [=[p]=rows/semi;colon]=])
set(literal_2 [=[p]=rows/back\;slash]=])
set(literal_3 [=[p]=rows/dollar ${HOME} $ENV{PATH} $CACHE{X} @at@]=])
set(literal_count 4)
set(found_literals 0)

math(EXPR last_test "${count} - 1")
foreach(index RANGE ${last_test})
  set(line "${test_${index}}")
  string(JSON name GET "${line}" name)
  string(JSON ignored GET "${line}" ignore)
  string(JSON test GET "${shown}" tests ${index})
  string(JSON shown_name GET "${test}" name)
  if(NOT shown_name STREQUAL "${prefix}${name}")
    fail("CTest names the test of \"${name}\" \"${shown_name}\"")
  endif()
  foreach(literal RANGE 3)
    if(shown_name STREQUAL literal_${literal})
      math(EXPR found_literals "${found_literals} + 1")
    endif()
  endforeach()

  # Its command: the emulator, the executable, the options, and the name
  # with the filter's escapes after `--`.
  string(REPLACE "\\" "\\\\" filter "${name}")
  string(REPLACE "*" "\\*" filter "${filter}")
  string(REPLACE "?" "\\?" filter "${filter}")
  set(expected_command ${emulator} "${executable}" --exact --no-tests=fail --skipped-status 77
                       --supervise ${extra_args} --)
  string(JSON words LENGTH "${test}" command)
  list(LENGTH expected_command options_count)
  math(EXPR expected_words "${options_count} + 1")
  if(NOT words EQUAL expected_words)
    fail("${shown_name} runs with ${words} words, not ${expected_words}: ${test}")
  endif()
  set(at 0)
  foreach(expected IN LISTS expected_command)
    string(JSON word GET "${test}" command ${at})
    if(NOT word STREQUAL expected)
      fail("word ${at} of the command of ${shown_name} is \"${word}\", not \"${expected}\"")
    endif()
    math(EXPR at "${at} + 1")
  endforeach()
  string(JSON word GET "${test}" command ${at})
  if(NOT word STREQUAL filter)
    fail("${shown_name} runs the filter \"${word}\", not \"${filter}\"")
  endif()

  # Its properties: the settings', the skip status, its tags as labels, and
  # DISABLED when it is ignored.
  set(labels fast unit)
  string(JSON tag_count ERROR_VARIABLE no_tags LENGTH "${line}" tags)
  if(NOT no_tags)
    math(EXPR last "${tag_count} - 1")
    foreach(tag_index RANGE ${last})
      string(JSON tag GET "${line}" tags ${tag_index})
      list(APPEND labels "${tag}")
    endforeach()
  endif()
  list(SORT labels)
  set(skip_code "")
  set(shown_labels "")
  set(shown_environment "")
  set(disabled OFF)
  string(JSON property_count LENGTH "${test}" properties)
  math(EXPR last "${property_count} - 1")
  foreach(property_index RANGE ${last})
    string(JSON property_name GET "${test}" properties ${property_index} name)
    if(property_name STREQUAL "SKIP_RETURN_CODE")
      string(JSON skip_code GET "${test}" properties ${property_index} value)
    elseif(property_name STREQUAL "DISABLED")
      string(JSON disabled GET "${test}" properties ${property_index} value)
    elseif(property_name MATCHES "^(LABELS|ENVIRONMENT)$")
      string(JSON value_count LENGTH "${test}" properties ${property_index} value)
      math(EXPR last_value "${value_count} - 1")
      foreach(value_index RANGE ${last_value})
        string(JSON value GET "${test}" properties ${property_index} value ${value_index})
        if(property_name STREQUAL "LABELS")
          list(APPEND shown_labels "${value}")
        else()
          list(APPEND shown_environment "${value}")
        endif()
      endforeach()
    endif()
  endforeach()
  list(SORT shown_labels)
  if(NOT skip_code STREQUAL "77" OR NOT shown_labels STREQUAL labels
     OR NOT shown_environment STREQUAL environment OR NOT disabled STREQUAL ignored)
    fail("${shown_name} has the properties ${test}\nnot SKIP_RETURN_CODE 77, LABELS ${labels}, "
         "ENVIRONMENT ${environment}, DISABLED ${ignored}")
  endif()
endforeach()
if(NOT found_literals EQUAL literal_count)
  fail("CTest shows ${found_literals} of the ${literal_count} names written out here")
endif()
