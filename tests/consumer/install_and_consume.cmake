# Installs the build in BUILD_DIR into a fresh prefix, checks that the
# headers are under include/quorbel, then configures, builds (with -Werror in
# CXX_FLAGS) and tests the consumer project against it, and checks that its
# harness test shows in its CTest by name.
#   cmake -D BUILD_DIR=... -D WORK_DIR=... -D CONSUMER_DIR=... -D CXX=... -P install_and_consume.cmake
include(${CMAKE_CURRENT_LIST_DIR}/../run_or_fail.cmake)

file(REMOVE_RECURSE "${WORK_DIR}")
run("${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${WORK_DIR}/prefix")
# Every installed header lies under one folder of the project's.
file(GLOB roots RELATIVE "${WORK_DIR}/prefix/include" "${WORK_DIR}/prefix/include/*")
if(NOT roots STREQUAL "quorbel")
  message(FATAL_ERROR "the installed include folder holds ${roots}, not only quorbel")
endif()
# Every project header an installed header includes is installed too, and
# of the service only its API is: the store's insides stay private.
file(GLOB_RECURSE installed RELATIVE "${WORK_DIR}/prefix/include" "${WORK_DIR}/prefix/include/*")
foreach(header IN LISTS installed)
  file(STRINGS "${WORK_DIR}/prefix/include/${header}" includes REGEX "^#include \"quorbel/")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" included "${line}")
    if(NOT EXISTS "${WORK_DIR}/prefix/include/${included}")
      message(FATAL_ERROR "the installed ${header} includes ${included}, which is not installed")
    endif()
  endforeach()
endforeach()
foreach(private IN ITEMS repository_store id_map keyed_hash member_list packed_records)
  if(EXISTS "${WORK_DIR}/prefix/include/quorbel/service/db/${private}.hpp")
    message(FATAL_ERROR "the service's private header db/${private}.hpp was installed")
  endif()
endforeach()
# The smoke tests, a caller of the service's API, find all they include there.
cmake_path(GET README PARENT_PATH source_dir)
separate_arguments(smoke_flags UNIX_COMMAND "${CXX_FLAGS}")
run("${CXX}" -std=c++23 -fsyntax-only ${smoke_flags} -I "${WORK_DIR}/prefix/include"
    "${source_dir}/crates/service/tests/api_smoke_tests.cpp")
run("${CMAKE_COMMAND}" -S "${CONSUMER_DIR}" -B "${WORK_DIR}/build" -G Ninja
    "-DCMAKE_CXX_COMPILER=${CXX}" "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
    "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}" "-DCMAKE_PREFIX_PATH=${WORK_DIR}/prefix")
run("${CMAKE_COMMAND}" --build "${WORK_DIR}/build")
run("${CMAKE_CTEST_COMMAND}" --test-dir "${WORK_DIR}/build" -N)
if(NOT last_output MATCHES "consumer_sees_a_healthy_service")
  message(FATAL_ERROR "the consumer's CTest does not list its harness test:\n${last_output}")
endif()
run("${CMAKE_CTEST_COMMAND}" --test-dir "${WORK_DIR}/build" --output-on-failure -LE verdicts)
if(NOT last_output MATCHES "labeled\\.consumer_skips_itself [.]+ *[*]+Skipped")
  message(FATAL_ERROR "a test that skips itself does not show as skipped:\n${last_output}")
endif()

# A test executable is linked without PIE (its ELF type is EXEC, not DYN),
# so that the loader relocates nothing of its registry at each start.
file(READ "${WORK_DIR}/build/consumer_tests" elf_header LIMIT 18 HEX)
string(SUBSTRING "${elf_header}" 32 4 elf_type)
if(NOT elf_type STREQUAL "0200")
  message(FATAL_ERROR "consumer_tests is not linked without PIE (ELF type ${elf_type})")
endif()

