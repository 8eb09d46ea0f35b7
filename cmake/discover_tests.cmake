# Writes the CTest registration of every test of TEST_EXECUTABLE to
# OUTPUT_FILE. Reads only the executable's JSON listing (the format is
# described in crates/harness/FORMATS.md), never its human-readable output.
#   cmake -D TEST_EXECUTABLE=... -D OUTPUT_FILE=... -P discover_tests.cmake

execute_process(
  COMMAND "${TEST_EXECUTABLE}" --list --format json
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE errors
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "Listing the tests of ${TEST_EXECUTABLE} failed (${status}): ${errors}")
endif()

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
  string(APPEND script
    "add_test([==[${name}]==] [==[${TEST_EXECUTABLE}]==] --exact [==[${name}]==] --no-tests=fail)\n")
  if(ignored)
    # CTest lists an ignored test as not run, as the harness would.
    string(APPEND script "set_tests_properties([==[${name}]==] PROPERTIES DISABLED TRUE)\n")
  endif()
endwhile()

file(WRITE "${OUTPUT_FILE}" "${script}")
