# Runs a harness executable with --junit-file and validates the document
# against XML schemas with xmllint; fails when any rejects it.
#   cmake -D PROGRAM=... -D "ARGUMENTS=a;b" -D XMLLINT=... -D "SCHEMAS=x.xsd;y.xsd"
#         -D OUTPUT=report.xml -P validate_junit.cmake
# The program's own exit status is not checked: fixtures fail on purpose.
file(REMOVE "${OUTPUT}")
execute_process(
  COMMAND "${PROGRAM}" ${ARGUMENTS} --junit-file "${OUTPUT}"
  OUTPUT_QUIET ERROR_QUIET)
if(NOT EXISTS "${OUTPUT}")
  message(FATAL_ERROR "${PROGRAM} wrote no JUnit report to ${OUTPUT}")
endif()
foreach(schema IN LISTS SCHEMAS)
  execute_process(
    COMMAND "${XMLLINT}" --noout --schema "${schema}" "${OUTPUT}"
    RESULT_VARIABLE status
    ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${OUTPUT} does not validate against ${schema}:\n${errors}")
  endif()
endforeach()