# The keywords of quorbel_add_test reach every discovered test: its name
# prefix, labels, properties, timeout, folder and extra arguments.
run("${CMAKE_CTEST_COMMAND}" --test-dir "${WORK_DIR}/build" --show-only=json-v1)
set(shown "${last_output}")
string(JSON count LENGTH "${shown}" tests)
math(EXPR last "${count} - 1")
set(labeled 0)
foreach(i RANGE ${last})
  string(JSON test GET "${shown}" tests ${i})
  string(JSON name GET "${test}" name)
  if(NOT name MATCHES "^labeled\\.")
    continue()
  endif()
  math(EXPR labeled "${labeled} + 1")
  string(JSON command GET "${test}" command)
  string(REGEX REPLACE "[ \n]" "" command "${command}")
  if(NOT command MATCHES "--supervise\",\"--test-threads\",\"1\",\"--\",")
    message(FATAL_ERROR "${name} does not run with its extra arguments: ${command}")
  endif()
  string(JSON properties GET "${test}" properties)
  foreach(expected IN ITEMS "\"LABELS\"" "\"unit\"" "\"fast\"" "\"TIMEOUT\"" "7"
                            "CONSUMER_PROPERTY=given" "labeled_folder")
    string(FIND "${properties}" "${expected}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "${name} lacks ${expected} in its properties: ${properties}")
    endif()
  endforeach()
  # Its tags are labels too, beside the helper's.
  string(FIND "${properties}" "\"environment\"" tag_at)
  if(name STREQUAL "labeled.consumer_sees_its_properties" AND tag_at EQUAL -1)
    message(FATAL_ERROR "${name} lacks its tag among its labels: ${properties}")
  elseif(name STREQUAL "labeled.consumer_skips_itself" AND NOT tag_at EQUAL -1)
    message(FATAL_ERROR "${name} has another test's tag among its labels: ${properties}")
  endif()
endforeach()
if(NOT labeled EQUAL 2)
  message(FATAL_ERROR "expected two tests named labeled.*, found ${labeled}:\n${shown}")
endif()

# CTest's verdicts are what the tests did, read from its JUnit report: a test
# that ends the process early, or with the skipped status, fails; so does a
# failing test that prints a skipped run's result line; a test that aborts
# ends by its signal; a test that skips itself is skipped; rows whose names a filter would read as wildcards run
# alone (`q?` is not `qx`), and a row whose name closes a bracket argument
# and holds a `;` is registered and passes.
set(verdicts_report "${WORK_DIR}/verdicts.xml")
execute_process(COMMAND "${CMAKE_CTEST_COMMAND}" --test-dir "${WORK_DIR}/build" -L verdicts
                        --output-junit "${verdicts_report}"
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(status EQUAL 0 OR NOT EXISTS "${verdicts_report}")
  message(FATAL_ERROR "the verdict tests, some failing on purpose, passed (${status}):\n${out}\n${err}")
endif()
file(READ "${verdicts_report}" verdicts)
set(verdict_count 0)
function(expect_verdict name expected)
  string(FIND "${verdicts}" "<testcase name=\"${name}\" " at)
  if(at EQUAL -1)
    message(FATAL_ERROR "CTest ran no test named ${name}:\n${verdicts}")
  endif()
  string(SUBSTRING "${verdicts}" ${at} -1 testcase)
  string(FIND "${testcase}" "</testcase>" end)
  string(SUBSTRING "${testcase}" 0 ${end} testcase)
  if(NOT testcase MATCHES "^[^>]* status=\"${expected}\"")
    message(FATAL_ERROR "${name} is not \"${expected}\" in CTest's report:\n${testcase}")
  endif()
  foreach(text IN LISTS ARGN)
    string(FIND "${testcase}" "${text}" text_at)
    if(text_at EQUAL -1)
      message(FATAL_ERROR "${name} does not show \"${text}\":\n${testcase}")
    endif()
  endforeach()
  math(EXPR verdict_count "${verdict_count} + 1")
  set(verdict_count ${verdict_count} PARENT_SCOPE)
endfunction()
set(ran_alone "\nrunning 1 test\n" "1 passed; 0 failed; 0 ignored;")
expect_verdict(verdict_passes run ${ran_alone})
expect_verdict(verdict_skips notrun "SKIP_RETURN_CODE=77")
expect_verdict(verdict_ends_the_process_early fail
  "error: the run ended (exit status 0) before it finished")
expect_verdict(verdict_ends_the_process_as_skipped fail
  "error: the run ended (exit status 77) before it finished")
expect_verdict(verdict_fails_after_printing_a_skipped_result fail "0 passed; 1 failed;")
expect_verdict(verdict_aborts fail "test verdict_aborts crashed: signal 6 (SIGABRT)")
# CTest saw the signal itself, as it would of an executable run alone.
if(NOT out MATCHES "verdict_aborts [.]*Subprocess aborted")
  message(FATAL_ERROR "CTest did not see verdict_aborts end by its signal:\n${out}")
endif()
foreach(row IN ITEMS "q?" "qx" "w*" "wide")
  expect_verdict("verdict_rows/${row}" run "test verdict_rows/${row} ... ok" ${ran_alone})
endforeach()
expect_verdict([=[verdict_rows/end]==]x;y]=] run ${ran_alone})
# (Looked for apart: a CMake list cannot hold a lone bracket.)
string(FIND "${verdicts}" [=[test verdict_rows/end]==]x;y ... ok]=] at)
if(at EQUAL -1)
  message(FATAL_ERROR "the row named end]==]x;y did not run as itself:\n${verdicts}")
