# Installs the build in BUILD_DIR into a fresh prefix, then configures,
# builds and tests the consumer project against it, and checks that its
# harness test shows in its CTest by name.
#   cmake -D BUILD_DIR=... -D WORK_DIR=... -D CONSUMER_DIR=... -D CXX=... -P install_and_consume.cmake
function(run)
  execute_process(COMMAND ${ARGV} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed (${status}): ${ARGV}\n${out}\n${err}")
  endif()
  set(last_output "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE "${WORK_DIR}")
run("${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${WORK_DIR}/prefix")
run("${CMAKE_COMMAND}" -S "${CONSUMER_DIR}" -B "${WORK_DIR}/build" -G Ninja
    "-DCMAKE_CXX_COMPILER=${CXX}" "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
    "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}" "-DCMAKE_PREFIX_PATH=${WORK_DIR}/prefix")
run("${CMAKE_COMMAND}" --build "${WORK_DIR}/build")
run("${CMAKE_CTEST_COMMAND}" --test-dir "${WORK_DIR}/build" -N)
if(NOT last_output MATCHES "consumer_sees_a_healthy_service")
  message(FATAL_ERROR "the consumer's CTest does not list its harness test:\n${last_output}")
endif()
run("${CMAKE_CTEST_COMMAND}" --test-dir "${WORK_DIR}/build" --output-on-failure)
foreach(package IN ITEMS quorbel-debug-text quorbel-harness quorbel-service)
  if(NOT EXISTS "${WORK_DIR}/prefix/lib/pkgconfig/${package}.pc"
     AND NOT EXISTS "${WORK_DIR}/prefix/lib64/pkgconfig/${package}.pc")
    message(FATAL_ERROR "no pkg-config file ${package}.pc was installed")
  endif()
endforeach()
