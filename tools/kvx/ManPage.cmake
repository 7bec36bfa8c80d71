# cmake -DKVX=path/to/kvx -DOUTPUT=kvx.1 -P ManPage.cmake
# Writes the manual page that 'kvx --man' prints; fails when kvx does.
execute_process(COMMAND ${KVX} --man OUTPUT_FILE ${OUTPUT}.tmp RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  file(REMOVE ${OUTPUT}.tmp)
  message(FATAL_ERROR "'${KVX} --man' failed: ${rc}")
endif()
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