endif()
string(REGEX MATCHALL "<testcase " all_verdicts "${verdicts}")
list(LENGTH all_verdicts shown_count)
if(NOT shown_count EQUAL verdict_count)
  message(FATAL_ERROR "CTest ran ${shown_count} verdict tests, ${verdict_count} were expected:\n"
                      "${verdicts}")
endif()

# An unknown keyword stops the configuration, naming it.
file(WRITE "${WORK_DIR}/unknown/CMakeLists.txt"
  "cmake_minimum_required(VERSION 3.25)\nproject(unknown_keyword LANGUAGES CXX)\n"
  "find_package(quorbel_service 0.1 CONFIG REQUIRED)\n"
  "quorbel_add_test(t SOURCES t.cpp LIBRARIES quorbel::service LABLES unit)\n")
file(WRITE "${WORK_DIR}/unknown/t.cpp" "")
execute_process(COMMAND "${CMAKE_COMMAND}" -S "${WORK_DIR}/unknown" -B "${WORK_DIR}/unknown/build"
                        "-DCMAKE_CXX_COMPILER=${CXX}" "-DCMAKE_PREFIX_PATH=${WORK_DIR}/prefix"
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(status EQUAL 0 OR NOT err MATCHES "unknown keyword LABLES")
  message(FATAL_ERROR "an unknown keyword did not stop the configuration (${status}):\n${err}")
endif()

# A test file of self-registering tests and table cases: its rows are tests
# of their own, and every failing check tells what the harness documents, in
# each format.
function(expect_output)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "" "ARGUMENTS;CONTAINS")
  execute_process(COMMAND "${WORK_DIR}/build/consumer_cases" ${arg_ARGUMENTS}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  foreach(expected IN LISTS arg_CONTAINS)
    string(FIND "${out}" "${expected}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "consumer_cases ${arg_ARGUMENTS} (status ${status}) does not show\n"
                          "${expected}\nin\n${out}\n${err}")
    endif()
  endforeach()
endfunction()
expect_output(ARGUMENTS --list CONTAINS
  "consumer_skips: test\nconsumer_status/down: test\nconsumer_status/healthy: test\n")
set(at "check failed at case_tests.cpp:")
expect_output(ARGUMENTS --test-threads 1 CONTAINS
  "test consumer_skips ... ignored, not here\n"
  "test consumer_status/healthy ... ok\n"
  "${at}20:3:\nassertion `left == right` failed\n  left: \"ok\"\n right: \"down\"\n  written: quorbel::runtime::health().status == row.expected\ncontext at case_tests.cpp:19:3: expecting down"
  "${at}24:3:\nassertion `left > right` failed\n  left: 1\n right: 2\n\n${at}25:3:\n"
  " difference: 0.25\n  tolerance: 0.1"
  "${at}29:3:\nexpected std::logic_error, threw std::runtime_error: boom"
  "1 passed; 3 failed; 1 ignored;")
expect_output(ARGUMENTS --format json --exact consumer_skips consumer_values CONTAINS
  "\"name\": \"consumer_skips\", \"event\": \"ignored\"" "\"message\": \"not here\""
  "right: 2\\n\\n${at}25:3:")
expect_output(ARGUMENTS --format junit --exact consumer_skips consumer_values CONTAINS
  "<skipped message=\"not here\"/>" " right: 2&#10;&#10;${at}25:3:")

foreach(package IN ITEMS quorbel-debug-text quorbel-harness quorbel-harness-main quorbel-service)
  if(NOT EXISTS "${WORK_DIR}/prefix/lib/pkgconfig/${package}.pc"
     AND NOT EXISTS "${WORK_DIR}/prefix/lib64/pkgconfig/${package}.pc")
    message(FATAL_ERROR "no pkg-config file ${package}.pc was installed")
  endif()
endforeach()

# A harness user's project through find_package(quorbel_harness), at each
# of STANDARDS (as 20,23) with this build's compiler and at C++20 with CLANG14 when it
# is given (the library built with g++ and libstdc++, which clang 14 shares):
# every installed harness header compiles, its tests pass, and at C++20
# QB_EXPECT fails to compile with an error that names the standard.
# The tour of failing checks (demo_tests.cpp) reports what the formats
# document, the same from every compiler, standard library and standard:
# pretty as demo_pretty.txt gives it (QUORBEL_UPDATE_GOLDEN=1 rewrites it),
# json and junit with its notes, tags and messages.
function(demo_output out_var)
  execute_process(COMMAND "${build}/demo_tests" --test-threads 1 --skip demo_expected ${ARGN}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(arguments ${ARGN})
  list(FIND arguments --list listing)
  set(expected_status 101)
  if(listing GREATER -1)
    set(expected_status 0)
  endif()
  if(NOT status EQUAL expected_status OR NOT err STREQUAL "")
    message(FATAL_ERROR "demo_tests ${ARGN} ended with ${status}:\n${out}\n${err}")
  endif()
  string(REGEX REPLACE "finished in [0-9.]+s" "finished in Xs" out "${out}")
  string(REGEX REPLACE "\"exec_time\": [0-9.e+-]+" "\"exec_time\": X" out "${out}")
  set(${out_var} "${out}" PARENT_SCOPE)
endfunction()
function(expect_in text)
  foreach(expected IN LISTS ARGN)
    string(FIND "${text}" "${expected}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "demo_tests does not show\n${expected}\nin\n${text}")
    endif()
  endforeach()
endfunction()
function(check_demo build standard)
  set(golden "${STANDARDS_DIR}/demo_pretty.txt")
  demo_output(pretty)
  if("$ENV{QUORBEL_UPDATE_GOLDEN}" STREQUAL "1")
    file(WRITE "${golden}" "${pretty}")
  endif()
  file(READ "${golden}" expected)
  if(NOT pretty STREQUAL expected)
    file(WRITE "${build}/demo_pretty.txt" "${pretty}")
    execute_process(COMMAND diff -u "${golden}" "${build}/demo_pretty.txt" OUTPUT_VARIABLE diff)
    message(FATAL_ERROR "demo_tests (C++${standard}) does not report as ${golden}:\n${diff}")
  endif()
  demo_output(json --format json)
  expect_in("${json}"
    "\"name\": \"demo_note_on_a_pass\", \"event\": \"ok\", \"exec_time\": X, \"notes\": [{ \"at\": \"demo_tests.cpp:163:3\", \"text\": \"cache warmed in 12ms\" }] }"
    "\\n  written: factorial(8) == 40321\\n"
    "\"event\": \"failed\", \"passed\": 8, \"failed\": 20,")
  demo_output(junit --format junit)
  expect_in("${junit}" "tests=\"28\" failures=\"20\""
    "<property name=\"tags:demo_serial_group\" value=\"db,slow\"/>"
    "<system-out>note at demo_tests.cpp:163:3: cache warmed in 12ms\n</system-out>"
    "  written: factorial(8) == 40321&#10;")
  demo_output(listing --list --format json --tag db)
  expect_in("${listing}" "\"name\": \"demo_note_on_a_pass\""
    "\"name\": \"demo_serial_group\"" "\"tags\": [\"db\", \"slow\"]"
    "\"tests\": 2,")
  if(standard EQUAL 23)
    execute_process(COMMAND "${build}/demo_tests" --exact demo_expected OUTPUT_VARIABLE out)
    expect_in("${out}" "  left: Err(\"not a number\")\n right: Ok(7)\n")
  endif()
endfunction()

function(build_standards compiler flags standard)
  string(MAKE_C_IDENTIFIER "${compiler}-${standard}" folder)
  set(build "${WORK_DIR}/standards/${folder}")
  run("${CMAKE_COMMAND}" -S "${STANDARDS_DIR}" -B "${build}" -G Ninja
      "-DCMAKE_CXX_COMPILER=${compiler}" "-DCMAKE_CXX_FLAGS=${flags}"
      "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}" "-DCMAKE_PREFIX_PATH=${WORK_DIR}/prefix"
      "-DCMAKE_CXX_STANDARD=${standard}" -DCMAKE_CXX_STANDARD_REQUIRED=ON
      -DCMAKE_CXX_EXTENSIONS=OFF)
  run("${CMAKE_COMMAND}" --build "${build}")
  run("${CMAKE_CTEST_COMMAND}" --test-dir "${build}" --output-on-failure)
  check_demo("${build}" ${standard})
  if(standard EQUAL 20)
    execute_process(COMMAND "${CMAKE_COMMAND}" --build "${build}" --target expect_needs_cpp23
                    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(status EQUAL 0 OR NOT "${out}${err}" MATCHES "QB_EXPECT takes the value out of a std::expected, which needs C\\+\\+23")
      message(FATAL_ERROR "QB_EXPECT at C++20 with ${compiler} did not fail as documented "
                          "(${status}):\n${out}\n${err}")
    endif()
  endif()
  # A typed test's list whose text does not split into one name per type,
  # its types unnamed, is refused at compile time, saying how to name them.
  execute_process(COMMAND "${CMAKE_COMMAND}" --build "${build}" --target typed_list_needs_names
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(status EQUAL 0 OR NOT "${out}${err}" MATCHES
     "this_list_does_not_split_into_one_name_per_type_name_them_with_QB_TYPE_NAME")
    message(FATAL_ERROR "a typed test's unnamed list with ${compiler} was not refused as "
                        "documented (${status}):\n${out}\n${err}")
  endif()
endfunction()
string(REPLACE "," ";" standards "${STANDARDS}")
foreach(standard IN LISTS standards)
  build_standards("${CXX}" "${CXX_FLAGS}" ${standard})
endforeach()
if(CLANG14)
  build_standards("${CLANG14}" "-Werror" 20)
endif()

# The README's first example, as it stands: its first C++ block is the test
# file and its first CMake block the project; built against the package at
# C++20, where its test passes, and built through pkg-config the same way,
# by hand and by the README's Meson project (its first Meson block).
file(READ "${README}" readme)
function(first_block language out)
  string(FIND "${readme}" "```${language}\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "README.md has no ${language} block")
  endif()
  string(LENGTH "```${language}\n" fence)
  math(EXPR at "${at} + ${fence}")
  string(SUBSTRING "${readme}" ${at} -1 rest)
  string(FIND "${rest}" "```" end)
  string(SUBSTRING "${rest}" 0 ${end} block)
  set(${out} "${block}" PARENT_SCOPE)
endfunction()
first_block(cpp test_file)
first_block(cmake project_file)
set(example "${WORK_DIR}/readme")
file(WRITE "${example}/greeting_tests.cpp" "${test_file}")
file(WRITE "${example}/CMakeLists.txt" "${project_file}")
run("${CMAKE_COMMAND}" -S "${example}" -B "${example}/build" -G Ninja
    "-DCMAKE_CXX_COMPILER=${CXX}" "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
    "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}" "-DCMAKE_PREFIX_PATH=${WORK_DIR}/prefix")
run("${CMAKE_COMMAND}" --build "${example}/build")
run("${CMAKE_CTEST_COMMAND}" --test-dir "${example}/build" --output-on-failure)
if(NOT last_output MATCHES "greets_by_name [.]+ +Passed")
  message(FATAL_ERROR "the README's example test did not pass in CTest:\n${last_output}")
endif()

find_program(PKG_CONFIG pkg-config)
if(PKG_CONFIG)
  file(GLOB pc_dirs "${WORK_DIR}/prefix/lib*/pkgconfig")
  set(ENV{PKG_CONFIG_PATH} "${pc_dirs}")
  run("${PKG_CONFIG}" --cflags --libs quorbel-harness-main)
  string(STRIP "${last_output}" pc_flags)
  if(pc_flags MATCHES "-std=")
    message(FATAL_ERROR "pkg-config's flags choose a standard: ${pc_flags}")
  endif()
  separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
  separate_arguments(cxx_flags UNIX_COMMAND "${CXX_FLAGS} ${LINKER_FLAGS}")
  run("${CXX}" -std=c++20 ${cxx_flags} "${example}/greeting_tests.cpp" ${pc_flags}
      -o "${example}/pkg_config_tests")
  # (In a shared build the libraries are found where they were installed.)
  file(GLOB lib_dirs "${WORK_DIR}/prefix/lib*")
  set(ENV{LD_LIBRARY_PATH} "${lib_dirs}")
  run("${example}/pkg_config_tests")
  if(NOT last_output MATCHES "test greets_by_name \\.\\.\\. ok")
    message(FATAL_ERROR "the README's example through pkg-config did not pass:\n${last_output}")
  endif()

  # The README's Meson project, as it stands, beside the same test file:
  # dependency('quorbel-harness-main') through the pkg-config files, its
  # tests run by `meson test` from the TAP report, each by name.
  find_program(MESON meson)
  if(MESON)
    first_block(meson meson_file)
    set(meson_example "${WORK_DIR}/readme_meson")
    file(WRITE "${meson_example}/meson.build" "${meson_file}")
    file(COPY_FILE "${example}/greeting_tests.cpp" "${meson_example}/greeting_tests.cpp")
    set(ENV{CXX} "${CXX}")
    set(ENV{CXXFLAGS} "${CXX_FLAGS}")
    set(ENV{LDFLAGS} "${LINKER_FLAGS}")
    run("${MESON}" setup "${meson_example}/build" "${meson_example}")
    run("${MESON}" test -C "${meson_example}/build")
    file(READ "${meson_example}/build/meson-logs/testlog.txt" meson_log)
    if(NOT meson_log MATCHES "\nok 1 - greets_by_name\n")
      message(FATAL_ERROR "the README's Meson project did not run its test by name:\n${meson_log}")
    endif()
  else()
    message(STATUS "meson not found (Debian: meson): the README's Meson project is not tried")
  endif()
else()
  message(STATUS "pkg-config not found: the pkg-config files and Meson are not tried")
endif()
