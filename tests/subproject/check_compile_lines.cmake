# Configures the subproject consumer and checks that the compile line of its
# own test holds none of quorbel_service's warning flags, then builds and
# runs its tests of quorbel::harness_main.
#   cmake -D WORK_DIR=... -D SUBPROJECT_DIR=... -D QUORBEL_SOURCE_DIR=... -D CXX=... -P check_compile_lines.cmake
file(REMOVE_RECURSE "${WORK_DIR}")
execute_process(
  COMMAND "${CMAKE_COMMAND}" -S "${SUBPROJECT_DIR}" -B "${WORK_DIR}" -G Ninja
          "-DCMAKE_CXX_COMPILER=${CXX}" "-DQUORBEL_SOURCE_DIR=${QUORBEL_SOURCE_DIR}"
          -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DQUORBEL_WARNINGS_AS_ERRORS=ON
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "configuring the subproject consumer failed:\n${out}\n${err}")
endif()
if(out MATCHES "linked (statically|dynamically)")
  message(FATAL_ERROR "the subproject's configure ran the smoke executable's link probe:\n${out}")
endif()
file(READ "${WORK_DIR}/compile_commands.json" commands)
string(JSON count LENGTH "${commands}")
math(EXPR last "${count} - 1")
set(found FALSE)
foreach(i RANGE ${last})
  string(JSON file GET "${commands}" ${i} file)
  if(NOT file MATCHES "consumer_tests\\.cpp$")
    continue()
  endif()
  set(found TRUE)
  string(JSON command GET "${commands}" ${i} command)
  foreach(flag IN ITEMS -Wall -Wextra -Wpedantic -Werror -Wno-missing-field-initializers)
    string(FIND "${command}" " ${flag}" at)
    if(NOT at EQUAL -1)
      message(FATAL_ERROR "the consumer's test compiles with ${flag}:\n${command}")
    endif()
  endforeach()
endforeach()
if(NOT found)
  message(FATAL_ERROR "no compile line for the consumer's test in ${WORK_DIR}/compile_commands.json")
endif()

execute_process(COMMAND "${CMAKE_COMMAND}" --build "${WORK_DIR}" --target subproject_main_tests
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "building the subproject's tests of the ready main failed:\n${out}\n${err}")
endif()
execute_process(COMMAND "${WORK_DIR}/subproject_main_tests"
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0 OR NOT out MATCHES "test result: ok\\.")
  message(FATAL_ERROR "the subproject's tests of the ready main failed (${status}):\n${out}\n${err}")
endif()
