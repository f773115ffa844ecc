# Zips the tone package (run by the build with cmake -P): the package's
# own sources (PACKAGE_DIR: dsp/, tones/) and the shipped tone sets with
# their schema (TONEDB_DIR, under tonedb/), into OUTPUT.
foreach(var PACKAGE_DIR TONEDB_DIR STAGE_DIR OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "MakeTonePackage.cmake: ${var} is not set")
  endif()
endforeach()
file(REMOVE_RECURSE "${STAGE_DIR}")
file(MAKE_DIRECTORY "${STAGE_DIR}/tonedb")
file(COPY "${PACKAGE_DIR}/dsp" "${PACKAGE_DIR}/tones" DESTINATION "${STAGE_DIR}")
file(GLOB tonedb_files "${TONEDB_DIR}/*.xml" "${TONEDB_DIR}/*.rng")
file(COPY ${tonedb_files} DESTINATION "${STAGE_DIR}/tonedb")
file(GLOB_RECURSE members RELATIVE "${STAGE_DIR}" "${STAGE_DIR}/*")
list(SORT members)
file(REMOVE "${OUTPUT}")
execute_process(COMMAND "${CMAKE_COMMAND}" -E tar cf "${OUTPUT}" --format=zip --mtime=2000-01-01 ${members}
                WORKING_DIRECTORY "${STAGE_DIR}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "MakeTonePackage.cmake: zipping ${OUTPUT} failed: ${result}")
endif()
