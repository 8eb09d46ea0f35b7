# Configures the project in SOURCE_DIR into WORK_DIR with CXX, CXX_FLAGS,
# LINKER_FLAGS and the -D settings in SETTINGS (a list), builds everything
# (the harness's own sources among it, with warnings as errors) and runs its
# CTest tests, which must list TEST.
#   cmake -D SOURCE_DIR=... -D WORK_DIR=... -D CXX=... -D TEST=... [-D SETTINGS=...] -P build_and_test.cmake
include(${CMAKE_CURRENT_LIST_DIR}/../run_or_fail.cmake)

file(REMOVE_RECURSE "${WORK_DIR}")
set(settings)
foreach(setting IN LISTS SETTINGS)
  list(APPEND settings "-D${setting}")
endforeach()
run("${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${WORK_DIR}" -G Ninja
    "-DCMAKE_CXX_COMPILER=${CXX}" "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
    "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}" -DQUORBEL_WARNINGS_AS_ERRORS=ON ${settings})
run("${CMAKE_COMMAND}" --build "${WORK_DIR}")
run("${CMAKE_CTEST_COMMAND}" --test-dir "${WORK_DIR}" --output-on-failure)
if(NOT last_output MATCHES "${TEST}")
  message(FATAL_ERROR "the project's CTest does not run ${TEST}:\n${last_output}")
endif()
